#include "framework/FrameWnd.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <algorithm>

#include "framework/ControlBar.h"
#include "framework/DocTemplate.h"
#include "framework/Document.h"
#include "framework/Resources.h"
#include "framework/StatusBar.h"
#include "framework/ToolBar.h"
#include "framework/View.h"
#include "framework/WinApp.h"

namespace {

// How long a termination waits for open modal runs to return before it ends the loops itself.
constexpr int kUnwindRetryMs = 10;
// 300 tries, 10 ms apart, give modal runs about three seconds to return.
constexpr int kUnwindRetries = 300;

int QtKeyOf(unsigned vk) {
  if (vk >= 'A' && vk <= 'Z') return Qt::Key_A + static_cast<int>(vk - 'A');
  if (vk >= '0' && vk <= '9') return Qt::Key_0 + static_cast<int>(vk - '0');
  switch (vk) {
    case VK_BACK:
      return Qt::Key_Backspace;
    case VK_INSERT:
      return Qt::Key_Insert;
    case VK_DELETE:
      return Qt::Key_Delete;
    case VK_F5:
      return Qt::Key_F5;
    case VK_F6:
      return Qt::Key_F6;
    default:
      return 0;
  }
}

// The modifiers must be exactly those wanted: an entry for Ctrl+S does not fire on Ctrl+Shift+S.
// The mask leaves out other bits, such as the keypad modifier, so they cannot spoil a match.
// Entries without FVIRTKEY are passed over.
bool Matches(const AccelEntry& entry, const QKeyEvent& event) {
  if (!(entry.flags & FVIRTKEY) || QtKeyOf(entry.key) != event.key()) return false;
  Qt::KeyboardModifiers wanted;
  if (entry.flags & FSHIFT) wanted |= Qt::ShiftModifier;
  if (entry.flags & FCONTROL) wanted |= Qt::ControlModifier;
  if (entry.flags & FALT) wanted |= Qt::AltModifier;
  return (event.modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)) == wanted;
}

unsigned CommandOf(const QAction* action) { return action ? action->property(kAfxCommandProperty).toUInt() : 0; }

}  // namespace

// The frame's widget: hands the close request to the frame object, keeps Qt's
// own status tips out of the message pane, and takes the object with it when it goes.
class AfxFrameWindow final : public QMainWindow {
 public:
  AfxFrameWindow(CFrameWnd& frame, QWidget* parent) : QMainWindow(parent), m_frame(&frame) {}
  ~AfxFrameWindow() override {
    if (m_frame) m_frame->OnWindowGone();
  }
  void Release() { m_frame = nullptr; }

 protected:
  // Ignoring the event keeps Qt from closing the window itself; whether and how it goes is left to
  // OnClose, which a derived frame may override.
  void closeEvent(QCloseEvent* event) override {
    event->ignore();
    if (m_frame) m_frame->OnClose();
  }
  bool event(QEvent* event) override {
    if (event->type() == QEvent::StatusTip) return true;
    return QMainWindow::event(event);
  }

 private:
  CFrameWnd* m_frame;
};

// Accelerators act before the focused control sees the key, as long as no modal run is open.
class AfxAccelFilter final : public QObject {
 public:
  AfxAccelFilter(CFrameWnd& frame, QObject* parent) : QObject(parent), m_frame(frame) {}

 protected:
  // Installed on the application, the filter sees the events of every object, so it must narrow
  // them down to key presses on widgets inside this frame's own window. Answering true swallows
  // the key before the focused widget gets it.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress || QApplication::activeModalWidget()) return false;
    const auto* widget = qobject_cast<const QWidget*>(watched);
    if (!widget || widget->window() != m_frame.GetSafeHwnd()) return false;
    return m_frame.TranslateAccelerator(*static_cast<QKeyEvent*>(event));
  }

 private:
  CFrameWnd& m_frame;
};

BEGIN_MESSAGE_MAP(CFrameWnd, CWnd)
ON_COMMAND(ID_VIEW_TOOLBAR, OnViewToolBar)
ON_COMMAND(ID_VIEW_STATUS_BAR, OnViewStatusBar)
END_MESSAGE_MAP()

CFrameWnd::~CFrameWnd() {
  // Release comes before the delete; otherwise the window's destructor would call OnWindowGone and
  // delete this object a second time.
  if (auto* window = dynamic_cast<AfxFrameWindow*>(GetSafeHwnd())) {
    window->Release();
    Detach();
    delete window;
  }
  if (AfxGetMainWnd() == this) AfxSetMainWnd(nullptr);
}

