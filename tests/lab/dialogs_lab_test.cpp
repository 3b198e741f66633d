// The parameter and MAC address dialogs on the wire: real widgets driven by
// real events, sending through the real channel to ombrel-terminal on the
// terminal side of the lab, whose log shows every byte that arrived. A refused
// press is followed by a corrected one: the first request logged after the
// refusal must be the corrected one, so a refused press that sent anyway shows.

#define QTEST_QPA_MOUSE_HANDLING  // clicks go through the window system, which knows modality
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <memory>

#include "channel/Channel.h"
#include "framework/DataExchange.h"
#include "framework/IPAddressCtrl.h"
#include "framework/ListBox.h"
#include "protocol/Frames.h"
#include "res/Resource.h"
#include "table/DeviceTable.h"
#include "tests/gui/ModalDriver.h"
#include "tests/lab/TerminalProcess.h"
#include "tests/support/Environment.h"
#include "ui/ChannelAccess.h"
#include "ui/UiBridgeImpl.h"
#include "tests/gui/DialogFixtures.h"
#include "ui/MsgListCtrl.h"
#include "ui/UpdateIP.h"
#include "ui/UpdateMAC.h"

using ombrel::lab::Hex;
using ombrel::lab::LabClock;
using ombrel::lab::TerminalProcess;
using testing_modal::BoxCloser;
using testing_modal::ClickArrow;
using testing_modal::RunModal;
using namespace std::chrono_literals;

namespace {

// Must name the same host as kTerminalText and the ip= part of the terminal spec in init(); change
// one and the tests address a terminal that is not there.
constexpr ombrel::Ipv4 kTerminal{198, 18, 1, 2};
constexpr char kTerminalText[] = "198.18.1.2";

// Gives null when the dialog has no such control, and the typed lookups below also give null when
// the widget is of another class. Callers use the result unchecked, so an id has to belong to the
// dialog it is used with, and the window has to exist.
QWidget* Item(const CDialog& dlg, int id) {
  CWnd* item = dlg.GetDlgItem(id);
  return item ? item->GetSafeHwnd() : nullptr;
}
QLineEdit* Edit(const CDialog& dlg, int id) { return qobject_cast<QLineEdit*>(Item(dlg, id)); }
AfxListBoxView* List(const CDialog& dlg, int id) { return dynamic_cast<AfxListBoxView*>(Item(dlg, id)); }
AfxIPAddressEdit* Address(const CDialog& dlg, int id) { return dynamic_cast<AfxIPAddressEdit*>(Item(dlg, id)); }

// Only the first field is given focus here. Each character then goes to whichever widget holds
// focus at that moment, so the digits reach the later fields only because the control itself moves
// focus on while the address is typed.
void TypeAddress(const CDialog& dlg, int id, const QString& dotted) {
  AfxIPAddressEdit* entry = Address(dlg, id);
  for (int i = 0; i < 4; ++i) entry->Field(i)->clear();
  entry->Field(0)->setFocus();
  for (const QChar c : dotted) QTest::keyClicks(QApplication::focusWidget(), QString(c));
}

// A string_view need not end in a zero byte, so the length is passed along with the pointer.
QString Text(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

void Press(const CDialog& dlg, int id) { QTest::mouseClick(Item(dlg, id), Qt::LeftButton); }

// Expects two digits and one separator per byte, hence the step of 3: "90 03" gives "90" at 0 and
// "03" at 3. An empty text gives no bytes, and a lone last digit is left out.
std::vector<std::string> Split(const std::string& hex) {
  std::vector<std::string> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 3) bytes.push_back(hex.substr(i, 2));
  return bytes;
}

std::string ParamsFrame(const ombrel::ParamSet& v) { return Hex(ombrel::ComposeSetParams(v)); }

// Takes a frame whose last byte is only a placeholder and returns it as log text with the checksum
// in that place. The length comes from the array type, so an initializer that is too short is
// padded with zeros and still gets its checksum at N - 1.
template <std::size_t N>
std::string WithChecksum(std::array<std::uint8_t, N> frame) {
  frame[N - 1] = ombrel::FrameChecksum(static_cast<std::uint8_t>(N), frame.data());
  return Hex(frame);
}

}  // namespace

class DialogsLabTest : public QObject {
  Q_OBJECT

