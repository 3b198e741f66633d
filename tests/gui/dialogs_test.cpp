// The parameter and MAC address dialogs on real widgets, without a socket:
// what they show, what they refuse and how, their colours as rendered, and
// that they close on Esc and their cancel button. What they send is checked
// on the wire by the lab tests.

#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>

#include "framework/DataExchange.h"
#include "framework/UiThread.h"
#include "framework/IPAddressCtrl.h"
#include "framework/ListBox.h"
#include "res/Resource.h"
#include "tests/gui/ModalDriver.h"
#include "table/DeviceTable.h"
#include "table/TextConv.h"
#include "ui/UiBridgeImpl.h"
#include "tests/gui/DialogFixtures.h"
#include "ui/ChannelAccess.h"
#include "ui/UpdateIP.h"
#include "ui/UpdateMAC.h"

using testing_modal::BoxCloser;
using testing_modal::RunModal;

namespace {

// Yields null when the dialog has no item with this id, and the casts in Edit and Address pass
// that null on. The callers use the result directly, so an id must name a control of the matching
// class while the dialog's window exists.
QWidget* Item(const CDialog& dlg, int id) {
  CWnd* item = dlg.GetDlgItem(id);
  return item ? item->GetSafeHwnd() : nullptr;
}
QLineEdit* Edit(const CDialog& dlg, int id) { return qobject_cast<QLineEdit*>(Item(dlg, id)); }

AfxIPAddressEdit* Address(const CDialog& dlg, int id) { return dynamic_cast<AfxIPAddressEdit*>(Item(dlg, id)); }

// Passes the length along, because a string_view need not end in a zero byte.
QString Message(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
// What a send without a channel shows.
const QString kNoChannel = QStringLiteral("发送失败：通信端口没有打开!");

// Needs four parts between the dots, since parts[i] is read for each of the four fields. The text
// is set directly rather than typed key by key, and it replaces whatever the row put there.
void TypeAddress(const CDialog& dlg, int id, const char* dotted) {
  const QStringList parts = QString::fromLatin1(dotted).split(QLatin1Char('.'));
  for (int i = 0; i < 4; ++i) Address(dlg, id)->Field(i)->setText(parts[i]);
}

QString AddressText(const CDialog& dlg, int id) {
  AfxIPAddressEdit* entry = Address(dlg, id);
  QStringList fields;
  for (int i = 0; i < 4; ++i) fields << entry->Field(i)->text();
  return fields.join(QLatin1Char('.'));
}

// Compares two sources: the row found under a point near the top edge and the index the list
// itself reports. If they disagree, the marker text comes back instead of an entry, so the
// caller's comparison fails with a readable reason. A point with no entry under it gives row -1.
QString EntryInView(const CDialog& dlg, int id) {
  auto* list = dynamic_cast<AfxListBoxView*>(Item(dlg, id));
  const QModelIndex top = list->indexAt(QPoint(2, 2));  // what is drawn at the top
  return top.row() == list->TopIndex() ? top.data().toString() : QStringLiteral("<top index not drawn>");
}

// The colour of the text as drawn: the pixel that stands out most from the background.
QColor InkColor(QWidget* widget) {
  // The corner pixel stands for the background, so the widget must not draw text or a differing
  // frame there. Smoothed glyph edges are mixtures of ink and background, which is why the largest
  // summed channel difference wins: on a 240,240,240 ground pure red scores 15 + 240 + 240 = 495,
  // a half-blended pixel only about half that. A widget without visible text returns its
  // background.
  const QImage image = widget->grab().toImage();
  const QColor background = image.pixelColor(0, 0);
  QColor ink = background;
  int strongest = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      const int d = std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                    std::abs(c.blue() - background.blue());
      if (d > strongest) {
        strongest = d;
        ink = c;
      }
    }
  }
  return ink;
}

// Each channel may be off by up to 24, inclusive, which leaves room for text smoothing: 231,24,24
// still counts as 255,0,0, while 230,0,0 does not.
bool Near(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) <= 24 && std::abs(a.green() - b.green()) <= 24 &&
         std::abs(a.blue() - b.blue()) <= 24;
}

// The failed-send lines (a number alone) written to standard output meanwhile;
// the test log shares the stream, so other lines are left out.
class StdoutCapture {
 public:
  StdoutCapture() : m_file(std::tmpfile()) {
    // Text already buffered must leave through the real output before the descriptor is switched,
    // otherwise earlier log lines would land in the capture file.
    std::fflush(stdout);
    m_saved = dup(STDOUT_FILENO);
    dup2(fileno(m_file), STDOUT_FILENO);
  }
  // A failed QCOMPARE returns from the test before Take is reached; the destructor then gives
  // standard output back, so later tests still log to the real stream.
  ~StdoutCapture() { Restore(); }
  // Restoring first flushes what is still buffered into the file, and the rewind is needed because
  // the writes left the file position at the end. A line counts when its first non-digit is its
  // final newline: "10038\n" has six characters and its first non-digit at index 5. A bare newline
  // fails the size test, and a last line without a newline is dropped.
  std::string Take() {
    Restore();
    std::string text, line;
    std::rewind(m_file);
    for (int c; (c = std::fgetc(m_file)) != EOF;) {
      line += static_cast<char>(c);
      if (c != '\n') continue;
      if (line.size() > 1 && line.find_first_not_of("0123456789") == line.size() - 1) text += line;
      line.clear();
    }
    return text;
  }

