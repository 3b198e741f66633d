#include "app/Ombrel.h"

#include "app/MainFrm.h"
#include "app/OmbrelDoc.h"
#include "app/RowDump.h"
#include "channel/Channel.h"
#include "framework/DocTemplate.h"
#include "res/Resource.h"
#include "table/DeviceTable.h"
#include "ui/ChannelAccess.h"
#include "ui/MsgListCtrl.h"
#include "ui/OmbrelView.h"
#include "ui/UiBridgeImpl.h"

namespace {

// In this order: each one refers to the one before it, and they go in reverse.
ombrel::DeviceTable g_deviceTable;
CUiBridge g_uiBridge(g_deviceTable);
ombrel::Channel g_channel(g_uiBridge);
CMsgListCtrl g_deviceList;

}  // namespace

COmbrelApp theApp;

ombrel::DeviceTable& AppDeviceTable() { return g_deviceTable; }
ombrel::Channel& AppChannel() { return g_channel; }

BEGIN_MESSAGE_MAP(COmbrelApp, CWinApp)
ON_COMMAND(ID_APP_ABOUT, OnAppAbout)
ON_COMMAND(ID_FILE_NEW, OnFileNew)
ON_COMMAND(ID_FILE_OPEN, OnFileOpen)
END_MESSAGE_MAP()

bool COmbrelApp::InitInstance() {
  COmbrelView::SetDeviceList(&g_deviceTable, &g_deviceList);
  SetDialogChannel(&g_channel);
  SetDialogTable(&g_deviceTable);
  InstallRowDump(g_deviceTable);

  SetRegistryKey(QStringLiteral("Local AppWizard-Generated Applications"));
  LoadStdProfileSettings(4);
  AddDocTemplate(new CSingleDocTemplate(IDR_MAINFRAME, RUNTIME_CLASS(COmbrelDoc), RUNTIME_CLASS(CMainFrame),
                                        RUNTIME_CLASS(COmbrelView)));
  CCommandLineInfo cmdInfo;
  ParseCommandLine(cmdInfo);
  if (!ProcessShellCommand(cmdInfo)) return false;
  AfxGetMainWnd()->ShowWindow(SW_SHOW);
  return true;
}

void COmbrelApp::OnAppAbout() {
  CAboutDlg aboutDlg;
  aboutDlg.DoModal();
}
