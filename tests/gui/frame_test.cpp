// The framework's shell on small classes of the test's own: the order in which
// a command is offered to view, frame, document and application; the order of
// the single-document start-up; the frame's end, once, with the document told
// first; and the way out of nested modal runs that a termination takes.

#define QTEST_QPA_MOUSE_HANDLING
#include <QDialog>
#include <QMainWindow>
#include <QTest>
#include <QTimer>

#include "framework/DocTemplate.h"
#include "framework/Document.h"
#include "framework/FrameWnd.h"
#include "framework/Resources.h"
#include "framework/View.h"
#include "framework/WinApp.h"

namespace {

// Destructors write here too, and they run only once events are processed. A test must therefore
// wait for its window to go, or its last entries would land in the next test's log.
std::vector<std::string> g_log;  // what the classes below did, in order

// ID_EVERYONE is in all four message maps below and ID_NOBODY is in none of them.
enum : unsigned { ID_VIEW_CMD = 100, ID_FRAME_CMD, ID_DOC_CMD, ID_APP_CMD, ID_EVERYONE, ID_NOBODY };

class CLogApp : public CWinApp {
 public:
  void OnApp() { g_log.push_back("app"); }
  void OnEveryone() { g_log.push_back("app everyone"); }
  DECLARE_MESSAGE_MAP()
};
// StartFrame makes its frame by sending ID_FILE_NEW, so the tests depend on that entry as well as
// on the two that log.
BEGIN_MESSAGE_MAP(CLogApp, CWinApp)
ON_COMMAND(ID_APP_CMD, OnApp)
ON_COMMAND(ID_EVERYONE, OnEveryone)
ON_COMMAND(ID_FILE_NEW, OnFileNew)
END_MESSAGE_MAP()

class CLogDoc : public CDocument {
  DECLARE_DYNCREATE(CLogDoc)
 public:
  // The view count in the entry shows that the view is already attached when the document is made
  // new. The base runs first, so s_fail makes the call fail after the base's work is done.
  bool OnNewDocument() override {
    g_log.push_back("doc new, views " + std::to_string(GetViews().size()));
    return CDocument::OnNewDocument() && !s_fail;
  }
  // front() needs at least one view, so this relies on being called while the view is still
  // attached.
  void PreCloseFrame(CFrameWnd* frame) override {
    g_log.push_back("doc let go, view window " + std::string(GetViews().front()->GetSafeHwnd() ? "alive" : "gone"));
    CDocument::PreCloseFrame(frame);
  }
  ~CLogDoc() override { g_log.push_back("doc deleted"); }
  void OnDoc() { g_log.push_back("doc"); }
  void OnEveryone() { g_log.push_back("doc everyone"); }
  // Static because the template creates the document itself, which leaves a test no object to set
  // beforehand.
  static inline bool s_fail = false;

 protected:
  CLogDoc() = default;
  DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(CLogDoc, CDocument)
BEGIN_MESSAGE_MAP(CLogDoc, CDocument)
ON_COMMAND(ID_DOC_CMD, OnDoc)
ON_COMMAND(ID_EVERYONE, OnEveryone)
END_MESSAGE_MAP()

class CLogView : public CView {
  DECLARE_DYNCREATE(CLogView)
 public:
  // Logged before the base call, so the entry gives the frame's visibility as it was on entry.
  void OnInitialUpdate() override {
    g_log.push_back("view initial update, frame shown " +
                    std::string(GetParentFrame()->GetSafeHwnd()->isVisible() ? "yes" : "no"));
    CView::OnInitialUpdate();
  }
  void OnDraw(CDC*) override {}
  // m_size starts as an invalid QSize, so it cannot match a real widget until a size has been
  // delivered here.
  void OnSize(unsigned, int cx, int cy) override { m_size = QSize(cx, cy); }
  void OnView() { g_log.push_back("view"); }
  void OnEveryone() { g_log.push_back("view everyone"); }
  QSize m_size;

