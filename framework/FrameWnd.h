#pragma once
// The frame window: caption, menu, accelerators, control bars and the view in
// its client area. Commands from the menu, the accelerators and the toolbar
// go to the active view, then the frame, then the document, then the
// application; a command nobody handles does nothing.

#include <QString>
#include <vector>

#include "framework/RuntimeClass.h"
#include "framework/Styles.h"
#include "framework/Wnd.h"

class CControlBar;
class CDocument;
class CView;
class QKeyEvent;
struct AccelTable;
struct CCreateContext;
struct MenuTemplate;

// The command id a menu action or toolbar action carries.
inline constexpr char kAfxCommandProperty[] = "afxCommand";

class CFrameWnd : public CWnd {
 public:
  CFrameWnd() = default;
  ~CFrameWnd() override;

  // Makes the window hidden, with the menu, accelerators, icon and title of
  // `nIDResource`, then runs OnCreate; false (window gone) when it answers -1.
  // A frame lives on the heap and deletes itself when its window goes.
  virtual bool LoadFrame(unsigned nIDResource, unsigned dwDefaultStyle = WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE,
                         CWnd* pParentWnd = nullptr, CCreateContext* pContext = nullptr);
  virtual bool PreCreateWindow(CREATESTRUCT& cs);
  // Makes the view from the creation context; -1 when it cannot.
  virtual int OnCreate(LPCREATESTRUCT lpCreateStruct);

  void EnableDocking(unsigned dwDockStyle);
  void DockControlBar(CControlBar* pBar);
  void ShowControlBar(CControlBar* pBar, bool bShow, bool bDelay);
  CControlBar* GetControlBar(unsigned nID) const;

  // The prompt of command `nID` (its string up to the newline; empty without one).
  void SetMessageText(unsigned nID);
  void SetMessageText(const QString& text);
  // What the message pane shows while no prompt does, in place of the idle
  // string (AFX_IDS_IDLEMESSAGE) until it is set empty again; shown at once.
  void SetIdleMessage(const QString& text);

  CView* GetActiveView() const { return m_pViewActive; }
  CDocument* GetActiveDocument() const;
  const QString& GetTitle() const { return m_strTitle; }

  virtual void OnUpdateFrameTitle(bool bAddToTitle);
  // Sends every view of the frame its initial update, then shows the frame if asked.
  void InitialUpdateFrame(CDocument* pDoc, bool bMakeVisible);

  bool OnCmdMsg(unsigned id) override;

  // The document lets go first, then the window goes once control is back in
  // the event loop; a main window's end ends the run.
  bool DestroyWindow() override;
  // The close procedure (close box, system menu, Alt+F4).
  virtual void OnClose();
  // Ends every modal run open over the program, then closes this frame once
  // they have returned: the clean way out on a termination signal.
  void CloseWhenUnwound();

 protected:
  void OnViewToolBar();
  void OnViewStatusBar();
  void OnBarCheck(unsigned nID);

  DECLARE_MESSAGE_MAP()

 private:
  friend class AfxFrameWindow;
  friend class AfxAccelFilter;
  friend class CControlBar;
  void AddControlBar(CControlBar* pBar);
  void RemoveControlBar(CControlBar* pBar);
  bool CreateView(CCreateContext* pContext, unsigned nID);
  void BuildMenu(const MenuTemplate& menu);
  bool TranslateAccelerator(const QKeyEvent& event);
  void UpdateBarChecks();
  void NotifyDocumentClosing();
  void CloseStep(int retriesLeft);
  void OnWindowGone();

  QString m_strTitle;
  unsigned m_dwStyle = 0;
  CCreateContext* m_pContext = nullptr;  // during creation only
  CView* m_pViewActive = nullptr;
  std::vector<CControlBar*> m_bars;
  unsigned m_dwDockStyle = 0;
  const AccelTable* m_pAccelTable = nullptr;
  bool m_bDocumentLetGo = false;
  QString m_idleMessage;
  bool m_bDestroying = false;
};
