#include "framework/StatusBar.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>

#include "framework/LockKeys.h"
#include "framework/Resources.h"

namespace {

std::optional<bool> IndicatorState(unsigned id) {
  switch (id) {
    case ID_INDICATOR_CAPS:
      return AfxIsLockOn(LockKey::Caps);
    case ID_INDICATOR_NUM:
      return AfxIsLockOn(LockKey::Num);
    case ID_INDICATOR_SCRL:
      return AfxIsLockOn(LockKey::Scroll);
    default:
      return true;  // an indicator without a state of its own always shows its text
  }
}

// A lock changes by its key, or elsewhere while the window had no focus: the
// panes look again on those events only, so an idle window wakes for nothing.
class LockKeyWatch final : public QObject {
 public:
  LockKeyWatch(QWidget* bar, CStatusBar& owner) : QObject(bar), m_bar(bar), m_owner(owner) {
    qApp->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
        if (IsLockKey(static_cast<QKeyEvent*>(event)->key())) m_owner.UpdateIndicators();
        break;
      case QEvent::WindowActivate:
        if (watched == m_bar->window()) m_owner.UpdateIndicators();
        break;
      default:
        break;
    }
    return false;
  }

 private:
  static bool IsLockKey(int key) { return key == Qt::Key_CapsLock || key == Qt::Key_NumLock || key == Qt::Key_ScrollLock; }

  QWidget* m_bar;
  CStatusBar& m_owner;
};

}  // namespace

bool CStatusBar::Create(CWnd* pParentWnd, unsigned dwStyle, unsigned nID) {
  auto* main = pParentWnd ? qobject_cast<QMainWindow*>(pParentWnd->GetSafeHwnd()) : nullptr;
  if (!main || GetSafeHwnd()) return false;
  auto* bar = new QStatusBar(main);
  if (!AttachToFrame(bar, pParentWnd, dwStyle, nID)) return false;
  main->setStatusBar(bar);
  bar->setVisible(dwStyle & WS_VISIBLE);
  new LockKeyWatch(bar, *this);
  return true;
}

bool CStatusBar::SetIndicators(const unsigned* lpIDArray, int nIDCount) {
  auto* bar = qobject_cast<QStatusBar*>(GetSafeHwnd());
  if (!bar || !lpIDArray || nIDCount < 0) return false;
  for (Pane& pane : m_panes) delete pane.label.data();
  m_panes.clear();
  bool allFound = true;
  for (int i = 0; i < nIDCount; ++i) {
    const unsigned id = lpIDArray[i];
    auto* label = new QLabel(bar);
    QString text;
    if (id == ID_SEPARATOR) {
      bar->addWidget(label, 1);
    } else {
      // The lookup stands left of && so that it still runs after an earlier id has failed. A
      // missing string leaves the text empty but the pane is made, so pane indexes match
      // lpIDArray.
      allFound = AfxLoadString(id, text) && allFound;
      label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
      label->setAlignment(Qt::AlignCenter);
      // Wide enough for its text whether it shows or not, so the panes never shift.
      label->setMinimumWidth(label->fontMetrics().horizontalAdvance(text) + 2 * label->fontMetrics().averageCharWidth());
      label->setAccessibleName(text);
      bar->addPermanentWidget(label);
    }
    m_panes.push_back({id, text, label});
  }
  UpdateIndicators();
  return allFound;
}

unsigned CStatusBar::GetItemID(int nIndex) const {
  return nIndex >= 0 && nIndex < GetCount() ? m_panes[static_cast<std::size_t>(nIndex)].id : ID_SEPARATOR;
}

bool CStatusBar::SetPaneText(int nIndex, const QString& text) {
  if (nIndex < 0 || nIndex >= GetCount() || !m_panes[static_cast<std::size_t>(nIndex)].label) return false;
  m_panes[static_cast<std::size_t>(nIndex)].label->setText(text);
  return true;
}

QString CStatusBar::GetPaneText(int nIndex) const {
  if (nIndex < 0 || nIndex >= GetCount() || !m_panes[static_cast<std::size_t>(nIndex)].label) return {};
  return m_panes[static_cast<std::size_t>(nIndex)].label->text();
}

void CStatusBar::UpdateIndicators() {
  for (const Pane& pane : m_panes) {
    if (pane.id == ID_SEPARATOR || !pane.label) continue;
    // An empty optional counts as off. Since the text is rewritten on each tick, what SetPaneText
    // puts into an indicator lasts only until the next one.
    pane.label->setText(IndicatorState(pane.id).value_or(false) ? pane.text : QString());
  }
}