 protected:
  CLogView() = default;
  DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(CLogView, CView)
BEGIN_MESSAGE_MAP(CLogView, CView)
ON_COMMAND(ID_VIEW_CMD, OnView)
ON_COMMAND(ID_EVERYONE, OnEveryone)
END_MESSAGE_MAP()

class CLogFrame : public CFrameWnd {
  DECLARE_DYNCREATE(CLogFrame)
 public:
  int OnCreate(LPCREATESTRUCT cs) override {
    g_log.push_back("frame created");
    return CFrameWnd::OnCreate(cs);
  }
  ~CLogFrame() override { g_log.push_back("frame deleted"); }
  void OnFrame() { g_log.push_back("frame"); }
  void OnEveryone() { g_log.push_back("frame everyone"); }

 protected:
  CLogFrame() = default;
  DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(CLogFrame, CFrameWnd)
BEGIN_MESSAGE_MAP(CLogFrame, CFrameWnd)
ON_COMMAND(ID_FRAME_CMD, OnFrame)
ON_COMMAND(ID_EVERYONE, OnEveryone)
END_MESSAGE_MAP()

constexpr StringEntry kStrings[] = {{1, "Frame\n\nFrame\n\n\nFrame.Document\nFrame Document"}};
// Only the string table is filled. Its entry 1 is the string the template is made with, and its
// "Frame" is what the window title ends in.
const ResourceSet kResources{{}, {}, {}, kStrings, {}, {}, {}};

// Declared after g_log, so it is destroyed before it and anything logged during its destruction
// still has a log to go to.
CLogApp g_app;

}  // namespace

// Qt Test runs the slots in the order they are declared, and they all share g_app and g_log. A
// slot that starts a frame must also see it destroyed before it returns.
class FrameTest : public QObject {
  Q_OBJECT

  CFrameWnd* Frame() const { return dynamic_cast<CFrameWnd*>(AfxGetMainWnd()); }

  // A new run of the template: the application's new-document command.
  void StartFrame() {
    g_log.clear();
    QVERIFY(g_app.OnCmdMsg(ID_FILE_NEW));
    QVERIFY(Frame());
    QVERIFY(QTest::qWaitForWindowExposed(Frame()->GetSafeHwnd()));
  }
  // DestroyWindow returns before the widget is deleted, so the loop in QTRY_VERIFY has to turn
  // until the QPointer clears. The pointer is taken first because Frame() is null once the
  // destruction has begun.
  void EndFrame() {
    QPointer<QWidget> window = Frame()->GetSafeHwnd();
    Frame()->DestroyWindow();
    QTRY_VERIFY(window.isNull());
  }

 private slots:
  void initTestCase() {
    AfxSetResources(&kResources);
    g_app.InitApplication({QStringLiteral("frame_test")});
    // Registered once; each later ID_FILE_NEW makes a new document, frame and view from this same
    // template.
    g_app.AddDocTemplate(
        new CSingleDocTemplate(1, RUNTIME_CLASS(CLogDoc), RUNTIME_CLASS(CLogFrame), RUNTIME_CLASS(CLogView)));
  }

  void startUpInItsOrder() {
    StartFrame();
    const std::vector<std::string> expected{"frame created", "doc new, views 1", "view initial update, frame shown no"};
    QCOMPARE(g_log, expected);
    QCOMPARE(Frame()->GetSafeHwnd()->windowTitle(), QStringLiteral("无标题 - Frame"));
    auto* view = dynamic_cast<CLogView*>(Frame()->GetActiveView());
    QVERIFY(view);
    // The view must end up having been told its widget's actual size; the retry allows for a size
    // event that is still on its way.
    QTRY_COMPARE(view->m_size, view->GetSafeHwnd()->size());
    EndFrame();
  }

