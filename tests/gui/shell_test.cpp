// The main window on real widgets, without a socket: the real frame, view,
// device list, resources and application commands, over a document that opens
// no channel. Menus and keys, the status bar and toolbar, the bars' toggles,
// the list's look and its openers, the About box, new/open/save and the end.

#define QTEST_QPA_MOUSE_HANDLING  // clicks go through the window system, which knows modality
#include <QAbstractItemView>
#include <QClipboard>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>
#include <functional>

#include "app/MainFrm.h"
#include "app/Ombrel.h"
#include "framework/DocTemplate.h"
#include "framework/Document.h"
#include "protocol/Frames.h"
#include "res/Resource.h"
#include "res/ShellResources.h"
#include "table/DeviceTable.h"
#include "tests/gui/ModalDriver.h"
#include "tests/support/SampleReport.h"
#include "ui/MsgListCtrl.h"
#include "ui/OmbrelView.h"
#include "ui/UpdateIP.h"
#include "ui/UpdateMAC.h"

using testing_modal::BoxCloser;

namespace {

// The program's document without the channel: records what the frame asks of it.
class CTestDoc : public CDocument {
  // The template gets this class through RUNTIME_CLASS and creates the document itself. That is
  // why the constructor can be protected and why the tests read static members instead of holding
  // a document.
  DECLARE_DYNCREATE(CTestDoc)

 public:
  // Only a document that the base class accepted is counted. The title set here becomes the first
  // part of the window's caption, before " - Ombrel".
  bool OnNewDocument() override {
    if (!CDocument::OnNewDocument()) return false;
    SetTitle(QStringLiteral("以太网络终端地址修改系统"));
    ++s_newCount;
    return true;
  }
  // Notes whether the list still has its window before the base class goes on with the close;
  // exitLetsTheDocumentGoFirst checks it.
  void PreCloseFrame(CFrameWnd* pFrame) override {
    s_listAliveAtClose = s_list && s_list->GetSafeHwnd() != nullptr;
    ++s_closeCount;
    CDocument::PreCloseFrame(pFrame);
  }

  // These outlive each document, so a test that counts new documents compares with the value it
  // read beforehand.
  static inline int s_newCount = 0;
  static inline int s_closeCount = 0;
  static inline bool s_listAliveAtClose = false;
  static inline CMsgListCtrl* s_list = nullptr;

 protected:
  CTestDoc() = default;
};
IMPLEMENT_DYNCREATE(CTestDoc, CDocument)

CMsgListCtrl g_list;

// Notes that a widget was painted.
class PaintSeen final : public QObject {
 public:
  explicit PaintSeen(QWidget* widget) { widget->installEventFilter(this); }
  bool seen = false;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    seen = seen || event->type() == QEvent::Paint;
    return false;
  }
};

// The sample terminal at 198.18.1.`last`, with a MAC of its own.
ombrel::DeviceReport Report(std::uint8_t last, std::uint8_t serial, std::uint8_t mode) {
  ombrel::DeviceReport r = ombrel::sample::ReportAt({198, 18, 1, last});
  r.params.serialParam = serial;
  r.params.workMode = mode;
  r.mac[5] = last;
  return r;
}

// What a modal window is: the program's dialog class, else Qt's class.
QString KindOf(QWidget* modal) {
  // The innermost program dialog counts only if its window is the modal one. A Qt dialog, such as
  // the file dialog, falls through to its Qt class name.
  CDialog* dialog = CDialog::GetInnermostModal();
  if (dialog && dialog->GetSafeHwnd() == modal) {
    if (dynamic_cast<CUpdateIP*>(dialog)) return QStringLiteral("CUpdateIP");
    if (dynamic_cast<CUpdateMAC*>(dialog)) return QStringLiteral("CUpdateMAC");
    if (dynamic_cast<CAboutDlg*>(dialog)) return QStringLiteral("CAboutDlg");
  }
  return QString::fromUtf8(modal->metaObject()->className());
}

// Runs `action`, which may open modal runs; each modal window that opens is
// handed to `look` (may be empty) and then closed. Answers the windows' classes in order.
QStringList WithModals(const std::function<void()>& action, const std::function<void(QWidget*)>& look = {}) {
  // `action` usually blocks in a dialog's own event loop. The timer fires inside that loop, looks
  // at the window and rejects it, and only then does `action` return. That is why the timer has to
  // be started first.
  QStringList seen;
  QWidget* last = nullptr;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    // A window already handled is passed over on later ticks, so it is listed and looked at once
    // even if closing it takes longer than 5 ms.
    if (!modal || modal == last || !modal->isVisible()) return;
    last = modal;
    seen << KindOf(modal);
    if (look) look(modal);
    auto* dialog = qobject_cast<QDialog*>(modal);
    // `look` may have closed the dialog itself, as ChooseFile() does by accepting it; rejecting is
    // for those still open.
    if (dialog && dialog->isVisible()) dialog->reject();
  });
  timer.start(5);
  action();
  QTest::qWait(50);  // a run that opens late is still seen
  return seen;
}

}  // namespace

class ShellTest : public QObject {
  Q_OBJECT