 private:
  ombrel::DeviceTable m_table;
  std::unique_ptr<CUiBridge> m_bridge;
  std::unique_ptr<ombrel::Channel> m_channel;
  std::unique_ptr<TerminalProcess> m_terminal;
  // Index into the current terminal's log lines. Nothing resets it between tests, so a test that
  // reads the log has to call Mark() after StartLab(), or the index still refers to the previous
  // terminal's log.
  std::size_t m_mark = 0;
  std::string m_terminalSpec;

  // The terminal (with `extra` options) and an open channel installed for the dialogs.
  bool StartLab(std::vector<std::string> extra) {
    // Outside the lab this returns false, and since callers wrap it in QVERIFY the test then
    // fails; it is not skipped.
    const std::string ns = ombrel::test::Env("OMBREL_LAB_TERM_NS_1");
    if (ns.empty()) {
      qWarning("not inside the lab: run under tests/lab/lab-run");
      return false;
    }
    std::vector<std::string> args{"--terminal", m_terminalSpec, "--no-apply"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::string error;
    m_terminal = TerminalProcess::Start(OMBREL_TERMINAL, ns, args, &error);
    if (!m_terminal) {
      qWarning("%s", error.c_str());
      return false;
    }
    // The order follows the references: the bridge is built on the table and the channel on the
    // bridge. The dialogs get the channel only once it is open. On an early return the objects
    // made so far stay in the members, and cleanup() disposes of them.
    m_bridge = std::make_unique<CUiBridge>(m_table);
    m_channel = std::make_unique<ombrel::Channel>(*m_bridge);
    if (!m_channel->Open()) return false;
    SetDialogChannel(m_channel.get());
    return true;
  }

  // Requests with `prefix` logged since the last Mark().
  std::vector<std::string> SentSinceMark(const std::string& prefix) {
    std::vector<std::string> sent;
    // A copy taken once, so the loop works on a fixed list even if more lines arrive meanwhile. A
    // mark at or past its end gives an empty result.
    const auto lines = m_terminal->Lines();
    for (std::size_t i = m_mark; i < lines.size(); ++i) {
      // Searching backwards from position 0 can match only at the very start of the line, so the
      // prefix bytes occurring later in a frame do not count.
      if (lines[i].text.rfind(prefix, 0) == 0) sent.push_back(lines[i].text);
    }
    return sent;
  }
  void Mark() { m_mark = m_terminal->Lines().size(); }

  // Waits, letting the UI thread run, until `count` requests with `prefix` have arrived since the mark.
  std::vector<std::string> WaitSent(const std::string& prefix, std::size_t count) {
    // The log is looked at once before any waiting, so requests already there return at once. On
    // timeout the result is simply shorter than `count`, and the caller's comparison reports it.
    // It can also be longer, since everything logged since the mark is returned.
    const auto deadline = LabClock::now() + 5s;
    auto sent = SentSinceMark(prefix);
    while (sent.size() < count && LabClock::now() < deadline) {
      QTest::qWait(2);
      sent = SentSinceMark(prefix);
    }
    return sent;
  }

 private slots:
  void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("Ombrel")); }

  // Runs before each test, so a spec changed by one test does not carry over to the next. The MAC
  // is the one the MAC dialog tests use as the current one.
  void init() { m_terminalSpec = "ip=198.18.1.2,mac=0-26-255-4-5-6"; }

  void cleanup() {
    // Runs after failed tests too, when some members may still be null. The dialogs hold a plain
    // pointer to the channel, so that is withdrawn first; then the channel goes before the bridge
    // it was built on, and the table is emptied last.
    SetDialogChannel(nullptr);
    if (m_channel) m_channel->Stop();
    m_channel.reset();
    m_bridge.reset();
    m_terminal.reset();
    m_table.Clear();
  }

  void modifySendsEveryFieldToTheTarget() {
    QVERIFY(StartLab({"--reply", "none"}));
    Mark();
    CUpdateIP dlg;
    FillAsARow(dlg);
    bool open = false;
    RunModal(dlg, [&](QDialog* window) {
      TypeAddress(dlg, IDC_NEW_ADDRESS, QStringLiteral("198.18.1.50"));
      Press(dlg, IDC_MODIFY);
      // Sampled inside the callback, while the modal loop is still running; once RunModal has
      // returned it would say nothing about the press.
      open = window->isVisible();
    });
    // command, length, new address, gateway, mask, TCP, UDP, serial byte, work mode, host port, host address
    const std::string expected = WithChecksum(std::array<std::uint8_t, 28>{
        0x90, 0x03, 0x1c, 198, 18, 1, 50, 198, 18, 1, 1, 255, 255, 255, 0, 0x0f, 0xa1, 0xff, 0xff, 0x1b, 0x02,
        0x13, 0xb4, 10, 0, 0, 255, 0});
    QCOMPARE(WaitSent("90 03", 1), std::vector<std::string>{expected});
    QVERIFY(open);  // the dialog stays open after sending
  }

  void whatIsInViewIsWhatIsSent() {
    QVERIFY(StartLab({"--reply", "none"}));
    struct Case {
      const char* why;
      std::function<void(CUpdateIP&)> before;
      std::function<void(CUpdateIP&)> act;
      std::function<void(ombrel::ParamSet&)> expect;
      bool filled = true;  // as a row fills it; else blank, only the target set
    };
    const Case cases[] = {
        {"unchanged: the terminal gets its own values back", {}, {}, {}},
        {"奇 with 38400 by the scroll bar's arrows",
         [](CUpdateIP& d) { d.m_parityPos = d.m_baudPos = 0; },
         [](CUpdateIP& d) {
           ClickArrow(List(d, IDC_PARITY_LIST)->verticalScrollBar(), true);
           for (int i = 0; i < 2; ++i) ClickArrow(List(d, IDC_BAUD_LIST)->verticalScrollBar(), true);
         },
         [](ombrel::ParamSet& v) { v.serialParam = 26; }},
        {"偶 with 9600 by the keyboard",
         [](CUpdateIP& d) { d.m_baudPos = 3; },
         [](CUpdateIP& d) {
           for (int id : {IDC_PARITY_LIST, IDC_BAUD_LIST}) {
             List(d, id)->setFocus();
             QTest::keyClick(List(d, id), Qt::Key_Home);
           }
         },
         [](ombrel::ParamSet& v) { v.serialParam = 8; }},
        {"服务器UDP by the keyboard",
         [](CUpdateIP& d) { d.m_workModePos = 0; },
         [](CUpdateIP& d) {
           List(d, IDC_WORK_MODE_LIST)->setFocus();
           QTest::keyClick(List(d, IDC_WORK_MODE_LIST), Qt::Key_Down);
           QTest::keyClick(List(d, IDC_WORK_MODE_LIST), Qt::Key_Down);
         },
         [](ombrel::ParamSet& v) { v.workMode = 2; }},
        {"an entry selected, then another scrolled into view",
         [](CUpdateIP& d) { d.m_workModePos = 0; },
         [](CUpdateIP& d) {
           AfxListBoxView* list = List(d, IDC_WORK_MODE_LIST);
           QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(4, 4));
           for (int i = 0; i < 3; ++i) ClickArrow(list->verticalScrollBar(), true);
         },
         [](ombrel::ParamSet& v) { v.workMode = 3; }},
        {"a blank dialog", [](CUpdateIP& d) { d.m_targetAddress = kTerminal; }, {},
         [](ombrel::ParamSet& v) {
           v = {};
           v.address = kTerminal;
           v.serialParam = 8;
         },
         false},
        {"200 in IDC_SERIAL_PARAM is accepted; the byte comes from the lists", {},
         [](CUpdateIP& d) { Edit(d, IDC_SERIAL_PARAM)->setText(QStringLiteral("200")); }, {}},
        {"blanks around a port", {},
         [](CUpdateIP& d) { Edit(d, IDC_TCP_PORT)->setText(QStringLiteral(" 8080 ")); },
         [](ombrel::ParamSet& v) { v.tcpPort = 8080; }},
        {"an empty address field reads as 0", {},
         [](CUpdateIP& d) { Address(d, IDC_GATEWAY)->Field(3)->clear(); },
         [](ombrel::ParamSet& v) { v.gateway[3] = 0; }},
    };
    for (const Case& c : cases) {
      Mark();
      CUpdateIP dlg;
      if (c.filled) FillAsARow(dlg);
      if (c.before) c.before(dlg);
      RunModal(dlg, [&](QDialog*) {
        if (c.act) c.act(dlg);
        Press(dlg, IDC_MODIFY);
      });
      ombrel::ParamSet expected = ombrel::sample::Params();
      if (c.expect) c.expect(expected);
      QVERIFY2(WaitSent("90 03", 1) == std::vector<std::string>{ParamsFrame(expected)}, c.why);
    }
  }

  void refusedOrUnaddressedPressesSendNothing() {
    QVERIFY(StartLab({"--reply", "none"}));
    struct Case {
      const char* why;
      std::function<void(CUpdateIP&)> spoil;
      std::function<void(CUpdateIP&)> mend;
      QString message;  // empty: none
    };
    const auto setText = [](int id, const char* text) {
      return [id, text](CUpdateIP& d) { Edit(d, id)->setText(QString::fromUtf8(text)); };
    };
    const auto setAddress = [](int id, const char* dotted) {
      return [id, dotted](CUpdateIP& d) {
        const QStringList parts = QString::fromLatin1(dotted).split(QLatin1Char('.'));
        for (int i = 0; i < 4; ++i) Address(d, id)->Field(i)->setText(parts[i]);
      };
    };
    const Case cases[] = {
        {"256 in IDC_SERIAL_PARAM", setText(IDC_SERIAL_PARAM, "256"), setText(IDC_SERIAL_PARAM, "27"), AfxMsgParseByte()},
        {"empty host port", setText(IDC_HOST_PORT, ""), setText(IDC_HOST_PORT, "5044"), AfxMsgParseUInt()},
        {"-1 in the TCP port", setText(IDC_TCP_PORT, "-1"), setText(IDC_TCP_PORT, "4001"), AfxMsgParseUInt()},
        {"80a in the UDP port", setText(IDC_UDP_PORT, "80a"), setText(IDC_UDP_PORT, "65535"), AfxMsgParseUInt()},
        {"70000 in the TCP port", setText(IDC_TCP_PORT, "70000"), setText(IDC_TCP_PORT, "4001"),
         AfxMsgRange(0, 65535)},
        {"the target 255.255.255.255", setAddress(IDC_TARGET_ADDRESS, "255.255.255.255"),
         setAddress(IDC_TARGET_ADDRESS, kTerminalText), Text(kMsgNotOneHost)},
        {"the target is the segment's broadcast address", setAddress(IDC_TARGET_ADDRESS, "198.18.1.255"),
         setAddress(IDC_TARGET_ADDRESS, kTerminalText), Text(kMsgSubnetBroadcast)},
        {"the target is a multicast group", setAddress(IDC_TARGET_ADDRESS, "224.1.2.3"),
         setAddress(IDC_TARGET_ADDRESS, kTerminalText), Text(kMsgNotOneHost)},
        {"a row claiming the segment's broadcast address (its new address the same)",
         [&](CUpdateIP& d) {
           setAddress(IDC_TARGET_ADDRESS, "198.18.1.255")(d);
           setAddress(IDC_NEW_ADDRESS, "198.18.1.255")(d);
         },
         [&](CUpdateIP& d) {
           setAddress(IDC_TARGET_ADDRESS, kTerminalText)(d);
           setAddress(IDC_NEW_ADDRESS, kTerminalText)(d);
         },
         Text(kMsgSubnetBroadcast)},
        {"a new address 0.0.0.0", setAddress(IDC_NEW_ADDRESS, "0.0.0.0"), setAddress(IDC_NEW_ADDRESS, kTerminalText),
         Text(kMsgAddressNotOneHost)},
        {"a non-contiguous mask", setAddress(IDC_SUBNET_MASK, "255.0.255.0"),
         setAddress(IDC_SUBNET_MASK, "255.255.255.0"), Text(kMsgMaskNotContiguous)},
    };
    for (const Case& c : cases) {
      Mark();
      CUpdateIP dlg;
      FillAsARow(dlg);
      BoxCloser closer;
      RunModal(dlg, [&](QDialog*) {
        c.spoil(dlg);
        Press(dlg, IDC_MODIFY);
        c.mend(dlg);
        Press(dlg, IDC_MODIFY);
      });
      QCOMPARE(closer.Texts(), c.message.isEmpty() ? QStringList{} : QStringList{c.message});
      QVERIFY2(WaitSent("90 03", 1) == std::vector<std::string>{ParamsFrame(ombrel::sample::Params())}, c.why);
    }
  }

  // A target never heard from, in a subnet this side has no route to: the
  // send fails, and both dialogs say why in words and stay open.
  void aFailedSendSaysWhyInWords() {
    QVERIFY(StartLab({"--reply", "none"}));
    const QStringList unreachable{QStringLiteral("发送失败：网络不可达!")};
    CUpdateIP params;
    FillAsARow(params);
    params.m_targetAddress = {198, 19, 9, 9};
    CUpdateMAC mac;
    mac.m_address = QStringLiteral("198.19.9.9");
    // Both dialogs go through the same steps and must give the same text; only the button's id
    // differs, picked by comparing the pointer.
    for (CDialog* dlg : std::initializer_list<CDialog*>{&params, &mac}) {
      BoxCloser closer;
      bool open = false;
      RunModal(*dlg, [&](QDialog* window) {
        Press(*dlg, dlg == &params ? IDC_MODIFY : ID_MODIFY_MAC);
        open = window->isVisible();
      });
      QCOMPARE(closer.Texts(), unreachable);
      QVERIFY(open);
    }
  }

  // A terminal reporting work mode 7 and serial byte 27 (odd parity, a baud
  // code the list shows as 57600), opened from its row in the device list and
  // sent with nothing moved: it gets back what it reported.
  void aRowsReportedCodesGoBackUnmoved() {
    // StartLab() reads the spec, so it has to be changed before that call.
    m_terminalSpec = "ip=198.18.1.2,mode=7,serial=27";
    QVERIFY(StartLab({"--reply", "none"}));
    QWidget window;
    CWnd host;
    host.Attach(&window);
    CMsgListCtrl list;
    QVERIFY(list.Create(WS_CHILD | WS_VISIBLE | LVS_REPORT, QRect(0, 0, 400, 300), &host, 1));
    for (int c = 0; c < ombrel::kColumnCount; ++c) list.InsertColumn(c, QString::fromUtf8(ombrel::kColumns[c].heading));
    m_table.AttachListener(&list);
    QTRY_VERIFY_WITH_TIMEOUT(list.GetItemCount() >= 1, 5000);  // the start-up query's answer
    // Set after the start-up query has been answered, so only what the dialog sends is looked at.
    Mark();
    CUpdateIP dlg;
    list.FillParameterDialog(0, dlg);
    RunModal(dlg, [&](QDialog*) { Press(dlg, IDC_MODIFY); });
    // The table is a member and outlives the local list, so it must let go of it before the
    // function ends. This stands ahead of the checks below because a failing QCOMPARE returns at
    // once.
    m_table.AttachListener(nullptr);
    host.Detach();
    const auto sent = WaitSent("90 03", 1);
    // Checked first, since front() on an empty result would be undefined.
    QCOMPARE(sent.size(), std::size_t(1));
    const std::vector<std::string> bytes = Split(sent.front());
    // The log is in hexadecimal: 1b is the reported 27, and 07 the reported mode 7.
    QCOMPARE(bytes[ombrel::off::kSerialParam], std::string("1b"));
    QCOMPARE(bytes[ombrel::off::kWorkMode], std::string("07"));
  }

  void eachPressSendsAndCancelSendsNothing() {
    QVERIFY(StartLab({"--reply", "none"}));
    Mark();
    {
      CUpdateIP twice;
      FillAsARow(twice);
      RunModal(twice, [&](QDialog*) {
        Press(twice, IDC_MODIFY);
        Press(twice, IDC_MODIFY);
      });
      const std::string frame = ParamsFrame(ombrel::sample::Params());
      QCOMPARE(WaitSent("90 03", 2), (std::vector<std::string>{frame, frame}));
    }
    // Escape and the cancel button must end the dialog with the same result, IDCANCEL. The key is
    // sent to the widget that has focus, so it has to find its way from there up to the dialog.
    for (const bool escape : {true, false}) {
      Mark();
      CUpdateIP cancelled;
      FillAsARow(cancelled);
      QCOMPARE(RunModal(cancelled,
                        [&](QDialog* window) {
                          if (escape) {
                            QTest::keyClick(window->focusWidget(), Qt::Key_Escape);
                          } else {
                            Press(cancelled, IDCANCEL);
                          }
                        }),
               int(IDCANCEL));
      CUpdateIP next;
      FillAsARow(next);
      RunModal(next, [&](QDialog*) { Press(next, IDC_MODIFY); });
      QCOMPARE(WaitSent("90 03", 1), std::vector<std::string>{ParamsFrame(ombrel::sample::Params())});
    }
  }

  void macDialogSendsTheNewMacToTheRowsAddress() {
    QVERIFY(StartLab({"--reply", "none"}));
    // Ten bytes, as the length byte 0x0a says: command, length, the six MAC bytes and a 0 that
    // WithChecksum replaces.
    const auto macFrame = [](std::array<std::uint8_t, 6> mac) {
      return WithChecksum(std::array<std::uint8_t, 10>{0x90, 0x05, 0x0a, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5], 0});
    };
    struct Case {
      const char* why;
      QStringList lastThree;  // empty: unchanged
      QString message;
      std::string expected;
    };
    // The first three bytes stay 0, 26, 255 (00 1a ff) throughout. The cases also cover the
    // largest value a byte can hold.
    const Case cases[] = {
        {"the last three changed", {"1", "2", "3"}, {}, macFrame({0x00, 0x1a, 0xff, 0x01, 0x02, 0x03})},
        {"unchanged: the current MAC", {}, {}, macFrame({0, 26, 255, 4, 5, 6})},
        {"255 is accepted", {"255", "255", "255"}, {}, macFrame({0, 26, 255, 255, 255, 255})},
    };
    for (const Case& c : cases) {
      Mark();
      CUpdateMAC dlg;
      dlg.m_address = QString::fromLatin1(kTerminalText);
      dlg.m_oldMac = dlg.m_newMac = {0, 26, 255, 4, 5, 6};
      RunModal(dlg, [&](QDialog*) {
        // The six edits have consecutive ids, so + 3 is the fourth byte. With an empty list the
        // loop does not run and the MAC goes out as it was.
        for (int i = 0; i < c.lastThree.size(); ++i) Edit(dlg, IDC_NEW_MAC0 + 3 + i)->setText(c.lastThree[i]);
        Press(dlg, ID_MODIFY_MAC);
      });
      QVERIFY2(WaitSent("90 05", 1) == std::vector<std::string>{c.expected}, c.why);
    }

    // Refused bytes and a blank dialog send nothing; the corrected press after them does.
    for (const QString& bad : {QStringLiteral("256"), QStringLiteral("abc"), QString()}) {
      Mark();
      CUpdateMAC dlg;
      dlg.m_address = QString::fromLatin1(kTerminalText);
      dlg.m_oldMac = dlg.m_newMac = {0, 26, 255, 4, 5, 6};
      BoxCloser closer;
      RunModal(dlg, [&](QDialog*) {
        // This is the fifth byte, whose current value is 5. Mending it with 5 gives the current
        // MAC again, and the two presses after that each have to send it.
        Edit(dlg, IDC_NEW_MAC0 + 4)->setText(bad);
        Press(dlg, ID_MODIFY_MAC);
        Edit(dlg, IDC_NEW_MAC0 + 4)->setText(QStringLiteral("5"));
        Press(dlg, ID_MODIFY_MAC);
        Press(dlg, ID_MODIFY_MAC);
      });
      QCOMPARE(closer.Texts(), QStringList{AfxMsgParseByte()});
      const std::string current = macFrame({0, 26, 255, 4, 5, 6});
      QCOMPARE(WaitSent("90 05", 2), (std::vector<std::string>{current, current}));
    }
    // One mark covers the blank dialog, both refused addresses and the final press, so a request
    // from any of them would fall within the range read at the end.
    Mark();
    {
      BoxCloser closer;
      CUpdateMAC blank;
      RunModal(blank, [&](QDialog*) { Press(blank, ID_MODIFY_MAC); });
      QCOMPARE(closer.Texts(), QStringList{Text(kMsgNoTarget)});
    }
    // A row that claims the segment's broadcast address or a group: refused, with the reason.
    for (const auto& [claimed, reason] : {std::pair{"198.18.1.255", kMsgSubnetBroadcast},
                                          std::pair{"224.1.2.3", kMsgNotOneHost}}) {
      BoxCloser closer;
      CUpdateMAC refused;
      refused.m_address = QString::fromLatin1(claimed);
      RunModal(refused, [&](QDialog*) { Press(refused, ID_MODIFY_MAC); });
      QCOMPARE(closer.Texts(), QStringList{Text(reason)});
    }
    CUpdateMAC next;
    next.m_address = QString::fromLatin1(kTerminalText);
    RunModal(next, [&](QDialog*) { Press(next, ID_MODIFY_MAC); });
    // The dialog was given an address but no MAC, and the six bytes then go out as zeros; an unset
    // MAC is not refused.
    QCOMPARE(WaitSent("90 05", 1), std::vector<std::string>{macFrame({0, 0, 0, 0, 0, 0})});
  }

  void replyShowsItsBoxOverTheOpenDialog_data() {
    QTest::addColumn<bool>("mac");
    QTest::addColumn<QString>("message");
    QTest::newRow("parameter dialog") << false << QString::fromUtf8(ombrel::kMsgIpChanged.data());
    QTest::newRow("MAC address dialog") << true << QString::fromUtf8(ombrel::kMsgMacChanged.data());
  }
  void replyShowsItsBoxOverTheOpenDialog() {
    QFETCH(bool, mac);
    QFETCH(QString, message);
    QVERIFY(StartLab({"--reply", "success"}));
    // Without a row to begin with, the later check that the table is empty would pass even if the
    // reply had cleared nothing.
    QTRY_VERIFY_WITH_TIMEOUT(m_table.GetRowCount() >= 1, 5000);  // the start-up query's answer

    CUpdateIP parameters;
    FillAsARow(parameters);
    CUpdateMAC address;
    address.m_address = QString::fromLatin1(kTerminalText);
    address.m_oldMac = address.m_newMac = {0, 26, 255, 4, 5, 6};
    // The cast gives both branches the common base type, so `dlg` refers to one of the two dialogs
    // and is not a copy.
    CDialog& dlg = mac ? static_cast<CDialog&>(address) : parameters;
    const int modify = mac ? int(ID_MODIFY_MAC) : IDC_MODIFY;
    const int field = mac ? IDC_NEW_MAC0 + 5 : IDC_TCP_PORT;

    const void* dialogWindow = nullptr;
    QString fieldBefore;
    // The starting values are ones the checks below reject, so a callback that never ran cannot
    // pass for a good result.
    struct Seen {
      std::size_t rows = 99;
      bool dialogTookInput = true;
      QString field;
    } seen;
    // Runs while the message box is open and tries to press the dialog's button beneath it. The
    // click goes through the window system, which has to hold it back because the box is modal, so
    // the spy must record nothing.
    BoxCloser closer([&](QMessageBox*) {
      seen.rows = m_table.GetRowCount();
      QSignalSpy clicked(qobject_cast<QAbstractButton*>(Item(dlg, modify)), &QAbstractButton::clicked);
      Press(dlg, modify);
      seen.dialogTookInput = !clicked.isEmpty();
      seen.field = Edit(dlg, field)->text();
    });
    bool openAfter = false;
    RunModal(dlg, [&](QDialog* window) {
      dialogWindow = window;
      fieldBefore = Edit(dlg, field)->text();
      Press(dlg, modify);
      // The reply arrives some time after the press, so the dialog is kept open until the box has
      // been seen. On timeout the macro returns from this callback only, leaving `openAfter`
      // false.
      QTRY_VERIFY_WITH_TIMEOUT(!closer.Seen().empty(), 5000);
      openAfter = window->isVisible() && Edit(dlg, field)->text() == fieldBefore;
    });
    // Comes before the use of front() below, so a box that never appeared ends the test here.
    QCOMPARE(closer.Texts(), QStringList{message});
    QCOMPARE(closer.Seen().front().parent, dialogWindow);
    QCOMPARE(seen.rows, std::size_t(0));  // a success clears the table under the open dialog
    QVERIFY(!seen.dialogTookInput);
    QCOMPARE(seen.field, fieldBefore);
    QVERIFY(openAfter);
  }
};

QTEST_MAIN(DialogsLabTest)
#include "dialogs_lab_test.moc"
