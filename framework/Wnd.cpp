/*
 * Ties window objects to Qt widgets through two dynamic properties on the widget: one holds the
 * control id, the other the address of the attached CWnd. Attach writes that address,
 * FromHandlePermanent reads it back, and Detach clears it. GetDlgItem searches by id and prefers
 * an attached object over a cached wrapper. Window operations do nothing once the widget is gone,
 * because the QPointer then reads null.
 */
#include "framework/Wnd.h"

#include "framework/Styles.h"

#include <QBrush>
#include <QVariant>

namespace {
constexpr char kCtrlIdProperty[] = "afxCtrlId";
constexpr char kWndProperty[] = "afxWnd";
CWnd* g_mainWnd = nullptr;
}  // namespace

CWnd::~CWnd() { Detach(); }

void CWnd::Attach(QWidget* widget) {
  Detach();
  m_hWnd = widget;
  if (widget) widget->setProperty(kWndProperty, QVariant::fromValue(reinterpret_cast<quintptr>(this)));
}

QWidget* CWnd::Detach() {
  QWidget* widget = m_hWnd.data();
  // The mark is cleared only if it still names this object. A temporary wrapper, or an object
  // whose widget was since attached to another CWnd, must leave the other object's mark alone.
  if (widget && FromHandlePermanent(widget) == this) widget->setProperty(kWndProperty, QVariant());
  m_hWnd = nullptr;
  // Wrappers handed out by GetDlgItem die here, so pointers to them must not be kept across
  // Attach, Detach or DestroyWindow.
  m_temporaries.clear();
  return widget;
}

CWnd* CWnd::FromHandlePermanent(const QWidget* widget) {
  if (!widget) return nullptr;
  return reinterpret_cast<CWnd*>(widget->property(kWndProperty).value<quintptr>());
}

void CWnd::SetCtrlId(QWidget* widget, int id) { widget->setProperty(kCtrlIdProperty, id); }

int CWnd::CtrlIdOf(const QWidget* widget) { return widget ? widget->property(kCtrlIdProperty).toInt() : 0; }

CWnd* CWnd::GetDlgItem(int id) const {
  if (!m_hWnd) return nullptr;
  // The search is recursive, so a control nested inside a group or page is found too.
  const auto children = m_hWnd->findChildren<QWidget*>();
  for (QWidget* child : children) {
    if (CtrlIdOf(child) != id) continue;
    if (CWnd* permanent = FromHandlePermanent(child)) return permanent;
    auto& slot = m_temporaries[child];
    // The map is keyed by address, which a new widget may reuse after the old one was deleted. The
    // old wrapper's QPointer is then null, and the wrapper is replaced.
    if (!slot || slot->GetSafeHwnd() != child) {
      slot = std::make_unique<CWnd>();
      slot->m_hWnd = child;  // a temporary wrapper does not mark the widget as attached
    }
    return slot.get();
  }
  return nullptr;
}

int CWnd::GetDlgCtrlID() const { return CtrlIdOf(m_hWnd); }

bool CWnd::ShowWindow(int cmdShow) {
  if (!m_hWnd) return false;
  const bool wasVisible = m_hWnd->isVisible();
  m_hWnd->setVisible(cmdShow != SW_HIDE);
  return wasVisible;
}

void CWnd::SetFocus() {
  if (m_hWnd) m_hWnd->setFocus(Qt::OtherFocusReason);
}

bool CWnd::DestroyWindow() {
  QWidget* widget = Detach();
  if (!widget) return false;
  // Deleting a widget from inside one of its own event handlers would pull it
  // out from under Qt; hiding it now and deleting it once control returns does not.
  widget->hide();
  widget->deleteLater();
  return true;
}

const CWnd CWnd::wndTop;

void CWnd::GetClientRect(QRect* rect) const {
  if (rect) *rect = m_hWnd ? m_hWnd->rect() : QRect();
}

bool CWnd::SetWindowPos(const CWnd* pWndInsertAfter, int x, int y, int cx, int cy, unsigned nFlags) {
  if (!m_hWnd) return false;
  if (!(nFlags & SWP_NOMOVE)) m_hWnd->move(x, y);
  if (!(nFlags & SWP_NOSIZE)) m_hWnd->resize(cx, cy);
  // Stacking changes only for the address of wndTop; another pWndInsertAfter leaves the order as
  // it is.
  if (!(nFlags & SWP_NOZORDER) && pWndInsertAfter == &wndTop) m_hWnd->raise();
  if (nFlags & SWP_SHOWWINDOW) m_hWnd->show();
  return true;
}

HBRUSH CWnd::OnCtlColor(CDC*, CWnd* pWnd, unsigned) {
  const QWidget* widget = pWnd ? pWnd->GetSafeHwnd() : m_hWnd.data();
  return widget ? widget->palette().brush(widget->backgroundRole()) : QBrush();
}

CWnd* AfxGetMainWnd() { return g_mainWnd; }
void AfxSetMainWnd(CWnd* wnd) { g_mainWnd = wnd; }
