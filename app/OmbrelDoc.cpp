#include "app/OmbrelDoc.h"

#include <QCoreApplication>

#include "app/Ombrel.h"
#include "channel/Channel.h"

IMPLEMENT_DYNCREATE(COmbrelDoc, CDocument)

bool COmbrelDoc::OnNewDocument() {
  if (!CDocument::OnNewDocument()) return false;
  SetTitle(QCoreApplication::translate("Ombrel", "以太网络终端地址修改系统"));
  // Opened once for the run: a later new document keeps the open channel.
  return AppChannel().Open();
}

void COmbrelDoc::PreCloseFrame(CFrameWnd* pFrame) {
  // The workers must be gone before the device table's list window goes with the frame.
  AppChannel().Stop();
  CDocument::PreCloseFrame(pFrame);
}
