// The dialog framework on real widgets: message maps, dialogs from a small
// template, the data exchange's refusals, the one-entry list, the address
// entry, control colours, message box owners and the UI-thread hand-over.

#define QTEST_QPA_MOUSE_HANDLING  // clicks go through the window system, which knows modality
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <chrono>
#include <thread>

#include "framework/CmdTarget.h"
#include "framework/DC.h"
#include "framework/DataExchange.h"
#include "framework/Dialog.h"
#include "framework/IPAddressCtrl.h"
#include "framework/ListBox.h"
#include "framework/MsgBox.h"
#include "framework/UiThread.h"
#include "tests/gui/ModalDriver.h"

using testing_modal::BoxCloser;
using testing_modal::ClickArrow;
using testing_modal::RunModal;

namespace {

// ---- message maps along a class chain
class CBaseTarget : public CCmdTarget {
 public:
  // Kept in the base, so handlers of both classes write to one list in call order.
  std::vector<std::string> calls;
  void OnOne() { calls.push_back("base one"); }
  void OnTwo() { calls.push_back("base two"); }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CBaseTarget, CCmdTarget)
ON_COMMAND(1, OnOne)
ON_COMMAND(2, OnTwo)
END_MESSAGE_MAP()

class CDerivedTarget : public CBaseTarget {
 public:
  // Named differently from OnTwo and not virtual, so only the message map can make command 2
  // arrive here instead of in the base.
  void OnTwoHere() { calls.push_back("derived two"); }
  void OnThree() { calls.push_back("derived three"); }
  DECLARE_MESSAGE_MAP()
};
// Command 2 is in both maps and the derived entry must win; command 1 is only in the base's map
// and is found by going on up the chain.
BEGIN_MESSAGE_MAP(CDerivedTarget, CBaseTarget)
ON_COMMAND(2, OnTwoHere)
ON_COMMAND(3, OnThree)
END_MESSAGE_MAP()

// ---- a small dialog that uses every kind of control
enum {
  // These values keep clear of IDOK and IDCANCEL, which share the same dialog; IDCANCEL is the
  // "command 2" of a test row below.
  IDC_OTHER = 10,
  IDC_NUMBER = 20,
  IDC_BYTE = 21,
  IDC_LOCKED = 22,
  IDC_LIST = 30,
  IDC_ADDRESS = 40,
  IDC_RED_LABEL = 50,
  IDC_PLAIN_LABEL = 51,
};

using K = DialogItemKind;
// The order of the entries is the tab order that a test checks, so moving one changes that test.
// Positions and sizes are in dialog units, not pixels. IDC_LOCKED is a tab stop but disabled, so
// Tab must pass over it, and the list is just high enough to show one entry.
const DialogItem kItems[] = {
    {IDC_OTHER, K::PushButton, "Other", 10, 100, 40, 14, WS_TABSTOP},
    {IDOK, K::PushButton, "OK", 60, 100, 40, 14, WS_TABSTOP | BS_DEFPUSHBUTTON},
    {IDCANCEL, K::PushButton, "Cancel", 110, 100, 40, 14, WS_TABSTOP},
    {IDC_RED_LABEL, K::Static, "Number:", 10, 12, 40, 8, 0},
    {IDC_NUMBER, K::Edit, nullptr, 52, 10, 40, 14, WS_TABSTOP | WS_BORDER},
    {IDC_LOCKED, K::Edit, nullptr, 100, 10, 40, 14, WS_TABSTOP | WS_BORDER | WS_DISABLED},
    {IDC_PLAIN_LABEL, K::Static, "Byte:", 10, 32, 40, 8, 0},
    {IDC_BYTE, K::Edit, nullptr, 52, 30, 40, 14, WS_TABSTOP | WS_BORDER},
    {IDC_LIST, K::ListBox, nullptr, 52, 50, 40, 15, WS_TABSTOP | WS_BORDER | WS_VSCROLL},
    {IDC_ADDRESS, K::IPAddress, nullptr, 52, 70, 90, 15, WS_TABSTOP},
};
const DialogTemplate kTemplate{200, 160, 120, "", "宋体", 10, DS_MODALFRAME | WS_EX_CLIENTEDGE, kItems};

// Its handlers record what was pressed, and its public members let a test set values before the
// dialog opens and read them after it closes.
class CTestDlg : public CDialog {
 public:
  explicit CTestDlg(CWnd* parent = nullptr) : CDialog(kTemplate, parent) {}
  // The starting values 7 and 9 are what the refusal tests look for afterwards as proof that a
  // member was not written.
  std::uint32_t m_number = 7;
  std::uint8_t m_byte = 9;
  int m_listTop = 0;
  CListBox m_list;
  CIPAddressCtrl m_address;
  std::vector<int> commands;

