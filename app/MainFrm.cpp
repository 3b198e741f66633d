/*
 * Builds the main window's two bars while the frame is being created, and answers its four
 * commands. The two address commands each run a modal dialog that lives only as long as its
 * handler, while a broadcast works on the device table and channel shared by the whole program. A
 * bar that cannot be made fails the creation of the whole window.
 */
#include "app/MainFrm.h"

#include "app/Ombrel.h"
#include "channel/Channel.h"
#include "framework/Trace.h"
#include "res/Resource.h"
#include "res/ShellResources.h"
#include "table/DeviceTable.h"
#include "ui/UpdateIP.h"
#include "ui/UpdateMAC.h"

IMPLEMENT_DYNCREATE(CMainFrame, CFrameWnd)

namespace {

constexpr unsigned kIndicators[] = {
    ID_SEPARATOR,  // the message pane
    ID_INDICATOR_CAPS,
    ID_INDICATOR_NUM,
    ID_INDICATOR_SCRL,
};

}  // namespace

BEGIN_MESSAGE_MAP(CMainFrame, CFrameWnd)
ON_COMMAND(ID_MODIFY_IP, OnModifyIP)
ON_COMMAND(ID_BROADCAST, OnBroadcast)
ON_COMMAND(ID_MODIFY_MAC, OnModifyMAC)
ON_COMMAND(ID_EXIT, OnExit)
END_MESSAGE_MAP()

int CMainFrame::OnCreate(LPCREATESTRUCT lpCreateStruct) {
  // The frame comes first, because both bars are created as its children.
  if (CFrameWnd::OnCreate(lpCreateStruct) == -1) return -1;

  if (!m_toolBar.CreateEx(this, TBSTYLE_FLAT,
                          WS_CHILD | WS_VISIBLE | CBRS_TOP | CBRS_GRIPPER | CBRS_TOOLTIPS | CBRS_FLYBY |
                              CBRS_SIZE_DYNAMIC,
                          QMargins(0, 0, 0, 0), AFX_IDW_TOOLBAR) ||
      !m_toolBar.LoadToolBar(IDR_TOOLBAR)) {
    TRACE("Failed to create toolbar\n");
    return -1;
  }
  if (!m_statusBar.Create(this, WS_CHILD | WS_VISIBLE | CBRS_BOTTOM, AFX_IDW_STATUS_BAR) ||
      !m_statusBar.SetIndicators(kIndicators, static_cast<int>(std::size(kIndicators)))) {
    TRACE("Failed to create status bar\n");
    return -1;
  }

  // Both the bar and the frame must allow docking before DockControlBar can place the one in the
  // other.
  m_toolBar.EnableDocking(CBRS_ALIGN_ANY);
  EnableDocking(CBRS_ALIGN_ANY);
  DockControlBar(&m_toolBar);
  return 0;
}

void CMainFrame::OnBroadcast() {
  // Cleared before the trigger is set, so that rows arriving in answer to it are not wiped out
  // with the old ones.
  AppDeviceTable().Clear();
  AppChannel().SetTrigger();
}

void CMainFrame::OnModifyIP() {
  CUpdateIP dialog;
  dialog.DoModal();
}

void CMainFrame::OnModifyMAC() {
  CUpdateMAC dialog;
  dialog.DoModal();
}

void CMainFrame::OnExit() { DestroyWindow(); }

CAboutDlg::CAboutDlg() : CDialog(kAboutTemplate) {}