bool CFrameWnd::LoadFrame(unsigned nIDResource, unsigned dwDefaultStyle, CWnd* pParentWnd, CCreateContext* pContext) {
  if (GetSafeHwnd()) return false;
  m_strTitle = AfxLoadString(nIDResource).section(QLatin1Char('\n'), 0, 0);
  CREATESTRUCT cs{dwDefaultStyle, 0, 0, 0, 0};
  if (!PreCreateWindow(cs)) return false;
  // Read only after PreCreateWindow, which may have changed the style; OnUpdateFrameTitle relies
  // on these final bits.
  m_dwStyle = cs.style;

  auto* window = new AfxFrameWindow(*this, pParentWnd ? pParentWnd->GetSafeHwnd() : nullptr);
  window->setContextMenuPolicy(Qt::NoContextMenu);  // no menu of Qt's own for hiding the bars
  window->setWindowTitle(m_strTitle);
  if (const QIcon icon = AfxLoadIcon(nIDResource); !icon.isNull()) {
    window->setWindowIcon(icon);
    if (QApplication::windowIcon().isNull()) QApplication::setWindowIcon(icon);
  }
  QSize size(cs.cx, cs.cy);
  // A size with either side zero counts as empty, so an override of PreCreateWindow has to set
  // both cx and cy. Otherwise the frame takes three quarters of the available screen: 1920 x 1040
  // gives 1440 x 780.
  if (size.isEmpty()) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    size = screen ? screen->availableGeometry().size() * 3 / 4 : QSize(800, 600);
  }
  window->resize(size);
  // Attach must precede BuildMenu and OnCreate, since BuildMenu and the docking methods find the
  // window through GetSafeHwnd.
  Attach(window);
  if (const MenuTemplate* menu = AfxFindMenu(nIDResource)) BuildMenu(*menu);
  m_pAccelTable = AfxFindAccelerators(nIDResource);
  // The filter is a child of the window and so goes with it; Qt then drops it from the
  // application.
  if (m_pAccelTable) qApp->installEventFilter(new AfxAccelFilter(*this, window));

  m_pContext = pContext;
  const int created = OnCreate(&cs);
  m_pContext = nullptr;
  if (created == -1) {
    // The link is cut first so that deleting the window does not delete the frame while LoadFrame
    // is still running in it. The frame object outlives the failure and stays with the caller.
    window->Release();
    Detach();
    m_pViewActive = nullptr;
    delete window;
    return false;
  }
  SetMessageText(AFX_IDS_IDLEMESSAGE);
  UpdateBarChecks();
  return true;
}

// With FWS_ADDTOTITLE set, the document's title goes in front of the frame's. An override that
// wants it behind has to clear FWS_PREFIXTITLE after calling this.
bool CFrameWnd::PreCreateWindow(CREATESTRUCT& cs) {
  if (cs.style & FWS_ADDTOTITLE) cs.style |= FWS_PREFIXTITLE;
  return true;
}

// A missing context or view class is no failure: the frame then simply starts without a view.
int CFrameWnd::OnCreate(LPCREATESTRUCT) {
  if (m_pContext && m_pContext->m_pNewViewClass && !CreateView(m_pContext, AFX_IDW_PANE_FIRST)) return -1;
  return 0;
}

bool CFrameWnd::CreateView(CCreateContext* pContext, unsigned nID) {
  CCmdTarget* object = pContext->m_pNewViewClass->CreateObject();
  auto* view = dynamic_cast<CView*>(object);
  if (!view) {
    delete object;
    return false;
  }
  if (!view->Create(this, nID, pContext)) return false;
  if (!m_pViewActive) m_pViewActive = view;
  return true;
}

void CFrameWnd::BuildMenu(const MenuTemplate& menu) {
  auto* window = static_cast<QMainWindow*>(GetSafeHwnd());
  QMenuBar* bar = window->menuBar();
  for (const MenuPopup& popup : menu.popups) {
    QMenu* sub = bar->addMenu(AfxResourceText(popup.text));
    for (const MenuItem& item : popup.items) {
      if (!item.text) {
        sub->addSeparator();
        continue;
      }
      QAction* action = sub->addAction(AfxResourceText(item.text));
      // The id is stored on the action so that the hover prompt and UpdateBarChecks can tell which
      // command it stands for.
      action->setProperty(kAfxCommandProperty, item.id);
      QObject::connect(action, &QAction::triggered, window, [this, id = item.id] { OnCmdMsg(id); });
    }
    QObject::connect(sub, &QMenu::hovered, window, [this](QAction* action) { SetMessageText(CommandOf(action)); });
    QObject::connect(sub, &QMenu::aboutToShow, window, [this] { UpdateBarChecks(); });
    QObject::connect(sub, &QMenu::aboutToHide, window, [this] { SetMessageText(AFX_IDS_IDLEMESSAGE); });
  }
}