 private:
  void Restore() {
    // A negative m_saved means the output is already restored, so the destructor may run after
    // Take without closing or redirecting a descriptor twice.
    if (m_saved < 0) return;
    // The flush has to come before dup2: captured text still in the buffer would otherwise go to
    // the real output and be missing from Take's result.
    std::fflush(stdout);
    dup2(m_saved, STDOUT_FILENO);
    close(m_saved);
    m_saved = -1;
  }
  std::FILE* m_file;
  int m_saved = -1;
};


// Both tables rely on the six edit controls of a MAC having consecutive ids, so index i is the
// i-th byte in the tests below.
const int kOldMac[] = {IDC_OLD_MAC0, IDC_OLD_MAC0 + 1, IDC_OLD_MAC0 + 2, IDC_OLD_MAC0 + 3, IDC_OLD_MAC0 + 4, IDC_OLD_MAC0 + 5};
const int kNewMac[] = {IDC_NEW_MAC0, IDC_NEW_MAC0 + 1, IDC_NEW_MAC0 + 2, IDC_NEW_MAC0 + 3, IDC_NEW_MAC0 + 4, IDC_NEW_MAC0 + 5};

// Records, from the UI thread, what reached the table.
class TableWatch : public ombrel::DeviceTableListener {
 public:
  void OnRowInserted(std::size_t, const ombrel::DeviceRow&) override {
    // The flag latches: one notification on another thread turns it false for good, so a single
    // check at the end covers every call.
    onUiThread = onUiThread && AfxIsUiThread();
    ++inserted;
  }
  void OnCleared() override {
    onUiThread = onUiThread && AfxIsUiThread();
    ++cleared;
  }
  // Atomic because the bridge test reads the counters from its worker thread, while the
  // notifications are expected on the UI thread.
  std::atomic<int> inserted{0};
  std::atomic<int> cleared{0};
  std::atomic<bool> onUiThread{true};
};

}  // namespace

class DialogsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("Ombrel")); }

  void parameterDialogOpenedBlank() {
    CUpdateIP dlg;
    // A failed check in here leaves only this lambda, not the test function. RunModal then ends
    // the dialog itself if it is still open, so a failure cannot leave the modal loop running.
    RunModal(dlg, [&](QDialog* window) {
      for (int id : {IDC_TARGET_ADDRESS, IDC_NEW_ADDRESS, IDC_GATEWAY, IDC_SUBNET_MASK, IDC_HOST_ADDRESS}) {
        QCOMPARE(AddressText(dlg, id), QStringLiteral("0.0.0.0"));
      }
      for (int id : {IDC_HOST_PORT, IDC_TCP_PORT, IDC_UDP_PORT, IDC_SERIAL_PARAM}) {
        QCOMPARE(Edit(dlg, id)->text(), QStringLiteral("0"));
      }
      QCOMPARE(EntryInView(dlg, IDC_WORK_MODE_LIST), QStringLiteral("客户机UDP"));
      QCOMPARE(EntryInView(dlg, IDC_PARITY_LIST), QStringLiteral("偶"));
      QCOMPARE(EntryInView(dlg, IDC_BAUD_LIST), QStringLiteral("9600"));
      QCOMPARE(window->focusWidget(), Item(dlg, IDC_MODIFY));
      QVERIFY(window->windowTitle().isEmpty());
    });
  }

  void parameterDialogFilledAsARowFillsIt() {
    CUpdateIP dlg;
    FillAsARow(dlg);
    RunModal(dlg, [&](QDialog*) {
      QCOMPARE(AddressText(dlg, IDC_TARGET_ADDRESS), QStringLiteral("198.18.1.2"));
      QCOMPARE(AddressText(dlg, IDC_NEW_ADDRESS), QStringLiteral("198.18.1.2"));  // starts as the target
      QCOMPARE(AddressText(dlg, IDC_GATEWAY), QStringLiteral("198.18.1.1"));
      QCOMPARE(AddressText(dlg, IDC_SUBNET_MASK), QStringLiteral("255.255.255.0"));
      QCOMPARE(AddressText(dlg, IDC_HOST_ADDRESS), QStringLiteral("10.0.0.255"));
      QCOMPARE(Edit(dlg, IDC_HOST_PORT)->text(), QStringLiteral("5044"));
      QCOMPARE(Edit(dlg, IDC_TCP_PORT)->text(), QStringLiteral("4001"));
      QCOMPARE(Edit(dlg, IDC_UDP_PORT)->text(), QStringLiteral("65535"));
      // 27 is 0x1B: the high half 1 is what the parity list shows as odd, the low half 11 is what
      // the baud list shows as 57600.
      QCOMPARE(Edit(dlg, IDC_SERIAL_PARAM)->text(), QStringLiteral("27"));
      QCOMPARE(EntryInView(dlg, IDC_WORK_MODE_LIST), QStringLiteral("服务器UDP"));
      QCOMPARE(EntryInView(dlg, IDC_PARITY_LIST), QStringLiteral("奇"));
      QCOMPARE(EntryInView(dlg, IDC_BAUD_LIST), QStringLiteral("57600"));
    });
  }

  void parameterDialogRefusesBadNumbers_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("secondId");  // 0: none
    QTest::addColumn<QString>("secondText");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("offending");
    const QString positive = AfxMsgParseUInt();
    const QString port = AfxMsgRange(0, 65535);
    const QString byte = AfxMsgParseByte();
    QTest::newRow("empty host port") << int(IDC_HOST_PORT) << "" << 0 << "" << positive << int(IDC_HOST_PORT);
    QTest::newRow("-1 in the TCP port") << int(IDC_TCP_PORT) << "-1" << 0 << "" << positive << int(IDC_TCP_PORT);
    QTest::newRow("80a in the UDP port") << int(IDC_UDP_PORT) << "80a" << 0 << "" << positive << int(IDC_UDP_PORT);
    QTest::newRow("70000 in a port") << int(IDC_TCP_PORT) << "70000" << 0 << "" << port << int(IDC_TCP_PORT);
    QTest::newRow("65536 in a port") << int(IDC_HOST_PORT) << "65536" << 0 << "" << port << int(IDC_HOST_PORT);
    QTest::newRow("32-bit overflow in a port") << int(IDC_UDP_PORT) << "99999999999" << 0 << "" << port << int(IDC_UDP_PORT);
    QTest::newRow("256 in IDC_SERIAL_PARAM")
        << int(IDC_SERIAL_PARAM) << "256" << 0 << "" << byte << int(IDC_SERIAL_PARAM);
    QTest::newRow("letters in IDC_SERIAL_PARAM")
        << int(IDC_SERIAL_PARAM) << "x" << 0 << "" << byte << int(IDC_SERIAL_PARAM);
    QTest::newRow("two bad ports: the first in exchange order")
        << int(IDC_TCP_PORT) << "abc" << int(IDC_HOST_PORT) << "70000" << port << int(IDC_HOST_PORT);
    QTest::newRow("bad UDP port before bad IDC_SERIAL_PARAM")
        << int(IDC_SERIAL_PARAM) << "300" << int(IDC_UDP_PORT) << "" << positive << int(IDC_UDP_PORT);
  }
  void parameterDialogRefusesBadNumbers() {
    QFETCH(int, id);
    QFETCH(QString, text);
    QFETCH(int, secondId);
    QFETCH(QString, secondText);
    QFETCH(QString, message);
    QFETCH(int, offending);
    CUpdateIP dlg;
    FillAsARow(dlg);
    BoxCloser closer;
    bool open = false, focused = false, selected = false, laterFieldsKept = false;
    RunModal(dlg, [&](QDialog* window) {
      for (int field : {IDC_HOST_PORT, IDC_TCP_PORT, IDC_UDP_PORT}) Edit(dlg, field)->setText(QStringLiteral("1"));
      Edit(dlg, id)->setText(text);
      if (secondId) Edit(dlg, secondId)->setText(secondText);
      QTest::mouseClick(Item(dlg, IDC_MODIFY), Qt::LeftButton);
      open = window->isVisible();
      focused = window->focusWidget() == Item(dlg, offending);
      selected = Edit(dlg, offending)->selectedText() == Edit(dlg, offending)->text();
      laterFieldsKept = dlg.m_serialParam == 0x1B;  // IDC_SERIAL_PARAM comes last: never stored
    });
    QCOMPARE(closer.Texts(), QStringList{message});
    QVERIFY(open);
    QVERIFY(focused);
    QVERIFY(selected);
    QVERIFY(laterFieldsKept);
  }

  void parameterDialogAcceptsAndSends_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("text");
    QTest::newRow("blanks around a port") << int(IDC_TCP_PORT) << " 8080 ";
    QTest::newRow("the largest port") << int(IDC_HOST_PORT) << "65535";
    QTest::newRow("200 in IDC_SERIAL_PARAM") << int(IDC_SERIAL_PARAM) << "200";
  }
  void parameterDialogAcceptsAndSends() {
    QFETCH(int, id);
    QFETCH(QString, text);
    CUpdateIP dlg;
    FillAsARow(dlg);
    BoxCloser closer;
    StdoutCapture out;
    RunModal(dlg, [&](QDialog*) {
      Edit(dlg, id)->setText(text);
      QTest::mouseClick(Item(dlg, IDC_MODIFY), Qt::LeftButton);
    });
    // No channel is installed here, so the send fails with "not a socket": its
    // line on standard output, and the reason in words in a box.
    QCOMPARE(closer.Texts(), QStringList{kNoChannel});
    QCOMPARE(out.Take(), std::string("10038\n"));
    QCOMPARE(dlg.m_serialParam, std::uint8_t(0x1B));  // from the lists, not from IDC_SERIAL_PARAM
  }

  // A row claiming an address that is no one host's (its new address starts
  // the same): the target's refusal comes first, and nothing is tried.
  void parameterDialogNeverBroadcasts_data() {
    QTest::addColumn<QString>("claimed");
    for (const char* claimed : {"255.255.255.255", "224.1.2.3", "0.0.0.0", "127.0.0.1", "240.0.0.1"})
      QTest::newRow(claimed) << QString::fromLatin1(claimed);
  }
  void parameterDialogNeverBroadcasts() {
    QFETCH(QString, claimed);
    CUpdateIP dlg;
    FillAsARow(dlg);
    // Only the target changes after the row is filled in; the other parameters stay valid, so the
    // refusal can only stem from the claimed address.
    dlg.m_targetAddress = ombrel::ParseDottedAddress(claimed.toStdString());
    BoxCloser closer;
    StdoutCapture out;
    RunModal(dlg, [&](QDialog*) { QTest::mouseClick(Item(dlg, IDC_MODIFY), Qt::LeftButton); });
    QCOMPARE(closer.Texts(), QStringList{Message(kMsgNotOneHost)});
    QCOMPARE(out.Take(), std::string());  // no send was tried
  }

  // A new address or mask that would strand the terminal is refused as a bad
  // port is: its message, the focus on the field with its text selected, nothing tried.
  void parameterDialogRefusesStrandingAddresses_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("message");  // empty: accepted
    QTest::addColumn<int>("offending");
    const QString host = Message(kMsgAddressNotOneHost), edge = Message(kMsgNetworkOrBroadcast);
    const QString mask = Message(kMsgMaskNotContiguous);
    const int address = IDC_NEW_ADDRESS;
    QTest::newRow("0.0.0.0") << "0.0.0.0" << "255.255.255.0" << host << address;
    QTest::newRow("0.1.2.3, in 0/8") << "0.1.2.3" << "255.0.0.0" << host << address;
    QTest::newRow("loopback") << "127.0.0.1" << "255.0.0.0" << host << address;
    QTest::newRow("multicast") << "224.1.2.3" << "255.255.255.0" << host << address;
    QTest::newRow("reserved") << "240.0.0.1" << "255.255.255.0" << host << address;
    QTest::newRow("255.255.255.255") << "255.255.255.255" << "255.255.255.0" << host << address;
    QTest::newRow("network address") << "198.18.1.0" << "255.255.255.0" << edge << address;
    QTest::newRow("broadcast address") << "198.18.1.255" << "255.255.255.0" << edge << address;
    QTest::newRow("broadcast under /30") << "198.18.1.7" << "255.255.255.252" << edge << address;
    QTest::newRow("non-contiguous mask") << "198.18.1.2" << "255.0.255.0" << mask << int(IDC_SUBNET_MASK);
    // 253 is binary 11111101: a zero bit stands before the final one, so the ones do not form a
    // single leading run.
    QTest::newRow("a hole at the end") << "198.18.1.2" << "255.255.255.253" << mask << int(IDC_SUBNET_MASK);
    QTest::newRow("/31: both addresses are hosts") << "198.18.1.0" << "255.255.255.254" << "" << 0;
    QTest::newRow("/32") << "198.18.1.255" << "255.255.255.255" << "" << 0;
    QTest::newRow("an ordinary host") << "198.19.5.7" << "255.255.255.0" << "" << 0;
    // The upper edge of what is accepted: the next first byte, 224, is multicast, and the last
    // byte 254 is one short of the broadcast address.
    QTest::newRow("223.255.255.254") << "223.255.255.254" << "255.255.255.0" << "" << 0;
  }
  void parameterDialogRefusesStrandingAddresses() {
    QFETCH(QString, address);
    QFETCH(QString, mask);
    QFETCH(QString, message);
    QFETCH(int, offending);
    CUpdateIP dlg;
    FillAsARow(dlg);
    BoxCloser closer;
    StdoutCapture out;
    bool focused = false, selected = false;
    RunModal(dlg, [&](QDialog* window) {
      TypeAddress(dlg, IDC_NEW_ADDRESS, qPrintable(address));
      TypeAddress(dlg, IDC_SUBNET_MASK, qPrintable(mask));
      TypeAddress(dlg, IDC_GATEWAY, "0.0.0.0");  // no gateway stays allowed
      QTest::mouseClick(Item(dlg, IDC_MODIFY), Qt::LeftButton);
      // Accepted rows have no offending field, and 0 is no control to look up. For a refusal the
      // focus belongs on the first of the address's four parts.
      if (!offending) return;
      QLineEdit* first = Address(dlg, offending)->Field(0);
      focused = window->focusWidget() == first;
      selected = first->selectedText() == first->text();
    });
    if (message.isEmpty()) {
      QCOMPARE(closer.Texts(), QStringList{kNoChannel});  // accepted: the send is tried
      QCOMPARE(out.Take(), std::string("10038\n"));
      return;
    }
    QCOMPARE(closer.Texts(), QStringList{message});
    QVERIFY(focused);
    QVERIFY(selected);
    QCOMPARE(out.Take(), std::string());
  }

  // Only what the operator changed is judged: a terminal that reports an odd
  // mask or address takes its own values again; a blank dialog is judged whole.
  void parameterDialogChecksOnlyWhatChanged_data() {
    QTest::addColumn<QString>("reportedAddress");  // empty: opened blank, the target typed
    QTest::addColumn<QString>("reportedMask");
    QTest::addColumn<QString>("address");  // typed; empty: left as shown
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("message");  // empty: accepted
    const QString host = Message(kMsgAddressNotOneHost), edge = Message(kMsgNetworkOrBroadcast);
    const QString mask = Message(kMsgMaskNotContiguous);
    QTest::newRow("odd mask, nothing changed") << "198.18.1.2" << "255.0.255.0" << "" << "" << "";
    QTest::newRow("odd mask, a new host") << "198.18.1.2" << "255.0.255.0" << "198.18.1.9" << "" << "";
    QTest::newRow("odd mask, a new address no host has") << "198.18.1.2" << "255.0.255.0" << "224.1.2.3" << "" << host;
    QTest::newRow("odd mask changed to another") << "198.18.1.2" << "255.0.255.0" << "" << "255.255.0.255" << mask;
    QTest::newRow("odd mask made contiguous") << "198.18.1.2" << "255.0.255.0" << "" << "255.255.255.0" << "";
    QTest::newRow("a network address kept") << "198.18.1.0" << "255.255.255.0" << "" << "" << "";
    QTest::newRow("a new mask makes it a broadcast") << "198.18.1.7" << "255.255.255.0" << "" << "255.255.255.252"
                                                     << edge;
    QTest::newRow("blank: the shown 0.0.0.0 is judged") << "" << "" << "" << "255.255.255.0" << host;
  }
  void parameterDialogChecksOnlyWhatChanged() {
    QFETCH(QString, reportedAddress);
    QFETCH(QString, reportedMask);
    QFETCH(QString, address);
    QFETCH(QString, mask);
    QFETCH(QString, message);
    CUpdateIP dlg;
    if (!reportedAddress.isEmpty()) {
      FillAsARow(dlg);
      dlg.m_targetAddress = ombrel::ParseDottedAddress(reportedAddress.toStdString());
      dlg.m_subnetMask = ombrel::ParseDottedAddress(reportedMask.toStdString());
      dlg.m_reportedAddress = dlg.m_targetAddress;
      dlg.m_reportedMask = dlg.m_subnetMask;
    }
    BoxCloser closer;
    StdoutCapture out;
    RunModal(dlg, [&](QDialog*) {
      if (reportedAddress.isEmpty()) TypeAddress(dlg, IDC_TARGET_ADDRESS, "198.18.1.2");
      if (!address.isEmpty()) TypeAddress(dlg, IDC_NEW_ADDRESS, qPrintable(address));
      if (!mask.isEmpty()) TypeAddress(dlg, IDC_SUBNET_MASK, qPrintable(mask));
      QTest::mouseClick(Item(dlg, IDC_MODIFY), Qt::LeftButton);
    });
    QCOMPARE(closer.Texts(), QStringList{message.isEmpty() ? kNoChannel : message});
    QCOMPARE(out.Take(), std::string(message.isEmpty() ? "10038\n" : ""));
  }

  // What the operator did not move goes back as the row reported it, also a
  // code the lists cannot show; what was moved comes from the list.
  void parameterDialogSendsUnmovedValuesAsReported_data() {
    QTest::addColumn<int>("parityStep");  // rows scrolled in each list, 0: not moved
    QTest::addColumn<int>("baudStep");
    QTest::addColumn<int>("modeStep");
    QTest::addColumn<int>("serialSent");
    QTest::addColumn<int>("modeSent");
    // Reported: serial byte 0x5C (parity nibble 5, baud code 12), mode 7; shown as 奇, 57600, 服务器TCP.
    QTest::newRow("nothing moved") << 0 << 0 << 0 << 0x5C << 7;
    // The baud list goes from position 3 to 2, which replaces the low half C by A; the unmoved
    // parity half 5 stays although no list entry stands for it.
    QTest::newRow("baud moved: parity half kept") << 0 << -1 << 0 << 0x5A << 7;
    // Parity position 1 becomes 0, so the high half turns to 0, while the low half keeps the
    // reported code 12 instead of the 11 that 57600 in the list would give.
    QTest::newRow("parity moved: baud half kept") << -1 << 0 << 0 << 0x0C << 7;
    // Position 3 moves to 2 and is sent as such; an unmoved list would send the reported 7.
    QTest::newRow("mode moved") << 0 << 0 << -1 << 0x5C << 2;
    // 99 is no distance but a marker that the scroll helper below turns into one step up and one
    // back. Ending where it began must count as not moved, so 7 is expected rather than the list's
    // 3.
    QTest::newRow("moved away and back: unchanged") << 0 << 0 << 99 << 0x5C << 7;
  }
  void parameterDialogSendsUnmovedValuesAsReported() {
    QFETCH(int, parityStep);
    QFETCH(int, baudStep);
    QFETCH(int, modeStep);
    QFETCH(int, serialSent);
    QFETCH(int, modeSent);
    CUpdateIP dlg;
    FillAsARow(dlg);
    // FillAsARow leaves the two reported members alone, so a test that depends on them sets them
    // itself, together with the list positions under which these codes are shown.
    dlg.m_serialParam = 0x5C;
    dlg.m_parityPos = 1;
    dlg.m_baudPos = 3;
    dlg.m_workModePos = 3;
    dlg.m_reportedSerialParam = 0x5C;
    dlg.m_reportedWorkMode = 7;
    BoxCloser closer;
    StdoutCapture out;
    const auto scroll = [&](int id, int step) {
      auto* list = dynamic_cast<AfxListBoxView*>(Item(dlg, id));
      if (step == 99) {  // one up and back down
        list->SetTopIndex(list->TopIndex() - 1);
        list->SetTopIndex(list->TopIndex() + 1);
      } else if (step) {
        list->SetTopIndex(list->TopIndex() + step);
      }
    };
    RunModal(dlg, [&](QDialog*) {
      scroll(IDC_PARITY_LIST, parityStep);
      scroll(IDC_BAUD_LIST, baudStep);
      scroll(IDC_WORK_MODE_LIST, modeStep);
      QTest::mouseClick(Item(dlg, IDC_MODIFY), Qt::LeftButton);
    });
    // The click writes the values to be sent into these members, and they keep them although the
    // send fails without a channel.
    QCOMPARE(int(dlg.m_serialParam), serialSent);
    QCOMPARE(dlg.m_workMode, modeSent);
  }

  void parameterDialogColours() {
    CUpdateIP dlg;
    RunModal(dlg, [&](QDialog*) {
      QVERIFY(Near(InkColor(Item(dlg, IDC_TARGET_PROMPT)), QColor(255, 0, 0)));
      QVERIFY(Near(InkColor(Item(dlg, IDC_PARAMS_HEADING)), QColor(0, 64, 255)));
      auto* group = qobject_cast<QGroupBox*>(Item(dlg, IDC_SERIAL_GROUP));
      QLabel title(group->title());  // the title as the group box draws it, with its palette
      title.setFont(group->font());
      title.setPalette(group->palette());
      QVERIFY(Near(InkColor(&title), QColor(255, 0, 0)));
      QVERIFY(group->palette().color(QPalette::WindowText) == QColor(255, 0, 0));
      const auto labels = dlg.GetSafeHwnd()->findChildren<QLabel*>();
      // A label that filled its own background would paint a patch over the dialog behind it.
      for (const QLabel* label : labels) QVERIFY2(!label->autoFillBackground(), qPrintable(label->text()));
    });
  }

  void fieldsAreNamedAfterTheLabelOnTheirLeft() {
    CUpdateIP dlg;
    RunModal(dlg, [&](QDialog*) {
      const std::pair<int, QString> names[] = {
          {IDC_TCP_PORT, QStringLiteral("TCP端口")},       {IDC_UDP_PORT, QStringLiteral("UDP端口")},
          {IDC_WORK_MODE_LIST, QStringLiteral("工作模式")}, {IDC_BAUD_LIST, QStringLiteral("波特率")},
          {IDC_HOST_PORT, QStringLiteral("主机为服务器时主机的UDP和TCP端口")},
          {IDC_SERIAL_PARAM, QString()},  // the address entry stands between it and the label
      };
      for (const auto& [id, name] : names) QCOMPARE(Item(dlg, id)->accessibleName(), name);
      AfxIPAddressEdit* target = Address(dlg, IDC_TARGET_ADDRESS);
      QCOMPARE(target->accessibleName(), QStringLiteral("请输入待修改机器的IP"));
      // The parts are counted from 1 in their names, so Field(3) carries the number 4 after the
      // name of the whole entry.
      QCOMPARE(target->Field(3)->accessibleName(), QStringLiteral("请输入待修改机器的IP 4"));
    });
  }

  void bridgeRunsEachChangeOnTheUiThreadWhileTheReceiverWaits() {
    ombrel::DeviceTable table;
    TableWatch watch;
    table.AttachListener(&watch);
    CUiBridge bridge(table);
    CUpdateIP dlg;  // open meanwhile: the changes run inside its modal loop
    BoxCloser closer;
    std::atomic<bool> done{false};
    std::vector<std::string> order;  // written by the worker only, read after the join
    RunModal(dlg, [&](QDialog*) {
      // Each bridge call is made off the UI thread and must return only once its change has been
      // made. The counts recorded right after each call prove this: 1 after the single report, 3
      // after the burst of two.
      std::thread receiver([&] {
        bridge.AddReport(ombrel::DeviceReport{});
        order.push_back("added " + std::to_string(watch.inserted.load()));
        const std::vector<ombrel::DeviceReport> burst(2);
        bridge.AddReports(burst);
        order.push_back("added " + std::to_string(watch.inserted.load()));
        bridge.Clear();
        order.push_back("cleared " + std::to_string(watch.cleared.load()));
        bridge.ShowMessage(ombrel::kMsgIpChanged);
        order.push_back("shown");
        done = true;
      });
      // Waits by processing events, which is what lets the bridge's changes run on this thread.
      // Joining straight away would block the UI thread while the worker waits for it, and neither
      // could go on; once done is set, the join only waits for the thread to end.
      QTRY_VERIFY_WITH_TIMEOUT(done.load(), 5000);
      receiver.join();
    });
    QCOMPARE(order, (std::vector<std::string>{"added 1", "added 3", "cleared 1", "shown"}));
    QVERIFY(watch.onUiThread);
    QCOMPARE(closer.Texts(), QStringList{QString::fromUtf8(ombrel::kMsgIpChanged.data())});

    // After Cancel a call must return false at once. The join below runs without processing
    // events, so a call that still waited for the UI thread would never return.
    bridge.Cancel();
    // Both start as true so that the false expected later can only come from the bridge.
    bool lateAdded = true, lateBurst = true;
    std::thread late([&] {
      lateAdded = bridge.AddReport(ombrel::DeviceReport{});
      lateBurst = bridge.AddReports(std::vector<ombrel::DeviceReport>(2));
    });
    late.join();
    QVERIFY(!lateAdded);
    QVERIFY(!lateBurst);
    // Gives a change that was queued in spite of the cancel its chance to run, so that the counts
    // below would reveal it. The total stays 3, and the table is empty since the earlier Clear.
    QCoreApplication::processEvents();
    QCOMPARE(watch.inserted.load(), 3);
    QCOMPARE(table.GetRowCount(), std::size_t(0));
    // The watch is declared after the table and so destroyed before it; detaching keeps the table
    // from holding a pointer to a dead listener.
    table.DetachListener();
  }

  void macDialogFromARow() {
    CUpdateMAC dlg;
    dlg.m_address = QStringLiteral("198.18.1.2");
    dlg.m_oldMac = dlg.m_newMac = {0, 26, 255, 4, 5, 6};
    RunModal(dlg, [&](QDialog* window) {
      const QStringList shown{"0", "26", "255", "4", "5", "6"};
      for (int i = 0; i < 6; ++i) {
        QCOMPARE(Edit(dlg, kOldMac[i])->text(), shown[i]);
        QVERIFY(!Edit(dlg, kOldMac[i])->isEnabled());
        QCOMPARE(Edit(dlg, kNewMac[i])->text(), shown[i]);
        QCOMPARE(Edit(dlg, kNewMac[i])->isEnabled(), i >= 3);
      }
      // Tab visits only the buttons and the three editable fields.
      const QList<QWidget*> order{Item(dlg, ID_MODIFY_MAC), Item(dlg, IDCANCEL), Item(dlg, kNewMac[3]),
                                  Item(dlg, kNewMac[4]), Item(dlg, kNewMac[5]), Item(dlg, ID_MODIFY_MAC)};
      // The list begins and ends with the modify button: it has the focus at the start, and five
      // Tab presses must lead once round and back to it.
      QCOMPARE(window->focusWidget(), order[0]);
      for (int i = 1; i < order.size(); ++i) {
        QTest::keyClick(window->focusWidget(), Qt::Key_Tab);
        QCOMPARE(window->focusWidget(), order[i]);
      }
    });
  }

  void macDialogOpenedBlankShowsZerosAndSendsNothing() {
    CUpdateMAC dlg;
    BoxCloser closer;
    StdoutCapture out;
    RunModal(dlg, [&](QDialog*) {
      for (int i = 0; i < 6; ++i) {
        QCOMPARE(Edit(dlg, kOldMac[i])->text(), QStringLiteral("0"));
        QCOMPARE(Edit(dlg, kNewMac[i])->text(), QStringLiteral("0"));
      }
      QTest::mouseClick(Item(dlg, ID_MODIFY_MAC), Qt::LeftButton);
    });
    QCOMPARE(closer.Texts(), QStringList{Message(kMsgNoTarget)});
    QCOMPARE(out.Take(), std::string());  // no address, so no send was tried
  }

  void macDialogRefusesBadBytes_data() {
    QTest::addColumn<QString>("fourth");
    QTest::addColumn<QString>("sixth");
    // An index into kNewMac. 0 can stand for acceptance because the first three bytes are disabled
    // in the dialog and never the offending ones.
    QTest::addColumn<int>("offending");  // 0: accepted
    QTest::newRow("256") << "256" << "3" << 3;
    QTest::newRow("abc") << "abc" << "3" << 3;
    QTest::newRow("empty") << "" << "3" << 3;
    // 4 is a valid byte, so the check has to get past the fourth field and stop at index 5, the
    // sixth.
    QTest::newRow("only the first bad field") << "4" << "-1" << 5;
    QTest::newRow("255 is accepted") << "255" << "0" << 0;
  }
  void macDialogRefusesBadBytes() {
    QFETCH(QString, fourth);
    QFETCH(QString, sixth);
    QFETCH(int, offending);
    CUpdateMAC dlg;
    dlg.m_address = QStringLiteral("198.18.1.2");
    BoxCloser closer;
    StdoutCapture out;
    bool focused = false;
    RunModal(dlg, [&](QDialog* window) {
      Edit(dlg, kNewMac[3])->setText(fourth);
      Edit(dlg, kNewMac[5])->setText(sixth);
      QTest::mouseClick(Item(dlg, ID_MODIFY_MAC), Qt::LeftButton);
      focused = !offending || (window->focusWidget() == Item(dlg, kNewMac[offending]) &&
                               Edit(dlg, kNewMac[offending])->selectedText() == Edit(dlg, kNewMac[offending])->text());
    });
    QCOMPARE(closer.Texts(), QStringList{offending ? AfxMsgParseByte() : kNoChannel});
    QVERIFY(focused);
    // Refused: nothing tried; accepted: the send is tried, and fails without a channel.
    QCOMPARE(out.Take(), std::string(offending ? "" : "10038\n"));
  }

  void macDialogColours() {
    CUpdateMAC dlg;
    RunModal(dlg, [&](QDialog*) {
      QWidget* current = Item(dlg, IDC_OLD_MAC_LABEL);
      QWidget* next = Item(dlg, IDC_NEW_MAC_LABEL);
      QVERIFY(Near(InkColor(current), QColor(255, 0, 0)));
      QVERIFY(Near(InkColor(next), QColor(255, 0, 0)));
      QVERIFY(!current->autoFillBackground());
      QVERIFY(next->autoFillBackground());
      QCOMPARE(qobject_cast<QLabel*>(next)->text(), QStringLiteral("输入应改为的MAC:"));
      // The text must fit the label's width in the font actually used, or its end would be cut
      // off.
      QVERIFY(next->width() >= next->fontMetrics().horizontalAdvance(qobject_cast<QLabel*>(next)->text()));
    });
  }

  void dialogsCloseOnEscAndTheirCancelButton_data() {
    QTest::addColumn<bool>("mac");
    QTest::addColumn<bool>("escape");
    QTest::newRow("parameters, Esc") << false << true;
    QTest::newRow("parameters, 取消") << false << false;
    QTest::newRow("MAC, Esc") << true << true;
    QTest::newRow("MAC, 退出") << true << false;
  }
  void dialogsCloseOnEscAndTheirCancelButton() {
    QFETCH(bool, mac);
    QFETCH(bool, escape);
    CUpdateIP parameters;
    CUpdateMAC address;
    // The cast on one branch gives both a common type, so dlg refers to the chosen dialog itself.
    // Both are constructed, but only that one is opened.
    CDialog& dlg = mac ? static_cast<CDialog&>(address) : parameters;
    const int result = RunModal(dlg, [&](QDialog* window) {
      if (escape) {
        QTest::keyClick(window->focusWidget(), Qt::Key_Escape);
      } else {
        QTest::mouseClick(Item(dlg, IDCANCEL), Qt::LeftButton);
      }
    });
    // RunModal ends a dialog that the steps left open with -1, so this result shows that the key
    // or the button closed it.
    QCOMPARE(result, int(IDCANCEL));
  }
};

// Supplies main with the application object and runs the slots. The generated include after it is
// needed because a class with Q_OBJECT is defined in this source file rather than in a header.
QTEST_MAIN(DialogsTest)
#include "dialogs_test.moc"