  // Gives null for an id with no control, and Edit also gives null when the control is not a line
  // edit.
  QWidget* Item(int id) const { return GetDlgItem(id) ? GetDlgItem(id)->GetSafeHwnd() : nullptr; }
  QLineEdit* Edit(int id) const { return qobject_cast<QLineEdit*>(Item(id)); }

 protected:
  // The order counts. The controls are bound first, so m_list is usable once the exchange has run.
  // The number comes before the byte, so with "12" and "256" m_number becomes 12 while m_byte
  // keeps its 9, and with both wrong only the number is reported.
  void DoDataExchange(CDataExchange* pDX) override {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_LIST, m_list);
    DDX_Control(pDX, IDC_ADDRESS, m_address);
    DDX_Text(pDX, IDC_NUMBER, m_number);
    DDX_Text(pDX, IDC_BYTE, m_byte);
  }
  bool OnInitDialog() override {
    // Has to come first: the exchange it runs binds m_list, which the lines below fill.
    CDialog::OnInitDialog();
    for (const char* text : {"alpha", "beta", "gamma", "delta"}) {
      // Index -1 appends, so the entries keep the order of the loop, from alpha at 0 to delta at
      // 3.
      m_list.InsertString(-1, QString::fromLatin1(text));
      m_list.SetItemHeight(0, 50);
    }
    // Done after the filling, because an index beyond the last entry is refused.
    m_list.SetTopIndex(m_listTop);
    return true;
  }
  void OnOther() { commands.push_back(IDC_OTHER); }
  // Recorded before the base call, so the press is logged even when the exchange refuses the text
  // and the dialog stays open.
  void OnOK() override {
    commands.push_back(IDOK);
    CDialog::OnOK();
  }
  // The base is asked first, so controls not named here keep its colours, and its brush is
  // returned for all of them. TRANSPARENT stops the red label from filling its own background,
  // while the number's edit gets only a new text colour.
  HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, unsigned nCtlColor) {
    HBRUSH hbr = CDialog::OnCtlColor(pDC, pWnd, nCtlColor);
    if (pWnd->GetDlgCtrlID() == IDC_RED_LABEL) {
      pDC->SetTextColor(RGB(255, 0, 0));
      pDC->SetBkMode(TRANSPARENT);
    }
    if (pWnd->GetDlgCtrlID() == IDC_NUMBER) pDC->SetTextColor(RGB(0, 64, 255));
    return hbr;
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CTestDlg, CDialog)
ON_COMMAND(IDC_OTHER, OnOther)
ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

// A main window for dialogs and boxes to belong to.
class MainWindow : public CWnd {
 public:
  // The fixed size and position give dialogs a known centre to be placed over. The wait at the end
  // matters because clicks go through the window system, which needs the window to be on screen.
  MainWindow() {
    m_widget.resize(640, 480);
    m_widget.move(100, 80);
    m_button = new QPushButton(QStringLiteral("main"), &m_widget);
    m_button->setGeometry(10, 10, 80, 30);
    Attach(&m_widget);
    AfxSetMainWnd(this);
    m_widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m_widget));
  }
  // m_widget is a member and is destroyed before the CWnd base, so it is detached here to leave
  // the base no pointer to a dead widget. The main window is cleared first, so nothing can find
  // this object while it goes.
  ~MainWindow() override {
    AfxSetMainWnd(nullptr);
    Detach();
  }
  QWidget m_widget;
  // A child of m_widget, which deletes it.
  QPushButton* m_button;
};

