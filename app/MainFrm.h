#pragma once
// The main window with its toolbar and status bar, the program's four own
// commands, and the About box.

#include "framework/Dialog.h"
#include "framework/FrameWnd.h"
#include "framework/StatusBar.h"
#include "framework/ToolBar.h"

class CMainFrame : public CFrameWnd {
  DECLARE_DYNCREATE(CMainFrame)

 public:
  CStatusBar m_statusBar;
  CToolBar m_toolBar;

 protected:
  CMainFrame() = default;
  int OnCreate(LPCREATESTRUCT lpCreateStruct) override;

  void OnModifyIP();
  void OnBroadcast();
  void OnModifyMAC();
  void OnExit();

  DECLARE_MESSAGE_MAP()
};

class CAboutDlg : public CDialog {
 public:
  CAboutDlg();
};
