/*
 * Builds a QToolBar from a toolbar resource and ties its buttons to the frame. CreateEx makes an
 * empty bar and docks it, LoadToolBar fills it, and EnableDocking sets where the user may move it.
 * The command id is stored as a property on each button's action: GetItemID reads it back, and
 * MenuLabel finds a command's menu text by the same property. A triggered action passes its id to
 * the dock site's OnCmdMsg, while hover and tooltip events go through a filter on the button.
 */
#include "framework/ToolBar.h"

#include <QAction>
#include <QEvent>
#include <QHelpEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QPixmap>
#include <QRegularExpression>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>

#include "framework/FrameWnd.h"
#include "framework/Resources.h"

namespace {

// Bits other than the four alignment flags are ignored, so a whole style may be passed. With none
// of the four the set is empty, which the callers test for.
Qt::ToolBarAreas AreasOf(unsigned align) {
  Qt::ToolBarAreas areas;
  if (align & CBRS_ALIGN_TOP) areas |= Qt::TopToolBarArea;
  if (align & CBRS_ALIGN_BOTTOM) areas |= Qt::BottomToolBarArea;
  if (align & CBRS_ALIGN_LEFT) areas |= Qt::LeftToolBarArea;
  if (align & CBRS_ALIGN_RIGHT) areas |= Qt::RightToolBarArea;
  return areas;
}

// A command's label from the frame's menu, without its mnemonic and key label:
// the name a screen reader gives the button.
QString MenuLabel(const QWidget* frame, unsigned id) {
  const auto* main = qobject_cast<const QMainWindow*>(frame);
  const QMenuBar* bar = main ? main->menuBar() : nullptr;
  if (!bar) return {};
  for (const QAction* action : bar->findChildren<QAction*>()) {
    if (action->property(kAfxCommandProperty).toUInt() != id || action->isSeparator()) continue;
    // The key label follows the tab. Both "Open(&O)" and "&Open" end up as "Open".
    QString label = action->text().section(QLatin1Char('\t'), 0, 0);
    label.remove(QRegularExpression(QStringLiteral("\\(&.\\)"))).remove(QLatin1Char('&'));
    return label.trimmed();
  }
  return {};
}

// Hover prompts and tooltips of one button.
class AfxButtonFilter final : public QObject {
 public:
  AfxButtonFilter(CToolBar& bar, unsigned id, QObject* parent) : QObject(parent), m_bar(bar), m_id(id) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    CFrameWnd* frame = m_bar.GetDockingFrame();
    const unsigned style = m_bar.GetBarStyle();
    switch (event->type()) {
      case QEvent::Enter:
        if (frame && (style & CBRS_FLYBY)) frame->SetMessageText(m_id);
        break;
      case QEvent::Leave:
        if (frame && (style & CBRS_FLYBY)) frame->SetMessageText(AFX_IDS_IDLEMESSAGE);
        break;
      case QEvent::ToolTip: {
        // Qt would show the button's text; the tooltip is only the string's second part.
        const QString tip = AfxTipOf(AfxLoadString(m_id));
        if ((style & CBRS_TOOLTIPS) && !tip.isEmpty()) {
          QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), tip, qobject_cast<QWidget*>(watched));
        }
        // True even when no tip was shown, or the button would go on to handle the event itself.
        return true;
      }
      default:
        break;
    }
    return false;
  }

 private:
  CToolBar& m_bar;
  unsigned m_id;
};

}  // namespace

bool CToolBar::CreateEx(CWnd* pParentWnd, unsigned dwCtrlStyle, unsigned dwStyle, const QMargins& rcBorders,
                        unsigned nID) {
  auto* main = pParentWnd ? qobject_cast<QMainWindow*>(pParentWnd->GetSafeHwnd()) : nullptr;
  if (!main || GetSafeHwnd()) return false;
  auto* bar = new QToolBar(main);
  // QMainWindow's saveState and restoreState tell toolbars apart by object name, so each bar of a
  // frame needs its own nID; 0xE800 gives "toolbar59392".
  bar->setObjectName(QStringLiteral("toolbar%1").arg(nID));
  bar->setMovable(false);
  bar->setFloatable(false);
  bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
  if (!rcBorders.isNull()) bar->setContentsMargins(rcBorders);
  if (!AttachToFrame(bar, pParentWnd, dwStyle, nID)) return false;
  m_dwCtrlStyle = dwCtrlStyle;
  const Qt::ToolBarAreas area = AreasOf(dwStyle & CBRS_ALIGN_ANY);
  bar->setAllowedAreas(area ? area : Qt::TopToolBarArea);
  // addToolBar takes a single edge, so dwStyle should carry one alignment flag at most; with none
  // the bar goes to the top.
  main->addToolBar(area ? static_cast<Qt::ToolBarArea>(area.toInt()) : Qt::TopToolBarArea, bar);
  bar->setVisible(dwStyle & WS_VISIBLE);
  return true;
}

