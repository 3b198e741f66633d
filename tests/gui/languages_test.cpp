// The window in the language the test runs in (OMBREL_TEST_LANG, "en" or
// "zh"): the real frame, list, dialogs and message boxes over a document that
// opens no channel. In English no Chinese character is left in anything the
// program itself shows; in Chinese every text and every dialog's layout is
// exactly the original. In both the dialogs fit their texts.

#define QTEST_QPA_MOUSE_HANDLING
#include <QClipboard>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <memory>

#include "app/MainFrm.h"
#include "app/Ombrel.h"
#include "channel/Dispatch.h"
#include "framework/DataExchange.h"
#include "framework/DocTemplate.h"
#include "framework/Document.h"
#include "framework/ListBox.h"
#include "framework/Translation.h"
#include "res/Dialogs.h"
#include "res/Resource.h"
#include "res/ShellResources.h"
#include "table/DeviceTable.h"
#include "tests/gui/DialogFixtures.h"
#include "tests/gui/ModalDriver.h"
#include "ui/ChannelAccess.h"
#include "ui/MsgListCtrl.h"
#include "ui/OmbrelView.h"
#include "ui/ShownText.h"
#include "ui/UiBridgeImpl.h"
#include "ui/UpdateIP.h"
#include "ui/UpdateMAC.h"

using testing_modal::BoxCloser;
using testing_modal::RunModal;

namespace {

// Read once, before main, so one run of the program covers one language and checking both takes
// two runs. A value other than "en", or no value at all, selects the Chinese checks.
const bool kEnglish = qEnvironmentVariable("OMBREL_TEST_LANG") == QLatin1String("en");

// Looks at single UTF-16 units in three ranges, bounds included: CJK punctuation, the unified
// ideographs and the full-width forms. So a lone "。" (U+3002) or "，" (U+FF0C) left in an English
// text counts, while the curly quotes “ ” (U+201C, U+201D) do not.
bool HasChinese(const QString& text) {
  return std::any_of(text.begin(), text.end(), [](QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x3000 && u <= 0x303F) || (u >= 0x4E00 && u <= 0x9FFF) || (u >= 0xFF00 && u <= 0xFFEF);
  });
}

// Each text as the window shows it: in English free of Chinese, in Chinese the source exactly.
void CheckShown(const QString& shown, const char* written, const char* where) {
  // A failed check here returns from this helper only: the failure is recorded, but the caller
  // goes on, so one run can meet several wrong texts. Callers that need a stop must use a check of
  // their own.
  if (kEnglish) {
    // Both values go in with one arg call, so a "%1" inside the shown text itself is not taken for
    // a place to fill.
    QVERIFY2(!HasChinese(shown), qPrintable(QStringLiteral("%1: %2").arg(where, shown)));
  } else {
    QCOMPARE(shown, QString::fromUtf8(written));
  }
}

// The document of the program without its channel: the same title.
class CTitleDoc : public CDocument {
  DECLARE_DYNCREATE(CTitleDoc)

 public:
  bool OnNewDocument() override {
    if (!CDocument::OnNewDocument()) return false;
    // translate gives back its source text when no translator knows it, which is how the Chinese
    // run keeps the title as written. The lookup happens when the document is set up, so the
    // translators must be in place before that.
    SetTitle(QCoreApplication::translate("Ombrel", "以太网络终端地址修改系统"));
    return true;
  }

 protected:
  CTitleDoc() = default;
};
IMPLEMENT_DYNCREATE(CTitleDoc, CDocument)

CMsgListCtrl g_list;

// The controls lie on a widget inside the dialog's window, reached here as the parent of the
// Cancel button or, failing that, of OK. A dialog with neither gives null, which CheckDialog turns
// into a failure.
QWidget* ClientOf(CDialog& dialog) {
  CWnd* button = dialog.GetDlgItem(IDCANCEL);
  if (!button) button = dialog.GetDlgItem(IDOK);
  return button ? button->GetSafeHwnd()->parentWidget() : nullptr;
}

// The text comes by value because remove changes it. The "&" that marks a shortcut letter takes no
// room of its own: "E&xit" is measured as "Exit".
int TextWidth(const QWidget* control, QString text) {
  return QFontMetrics(control->font()).horizontalAdvance(text.remove(QLatin1Char('&')));
}

