// The whole program in one process, in the lab, against ombrel-terminal: the
// real application object, document, channel and window on the offscreen
// platform. Each scenario starts the program once, so ctest runs each in a
// process of its own (the function's name is the argument).

#define QTEST_QPA_MOUSE_HANDLING
#include <dlfcn.h>
#include <pthread.h>
#include <sys/socket.h>

#include <QFile>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>
#include <atomic>
#include <cerrno>
#include <functional>

#include "app/MainFrm.h"
#include "app/Ombrel.h"
#include "channel/Channel.h"
#include "framework/FrameWnd.h"
#include "platform/Socket.h"
#include "res/Resource.h"
#include "res/ShellResources.h"
#include "table/DeviceTable.h"
#include "tests/gui/ModalDriver.h"
#include "tests/lab/TerminalProcess.h"
#include "tests/support/Environment.h"
#include "tests/support/SampleReport.h"

using ombrel::lab::LabClock;
using ombrel::lab::TerminalProcess;
using ombrel::test::Env;
using testing_modal::BoxCloser;

namespace {

// While set, no thread can be made, as when the system has run out of them.
std::atomic<bool> g_failThreads{false};
// While set, no UDP socket opens (out of descriptors), or none may broadcast.
std::atomic<bool> g_failSockets{false};
std::atomic<bool> g_failBroadcast{false};

}  // namespace

extern "C" int socket(int domain, int type, int protocol) {
  using Socket = int (*)(int, int, int);
  static const auto real = reinterpret_cast<Socket>(dlsym(RTLD_NEXT, "socket"));
  if ((g_failSockets && domain == AF_INET && (type & 0xF) == SOCK_DGRAM) || !real) {
    errno = EMFILE;
    return -1;
  }
  return real(domain, type, protocol);
}

extern "C" int setsockopt(int fd, int level, int name, const void* value, socklen_t length) {
  using SetOption = int (*)(int, int, int, const void*, socklen_t);
  static const auto real = reinterpret_cast<SetOption>(dlsym(RTLD_NEXT, "setsockopt"));
  if ((g_failBroadcast && level == SOL_SOCKET && name == SO_BROADCAST) || !real) {
    errno = EACCES;
    return -1;
  }
  return real(fd, level, name, value, length);
}

// Takes the place of the system's for the whole process (the toolkit's threads too).
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  if (g_failThreads || !real) return EAGAIN;
  return real(thread, attr, start, arg);
}

namespace {

const std::string kQuery = "90 01 04 3f";
const QString kCaption = QStringLiteral("以太网络终端地址修改系统 - Ombrel");

// Counts the main windows that were ever shown.
class ShowWatch : public QObject {
 public:
  int shown = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && qobject_cast<QMainWindow*>(watched)) ++shown;
    return false;
  }
};

}  // namespace

class ShellLabTest : public QObject {
  Q_OBJECT