// The first matching entry in table order wins. The key counts as used even if no receiver handles
// the command, so it does not reach the focused control.
bool CFrameWnd::TranslateAccelerator(const QKeyEvent& event) {
  if (!m_pAccelTable) return false;
  for (const AccelEntry& entry : m_pAccelTable->entries) {
    if (!Matches(entry, event)) continue;
    OnCmdMsg(entry.command);
    return true;
  }
  return false;
}

void CFrameWnd::EnableDocking(unsigned dwDockStyle) { m_dwDockStyle = dwDockStyle; }

void CFrameWnd::DockControlBar(CControlBar* pBar) {
  auto* window = qobject_cast<QMainWindow*>(GetSafeHwnd());
  auto* bar = pBar ? qobject_cast<QToolBar*>(pBar->GetSafeHwnd()) : nullptr;
  if (!window || !bar) return;
  // A side counts only if the bar's style, the bar's docking and the frame's docking all allow it.
  // With several left, top beats bottom, then left, then right; with none left, the bar goes to
  // the top.
  const unsigned align = pBar->GetBarStyle() & pBar->GetDockStyle() & m_dwDockStyle;
  Qt::ToolBarArea area = Qt::TopToolBarArea;
  if (!(align & CBRS_ALIGN_TOP)) {
    if (align & CBRS_ALIGN_BOTTOM) area = Qt::BottomToolBarArea;
    else if (align & CBRS_ALIGN_LEFT) area = Qt::LeftToolBarArea;
    else if (align & CBRS_ALIGN_RIGHT) area = Qt::RightToolBarArea;
  }
  window->addToolBar(area, bar);
}

void CFrameWnd::ShowControlBar(CControlBar* pBar, bool bShow, bool) {
  if (!pBar || !pBar->GetSafeHwnd()) return;
  pBar->GetSafeHwnd()->setVisible(bShow);
  UpdateBarChecks();
}

CControlBar* CFrameWnd::GetControlBar(unsigned nID) const {
  const auto it = std::find_if(m_bars.begin(), m_bars.end(), [nID](const CControlBar* bar) {
    return static_cast<unsigned>(bar->GetDlgCtrlID()) == nID;
  });
  return it == m_bars.end() ? nullptr : *it;
}

void CFrameWnd::AddControlBar(CControlBar* pBar) { m_bars.push_back(pBar); }

// The list does not own its bars, so a bar must be taken out before it is deleted, or the next
// search would follow a dangling pointer.
void CFrameWnd::RemoveControlBar(CControlBar* pBar) { std::erase(m_bars, pBar); }

void CFrameWnd::OnViewToolBar() { OnBarCheck(ID_VIEW_TOOLBAR); }

void CFrameWnd::OnViewStatusBar() { OnBarCheck(ID_VIEW_STATUS_BAR); }

// This works because a bar's control id equals the id of the menu command that toggles it.
void CFrameWnd::OnBarCheck(unsigned nID) {
  if (CControlBar* bar = GetControlBar(nID)) ShowControlBar(bar, !bar->IsVisible(), false);
}

void CFrameWnd::UpdateBarChecks() {
  auto* window = qobject_cast<QMainWindow*>(GetSafeHwnd());
  // menuWidget() answers null when there is no menu, whereas menuBar() would create an empty one.
  if (!window || !window->menuWidget()) return;
  for (QAction* action : window->menuWidget()->findChildren<QAction*>()) {
    if (CControlBar* bar = GetControlBar(CommandOf(action))) {
      action->setCheckable(true);
      // setChecked does not emit triggered, so bringing the marks up to date cannot run the toggle
      // command again.
      action->setChecked(bar->IsVisible());
    }
  }
}

void CFrameWnd::SetMessageText(unsigned nID) {
  if (nID == AFX_IDS_IDLEMESSAGE && !m_idleMessage.isEmpty()) return SetMessageText(m_idleMessage);
  SetMessageText(AfxPromptOf(AfxLoadString(nID)));
}

void CFrameWnd::SetIdleMessage(const QString& text) {
  m_idleMessage = text;
  SetMessageText(AFX_IDS_IDLEMESSAGE);
}