// Whether the control shows its whole text in the room it has.
bool TextFits(const QWidget* control) {
  const QFontMetrics metrics(control->font());
  if (const auto* label = qobject_cast<const QLabel*>(control)) {
    if (label->text().isEmpty()) return true;
    if (!label->wordWrap()) return metrics.horizontalAdvance(label->text()) <= label->width();
    // The height of 1 << 20 is as good as unlimited, so the text wraps at the label's width alone
    // and the height it then needs is compared with the height the label has.
    return metrics.boundingRect(QRect(0, 0, label->width(), 1 << 20), Qt::TextWordWrap, label->text()).height() <=
           label->height();
  }
  if (const auto* button = qobject_cast<const QPushButton*>(control)) {
    // Strictly less, unlike the labels above: a text exactly as wide as the button would touch its
    // edges and counts as cut off. Group titles follow the same rule.
    return TextWidth(button, button->text()) < button->width();
  }
  if (const auto* group = qobject_cast<const QGroupBox*>(control)) {
    return TextWidth(group, group->title()) < group->width();
  }
  // The viewport is the room left for the entries inside the list's frame and beside a scroll bar,
  // so it is narrower than the list itself may be.
  if (const auto* list = qobject_cast<const QListWidget*>(control)) {
    for (int i = 0; i < list->count(); ++i) {
      if (metrics.horizontalAdvance(list->item(i)->text()) > list->viewport()->width()) return false;
    }
  }
  // A control of another kind, an edit field for one, has no fixed text to measure and counts as
  // fitting.
  return true;
}

// Covers the same kinds of control as TextFits. Another kind gives an empty list, so the loop over
// its texts in CheckDialog does nothing.
QStringList TextsOf(const QWidget* control) {
  if (const auto* label = qobject_cast<const QLabel*>(control)) return {label->text()};
  if (const auto* button = qobject_cast<const QPushButton*>(control)) return {button->text()};
  if (const auto* group = qobject_cast<const QGroupBox*>(control)) return {group->title()};
  QStringList texts;
  if (const auto* list = qobject_cast<const QListWidget*>(control)) {
    for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
  }
  return texts;
}

// The open dialog against its template: inside its window, no two controls
// overlapping that the template keeps apart, every text whole, and in Chinese
// every control where the template puts it.
void CheckDialog(CDialog& dialog, const DialogTemplate& t) {
  QWidget* client = ClientOf(dialog);
  QVERIFY(client);
  // Direct children only: the inner widgets of a compound control, such as a list's viewport,
  // would upset the count. The children come in the order they were added, and the checks below
  // pair control i with template item i, so the equal count is what keeps those indexes in range.
  const QList<QWidget*> controls = client->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  QCOMPARE(controls.size(), static_cast<qsizetype>(t.items.size()));
  const QFont font = CDialog::DialogFont(t);
  std::vector<QRect> places;
  for (const DialogItem& item : t.items) {
    // Template coordinates become pixels through the dialog's font, so the same font must serve
    // for every item and for the client size below.
    places.push_back(CDialog::MapDialogRect(font, item.x, item.y, item.cx, item.cy));
  }
  const QRect inWindow(client->mapTo(dialog.GetSafeHwnd(), QPoint(0, 0)), client->size());
  QVERIFY(dialog.GetSafeHwnd()->rect().contains(inWindow));
  // A template without a caption is compared as an empty text, since CheckShown builds a string
  // from the pointer.
  CheckShown(dialog.GetSafeHwnd()->windowTitle(), t.caption ? t.caption : "", "caption");
  // Only the Chinese run pins the size; in English the client may differ from the template as long
  // as it stays inside the window and the checks below hold.
  if (!kEnglish) QCOMPARE(client->size(), CDialog::MapDialogRect(font, 0, 0, t.cx, t.cy).size());
  for (qsizetype i = 0; i < controls.size(); ++i) {
    const QWidget* c = controls[i];
    const QString name = QStringLiteral("control %1 (%2)").arg(i).arg(TextsOf(c).join(QLatin1Char('/')));
    QVERIFY2(client->rect().contains(c->geometry()), qPrintable(name));
    QVERIFY2(TextFits(c), qPrintable(name + QStringLiteral(" is cut off")));
    for (const QString& text : TextsOf(c)) {
      if (kEnglish) QVERIFY2(!HasChinese(text), qPrintable(name));
    }
    if (!kEnglish) {
      const QRect& p = places[static_cast<std::size_t>(i)];
      QCOMPARE(c->pos(), p.topLeft());
      QCOMPARE(c->height(), p.height());
      // A one-line label may run past its box (as before); nothing else changes.
      if (!qobject_cast<const QLabel*>(c)) QCOMPARE(c->width(), p.width());
    }
    // Starting at i + 1 takes each pair once: three controls give 0-1, 0-2 and 1-2. A pair that
    // already overlaps in the template, as a group box and the controls within it do, is passed
    // over.
    for (qsizetype j = i + 1; j < controls.size(); ++j) {
      if (places[static_cast<std::size_t>(i)].intersects(places[static_cast<std::size_t>(j)])) continue;
      QVERIFY2(!c->geometry().intersects(controls[j]->geometry()),
               qPrintable(name + QStringLiteral(" overlaps control %1").arg(j)));
    }
  }
}

}  // namespace