bool CToolBar::LoadToolBar(unsigned nIDResource) {
  auto* bar = qobject_cast<QToolBar*>(GetSafeHwnd());
  const ToolBarTemplate* resource = AfxFindToolBar(nIDResource);
  if (!bar || !resource || !resource->image) return false;
  const QPixmap strip(resource->image);
  if (strip.isNull()) return false;
  // The old buttons go only after the resource and its image have proved usable, so a failed load
  // leaves the bar as it was.
  bar->clear();
  bar->setIconSize(QSize(resource->buttonWidth, resource->buttonHeight));
  int image = 0;
  for (const unsigned id : resource->buttons) {
    if (id == ID_SEPARATOR) {
      bar->addSeparator();
      continue;
    }
    // The image index advances for buttons only, as separators have no picture in the strip. For a
    // button, a separator and a button, each 16 wide, the copies start at x = 0 and x = 16.
    QPixmap pixmap = strip.copy(image++ * resource->buttonWidth, 0, resource->buttonWidth, resource->buttonHeight);
    // The light grey of the images stands for the button's own face.
    pixmap.setMask(pixmap.createMaskFromColor(QColor(0xC0, 0xC0, 0xC0), Qt::MaskInColor));
    // The label is read from the menu bar as it stands now, so the menu must be in place before
    // the toolbar is loaded.
    QAction* action = bar->addAction(QIcon(pixmap), MenuLabel(m_pDockSite->GetSafeHwnd(), id));
    action->setProperty(kAfxCommandProperty, id);
    QObject::connect(action, &QAction::triggered, bar, [this, id] {
      if (m_pDockSite) m_pDockSite->OnCmdMsg(id);
    });
    QWidget* button = bar->widgetForAction(action);
    if (auto* tool = qobject_cast<QToolButton*>(button)) tool->setAutoRaise(m_dwCtrlStyle & TBSTYLE_FLAT);
    button->installEventFilter(new AfxButtonFilter(*this, id, button));
  }
  return true;
}

void CToolBar::EnableDocking(unsigned dwDockStyle) {
  CControlBar::EnableDocking(dwDockStyle);
  if (auto* bar = qobject_cast<QToolBar*>(GetSafeHwnd())) {
    const Qt::ToolBarAreas areas = AreasOf(dwDockStyle);
    // Without an alignment flag the allowed areas stay as they were, but the bar can then be
    // neither moved nor floated. Moving also needs CBRS_GRIPPER; floating does not.
    if (areas) bar->setAllowedAreas(areas);
    bar->setMovable(areas && (m_dwStyle & CBRS_GRIPPER));
    bar->setFloatable(areas != Qt::ToolBarAreas());
  }
}

int CToolBar::GetCount() const {
  auto* bar = qobject_cast<QToolBar*>(GetSafeHwnd());
  // Separators are actions too and are counted, so an index here matches the position in the
  // resource's button list.
  return bar ? static_cast<int>(bar->actions().size()) : 0;
}

unsigned CToolBar::GetItemID(int nIndex) const {
  auto* bar = qobject_cast<QToolBar*>(GetSafeHwnd());
  if (!bar || nIndex < 0 || nIndex >= bar->actions().size()) return ID_SEPARATOR;
  // A separator's action has no such property, and an invalid QVariant converts to 0, which is
  // ID_SEPARATOR.
  return bar->actions().at(nIndex)->property(kAfxCommandProperty).toUInt();
}

QWidget* CToolBar::GetButton(int nIndex) const {
  auto* bar = qobject_cast<QToolBar*>(GetSafeHwnd());
  if (!bar || nIndex < 0 || nIndex >= bar->actions().size()) return nullptr;
  return bar->widgetForAction(bar->actions().at(nIndex));
}
