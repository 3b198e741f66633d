// A small program on the framework, run as a child by the process tests. It
// takes the standard command line (a file to open as its document), says on
// standard output what it did and each message box it was shown (which it then
// closes), and runs until its window is closed. With FRAMEWORK_CHILD_BLOCK
// naming a FIFO it instead hangs at start-up in opening it, as on a file
// system that does not answer.

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

#include "framework/DocTemplate.h"
#include "framework/Document.h"
#include "framework/FileName.h"
#include "framework/FrameWnd.h"
#include "framework/Resources.h"
#include "framework/View.h"
#include "framework/WinApp.h"

namespace {

void Say(const QByteArray& line) {
  std::fwrite(line.constData(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

class CChildDoc : public CDocument {
  DECLARE_DYNCREATE(CChildDoc)
};
IMPLEMENT_DYNCREATE(CChildDoc, CDocument)

class CChildView : public CView {
  DECLARE_DYNCREATE(CChildView)
 public:
  void OnDraw(CDC*) override {}
};
IMPLEMENT_DYNCREATE(CChildView, CView)

class CChildFrame : public CFrameWnd {
  DECLARE_DYNCREATE(CChildFrame)
};
IMPLEMENT_DYNCREATE(CChildFrame, CFrameWnd)

class CChildApp : public CWinApp {
 public:
  bool InitInstance() override {
    if (const char* fifo = std::getenv("FRAMEWORK_CHILD_BLOCK")) {
      Say("blocking");
      QFile(QString::fromLocal8Bit(fifo)).open(QIODevice::ReadOnly);
      return false;
    }
    QObject::connect(&m_boxes, &QTimer::timeout, [] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        Say("box " + box->text().toUtf8());
        box->accept();
      }
    });
    m_boxes.start(10);
    auto* docTemplate = new CSingleDocTemplate(1, RUNTIME_CLASS(CChildDoc), RUNTIME_CLASS(CChildFrame),
                                               RUNTIME_CLASS(CChildView));
    AddDocTemplate(docTemplate);
    CCommandLineInfo info;
    ParseCommandLine(info);
    if (!ProcessShellCommand(info)) return false;
    Say("opened " + AfxEncodeFileName(docTemplate->GetOnlyDocument()->GetPathName()).toHex());
    QTimer::singleShot(0, [] { Say("running"); });
    return true;
  }

 private:
  QTimer m_boxes;
};

constexpr StringEntry kStrings[] = {{1, "Child\n\nChild\n\n\nChild.Document\nChild Document"}};
const ResourceSet kResources{{}, {}, {}, kStrings, {}, {}, {}};

CChildApp g_app;

}  // namespace

int main(int argc, char** argv) { return AfxWinMain(g_app, argc, argv, kResources); }