class LanguagesTest : public QObject {
  Q_OBJECT

 private:
  CMainFrame* Frame() const { return dynamic_cast<CMainFrame*>(AfxGetMainWnd()); }
  // Dereferences Frame(), so it may be called only once initTestCase has created the main window.
  QMainWindow* Window() const { return qobject_cast<QMainWindow*>(Frame()->GetSafeHwnd()); }
  // Owned by the test object, so the translators last through every slot instead of ending with
  // initTestCase.
  std::unique_ptr<AfxTranslators> m_translators;

 private slots:
  void initTestCase() {
    // The order matters: resources and language come first, then the translators built from them,
    // and only then the application and its window, whose texts are fetched as they are created.
    AfxSetResources(&OmbrelResources());
    AfxSetInterfaceLanguage(kEnglish ? QStringLiteral("en") : QStringLiteral("zh"));
    m_translators = std::make_unique<AfxTranslators>(OmbrelResources().translations);
    // Stops the set-up if the translation state does not match the language asked for, before any
    // window exists.
    QCOMPARE(AfxTextsTranslated(), kEnglish);
    theApp.InitApplication({QStringLiteral("ombrel")});
    // The view gets its table and list through a static call, made before the command below
    // creates the view.
    COmbrelView::SetDeviceList(&AppDeviceTable(), &g_list);
    theApp.AddDocTemplate(new CSingleDocTemplate(IDR_MAINFRAME, RUNTIME_CLASS(CTitleDoc), RUNTIME_CLASS(CMainFrame),
                                                 RUNTIME_CLASS(COmbrelView)));
    CCommandLineInfo info;
    QVERIFY(theApp.ProcessShellCommand(info));
    Frame()->ShowWindow(SW_SHOW);
    QVERIFY(QTest::qWaitForWindowExposed(Window()));
  }

  void captionAndMenus() {
    const QString caption = Window()->windowTitle();
    if (kEnglish) QCOMPARE(caption, QStringLiteral("Ethernet Terminal Address Configuration - Ombrel"));
    // Cuts off " - Ombrel", nine characters (three for the spaced hyphen, six for the name), and
    // leaves the document's title.
    CheckShown(caption.chopped(9), "以太网络终端地址修改系统", "caption");
    const QList<QAction*> titles = Window()->menuBar()->actions();
    const MenuTemplate& menu = kMainMenu;
    QCOMPARE(titles.size(), static_cast<qsizetype>(menu.popups.size()));
    for (std::size_t p = 0; p < menu.popups.size(); ++p) {
      const QAction* title = titles[static_cast<qsizetype>(p)];
      CheckShown(title->text(), menu.popups[p].text, "menu");
      const QList<QAction*> items = title->menu()->actions();
      // Entries without a text are counted too and keep their index; only their text check is
      // skipped, since there is nothing to compare.
      QCOMPARE(items.size(), static_cast<qsizetype>(menu.popups[p].items.size()));
      for (qsizetype i = 0; i < items.size(); ++i) {
        const MenuItem& item = menu.popups[p].items[static_cast<std::size_t>(i)];
        if (item.text) CheckShown(items[i]->text(), item.text, "item");
      }
    }
    // The shortcut marker and the part after the tab belong to the translated text and must
    // survive in it.
    if (kEnglish) QCOMPARE(titles[0]->menu()->actions()[0]->text(), QStringLiteral("E&xit\tCtrl+X"));
  }