 private:
  CMainFrame* Frame() const { return dynamic_cast<CMainFrame*>(AfxGetMainWnd()); }
  QMainWindow* Window() const { return qobject_cast<QMainWindow*>(Frame()->GetSafeHwnd()); }
  QTableView* List() const { return qobject_cast<QTableView*>(g_list.GetSafeHwnd()); }
  QString PaneText() const { return Frame()->m_statusBar.GetPaneText(0); }
  QAction* MenuAction(unsigned id) const {
    for (QAction* action : Window()->menuBar()->findChildren<QAction*>()) {
      if (action->property(kAfxCommandProperty).toUInt() == id) return action;
    }
    return nullptr;
  }
  // The rows are on the screen before anything points at them, as for a
  // person: until a clear is painted, a point on the list is on no row.
  void Fill(std::initializer_list<ombrel::DeviceReport> reports) {
    PaintSeen painted(List()->viewport());
    AppDeviceTable().Clear();
    for (const auto& r : reports) AppDeviceTable().AddReport(r);
    QVERIFY(QTest::qWaitFor([&] { return painted.seen; }));
  }
  // The main window takes the keyboard again after a dialog has closed.
  void Reactivate() {
    Window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Window()));
  }
  QPoint RowPoint(int row) const { return List()->visualRect(List()->model()->index(row, 4)).center(); }
  QString TempFile(const QByteArray& content) {
    const QString path = m_dir.filePath(QStringLiteral("doc%1.txt").arg(++m_files));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(content);
    return path;
  }
  // Chooses `path` in the framework's open or save dialog once it is open, as a
  // person would: in its folder, typing its name into the file name field.
  // (selectFile() leaves that field alone while it has the keyboard, and whether
  // it has it yet is a race; a whole path typed there selects each folder on the way.)
  static void ChooseFile(QWidget* modal, const QString& path, QString* proposed = nullptr) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    QVERIFY(dialog);
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(name);
    if (proposed) *proposed = dialog->selectedFiles().value(0);
    const QFileInfo file(path);
    dialog->setDirectory(file.absolutePath());
    name->selectAll();
    QTest::keyClicks(name, file.fileName());
    QCOMPARE(dialog->selectedFiles(), QStringList{path});
    static_cast<QDialog*>(dialog)->accept();  // the file dialog's own accept checks the choice
  }

  QTemporaryDir m_dir;
  int m_files = 0;

 private slots:
  void initTestCase() {
    QVERIFY(m_dir.isValid());
    // Sends the settings of this run to the temporary folder, so the user's own are neither read
    // nor changed. It has to come before the recent files are loaded.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.path());
    // A known text, so that keysThatDoNothing can tell whether any key copied something.
    QApplication::clipboard()->setText(QStringLiteral("clipboard before"));
    AfxSetResources(&OmbrelResources());
    theApp.InitApplication({QStringLiteral("ombrel")});
    CTestDoc::s_list = &g_list;
    COmbrelView::SetDeviceList(&AppDeviceTable(), &g_list);
    // Checks that a row already in the table shows up when the list is created; the count at the
    // end of this function expects it.
    AppDeviceTable().AddReport(Report(2, 8, 0));  // before the window exists
    theApp.SetRegistryKey(QStringLiteral("Local AppWizard-Generated Applications"));
    // Keeps four recent files, the limit that recentFilesGoToTheSettingsStore goes past.
    theApp.LoadStdProfileSettings(4);
    theApp.AddDocTemplate(new CSingleDocTemplate(IDR_MAINFRAME, RUNTIME_CLASS(CTestDoc), RUNTIME_CLASS(CMainFrame),
                                                 RUNTIME_CLASS(COmbrelView)));
    CCommandLineInfo info;
    // The application was given only its own name, so there is no file to open and the command
    // ends in a new document with its frame.
    theApp.ParseCommandLine(info);
    QVERIFY(theApp.ProcessShellCommand(info));
    QVERIFY(Frame());
    Window()->resize(900, 500);
    Frame()->ShowWindow(SW_SHOW);
    QVERIFY(QTest::qWaitForWindowExposed(Window()));
    Window()->activateWindow();
    // The tests that press keys need the window to be the active one.
    QVERIFY(QTest::qWaitForWindowActive(Window()));
    QCOMPARE(Window()->windowTitle(), QStringLiteral("以太网络终端地址修改系统 - Ombrel"));
    QCOMPARE(g_list.GetItemCount(), 1);
  }

  void menusHoldMenu128() {
    struct Item {
      unsigned id;  // 0: a separator
      const char* text;
    };
    const std::vector<std::pair<QString, std::vector<Item>>> expected{
        {"文件(&F)", {{ID_EXIT, "退出(&T)\tCtrl+X"}}},
        {"管理操作(&E)",
         {{ID_BROADCAST, "广播查询(&B)\tCtrl+B"},
          {0, ""},
          {ID_MODIFY_IP, "修改IP地址(&U)\tCtrl+Z"},
          {0, ""},
          {ID_MODIFY_MAC, "修改MAC地址(&M)\tCtrl+M"},
          {0, ""}}},
        {"查看(&V)", {{ID_VIEW_TOOLBAR, "工具栏(&T)"}, {ID_VIEW_STATUS_BAR, "状态栏(&S)"}}},
        {"帮助(&H)", {{ID_APP_ABOUT, "关于 Ombrel(&A)..."}}},
    };
    const QList<QAction*> popups = Window()->menuBar()->actions();
    QCOMPARE(popups.size(), static_cast<qsizetype>(expected.size()));
    for (std::size_t p = 0; p < expected.size(); ++p) {
      QCOMPARE(popups[p]->text(), expected[p].first);
      const QList<QAction*> items = popups[p]->menu()->actions();
      QCOMPARE(items.size(), static_cast<qsizetype>(expected[p].second.size()));
      for (qsizetype i = 0; i < items.size(); ++i) {
        const Item& want = expected[p].second[static_cast<std::size_t>(i)];
        QCOMPARE(items[i]->isSeparator(), want.id == 0);
        if (want.id == 0) continue;
        QCOMPARE(items[i]->text(), QString::fromUtf8(want.text));
        QCOMPARE(items[i]->property(kAfxCommandProperty).toUInt(), want.id);
        QVERIFY(items[i]->shortcut().isEmpty());  // the accelerator table binds the key, not the item
        QVERIFY(items[i]->isEnabled());
      }
    }
    for (int b = 0; b < Frame()->m_toolBar.GetCount(); ++b) QVERIFY(Frame()->m_toolBar.GetButton(b)->isEnabled());
  }

  void keysThatDoNothing_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    const int ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier, alt = Qt::AltModifier;
    QTest::newRow("Ctrl+V") << int(Qt::Key_V) << ctrl;
    QTest::newRow("Alt+Backspace") << int(Qt::Key_Backspace) << alt;
    QTest::newRow("Shift+Delete") << int(Qt::Key_Delete) << shift;
    QTest::newRow("Shift+Insert") << int(Qt::Key_Insert) << shift;
    QTest::newRow("F6") << int(Qt::Key_F6) << 0;
    QTest::newRow("Shift+F6") << int(Qt::Key_F6) << shift;
  }
  void keysThatDoNothing() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    Fill({Report(2, 8, 0), Report(3, 8, 0)});
    List()->setFocus();
    List()->selectRow(0);
    const QString caption = Window()->windowTitle();
    const QStringList opened = WithModals([&] {
      QTest::keyClick(List(), static_cast<Qt::Key>(key), static_cast<Qt::KeyboardModifiers>(modifiers));
    });
    QCOMPARE(opened, QStringList());
    QCOMPARE(g_list.GetItemCount(), 2);
    QCOMPARE(AppDeviceTable().GetRowCount(), std::size_t{2});
    QCOMPARE(Window()->windowTitle(), caption);
    QVERIFY(Window()->isVisible());
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("clipboard before"));  // no copy of a cell
  }

  // The keys the menu shows beside its items, and F5, give those items' commands.
  void keysGiveTheMenuCommands_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<QStringList>("opened");
    QTest::addColumn<int>("rowsLeft");
    QTest::newRow("Ctrl+B broadcasts") << int(Qt::Key_B) << QStringList() << 0;
    QTest::newRow("Ctrl+Z modifies the IP") << int(Qt::Key_Z) << QStringList{"CUpdateIP"} << 2;
    QTest::newRow("Ctrl+M modifies the MAC") << int(Qt::Key_M) << QStringList{"CUpdateMAC"} << 2;
  }
  void keysGiveTheMenuCommands() {
    QFETCH(int, key);
    QFETCH(QStringList, opened);
    QFETCH(int, rowsLeft);
    Fill({Report(2, 8, 0), Report(3, 8, 0)});
    List()->setFocus();
    QCOMPARE(WithModals([&] { QTest::keyClick(List(), static_cast<Qt::Key>(key), Qt::ControlModifier); }), opened);
    QCOMPARE(g_list.GetItemCount(), rowsLeft);
    QVERIFY(Window()->isVisible());
    Reactivate();
  }

  void f5Broadcasts() {
    Fill({Report(2, 8, 0)});
    QTest::keyClick(Window(), Qt::Key_F5);
    QCOMPARE(AppDeviceTable().GetRowCount(), std::size_t{0});
    QCOMPARE(g_list.GetItemCount(), 0);
  }

  // A dialog's text field keeps its own editing keys: no command of the main window runs.
  void dialogFieldsKeepTheirKeys() {
    Fill({Report(2, 8, 0)});
    const QString clipboard = QApplication::clipboard()->text();
    QString afterCut, afterUndo, cut;
    QStringList nested;
    const QStringList opened = WithModals([&] { MenuAction(ID_MODIFY_IP)->trigger(); }, [&](QWidget*) {
      CWnd* port = CDialog::GetInnermostModal()->GetDlgItem(IDC_TCP_PORT);
      auto* field = port ? qobject_cast<QLineEdit*>(port->GetSafeHwnd()) : nullptr;
      QVERIFY(field);
      field->setFocus();
      field->setText(QStringLiteral("4001"));
      field->selectAll();
      QTest::keyClick(field, Qt::Key_X, Qt::ControlModifier);
      afterCut = field->text();
      cut = QApplication::clipboard()->text();
      QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
      afterUndo = field->text();
      for (const Qt::Key key : {Qt::Key_B, Qt::Key_M}) QTest::keyClick(field, key, Qt::ControlModifier);
      QTest::keyClick(field, Qt::Key_F5);
      if (QApplication::activeModalWidget() != CDialog::GetInnermostModal()->GetSafeHwnd()) nested << "another window";
    });
    QCOMPARE(opened, QStringList{"CUpdateIP"});
    QCOMPARE(afterCut, QString());
    QCOMPARE(cut, QStringLiteral("4001"));
    QCOMPARE(afterUndo, QStringLiteral("4001"));
    QCOMPARE(nested, QStringList());
    QCOMPARE(g_list.GetItemCount(), 1);  // no broadcast
    QVERIFY(Window()->isVisible());
    QApplication::clipboard()->setText(clipboard);
    Reactivate();
  }

  // Ctrl+C (and Ctrl+Insert) put the shown columns on the clipboard, in their
  // order on screen, under their headings: the selected rows, else every row.
  void copyPutsTheRowsOnTheClipboard() {
    ombrel::DeviceReport tabbed = Report(4, 0x19, 3);
    tabbed.version = {'V', '\t', '2', 0};
    Fill({Report(2, 0x1B, 2), Report(3, 0x18, 1), tabbed});
    List()->clearSelection();
    List()->setFocus();
    const QString headings = QString::fromUtf8(
        "本机IP值\t网关IP值\t子网掩码\t本机TCP端口\t本机UDP端口\t串口参数\t工作模式\t主机端口\t主机IP\t版本号\tMAC地址\n");
    const QString first = QString::fromUtf8(
        "198.18.1.4\t198.18.1.1\t255.255.255.0\t4001\t65535\t25\t服务器TCP\t5044\t10.0.0.255\tV 2\t0-26-255-1-2-4\n");
    QTest::keyClick(List(), Qt::Key_C, Qt::ControlModifier);
    const QStringList all = QApplication::clipboard()->text().split(QLatin1Char('\n'));
    QCOMPARE(all.size(), 5);  // headings, three rows, and the end of the last line
    QCOMPARE(all[0] + QLatin1Char('\n'), headings);
    QCOMPARE(all[1] + QLatin1Char('\n'), first);
    QVERIFY(all[2].startsWith(QStringLiteral("198.18.1.3\t")));
    QVERIFY(all[3].startsWith(QStringLiteral("198.18.1.2\t")));
    QCOMPARE(all[4], QString());

    // The middle row selected; the mode column dragged in front of the address.
    List()->selectRow(1);
    QHeaderView* header = List()->horizontalHeader();
    header->moveSection(header->visualIndex(ombrel::col::kWorkMode), header->visualIndex(ombrel::col::kAddress));
    QTest::keyClick(List(), Qt::Key_Insert, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(),
             QString::fromUtf8("工作模式\t本机IP值\t网关IP值\t子网掩码\t本机TCP端口\t本机UDP端口\t串口参数\t主机端口\t主机IP\t"
                               "版本号\tMAC地址\n"
                               "客户机TCP\t198.18.1.3\t198.18.1.1\t255.255.255.0\t4001\t65535\t24\t5044\t10.0.0.255\t"
                               "V1.2\t0-26-255-1-2-3\n"));
    header->moveSection(header->visualIndex(ombrel::col::kWorkMode), ombrel::col::kWorkMode);
    List()->clearSelection();
  }

  // The broadcast clears the table, and no reports come in to fill it again because the document
  // opens no channel. Empty rows therefore show that the command ran.
  void altEThenBBroadcasts() {
    Fill({Report(2, 8, 0), Report(3, 8, 0)});
    QTest::keyClick(Window(), Qt::Key_E, Qt::AltModifier);
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY(popup);
    QCOMPARE(popup->title(), QStringLiteral("管理操作(&E)"));
    // "B" is the mnemonic in the item's text, which works while the popup is open, unlike Ctrl+B.
    QTest::keyClick(popup, Qt::Key_B);
    QTRY_VERIFY(!QApplication::activePopupWidget());
    QCOMPARE(AppDeviceTable().GetRowCount(), std::size_t{0});
    QCOMPARE(g_list.GetItemCount(), 0);
  }

  void toolbarButtonsGiveTheirCommands() {
    const unsigned expected[] = {ID_BROADCAST, ID_MODIFY_IP, ID_MODIFY_MAC, ID_EXIT};
    QCOMPARE(Frame()->m_toolBar.GetCount(), 4);
    // The order matters beyond this test: others reach the buttons by index, and button 3 is the
    // exit.
    for (int b = 0; b < 4; ++b) QCOMPARE(Frame()->m_toolBar.GetItemID(b), expected[b]);
    QCOMPARE(Window()->toolBarArea(qobject_cast<QToolBar*>(Frame()->m_toolBar.GetSafeHwnd())), Qt::TopToolBarArea);
    auto* bar = qobject_cast<QToolBar*>(Frame()->m_toolBar.GetSafeHwnd());
    QVERIFY(bar->isMovable() && bar->isFloatable());
    QCOMPARE(bar->allowedAreas(), Qt::AllToolBarAreas);

    Fill({Report(2, 8, 0)});
    // The broadcast leaves the list empty, so the two clicks that follow also show that both
    // dialogs open without any row.
    QTest::mouseClick(Frame()->m_toolBar.GetButton(0), Qt::LeftButton);
    QCOMPARE(g_list.GetItemCount(), 0);
    QCOMPARE(WithModals([&] { QTest::mouseClick(Frame()->m_toolBar.GetButton(1), Qt::LeftButton); }),
             QStringList{"CUpdateIP"});
    QCOMPARE(WithModals([&] { QTest::mouseClick(Frame()->m_toolBar.GetButton(2), Qt::LeftButton); }),
             QStringList{"CUpdateMAC"});
  }

  void statusBarPromptsAndNoTooltips() {
    QCOMPARE(PaneText(), QStringLiteral("就绪"));
    // In the order of the buttons. The two modify commands have an empty prompt, so pointing at
    // them blanks the pane and does not leave the ready text there.
    const QString prompts[] = {QStringLiteral("发送广播消息"), QString(), QString(), QStringLiteral("退出程序")};
    for (int b = 0; b < 4; ++b) {
      QWidget* button = Frame()->m_toolBar.GetButton(b);
      QTest::mouseMove(button, button->rect().center());
      QTRY_COMPARE(PaneText(), prompts[b]);
      // The tooltip event is sent directly, which spares the wait for the hover delay and still
      // goes through the button's own handling.
      QHelpEvent tip(QEvent::ToolTip, button->rect().center(), button->mapToGlobal(button->rect().center()));
      QApplication::sendEvent(button, &tip);
      QVERIFY(!QToolTip::isVisible());
    }
    QTest::mouseMove(List()->viewport(), QPoint(5, 5));
    QTRY_COMPARE(PaneText(), QStringLiteral("就绪"));

    // A highlighted menu item shows its prompt; a closed menu gives the ready text back.
    QMenu* manage = Window()->menuBar()->actions()[1]->menu();
    // popup() returns at once, unlike exec(), so the test can move the highlight itself.
    manage->popup(Window()->mapToGlobal(QPoint(60, 20)));
    QVERIFY(QTest::qWaitForWindowExposed(manage));
    manage->setActiveAction(MenuAction(ID_BROADCAST));
    QCOMPARE(PaneText(), QStringLiteral("发送广播消息"));
    manage->setActiveAction(MenuAction(ID_MODIFY_IP));
    // An empty prompt must replace the one of the item highlighted before it.
    QCOMPARE(PaneText(), QString());
    manage->close();
    QCOMPARE(PaneText(), QStringLiteral("就绪"));
    QCOMPARE(Frame()->m_statusBar.GetCount(), 4);
    for (int p = 1; p < 4; ++p) QCOMPARE(Frame()->m_statusBar.GetPaneText(p), QString());  // no X lock state here
  }

  void viewMenuTogglesTheBars_data() {
    QTest::addColumn<unsigned>("command");
    QTest::newRow("toolbar") << ID_VIEW_TOOLBAR;
    QTest::newRow("status bar") << ID_VIEW_STATUS_BAR;
  }
  void viewMenuTogglesTheBars() {
    QFETCH(unsigned, command);
    QWidget* bar = Frame()->GetControlBar(command)->GetSafeHwnd();
    QAction* item = MenuAction(command);
    QMenu* view = Window()->menuBar()->actions()[2]->menu();
    // The first trigger hides the bar and the second shows it again, so the window is left as it
    // was found.
    for (const bool shownAfter : {false, true}) {
      item->trigger();
      QCOMPARE(!bar->isHidden(), shownAfter);
      // The command was triggered without opening the menu, so the signal that normally comes
      // before it opens is given by hand, and the check mark is read after it.
      emit view->aboutToShow();
      QVERIFY(item->isCheckable());
      QCOMPARE(item->isChecked(), shownAfter);
      QTRY_COMPARE(List()->geometry(), List()->parentWidget()->rect());  // the list takes or gives the space
    }
  }

  void listLooksAndFills() {
    Fill({Report(2, 0x18, 0)});
    // 0x31 is 0x01 + 0x10 + 0x20: grid lines, headers that can be dragged and selection of full
    // rows. The checks that follow look for the same three on the Qt view.
    QCOMPARE(g_list.GetExtendedStyle(), 0x31u);
    QVERIFY(List()->showGrid());
    QCOMPARE(List()->selectionBehavior(), QAbstractItemView::SelectRows);
    QVERIFY(List()->horizontalHeader()->sectionsMovable());
    QCOMPARE(List()->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(g_list.GetDlgCtrlID(), 1);
    QCOMPARE(g_list.GetColumnCount(), ombrel::kColumnCount);
    for (int c = 0; c < ombrel::kColumnCount; ++c) {
      // Columns 0, 1 and 13 are hidden by a width of 0, not left out, so their texts can still be
      // read.
      QCOMPARE(g_list.GetColumnWidth(c), (c == 0 || c == 1 || c == 13) ? 0 : 100);
      QCOMPARE(List()->model()->headerData(c, Qt::Horizontal).toString(),
               QString::fromUtf8(ombrel::kColumns[c].heading));
    }
    // The hidden columns hold their texts.
    QCOMPARE(g_list.GetItemText(0, 0), QStringLiteral("9002"));
    QCOMPARE(g_list.GetItemText(0, 1), QStringLiteral("38"));
    QCOMPARE(g_list.GetItemText(0, 13), QStringLiteral("153"));

    // Colours as drawn: the empty area and a row's background are the list colour, its text black.
    const QImage image = List()->viewport()->grab().toImage();
    const QColor lilac(177, 151, 240);
    // A point just inside the bottom right corner, which the single row does not reach.
    QCOMPARE(image.pixelColor(image.width() - 3, image.height() - 3), lilac);
    const QRect cell = List()->visualRect(List()->model()->index(0, 2));
    // Close to the cell's right edge and top, away from the text at its left and inside the grid
    // lines.
    QCOMPARE(image.pixelColor(cell.right() - 2, cell.top() + 2), lilac);
    // One pure black pixel is enough to show the text colour; where the glyphs lie depends on the
    // font.
    bool black = false;
    for (int x = cell.left(); x < cell.right() && !black; ++x) {
      for (int y = cell.top(); y < cell.bottom() && !black; ++y) black = image.pixelColor(x, y) == Qt::black;
    }
    QVERIFY(black);

    // Wider, narrower, higher and lower in turn, so the list has to follow the window both in
    // growing and in shrinking.
    for (const QSize size : {QSize(640, 300), QSize(1200, 700), QSize(500, 420)}) {
      Window()->resize(size);
      QTRY_COMPARE(List()->geometry(), List()->parentWidget()->rect());
    }
  }

  void doubleClickFillsParameterDialog_data() {
    QTest::addColumn<int>("serial");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("baudPos");
    QTest::addColumn<int>("parityPos");
    QTest::addColumn<bool>("reordered");  // the headers dragged into another order first
    QTest::newRow("0x18, first mode") << 0x18 << 0 << 0 << 1 << false;
    QTest::newRow("0x0B, second mode") << 0x0B << 1 << 3 << 0 << false;
    QTest::newRow("0x05, third mode") << 0x05 << 2 << 3 << 0 << true;
    QTest::newRow("0xF8, fourth mode") << 0xF8 << 3 << 0 << 1 << true;
    QTest::newRow("0x09, mode code 7") << 0x09 << 7 << 1 << 0 << false;
  }
  void doubleClickFillsParameterDialog() {
    QFETCH(int, serial);
    QFETCH(int, mode);
    QFETCH(int, baudPos);
    QFETCH(int, parityPos);
    QFETCH(bool, reordered);
    QHeaderView* header = List()->horizontalHeader();
    if (reordered) header->moveSection(header->visualIndex(2), 12);
    Fill({Report(7, static_cast<std::uint8_t>(serial), static_cast<std::uint8_t>(mode)), Report(8, 8, 0)});
    g_list.SetSelectionMark(-1);
    const CUpdateIP blank;
    CUpdateIP seen;
    const QStringList opened = WithModals(
        [&] { QTest::mouseDClick(List()->viewport(), Qt::LeftButton, {}, RowPoint(1)); },
        [&](QWidget*) {
          auto* dialog = dynamic_cast<CUpdateIP*>(CDialog::GetInnermostModal());
          QVERIFY(dialog);
          seen.m_targetAddress = dialog->m_targetAddress;
          seen.m_newAddress = dialog->m_newAddress;
          seen.m_gateway = dialog->m_gateway;
          seen.m_subnetMask = dialog->m_subnetMask;
          seen.m_hostAddress = dialog->m_hostAddress;
          seen.m_tcpPort = dialog->m_tcpPort;
          seen.m_udpPort = dialog->m_udpPort;
          seen.m_serialParam = dialog->m_serialParam;
          seen.m_baudPos = dialog->m_baudPos;
          seen.m_parityPos = dialog->m_parityPos;
          seen.m_workModePos = dialog->m_workModePos;
          seen.m_hostPort = dialog->m_hostPort;
          seen.m_reportedAddress = dialog->m_reportedAddress;
          seen.m_reportedMask = dialog->m_reportedMask;
        });
    for (int c = 0; c < header->count(); ++c) header->moveSection(header->visualIndex(c), c);
    QCOMPARE(opened, QStringList{"CUpdateIP"});
    QCOMPARE(g_list.GetSelectionMark(), 1);
    QCOMPARE(seen.m_targetAddress, (ombrel::Ipv4{198, 18, 1, 7}));
    QCOMPARE(seen.m_newAddress, blank.m_newAddress);
    QCOMPARE(seen.m_gateway, (ombrel::Ipv4{198, 18, 1, 1}));
    QCOMPARE(seen.m_subnetMask, (ombrel::Ipv4{255, 255, 255, 0}));
    QCOMPARE(seen.m_hostAddress, (ombrel::Ipv4{10, 0, 0, 255}));
    QCOMPARE(seen.m_tcpPort, 4001u);
    QCOMPARE(seen.m_udpPort, 65535u);
    QCOMPARE(int(seen.m_serialParam), serial);
    QCOMPARE(seen.m_baudPos, baudPos);
    QCOMPARE(seen.m_parityPos, parityPos);
    QCOMPARE(seen.m_workModePos, std::min(mode, 3));
    QCOMPARE(seen.m_hostPort, 5044u);
    // What the address checks take as unchanged.
    QCOMPARE(seen.m_reportedAddress, std::optional<ombrel::Ipv4>({198, 18, 1, 7}));
    QCOMPARE(seen.m_reportedMask, std::optional<ombrel::Ipv4>({255, 255, 255, 0}));
  }

  void rightClickFillsMacDialog() {
    // Terminal 9 is reported first and so stands in row 1, the one clicked.
    Fill({Report(9, 8, 0), Report(3, 8, 0)});
    g_list.SetSelectionMark(0);
    QString address;
    ombrel::Mac oldMac{}, newMac{};
    const QStringList opened = WithModals(
        [&] { QTest::mouseClick(List()->viewport(), Qt::RightButton, {}, RowPoint(1)); },
        [&](QWidget*) {
          auto* dialog = dynamic_cast<CUpdateMAC*>(CDialog::GetInnermostModal());
          QVERIFY(dialog);
          address = dialog->m_address;
          oldMac = dialog->m_oldMac;
          newMac = dialog->m_newMac;
        });
    QCOMPARE(opened, QStringList{"CUpdateMAC"});
    QCOMPARE(address, QStringLiteral("198.18.1.9"));
    QCOMPARE(oldMac, (ombrel::Mac{0, 26, 255, 1, 2, 9}));
    // The new MAC starts out equal to the present one.
    QCOMPARE(newMac, oldMac);
    QCOMPARE(g_list.GetSelectionMark(), 0);  // only the double-click moves it
  }

  void clicksBelowTheRowsOpenNothing_data() {
    QTest::addColumn<int>("rows");
    QTest::newRow("empty list") << 0;
    QTest::newRow("below the last row") << 2;
  }
  void clicksBelowTheRowsOpenNothing() {
    QFETCH(int, rows);
    Fill({});
    for (int i = 0; i < rows; ++i) AppDeviceTable().AddReport(Report(static_cast<std::uint8_t>(10 + i), 8, 0));
    // Five pixels above the lower edge, well below the two rows at most that this test adds.
    const QPoint below(List()->viewport()->width() / 2, List()->viewport()->height() - 5);
    g_list.SetSelectionMark(-1);
    QCOMPARE(WithModals([&] { QTest::mouseDClick(List()->viewport(), Qt::LeftButton, {}, below); }), QStringList());
    QCOMPARE(WithModals([&] { QTest::mouseClick(List()->viewport(), Qt::RightButton, {}, below); }), QStringList());
    QCOMPARE(g_list.GetSelectionMark(), -1);
  }

  void aboutBox_data() {
    QTest::addColumn<int>("closer");
    QTest::newRow("OK") << 0;
    QTest::newRow("Enter") << 1;
    QTest::newRow("Esc") << 2;
  }
  void aboutBox() {
    QFETCH(int, closer);
    QStringList texts;
    QString caption;
    bool icon = false;
    bool closedByItself = false;
    // The trigger further down blocks while the box is open. This timer was set before it and
    // fires inside the box's event loop, where the checks are made.
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      QVERIFY(dialog && QTest::qWaitForWindowExposed(dialog));
      caption = dialog->windowTitle();
      for (const QLabel* label : dialog->findChildren<QLabel*>()) {
        // Labels with a picture and labels with a text are told apart here; the picture must be 32
        // by 32.
        if (!label->pixmap().isNull()) icon = label->pixmap().size() == QSize(32, 32);
        if (!label->text().isEmpty()) texts << label->text();
      }
      if (closer == 0) {
        QTest::mouseClick(dialog->findChild<QPushButton*>(), Qt::LeftButton);
      } else {
        QTest::keyClick(dialog, closer == 1 ? Qt::Key_Return : Qt::Key_Escape);
      }
      // Noted before the fallback below closes the box. A box that ignores its key or button then
      // fails the test and does not block it.
      closedByItself = !dialog->isVisible();
      if (!closedByItself) dialog->reject();
    });
    MenuAction(ID_APP_ABOUT)->trigger();
    QCOMPARE(caption, QStringLiteral("关于 Ombrel"));
    QVERIFY(icon);
    QCOMPARE(texts, (QStringList{"Ombrel 1.1 版", "以太网络终端地址修改系统"}));
    QVERIFY(closedByItself);
  }

  void newDocumentKeepsWindowListAndRows() {
    Fill({Report(2, 8, 0), Report(3, 8, 0)});
    // Kept to show that the new document reuses the same list window and does not create another.
    QWidget* listWindow = g_list.GetSafeHwnd();
    const int before = CTestDoc::s_newCount;
    QTest::keyClick(List(), Qt::Key_N, Qt::ControlModifier);
    QCOMPARE(CTestDoc::s_newCount, before + 1);
    QCOMPARE(Window()->windowTitle(), QStringLiteral("以太网络终端地址修改系统 - Ombrel"));
    QCOMPARE(g_list.GetSafeHwnd(), listWindow);
    QCOMPARE(g_list.GetItemCount(), 2);
    // A report after the change of document must still reach the list, and at the top.
    AppDeviceTable().AddReport(Report(4, 8, 0));
    QCOMPARE(g_list.GetItemText(0, 2), QStringLiteral("198.18.1.4"));
  }

  void openTakesTheFileWithoutReadingIt() {
    const QByteArray content = "content the program must not touch\n";
    const QString path = TempFile(content);
    Fill({Report(2, 8, 0)});
    // Cancel changes nothing.
    WithModals([&] { QTest::keyClick(List(), Qt::Key_O, Qt::ControlModifier); });
    QCOMPARE(Window()->windowTitle(), QStringLiteral("以太网络终端地址修改系统 - Ombrel"));
    const QStringList opened = WithModals([&] { QTest::keyClick(List(), Qt::Key_O, Qt::ControlModifier); },
                                          [&](QWidget* modal) { ChooseFile(modal, path); });
    QCOMPARE(opened, QStringList{"QFileDialog"});
    QCOMPARE(Window()->windowTitle(), QFileInfo(path).fileName() + QStringLiteral(" - Ombrel"));
    QCOMPARE(theApp.GetRecentFileList()->Names().value(0), path);
    QCOMPARE(g_list.GetItemCount(), 1);

    // Saving the opened file keeps its content.
    QCOMPARE(WithModals([&] { QTest::keyClick(List(), Qt::Key_S, Qt::ControlModifier); }), QStringList());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), content);
  }

  void saveWithoutFileCreatesAnEmptyOne() {
    // A new document drops the file name left by the test before, so that saving has to ask.
    QTest::keyClick(List(), Qt::Key_N, Qt::ControlModifier);
    const QString path = m_dir.filePath(QStringLiteral("saved.ombrel"));
    QString proposed;
    const QStringList opened = WithModals([&] { QTest::keyClick(List(), Qt::Key_S, Qt::ControlModifier); },
                                          [&](QWidget* modal) { ChooseFile(modal, path, &proposed); });
    QCOMPARE(opened, QStringList{"QFileDialog"});
    // Without a file the dialog proposes the document's title as the name.
    QCOMPARE(QFileInfo(proposed).fileName(), QStringLiteral("以太网络终端地址修改系统"));
    QVERIFY(QFileInfo::exists(path));
    QCOMPARE(QFileInfo(path).size(), 0);
    QCOMPARE(Window()->windowTitle(), QStringLiteral("saved.ombrel - Ombrel"));
    QCOMPARE(theApp.GetRecentFileList()->Names().value(0), path);
  }

  void recentFilesGoToTheSettingsStore() {
    const QStringList names = theApp.GetRecentFileList()->Names();
    // The two names come from the open and save tests, which run before this one.
    QVERIFY(names.size() >= 2);
    // Five more files than the list has room for along with the old ones: only the newest four may
    // remain.
    for (int i = 0; i < 5; ++i) theApp.AddToRecentFileList(TempFile("x"));
    theApp.ExitInstance();
    // Opened with the names the application uses, the registry key as organisation and "Ombrel" as
    // application, and within the temporary folder set at the start.
    QSettings store(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Local AppWizard-Generated Applications"),
                    QStringLiteral("Ombrel"));
    store.beginGroup(QStringLiteral("Recent File List"));
    QCOMPARE(store.childKeys(), (QStringList{"File1", "File2", "File3", "File4"}));
    // File1 is the newest, the front of the list in memory.
    QCOMPARE(store.value(QStringLiteral("File1")).toString(), theApp.GetRecentFileList()->Names().front());
  }

  void failedBarsAbandonTheFrame_data() {
    QTest::addColumn<bool>("toolbarMissing");
    QTest::newRow("IDR_TOOLBAR missing") << true;
    QTest::newRow("indicator strings missing") << false;
  }
  void failedBarsAbandonTheFrame() {
    QFETCH(bool, toolbarMissing);
    ResourceSet broken = OmbrelResources();
    if (toolbarMissing) broken.toolbars = {};
    else broken.strings = broken.strings.first(3);  // the lock indicators' strings come later
    AfxSetResources(&broken);
    CMainFrame* before = Frame();
    CSingleDocTemplate other(IDR_MAINFRAME, RUNTIME_CLASS(CTestDoc), RUNTIME_CLASS(CMainFrame),
                             RUNTIME_CLASS(COmbrelView));
    const int news = CTestDoc::s_newCount;
    BoxCloser boxes;
    CDocument* document = other.OpenDocumentFile(QString());
    AfxSetResources(&OmbrelResources());
    QVERIFY(!document);
    QCOMPARE(boxes.Texts(), QStringList{"创建空文档失败。"});
    QCOMPARE(CTestDoc::s_newCount, news);  // the document was never initialised
    QCOMPARE(Frame(), before);
  }

  // Last: it ends the window.
  void exitLetsTheDocumentGoFirst() {
    // Becomes null by itself when the window is deleted, which a plain pointer would not show.
    QPointer<QMainWindow> window = Window();
    QTest::mouseClick(Frame()->m_toolBar.GetButton(3), Qt::LeftButton);
    // Exactly one in the whole run: the frames given up in the test before must not have reached
    // this call.
    QCOMPARE(CTestDoc::s_closeCount, 1);
    QVERIFY(CTestDoc::s_listAliveAtClose);
    QVERIFY(!AfxGetMainWnd());
    // The window may be deleted only when events run again, so this waits; the main window must be
    // gone at once.
    QTRY_VERIFY(window.isNull());
    QVERIFY(!g_list.GetSafeHwnd());
    AppDeviceTable().AddReport(Report(5, 8, 0));  // a change after the end reaches no window
  }
};

// Creates the application object and runs the slots in the order of their declaration.
QTEST_MAIN(ShellTest)
#include "shell_test.moc"