 private:
  CMainFrame* Frame() const { return dynamic_cast<CMainFrame*>(AfxGetMainWnd()); }
  QMainWindow* Window() const { return qobject_cast<QMainWindow*>(Frame()->GetSafeHwnd()); }
  QTableView* List() const { return Window()->findChild<QTableView*>(); }
  int Rows() const { return List()->model()->rowCount(); }
  QString Cell(int row, int column) const { return List()->model()->index(row, column).data().toString(); }
  QAction* MenuAction(unsigned id) const {
    for (QAction* action : Window()->menuBar()->findChildren<QAction*>()) {
      if (action->property(kAfxCommandProperty).toUInt() == id) return action;
    }
    return nullptr;
  }
  std::size_t CountQueries() const {
    std::size_t n = 0;
    for (const auto& line : m_terminal->Lines()) n += line.text == kQuery;
    return n;
  }
  bool WaitQueries(std::size_t count, std::chrono::milliseconds within) {
    return m_terminal->WaitForLine(kQuery, count, LabClock::now() + within).has_value();
  }
  void StartTerminals(std::vector<std::string> args) {
    std::string error;
    args.insert(args.end(), {"--terminal", "ip=198.18.1.2,mode=3,serial=0x18,version=V1.2"});
    m_terminal = TerminalProcess::Start(Env("OMBREL_TERMINAL"), Env("OMBREL_LAB_TERM_NS_1"), args, &error);
    QVERIFY2(m_terminal, error.c_str());
  }
  // Runs the start-up; `atOnce` looks at the window before any event has been handled.
  void Start(const QStringList& arguments, const std::function<void()>& atOnce = {}) {
    theApp.InitApplication(QStringList{QStringLiteral("ombrel")} + arguments);
    QVERIFY(theApp.InitInstance());
    QVERIFY(Frame());
    if (atOnce) atOnce();
    QVERIFY(QTest::qWaitForWindowExposed(Window()));
    Window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Window()));
  }
  void Broadcast() {
    QTest::keyClick(Window(), Qt::Key_E, Qt::AltModifier);
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY(popup);
    QTest::keyClick(popup, Qt::Key_B);
  }
  // Ends the run as the operator would and checks that the workers went before the window.
  void EndAndCheck(const std::function<void()>& end) {
    QPointer<QMainWindow> window = Window();
    const auto started = LabClock::now();
    end();
    QVERIFY(!AfxGetMainWnd());
    QVERIFY(!AppChannel().IsOpen());  // stopped and joined before the end returned
    QTRY_VERIFY(window.isNull());
    QVERIFY(LabClock::now() - started < std::chrono::seconds(2));
    const std::size_t rows = AppDeviceTable().GetRowCount();
    QTest::qWait(200);
    QCOMPARE(AppDeviceTable().GetRowCount(), rows);  // nothing reaches the table any more
  }

  // A start-up that ends with the one box `text`, before any window shows or a query goes out.
  void StartUpEndsWith(const QString& text) {
    ShowWatch watch;
    qApp->installEventFilter(&watch);
    BoxCloser boxes;
    theApp.InitApplication({QStringLiteral("ombrel")});
    QVERIFY(!theApp.InitInstance());
    QCOMPARE(boxes.Texts(), QStringList{text});
    QCOMPARE(boxes.Seen().front().caption, QStringLiteral("Ombrel"));
    QCOMPARE(boxes.Seen().front().icon, QMessageBox::Warning);
    QVERIFY(!AfxGetMainWnd());
    QTest::qWait(100);
    QCOMPARE(watch.shown, 0);
    for (QWidget* top : QApplication::topLevelWidgets()) QVERIFY(!qobject_cast<QMainWindow*>(top));
    QCOMPARE(CountQueries(), std::size_t{0});
  }

  // Another socket on the port, as another copy of the program would hold it.
  static platform::SOCKET HoldThePort() {
    platform::WSAStartup(0x0202);
    const platform::SOCKET holder = platform::OpenDatagramSocket();
    if (holder != platform::INVALID_SOCKET &&
        platform::bind(holder, 0, platform::HostToNet16(ombrel::DEVICE_PORT)) != 0) {
      platform::closesocket(holder);
      return platform::INVALID_SOCKET;
    }
    return holder;
  }

  // A start with a file, then a new document whose channel fails to open with
  // `failure` made to happen: the box `text`, then the end with status 1.
  void LaterNewDocumentEndsWith(const std::function<void()>& failure, const QString& text) {
    StartTerminals({});
    QFile file(m_dir.filePath(QStringLiteral("terminals.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    Start({file.fileName()});
    QVERIFY(!AppChannel().IsOpen());
    failure();
    BoxCloser boxes;
    QTimer::singleShot(0, List(), [this] { QTest::keyClick(List(), Qt::Key_N, Qt::ControlModifier); });
    QTimer giveUp;  // a run that goes on is ended with status 0, which fails below
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, [] { QCoreApplication::exit(0); });
    giveUp.start(10000);
    QCOMPARE(theApp.Run(), 1);
    QCOMPARE(boxes.Texts(), QStringList{text});
    QVERIFY(!AfxGetMainWnd());
    QCOMPARE(CountQueries(), std::size_t{0});
  }

  std::unique_ptr<TerminalProcess> m_terminal;
  QTemporaryDir m_dir;

 private slots:
  void initTestCase() {
    if (Env("OMBREL_LAB_TERM_NS_1").empty()) QSKIP("runs inside the lab (tests/lab/lab-run)");
    QVERIFY(m_dir.isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.path());
    AfxSetResources(&OmbrelResources());
  }
  void cleanup() { m_terminal.reset(); }

  void startUpBroadcastAndNewDocument() {
    StartTerminals({});
    // Reports the table holds before any window exists are shown once the list is made, newest first.
    AppDeviceTable().AddReport(ombrel::sample::ReportAt({198, 18, 1, 20}));
    AppDeviceTable().AddReport(ombrel::sample::ReportAt({198, 18, 1, 21}));
    BoxCloser boxes;
    QStringList shownFirst;
    Start({}, [&] {
      for (int r = 0; r < Rows(); ++r) shownFirst << Cell(r, 2);
    });
    QCOMPARE(shownFirst, (QStringList{"198.18.1.21", "198.18.1.20"}));
    QCOMPARE(Window()->windowTitle(), kCaption);

    // The first query goes out with no action, and the terminal's report becomes the top row.
    QVERIFY(WaitQueries(1, std::chrono::seconds(2)));
    QTRY_COMPARE(Rows(), 3);
    QCOMPARE(Cell(0, 2), QStringLiteral("198.18.1.2"));
    QCOMPARE(Cell(0, 8), QStringLiteral("服务器TCP"));

    // Ctrl+N: the title again; window, list, rows and channel go on.
    QWidget* list = List();
    QTest::keyClick(List(), Qt::Key_N, Qt::ControlModifier);
    QCOMPARE(Window()->windowTitle(), kCaption);
    QCOMPARE(List(), list);
    QCOMPARE(Rows(), 3);
    QVERIFY(AppChannel().IsOpen());
    QCOMPARE(boxes.Texts(), QStringList());

    // Broadcast empties the list at once; one query follows within about a second.
    QTest::qWait(1100);  // past the pause after the first query
    const auto pressed = LabClock::now();
    Broadcast();
    QCOMPARE(Rows(), 0);
    QCOMPARE(AppDeviceTable().GetRowCount(), std::size_t{0});
    const auto second = m_terminal->WaitForLine(kQuery, 2, pressed + std::chrono::milliseconds(1500));
    QVERIFY(second.has_value());

    // Presses during the pause that follows a query give one query, when the pause ends.
    for (int i = 0; i < 4; ++i) QTest::mouseClick(Frame()->m_toolBar.GetButton(0), Qt::LeftButton);
    const bool pressedWithinPause = LabClock::now() - *second < std::chrono::milliseconds(900);
    QCOMPARE(Rows(), 0);
    const auto third = m_terminal->WaitForLine(kQuery, 3, *second + std::chrono::milliseconds(2500));
    QVERIFY(third.has_value());
    QVERIFY(*third - *second > std::chrono::milliseconds(800));
    QTest::qWait(1500);
    // A slow build (sanitizers) may press after the pause has ended; a press that
    // then falls after the broadcaster's reset rightly gives one query more.
    if (pressedWithinPause) {
      QCOMPARE(CountQueries(), std::size_t{3});
      QTRY_COMPARE(Rows(), 1);
    } else {
      QVERIFY(CountQueries() <= std::size_t{4});
      QTRY_VERIFY(Rows() >= 1);
    }
    QCOMPARE(boxes.Texts(), QStringList());

    EndAndCheck([&] { MenuAction(ID_EXIT)->trigger(); });
  }

  void portHeldEndsBeforeTheWindowShows() {
    StartTerminals({});
    const platform::SOCKET holder = HoldThePort();
    QVERIFY(holder != platform::INVALID_SOCKET);
    StartUpEndsWith(QStringLiteral("端口绑定错误，程序将退出!"));
    platform::closesocket(holder);
  }

  // Not an abort: the box, then the start-up's failure (status 1).
  void noWorkerThreadEndsBeforeTheWindowShows() {
    StartTerminals({});
    g_failThreads = true;
    StartUpEndsWith(QStringLiteral("无法创建工作线程，程序将退出!"));
    g_failThreads = false;
    QVERIFY(!AppChannel().IsOpen());
    // The socket went with the workers: the port is free again.
    const platform::SOCKET holder = HoldThePort();
    QVERIFY(holder != platform::INVALID_SOCKET);
    platform::closesocket(holder);
  }

  void fileArgumentOpensNoChannelUntilNew() {
    StartTerminals({});
    QFile file(m_dir.filePath(QStringLiteral("terminals.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("kept as it is");
    file.close();
    Start({file.fileName()});
    QCOMPARE(Window()->windowTitle(), QStringLiteral("terminals.txt - Ombrel"));
    QVERIFY(!AppChannel().IsOpen());
    QTest::qWait(1500);
    QCOMPARE(CountQueries(), std::size_t{0});
    AppDeviceTable().AddReport(ombrel::sample::ReportAt({198, 18, 1, 30}));
    Broadcast();  // only empties the table
    QCOMPARE(Rows(), 0);
    QTest::qWait(1200);
    QCOMPARE(CountQueries(), std::size_t{0});

    // A new document opens the channel as a start-up does.
    QTest::keyClick(List(), Qt::Key_N, Qt::ControlModifier);
    QCOMPARE(Window()->windowTitle(), kCaption);
    QVERIFY(WaitQueries(1, std::chrono::seconds(2)));
    QTRY_COMPARE(Rows(), 1);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("kept as it is"));
    EndAndCheck([&] { Window()->close(); });
  }

  // The box says the program ends; so it does, as a failed start does, also
  // when the window is already up (a start with a file, then a new document).
  void portHeldAtALaterNewDocumentEndsTheRun() {
    platform::SOCKET holder = platform::INVALID_SOCKET;
    LaterNewDocumentEndsWith([&] { QVERIFY((holder = HoldThePort()) != platform::INVALID_SOCKET); },
                             QStringLiteral("端口绑定错误，程序将退出!"));
    platform::closesocket(holder);
  }

  // Not only the bind: with the window up, a socket that cannot be made or may
  // not broadcast also says why the program ends before it does.
  void noSocketAtALaterNewDocumentEndsTheRun() {
    LaterNewDocumentEndsWith([] { g_failSockets = true; }, QStringLiteral("无法打开网络套接字，程序将退出!"));
    g_failSockets = false;
  }
  void noBroadcastAtALaterNewDocumentEndsTheRun() {
    LaterNewDocumentEndsWith([] { g_failBroadcast = true; }, QStringLiteral("无法打开网络套接字，程序将退出!"));
    g_failBroadcast = false;
  }

  void unreadableFileEndsStartUp() {
    StartTerminals({});
    ShowWatch watch;
    qApp->installEventFilter(&watch);
    BoxCloser boxes;
    theApp.InitApplication({QStringLiteral("ombrel"), m_dir.filePath(QStringLiteral("missing.txt"))});
    QVERIFY(!theApp.InitInstance());
    QCOMPARE(boxes.Texts(), QStringList{"无法打开文档“missing.txt”。"});
    QVERIFY(!AfxGetMainWnd());
    QTest::qWait(100);
    QCOMPARE(watch.shown, 0);
    QCOMPARE(CountQueries(), std::size_t{0});
  }

  // A query that cannot go out (no link at all) shows in the message pane,
  // over the idle text and after a menu's prompts, until one goes out again.
  void unsentQueryShownUntilOneGoesOut() {
    StartTerminals({});
    const int segments = std::max(1, std::atoi(Env("OMBREL_LAB_SEGMENTS").c_str()));
    const auto links = [segments](const char* state) {
      for (int k = 1; k <= segments; ++k) {
        const std::string cmd = "ip link set seg" + std::to_string(k) + " " + state;
        QCOMPARE(std::system(cmd.c_str()), 0);
      }
    };
    links("down");
    BoxCloser boxes;
    Start({});
    const QString unsent = QStringLiteral("查询未能发出：网络不可达");
    const auto pane = [this] { return Frame()->m_statusBar.GetPaneText(0); };
    QTRY_COMPARE(pane(), unsent);
    links("up");
    QTest::qWait(1100);  // past the pause: the next query goes out as soon as it is asked for
    QTest::keyClick(Window(), Qt::Key_E, Qt::AltModifier);
    QVERIFY(QApplication::activePopupWidget());
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
    QCOMPARE(pane(), unsent);
    Broadcast();
    QVERIFY(WaitQueries(1, std::chrono::seconds(3)));
    QTRY_COMPARE(pane(), QStringLiteral("就绪"));
    QTRY_COMPARE(Rows(), 1);
    QCOMPARE(boxes.Texts(), QStringList());
    EndAndCheck([&] { Window()->close(); });
  }

  void closeBoxDuringAFlood() {
    StartTerminals({"--count", "30000"});
    Start({});
    QTRY_VERIFY_WITH_TIMEOUT(Rows() > 200, 5000);
    EndAndCheck([&] { Window()->close(); });
  }

  void exitDuringAFlood() {
    StartTerminals({"--count", "30000"});
    Start({});
    QTRY_VERIFY_WITH_TIMEOUT(Rows() > 200, 5000);
    EndAndCheck([&] { QTest::mouseClick(Frame()->m_toolBar.GetButton(3), Qt::LeftButton); });
  }
};

QTEST_MAIN(ShellLabTest)
#include "shell_lab_test.moc"
