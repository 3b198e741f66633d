#include "app/OmbrelDoc.h"

#include <QCoreApplication>

#include "app/Ombrel.h"
#include "channel/Channel.h"
#include "framework/Wnd.h"

IMPLEMENT_DYNCREATE(COmbrelDoc, CDocument)

bool COmbrelDoc::OnNewDocument() {
  if (!CDocument::OnNewDocument()) return false;
  SetTitle(QCoreApplication::translate("Ombrel", "以太网络终端地址修改系统"));
  // Opened once for the run: a later new document keeps the open channel.
  if (AppChannel().Open()) return true;
  // The box has said the program ends. At start-up the framework ends it; after a
  // start with a file the window is up, and without a channel it could do nothing.
  if (AfxGetMainWnd()) QCoreApplication::exit(1);
  return false;
}

void COmbrelDoc::PreCloseFrame(CFrameWnd* pFrame) {
  // The workers must be gone before the device table's list window goes with the frame.
  AppChannel().Stop();
  CDocument::PreCloseFrame(pFrame);
}