  // An empty handledBy means that OnCmdMsg must return false and log nothing. For ID_EVERYONE a
  // single entry is expected, so the offer has to stop at the first handler.
  void commandsGoViewFrameDocumentApplication_data() {
    QTest::addColumn<unsigned>("id");
    QTest::addColumn<QString>("handledBy");
    QTest::newRow("view's") << unsigned(ID_VIEW_CMD) << "view";
    QTest::newRow("frame's") << unsigned(ID_FRAME_CMD) << "frame";
    QTest::newRow("document's") << unsigned(ID_DOC_CMD) << "doc";
    QTest::newRow("application's") << unsigned(ID_APP_CMD) << "app";
    QTest::newRow("everyone's: the view first") << unsigned(ID_EVERYONE) << "view everyone";
    QTest::newRow("nobody's: nothing") << unsigned(ID_NOBODY) << "";
  }
  void commandsGoViewFrameDocumentApplication() {
    QFETCH(unsigned, id);
    QFETCH(QString, handledBy);
    StartFrame();
    // Start-up has logged its own entries by now; without this the exact comparison below would
    // fail.
    g_log.clear();
    // The command is given to the frame, yet the view's handler must win, so the frame has to
    // offer it to its active view before looking in its own map.
    QCOMPARE(Frame()->OnCmdMsg(id), !handledBy.isEmpty());
    QCOMPARE(g_log, handledBy.isEmpty() ? std::vector<std::string>{} : std::vector{handledBy.toStdString()});
    EndFrame();
  }

  void theEndLetsTheDocumentGoFirstAndOnce() {
    StartFrame();
    g_log.clear();
    QPointer<QWidget> window = Frame()->GetSafeHwnd();
    // Kept as a plain pointer because Frame() gives null after the first DestroyWindow. No events
    // run between the two calls, so the object is still there for the second.
    CFrameWnd* frame = Frame();
    QVERIFY(frame->DestroyWindow());
    QVERIFY(!frame->DestroyWindow());  // already going
    QVERIFY(!AfxGetMainWnd());
    QTRY_VERIFY(window.isNull());
    const std::vector<std::string> expected{"doc let go, view window alive", "frame deleted", "doc deleted"};
    QCOMPARE(g_log, expected);
  }

  // The log has no initial update, so the failure stops the start-up before the view is
  // initialised. The rest is the same sequence as an ordinary end of the frame.
  void aFailedNewDocumentTakesTheFrameAndDocument() {
    g_log.clear();
    CLogDoc::s_fail = true;
    g_app.OnCmdMsg(ID_FILE_NEW);
    // Reset at once, since the flag is static and would make every later start-up fail.
    CLogDoc::s_fail = false;
    QVERIFY(!AfxGetMainWnd());
    const std::vector<std::string> expected{"frame created", "doc new, views 1", "doc let go, view window alive",
                                            "frame deleted", "doc deleted"};
    QTRY_COMPARE(g_log, expected);
  }

  // Last: the application stays terminating.
  void aTerminationEndsNestedModalRunsThenCloses() {
    StartFrame();
    g_log.clear();
    QPointer<QWidget> window = Frame()->GetSafeHwnd();
    // Inside the application's run, two modal runs one inside the other, as a
    // dialog with a message box over it; the signal comes in the inner one.
    int innerResult = -1, outerResult = -1;
    QEventLoop run;
    // Each timer is set before the exec that blocks, so it fires inside that loop: this one in
    // run, the next in outer and the signal in inner.
    QTimer::singleShot(0, [&] {
      QTimer::singleShot(0, [&] {
        QDialog inner(window);
        QTimer::singleShot(0, [] { g_app.OnTerminationSignal(); });
        innerResult = inner.exec();
        g_log.push_back("inner returned");
      });
      QDialog outer(window);
      outerResult = outer.exec();
      g_log.push_back("outer returned");
    });
    // A guard against hanging. Exit code 1 comes only from here, so the 0 expected below shows
    // that the run was ended by other means.
    QTimer::singleShot(5000, &run, [&] { run.exit(1); });
    QCOMPARE(run.exec(), 0);  // the frame's end ended the run
    QTRY_VERIFY(window.isNull());
    // Both results start at -1, so Rejected, which is 0, also proves that exec returned.
    QCOMPARE(innerResult, int(QDialog::Rejected));
    QCOMPARE(outerResult, int(QDialog::Rejected));
    // The document is told while both dialogs are still open. They then unwind from the inside
    // out, and only after that are the frame and the document deleted.
    const std::vector<std::string> expected{"doc let go, view window alive", "inner returned", "outer returned",
                                            "frame deleted", "doc deleted"};
    QCOMPARE(g_log, expected);
  }
};

QTEST_MAIN(FrameTest)
#include "frame_test.moc"