  void stringsToolbarStatusAndHeadings() {
    for (const StringEntry& entry : kStringTable) CheckShown(AfxLoadString(entry.id), entry.text, "string");
    CheckShown(Frame()->m_statusBar.GetPaneText(0), "就绪", "status bar");
    for (const QToolBar* bar : Window()->findChildren<QToolBar*>()) {
      for (QAction* action : bar->actions()) {
        const auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(action));
        if (kEnglish && button) QVERIFY2(!HasChinese(button->text()), qPrintable(button->text()));
      }
    }
    const auto* list = qobject_cast<QTableView*>(g_list.GetSafeHwnd());
    for (int c = 0; c < ombrel::kColumnCount; ++c) {
      CheckShown(list->model()->headerData(c, Qt::Horizontal).toString(), ombrel::kColumns[c].heading, "heading");
    }
    if (kEnglish) QCOMPARE(list->model()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("IP address"));
    // The Chinese widths as they are; an English heading shows whole.
    const QHeaderView* header = list->horizontalHeader();
    for (int c = 0; c < ombrel::kColumnCount; ++c) {
      const int width = header->sectionSize(c), original = ombrel::kColumns[c].width;
      const int needed = header->fontMetrics().horizontalAdvance(list->model()->headerData(c, Qt::Horizontal).toString());
      if (!kEnglish || original == 0) QCOMPARE(width, original);
      if (kEnglish && original > 0) QVERIFY2(width >= std::max(original, needed + 8), qPrintable(QString::number(c)));
    }
  }

  // The terminal's own data stays as it sent it; the work mode, the program's
  // name for a code, is shown in the window's language.
  void rowValuesAndWorkModes() {
    const char* written[] = {"客户机UDP", "客户机TCP", "服务器UDP", "服务器TCP", "服务器TCP"};
    const char* english[] = {"UDP client", "TCP client", "UDP server", "TCP server", "TCP server"};
    for (std::uint8_t code = 0; code < 5; ++code) {
      ombrel::DeviceReport r{};
      r.command = ombrel::cmd::kReport;
      r.length = 38;
      r.params.workMode = code;
      r.version = {0xB0, 0xE6, '2', 0};  // "版2" in GBK
      AppDeviceTable().AddReport(r);
      const QString shown = g_list.GetItemText(0, ombrel::col::kWorkMode);
      QCOMPARE(shown, QString::fromUtf8(kEnglish ? english[code] : written[code]));
      QCOMPARE(g_list.GetItemText(0, ombrel::col::kVersion), QStringLiteral("版2"));
    }
    AppDeviceTable().Clear();
  }

  // Copied rows carry the headings and texts the window shows.
  void copiedRowsInTheWindowsLanguage() {
    ombrel::DeviceReport r{};
    r.command = ombrel::cmd::kReport;
    r.params.address = {198, 18, 1, 2};
    r.params.workMode = 2;
    AppDeviceTable().AddReport(r);
    auto* list = qobject_cast<QTableView*>(g_list.GetSafeHwnd());
    list->setFocus();
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    const QStringList lines = QApplication::clipboard()->text().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 3);
    if (kEnglish) {
      QCOMPARE(lines[0], QStringLiteral("IP address\tGateway\tSubnet mask\tTCP port\tUDP port\tSerial parameters\t"
                                        "Work mode\tServer port\tServer IP address\tVersion\tMAC address"));
    }
    CheckShown(lines[0].section(QLatin1Char('\t'), 0, 0), "本机IP值", "copied heading");
    CheckShown(lines[1].section(QLatin1Char('\t'), 6, 6), "服务器UDP", "copied work mode");
    QVERIFY(lines[1].startsWith(QStringLiteral("198.18.1.2\t")));
    AppDeviceTable().Clear();
  }

  void messages() {
    CUiBridge bridge(AppDeviceTable());
    BoxCloser closer;
    for (const std::string_view message : {ombrel::kMsgBindFailed, ombrel::kMsgNoThread, ombrel::kMsgNoSocket,
                                           ombrel::kMsgBadChecksum, ombrel::kMsgIpChanged, ombrel::kMsgIpFailed,
                                           ombrel::kMsgMacChanged, ombrel::kMsgMacFailed}) {
      bridge.ShowMessage(message);
      QTRY_VERIFY(!closer.Seen().empty());
      CheckShown(closer.Seen().back().text, std::string(message).c_str(), "message");
    }
    CheckShown(AfxMsgParseUInt(), "“请填入一个正整数。”", "refusal");
    CheckShown(AfxMsgParseByte(), "“请填入一个在0和255之间的整数。”", "refusal");
    for (const std::string_view refusal : {kMsgAddressNotOneHost, kMsgNetworkOrBroadcast, kMsgMaskNotContiguous, kMsgNoTarget})
      CheckShown(ShownText(refusal), std::string(refusal).c_str(), "refusal");
    // A request that does not go out: refused, or failed with its reason in words.
    const struct {
      ombrel::SendOutcome outcome;
      const char* written;
    } unsent[] = {
        {{ombrel::Refusal::kNotOneHost, 0}, "目标地址不是单个终端的地址，不能发送!"},
        {{ombrel::Refusal::kSubnetBroadcast, 0}, "目标地址是子网的广播地址，不能发送!"},
        {{ombrel::Refusal::kNone, platform::WSAENETUNREACH}, "发送失败：网络不可达!"},
        {{ombrel::Refusal::kNone, platform::WSAECONNREFUSED}, "发送失败：系统拒绝发送!"},
    };
    for (const auto& u : unsent) CheckShown(UnsentText(u.outcome), u.written, "message");
    if (kEnglish) QCOMPARE(UnsentText(unsent[2].outcome), QStringLiteral("Sending failed: network unreachable."));
    if (kEnglish)
      QCOMPARE(closer.Seen().front().text, QStringLiteral("Cannot bind UDP port 5044; the program will exit."));
  }

  void fileDialog() {
    QString title, filter;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
      if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
        title = dialog->windowTitle();
        filter = dialog->selectedNameFilter();
        dialog->reject();
      }
    });
    // Started before the prompt, which blocks in its own event loop: the timer fires inside that
    // loop, reads the dialog and rejects it, and so lets DoPromptFileName return. It repeats, so a
    // tick before the dialog is up does no harm.
    timer.start(5);
    QString name;
    theApp.DoPromptFileName(name, true);
    CheckShown(title, "打开", "file dialog");
    CheckShown(filter, "所有文件 (*)", "file dialog");
  }

  void dialogsFitTheirTexts_data() {
    QTest::addColumn<int>("which");
    QTest::newRow("parameters, blank") << 0;
    QTest::newRow("parameters, from a row") << 1;
    QTest::newRow("MAC address") << 2;
    QTest::newRow("About") << 3;
  }
  void dialogsFitTheirTexts() {
    QFETCH(int, which);
    std::unique_ptr<CDialog> dialog;
    // Must name the template of the dialog made below; the two parameter cases, 0 and 1, keep this
    // one.
    const DialogTemplate* t = &kUpdateIPDialog;
    if (which <= 1) {
      auto ip = std::make_unique<CUpdateIP>();
      if (which == 1) FillAsARow(*ip);
      dialog = std::move(ip);
    } else if (which == 2) {
      dialog = std::make_unique<CUpdateMAC>();
      t = &kUpdateMACDialog;
    } else {
      dialog = std::make_unique<CAboutDlg>();
      t = &kAboutTemplate;
    }
    bool checked = false;
    RunModal(*dialog, [&](QDialog*) {
      CheckDialog(*dialog, *t);
      // Shows that the dialog really opened and the callback ran. It is set even after a failed
      // check, since that returns from CheckDialog only and is already recorded.
      checked = true;
    });
    QVERIFY(checked);
  }

  // The entries in view mean the same codes whatever language they show in,
  // also for a dialog filled from a row, whose cells keep the original texts.
  void listEntriesSendTheirCodes() {
    BoxCloser closer;  // without a channel each send fails with its box
    CUpdateIP dialog;
    FillAsARow(dialog);  // server UDP, odd, 57600
    // Return acts as the user's confirmation; the members checked next hold what the dialog read
    // back from its lists.
    RunModal(dialog, [&](QDialog* window) { QTest::keyClick(window, Qt::Key_Return); });
    QCOMPARE(dialog.m_workMode, 2);
    QCOMPARE(dialog.m_serialParam, 0x1B);
    if (kEnglish) QCOMPARE(dialog.m_workModeText, QStringLiteral("UDP server"));

    ombrel::DeviceReport r{};
    r.command = ombrel::cmd::kReport;
    // One host: a target that takes no request is refused before the lists are read.
    r.params.address = {198, 18, 1, 2};
    r.params.workMode = 3;
    r.params.serialParam = 0x19;  // odd, 19200
    AppDeviceTable().AddReport(r);
    CUpdateIP fromRow;
    g_list.FillParameterDialog(0, fromRow);
    RunModal(fromRow, [&](QDialog* window) { QTest::keyClick(window, Qt::Key_Return); });
    QCOMPARE(fromRow.m_workModePos, 3);
    QCOMPARE(fromRow.m_workMode, 3);
    // Both cases have odd parity and differ only in the speed, 0x1B for 57600 and 0x19 for 19200,
    // so a wrong speed entry alone would show here.
    QCOMPARE(fromRow.m_serialParam, 0x19);
    if (kEnglish) QCOMPARE(fromRow.m_parityText, QStringLiteral("Odd"));
    AppDeviceTable().Clear();
  }
};

QTEST_MAIN(LanguagesTest)
#include "languages_test.moc"
