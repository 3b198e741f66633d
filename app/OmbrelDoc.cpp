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
  // After a start with a file the window is up, and without a channel it could
  // do nothing: the program ends, and every failure first says so in its box.
  const bool windowUp = AfxGetMainWnd() != nullptr;
  if (AppChannel().Open(windowUp ? ombrel::Channel::Notice::kEveryFailure : ombrel::Channel::Notice::kBindAndWorkers))
    return true;
  // At start-up the framework ends the run.
  if (windowUp) QCoreApplication::exit(1);
  return false;
}

void COmbrelDoc::PreCloseFrame(CFrameWnd* pFrame) {
  // The workers must be gone before the device table's list window goes with the frame.
  AppChannel().Stop();
  CDocument::PreCloseFrame(pFrame);
}