AfxListBoxView* ListView(const CTestDlg& dlg) { return dynamic_cast<AfxListBoxView*>(dlg.Item(IDC_LIST)); }

}  // namespace

// Most tests give RunModal a function that acts on the dialog while it is open. QVERIFY and
// QCOMPARE inside such a function leave only that function, so several tests save what they saw in
// locals and check it after the dialog has closed.
class FrameworkTest : public QObject {
  Q_OBJECT

 private slots:
  // The refusal test expects this name as the caption of the message box.
  void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("Ombrel")); }

  void messageMapWalksTheClassChain() {
    struct Row {
      unsigned id;
      bool handled;
      const char* call;
    };
    const Row rows[] = {{1, true, "base one"}, {2, true, "derived two"}, {3, true, "derived three"}, {4, false, ""}};
    for (const Row& row : rows) {
      // A fresh target for each row, so calls holds only what this row's command did.
      CDerivedTarget target;
      QCOMPARE(target.OnCmdMsg(row.id), row.handled);
      QCOMPARE(target.calls, row.handled ? std::vector<std::string>{row.call} : std::vector<std::string>{});
    }
    // A base object must not see the derived map: 3 goes unhandled and 2 reaches the base's own
    // handler.
    CBaseTarget base;
    QVERIFY(!base.OnCmdMsg(3));
    QVERIFY(base.OnCmdMsg(2));
    QCOMPARE(base.calls, std::vector<std::string>{"base two"});
  }

  void dialogIsAFramelessModalPopupCentredOverItsOwner() {
    MainWindow main;
    CTestDlg dlg;
    // Starts false, so a check that fails early in the function below also fails the test after
    // it.
    bool blocked = false;
    RunModal(dlg, [&](QDialog* window) {
      QVERIFY(window->windowFlags() & Qt::FramelessWindowHint);
      QCOMPARE(window->windowModality(), Qt::WindowModal);
      QCOMPARE(window->parentWidget(), &main.m_widget);
      // Two pixels are allowed for rounding when the sizes are halved.
      QVERIFY((window->frameGeometry().center() - main.m_widget.frameGeometry().center()).manhattanLength() <= 2);

      // Controls sit where the template puts them, in the dialog font's units.
      const QFont font = CDialog::DialogFont(kTemplate);
      for (const DialogItem& item : kItems) {
        const QWidget* control = dlg.Item(item.id);
        QVERIFY(control);
        const QRect expected = CDialog::MapDialogRect(font, item.x, item.y, item.cx, item.cy);
        // Only the position of a label is compared, so its size may differ from the template's.
        if (item.kind == K::Static) {
          QCOMPARE(control->pos(), expected.topLeft());
        } else {
          QCOMPARE(control->geometry(), expected);
        }
      }
      // The owner takes no input while the dialog is open.
      QSignalSpy clicked(main.m_button, &QPushButton::clicked);
      QTest::mouseClick(main.m_button, Qt::LeftButton);
      blocked = clicked.isEmpty();
    });
    QVERIFY(blocked);
    // The same click after the dialog has closed must count once, which shows that the dialog was
    // what held it back and not the button or the way of clicking.
    QSignalSpy clicked(main.m_button, &QPushButton::clicked);
    QTest::mouseClick(main.m_button, Qt::LeftButton);
    QCOMPARE(clicked.size(), 1);
  }

  void dialogUnitsFollowTheFontMetrics() {
    const QFont font = CDialog::DialogFont(kTemplate);
    const QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The average width of the 52 letters, rounded to the nearest pixel with integers only. A
    // total of 364 gives 14, then 15 / 2 = 7; a total of 390 gives 15, then 16 / 2 = 8, the
    // average being 7.5.
    const int baseX = (letters / 26 + 1) / 2;
    // Four horizontal units make one average letter width and eight vertical units one line
    // height, so 40 becomes ten widths and 16 becomes two heights.
    QCOMPARE(CDialog::MapDialogRect(font, 4, 8, 40, 16), QRect(baseX, metrics.height(), 10 * baseX, 2 * metrics.height()));
    // The font asked for by name falls back to one that has the dialogs' characters.
    QVERIFY(QFontMetrics(font).inFontUcs4(U'修'));
  }

  void tabOrderIsTemplateOrderAndFocusStartsOnTheFirstTabStop() {
    CTestDlg dlg;
    RunModal(dlg, [&](QDialog* window) {
      auto* address = dynamic_cast<AfxIPAddressEdit*>(dlg.Item(IDC_ADDRESS));
      // The disabled IDC_LOCKED is left out. The address entry counts as one stop, at its first
      // field, and Tab from there goes round to the first control again.
      const QList<QWidget*> expected{dlg.Item(IDC_OTHER), dlg.Item(IDOK),  dlg.Item(IDCANCEL),
                                     dlg.Item(IDC_NUMBER), dlg.Item(IDC_BYTE), dlg.Item(IDC_LIST),
                                     address->Field(0),    dlg.Item(IDC_OTHER)};
      QCOMPARE(window->focusWidget(), expected[0]);
      for (int i = 1; i < expected.size(); ++i) {
        QTest::keyClick(window->focusWidget(), Qt::Key_Tab);
        QCOMPARE(window->focusWidget(), expected[i]);
      }
    });
  }

  // A 0 for focusId or clickId skips that step, and -1 is the result expected when the dialog was
  // not ended by the keys or clicks. Cancelling leaves commands empty because CTestDlg records
  // only OnOK and OnOther.
  void keysAndButtonsEndTheDialog_data() {
    QTest::addColumn<int>("focusId");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("clickId");
    QTest::addColumn<int>("result");
    QTest::addColumn<QList<int>>("commands");
    QTest::newRow("Esc cancels") << int(IDC_NUMBER) << int(Qt::Key_Escape) << 0 << int(IDCANCEL) << QList<int>{};
    QTest::newRow("command 2 cancels") << 0 << 0 << int(IDCANCEL) << int(IDCANCEL) << QList<int>{};
    QTest::newRow("Enter in an edit presses the default button")
        << int(IDC_NUMBER) << int(Qt::Key_Return) << 0 << int(IDOK) << QList<int>{IDOK};
    QTest::newRow("Enter on another push button presses that one")
        << int(IDC_OTHER) << int(Qt::Key_Return) << 0 << -1 << QList<int>{IDC_OTHER};
    QTest::newRow("a click runs the bound handler") << 0 << 0 << int(IDC_OTHER) << -1 << QList<int>{IDC_OTHER};
  }
  void keysAndButtonsEndTheDialog() {
    QFETCH(int, focusId);
    QFETCH(int, key);
    QFETCH(int, clickId);
    QFETCH(int, result);
    QFETCH(QList<int>, commands);
    CTestDlg dlg;
    const int got = RunModal(dlg, [&](QDialog*) {
      if (focusId) {
        dlg.Item(focusId)->setFocus();
        // Sent to the control and not to the dialog, so Enter and Esc have to find their way from
        // the focused control to the dialog.
        QTest::keyClick(dlg.Item(focusId), Qt::Key(key));
      }
      if (clickId) QTest::mouseClick(dlg.Item(clickId), Qt::LeftButton);
    });
    QCOMPARE(got, result);
    QCOMPARE(QList<int>(dlg.commands.begin(), dlg.commands.end()), commands);
  }

  void exchangeFillsTheControlsInDecimal() {
    CTestDlg dlg;
    // The largest values of both types: a signed conversion would show the number as -1, and a
    // byte written as a character would not read 255.
    dlg.m_number = 4294967295u;
    dlg.m_byte = 255;
    RunModal(dlg, [&](QDialog*) {
      QCOMPARE(dlg.Edit(IDC_NUMBER)->text(), QStringLiteral("4294967295"));
      QCOMPARE(dlg.Edit(IDC_BYTE)->text(), QStringLiteral("255"));
    });
  }

  // numberAfter tells how far the exchange got: 7 when the number itself was refused, 12 when the
  // number was stored and the byte then refused.
  void refusedTextStopsTheExchangeOnItsControl_data() {
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("byte");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("focusId");
    QTest::addColumn<uint>("numberAfter");
    QTest::newRow("not a number") << "12x" << "3" << AfxMsgParseUInt() << int(IDC_NUMBER) << 7u;
    QTest::newRow("empty") << "" << "3" << AfxMsgParseUInt() << int(IDC_NUMBER) << 7u;
    QTest::newRow("byte above 255") << "12" << "256" << AfxMsgParseByte() << int(IDC_BYTE) << 12u;
    QTest::newRow("byte not a number") << "12" << "abc" << AfxMsgParseByte() << int(IDC_BYTE) << 12u;
    QTest::newRow("two bad fields: the first only") << "-1" << "999" << AfxMsgParseUInt() << int(IDC_NUMBER) << 7u;
  }
  void refusedTextStopsTheExchangeOnItsControl() {
    QFETCH(QString, number);
    QFETCH(QString, byte);
    QFETCH(QString, message);
    QFETCH(int, focusId);
    QFETCH(uint, numberAfter);
    MainWindow main;
    CTestDlg dlg;
    // Must exist before OK is clicked, because the refusal opens a message box that blocks until
    // something closes it.
    BoxCloser closer;
    // Only an address to compare with the box's parent; it is never followed after the dialog has
    // closed.
    const void* dialogWindow = nullptr;
    bool stillOpen = false;
    bool focusOnControl = false;
    bool wholeTextSelected = false;
    RunModal(dlg, [&](QDialog* window) {
      dialogWindow = window;
      dlg.Edit(IDC_NUMBER)->setText(number);
      dlg.Edit(IDC_BYTE)->setText(byte);
      // Returns after the box has been shown and closed, so the lines below see the dialog as the
      // refusal left it.
      QTest::mouseClick(dlg.Item(IDOK), Qt::LeftButton);
      stillOpen = window->isVisible();
      focusOnControl = window->focusWidget() == dlg.Item(focusId);
      auto* edit = qobject_cast<QLineEdit*>(window->focusWidget());
      // With the whole text selected, the next key typed replaces the refused entry.
      wholeTextSelected = edit && edit->selectedText() == edit->text();
    });
    QCOMPARE(closer.Texts(), QStringList{message});
    const auto& box = closer.Seen().front();
    QCOMPARE(box.caption, QStringLiteral("Ombrel"));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.buttonCount, 1);
    QCOMPARE(box.parent, dialogWindow);
    QVERIFY(stillOpen);
    QVERIFY(focusOnControl);
    QVERIFY(wholeTextSelected);
    QCOMPARE(dlg.m_number, std::uint32_t(numberAfter));
    QCOMPARE(dlg.m_byte, std::uint8_t(9));  // never reached, or refused
  }

  void oneEntryListShowsTheTopIndexAndStepsThroughEntries() {
    CTestDlg dlg;
    // Applied by OnInitDialog once the four entries are in, so it has to be set before the dialog
    // opens.
    dlg.m_listTop = 2;
    RunModal(dlg, [&](QDialog*) {
      AfxListBoxView* view = ListView(dlg);
      QCOMPARE(view->VisibleCount(), 1);
      QCOMPARE(dlg.m_list.GetTopIndex(), 2);
      QCOMPARE(view->indexAt(QPoint(2, 2)).row(), 2);  // the entry drawn at the top is the value

      // The scroll bar's arrows reach every entry, the last one included.
      QScrollBar* bar = view->verticalScrollBar();
      // The argument true means the arrow that moves down. From 2 it gives 3, the last entry, and
      // a second click must stay there.
      ClickArrow(bar, true);
      QCOMPARE(dlg.m_list.GetTopIndex(), 3);
      ClickArrow(bar, true);
      QCOMPARE(dlg.m_list.GetTopIndex(), 3);
      QCOMPARE(view->indexAt(QPoint(2, 2)).row(), 3);

      // A selection plays no part: scrolling after it moves the value.
      QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
      QCOMPARE(view->currentRow(), 3);
      ClickArrow(bar, false);
      ClickArrow(bar, false);
      QCOMPARE(dlg.m_list.GetTopIndex(), 1);

      // The keyboard steps from the entry in view.
      view->setFocus();
      // Starting from 1, Down gives 2 and then 3 and stops at the end; Up gives 2, Home 0 and End
      // 3. The selection is still elsewhere, so stepping from it would give other numbers.
      const std::pair<Qt::Key, int> steps[] = {{Qt::Key_Down, 2}, {Qt::Key_Down, 3}, {Qt::Key_Down, 3},
                                               {Qt::Key_Up, 2},   {Qt::Key_Home, 0}, {Qt::Key_End, 3}};
      for (const auto& [key, top] : steps) {
        QTest::keyClick(view, key);
        QCOMPARE(dlg.m_list.GetTopIndex(), top);
        QCOMPARE(view->indexAt(QPoint(2, 2)).row(), top);
      }
      QString text;
      // The return value is the length of the text, five characters for "delta".
      QCOMPARE(dlg.m_list.GetText(3, text), 5);
      QCOMPARE(text, QStringLiteral("delta"));
      // 4 is one past the last entry: it is refused with -1 and the top stays where it was.
      QCOMPARE(dlg.m_list.SetTopIndex(4), -1);
      QCOMPARE(dlg.m_list.GetTopIndex(), 3);
    });
  }

  // filled counts the fields that hold text, and empty ones read 0. "10203040" splits into 102,
  // 030 and 40, since three digits fill a field. In "999.1" the third 9 has already moved the
  // focus on, so the dot arrives in an empty field and does nothing.
  void addressEntryMovesOnAndReadsFourBytes_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QList<int>>("bytes");
    QTest::addColumn<int>("filled");
    QTest::newRow("dots move on") << "192.168.1.20" << QList<int>{192, 168, 1, 20} << 4;
    QTest::newRow("a full field moves on") << "10203040" << QList<int>{102, 30, 40, 0} << 3;
    QTest::newRow("above 255 reads 255") << "999.1" << QList<int>{255, 1, 0, 0} << 2;
    QTest::newRow("letters are not taken") << "1a.b2" << QList<int>{1, 2, 0, 0} << 2;
    QTest::newRow("a dot in an empty field stays") << "1..7" << QList<int>{1, 7, 0, 0} << 2;
  }
  void addressEntryMovesOnAndReadsFourBytes() {
    QFETCH(QString, typed);
    QFETCH(QList<int>, bytes);
    QFETCH(int, filled);
    CTestDlg dlg;
    RunModal(dlg, [&](QDialog* window) {
      auto* address = dynamic_cast<AfxIPAddressEdit*>(dlg.Item(IDC_ADDRESS));
      // Emptied first, so that filled counts only what is typed here.
      for (int i = 0; i < 4; ++i) address->Field(i)->clear();
      dlg.m_address.SetFocus();
      // The focus is looked up again for each character because typing moves it; sending the whole
      // string at once would put it all in the first field.
      for (const QChar c : typed) QTest::keyClicks(window->focusWidget(), QString(c));
      std::uint8_t b[4];
      QCOMPARE(dlg.m_address.GetAddress(b[0], b[1], b[2], b[3]), filled);
      QCOMPARE((QList<int>{b[0], b[1], b[2], b[3]}), bytes);
    });
  }

  void addressEntryShowsFourBytesAndStepsBack() {
    CTestDlg dlg;
    RunModal(dlg, [&](QDialog* window) {
      dlg.m_address.SetAddress(0, 26, 255, 4);
      auto* address = dynamic_cast<AfxIPAddressEdit*>(dlg.Item(IDC_ADDRESS));
      QCOMPARE(address->Field(2)->text(), QStringLiteral("255"));
      address->Field(1)->setFocus();
      // Puts the cursor at the start with nothing selected, so Backspace has nothing to delete and
      // must step back to the field before.
      address->Field(1)->home(false);
      QTest::keyClick(address->Field(1), Qt::Key_Backspace);
      QCOMPARE(window->focusWidget(), address->Field(0));
      QTest::keyClick(address->Field(0), Qt::Key_Right);
      QCOMPARE(window->focusWidget(), address->Field(1));
      // Backtab leaves the address entry as a whole, even from its second field, and goes to the
      // control before it.
      QTest::keyClick(address->Field(1), Qt::Key_Backtab);
      QCOMPARE(window->focusWidget(), dlg.Item(IDC_LIST));
    });
  }

  void controlColoursReachTheWidgets() {
    CTestDlg dlg;
    RunModal(dlg, [&](QDialog*) {
      QWidget* red = dlg.Item(IDC_RED_LABEL);
      QCOMPARE(red->palette().color(QPalette::WindowText), QColor(255, 0, 0));
      QVERIFY(!red->autoFillBackground());
      QWidget* plain = dlg.Item(IDC_PLAIN_LABEL);
      QVERIFY(plain->autoFillBackground());  // the default mode is opaque
      // Compared with the dialog's own palette, so the test holds under any colour theme.
      QCOMPARE(plain->palette().color(QPalette::WindowText), dlg.GetSafeHwnd()->palette().color(QPalette::WindowText));
      QCOMPARE(dlg.Item(IDC_NUMBER)->palette().color(QPalette::Text), QColor(0, 64, 255));
    });
  }

  void messageBoxBelongsToTheInnermostModalDialogElseTheMainWindow() {
    {
      // No main window has been set yet, so the box has no parent. Each part has its own closer,
      // which makes its first box the one just opened.
      BoxCloser closer;
      AfxMessageBox(QStringLiteral("no owner"));
      QCOMPARE(closer.Seen().at(0).parent, static_cast<const void*>(nullptr));
    }
    MainWindow main;
    {
      BoxCloser closer;
      AfxMessageBox(QStringLiteral("over the main window"));
      QCOMPARE(closer.Seen().at(0).parent, static_cast<const void*>(&main.m_widget));
    }
    CTestDlg dlg;
    // Created while a main window exists, so the box below has two possible owners and must take
    // the dialog.
    BoxCloser closer;
    QWidget* dialogWindow = nullptr;
    RunModal(dlg, [&](QDialog* window) {
      dialogWindow = window;
      AfxMessageBox(QStringLiteral("over the dialog"));
    });
    QCOMPARE(closer.Seen().at(0).parent, static_cast<const void*>(dialogWindow));
  }

  // The retry loop has to come before join: it turns the event loop that runs the handed-over
  // function. Joining first would block the UI thread while the worker waits for it. Run returns
  // true only if the function ran, and ran is already set by then.
  void handOverRunsOnTheUiThreadAndTheWorkerWaits() {
    CUiHandOver handOver;
    std::atomic<bool> onUiThread{false};
    std::atomic<bool> ran{false};
    std::atomic<bool> returned{false};
    std::thread worker([&] {
      const bool done = handOver.Run([&] {
        onUiThread = AfxIsUiThread();
        ran = true;
      });
      returned = done && ran;
    });
    QTRY_VERIFY_WITH_TIMEOUT(returned, 5000);
    worker.join();
    QVERIFY(onUiThread);
  }

  void handOverRunsWhileAModalDialogAndItsMessageBoxAreOpen() {
    CTestDlg dlg;
    CUiHandOver handOver;
    std::atomic<int> done{0};
    std::atomic<bool> workerBack{false};
    bool workerWaitedForTheBox = false;
    // Called while the worker's box is open. workerBack must still be false, because the second
    // Run may not return before its function does.
    BoxCloser closer([&](QMessageBox*) {
      QTest::qWait(50);  // time in which a worker that did not wait would have come back
      workerWaitedForTheBox = !workerBack;
    });
    RunModal(dlg, [&](QDialog*) {
      std::thread worker([&] {
        handOver.Run([&] { ++done; });
        handOver.Run([] { AfxMessageBox(QStringLiteral("from the worker")); });
        workerBack = true;
      });
      // The wait turns the event loop inside the dialog's run, which is what lets both hand-overs
      // and the box take place with the dialog still open.
      QTRY_VERIFY_WITH_TIMEOUT(workerBack.load(), 5000);
      worker.join();
    });
    QCOMPARE(done.load(), 1);
    QCOMPARE(closer.Texts(), QStringList{QStringLiteral("from the worker")});
    QVERIFY(workerWaitedForTheBox);
  }

  void stopCancelsAHandOverThatNeverRuns() {
    CUiHandOver handOver;
    std::atomic<bool> ran{false};
    std::atomic<int> result{-1};
    // The three outcomes are kept apart: -1 while Run is still waiting, 0 when it was cancelled
    // and 1 when the function ran.
    std::thread worker([&] { result = handOver.Run([&] { ran = true; }) ? 1 : 0; });
    // The UI thread does not look at its queue here, so the hand-over waits;
    // the pause only lets the worker post it before the stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    QCOMPARE(result.load(), -1);
    const auto stopped = std::chrono::steady_clock::now();
    handOver.Stop();
    worker.join();
    QVERIFY(std::chrono::steady_clock::now() - stopped < std::chrono::seconds(1));
    QCOMPARE(result.load(), 0);
    // Gives anything still queued a chance to run; the cancelled function must not be called even
    // then, after its worker has gone.
    QCoreApplication::processEvents();
    QVERIFY(!ran);
    QVERIFY(!handOver.Run([&] { ran = true; }));  // also on the UI thread, once stopped
    QVERIFY(!ran);
  }

  // Stop is called here from inside the very function that Run is waiting for, so it must release
  // the worker without waiting for that function to finish.
  void stopReleasesAWorkerWhoseMessageBoxIsStillOpen() {
    CUiHandOver handOver;
    std::atomic<bool> released{false};
    bool releasedWhileOpen = false;
    BoxCloser closer([&](QMessageBox*) {
      handOver.Stop();
      // The box stays open until this callback returns, so the worker has to get away during the
      // wait here.
      QTRY_VERIFY_WITH_TIMEOUT(released.load(), 2000);
      releasedWhileOpen = true;
    });
    std::thread worker([&] {
      // The function captures nothing, which matters because it goes on running after the worker
      // that passed it has left Run.
      handOver.Run([] { AfxMessageBox(QStringLiteral("left open")); });
      released = true;
    });
    // Turns the event loop that opens the box; the nested wait in the closer happens inside this
    // one.
    QTRY_VERIFY_WITH_TIMEOUT(released.load(), 5000);
    worker.join();
    QVERIFY(releasedWhileOpen);
  }
};

QTEST_MAIN(FrameworkTest)
#include "framework_test.moc"