void CFrameWnd::SetMessageText(const QString& text) {
  for (CControlBar* bar : m_bars) {
    if (auto* status = dynamic_cast<CStatusBar*>(bar)) {
      status->SetPaneText(0, text);
      return;
    }
  }
}

CDocument* CFrameWnd::GetActiveDocument() const { return m_pViewActive ? m_pViewActive->GetDocument() : nullptr; }

// With the frame title "Editor" and a document "Report", the caption is "Report - Editor" with the
// prefix style and "Editor - Report" without it. It is rebuilt from m_strTitle, so titles do not
// pile up.
void CFrameWnd::OnUpdateFrameTitle(bool bAddToTitle) {
  QWidget* window = GetSafeHwnd();
  if (!window) return;
  const CDocument* document = GetActiveDocument();
  QString caption = m_strTitle;
  if (bAddToTitle && (m_dwStyle & FWS_ADDTOTITLE) && document) {
    caption = (m_dwStyle & FWS_PREFIXTITLE) ? document->GetTitle() + QStringLiteral(" - ") + m_strTitle
                                            : m_strTitle + QStringLiteral(" - ") + document->GetTitle();
  }
  window->setWindowTitle(caption);
}

void CFrameWnd::InitialUpdateFrame(CDocument* pDoc, bool bMakeVisible) {
  // The views are copied out first, so an OnInitialUpdate that changes the document's view list
  // cannot upset the loop.
  std::vector<CView*> views;
  if (pDoc) {
    for (CView* view : pDoc->GetViews()) {
      if (view->GetParentFrame() == this) views.push_back(view);
    }
  } else if (m_pViewActive) {
    views.push_back(m_pViewActive);
  }
  if (!m_pViewActive && !views.empty()) m_pViewActive = views.front();
  for (CView* view : views) view->OnInitialUpdate();
  if (bMakeVisible && GetSafeHwnd()) GetSafeHwnd()->show();
  OnUpdateFrameTitle(true);
}

bool CFrameWnd::OnCmdMsg(unsigned id) {
  if (m_pViewActive && m_pViewActive->OnCmdMsg(id)) return true;
  if (CWnd::OnCmdMsg(id)) return true;
  if (CDocument* document = GetActiveDocument(); document && document->OnCmdMsg(id)) return true;
  CWinApp* app = AfxGetApp();
  return app && app->OnCmdMsg(id);
}

// Both CloseWhenUnwound and DestroyWindow come through here; the flag makes sure PreCloseFrame is
// called only once.
void CFrameWnd::NotifyDocumentClosing() {
  if (m_bDocumentLetGo) return;
  m_bDocumentLetGo = true;
  if (CDocument* document = GetActiveDocument()) document->PreCloseFrame(this);
}

bool CFrameWnd::DestroyWindow() {
  if (m_bDestroying || !GetSafeHwnd()) return false;
  m_bDestroying = true;
  NotifyDocumentClosing();
  // Noted before the main window is cleared, since the comparison would fail afterwards. Past
  // CWnd::DestroyWindow only this local is used, no member, so nothing there depends on the frame
  // still being alive.
  const bool wasMain = AfxGetMainWnd() == this;
  if (wasMain) AfxSetMainWnd(nullptr);
  CWnd::DestroyWindow();
  // Ends the run; before it starts there is none to end (and an exit then would
  // make every later modal run return at once).
  if (wasMain && QThread::currentThread()->loopLevel() > 0) QCoreApplication::exit(0);
  return true;
}

void CFrameWnd::OnWindowGone() { delete this; }

void CFrameWnd::OnClose() { DestroyWindow(); }

void CFrameWnd::CloseWhenUnwound() {
  NotifyDocumentClosing();
  AfxEndModalRuns();
  // The window is the timer's context object, so the step is dropped if the window goes first.
  if (QWidget* window = GetSafeHwnd()) QTimer::singleShot(0, window, [this] { CloseStep(kUnwindRetries); });
}

void CFrameWnd::CloseStep(int retriesLeft) {
  // Level 1 is the application's own loop; anything above it is a nested loop still on the stack,
  // and closing has to wait until that has returned.
  if (QThread::currentThread()->loopLevel() <= 1) {
    OnClose();
  } else if (retriesLeft == 0 || !GetSafeHwnd()) {
    QCoreApplication::exit(0);  // a modal run that will not end: leave every loop; the run ends after them
  } else {
    // Asked again at each try, so a modal run opened while others were unwinding is ended too.
    AfxEndModalRuns();
    QTimer::singleShot(kUnwindRetryMs, GetSafeHwnd(), [this, retriesLeft] { CloseStep(retriesLeft - 1); });
  }
}
