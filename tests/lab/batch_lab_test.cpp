// Five terminals fresh from the box, all at 198.18.0.7 with MACs of their own,
// each in a namespace of its own on one bridge: the real list and dialogs
// (a double-click or a right-click on the row, the new value, Modify)
// re-address them one row at a time, and every request must reach the
// terminal of its row alone (each terminal's log shows what arrived). With
// the address alone the neighbour table would pick one of them for all five.
// Started with --without-packet-socket, the same rows are refused instead.

#include <QHelpEvent>
#include <QLineEdit>
#include <QTableView>
#include <QTest>
#include <QToolTip>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "channel/Channel.h"
#include "channel/Dispatch.h"
#include "framework/IPAddressCtrl.h"
#include "platform/PacketSend.h"
#include "protocol/Frames.h"
#include "res/Resource.h"
#include "table/DeviceTable.h"
#include "table/TextConv.h"
#include "tests/gui/ModalDriver.h"
#include "tests/lab/TerminalProcess.h"
#include "tests/support/Environment.h"
#include "ui/ChannelAccess.h"
#include "ui/MsgListCtrl.h"
#include "ui/UiBridgeImpl.h"
#include "ui/UpdateIP.h"
#include "ui/UpdateMAC.h"

using ombrel::lab::LabClock;
using ombrel::lab::TerminalProcess;
using testing_modal::BoxCloser;
using namespace std::chrono_literals;

namespace {

bool g_withoutPacketSocket = false;
constexpr char kShared[] = "198.18.0.7";
// Started before the capabilities go, which starting one in a namespace needs.
std::vector<std::unique_ptr<TerminalProcess>> g_terminals;
std::vector<std::string> g_macs;  // as the rows show them

bool StartTerminals() {
  const int count = std::atoi(ombrel::test::Env("OMBREL_LAB_BATCH").c_str());
  if (count < 2) {
    std::fprintf(stderr, "not inside a lab with a batch: run under tests/lab/lab-run --batch 5\n");
    return false;
  }
  for (int k = 1; k <= count; ++k) {
    const std::string ns = ombrel::test::Env("OMBREL_LAB_BATCH_NS_" + std::to_string(k));
    std::string error;
    auto t = TerminalProcess::Start(
        OMBREL_TERMINAL, ns,
        {"--terminal", std::string("ip=") + kShared + ",gw=198.18.0.1,hostip=198.18.0.1", "--interface", "eth0"}, &error);
    if (!t) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return false;
    }
    g_terminals.push_back(std::move(t));
    g_macs.push_back(ombrel::test::Env("OMBREL_LAB_BATCH_MAC_" + std::to_string(k)));
  }
  return true;
}

QString Text(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QWidget* Item(const CDialog& dlg, int id) {
  CWnd* item = dlg.GetDlgItem(id);
  return item ? item->GetSafeHwnd() : nullptr;
}

void TypeAddress(const CDialog& dlg, int id, const QString& dotted) {
  auto* entry = dynamic_cast<AfxIPAddressEdit*>(Item(dlg, id));
  for (int i = 0; i < 4; ++i) entry->Field(i)->clear();
  entry->Field(0)->setFocus();
  for (const QChar c : dotted) QTest::keyClicks(QApplication::focusWidget(), QString(c));
}

// Runs `steps` in the dialog that `open` opens as a modal run, then closes it;
// answers whether a dialog opened.
bool InDialog(const std::function<void()>& open, const std::function<void(CDialog&)>& steps) {
  bool opened = false;
  // Looks until the dialog's run has started (the clicks let events run before it);
  // gone with this call, so it cannot act in a later modal run.
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    CDialog* dialog = CDialog::GetInnermostModal();
    if (!dialog || opened) return;
    opened = true;
    timer.stop();
    auto* window = qobject_cast<QDialog*>(dialog->GetSafeHwnd());
    if (window && QTest::qWaitForWindowExposed(window)) steps(*dialog);
    if (CDialog::GetInnermostModal() == dialog) dialog->EndDialog(IDCANCEL);
  });
  timer.start(5);
  open();
  return opened;
}

}  // namespace

class BatchLabTest : public QObject {
  Q_OBJECT

 private:
  ombrel::DeviceTable m_table;
  std::unique_ptr<CUiBridge> m_bridge;
  std::unique_ptr<ombrel::Channel> m_channel;
  std::vector<std::unique_ptr<TerminalProcess>>& m_terminals = g_terminals;
  std::vector<std::string>& m_macs = g_macs;
  QWidget m_window;
  CWnd m_host;
  std::unique_ptr<CMsgListCtrl> m_list;

  bool StartLab() {
    m_bridge = std::make_unique<CUiBridge>(m_table);
    m_channel = std::make_unique<ombrel::Channel>(*m_bridge);
    if (!m_channel->Open()) return false;
    SetDialogChannel(m_channel.get());
    SetDialogTable(&m_table);
    m_list = std::make_unique<CMsgListCtrl>();
    if (!m_list->Create(WS_CHILD | WS_VISIBLE | LVS_REPORT, QRect(0, 0, 900, 300), &m_host, 1)) return false;
    for (int c = 0; c < ombrel::kColumnCount; ++c)
      m_list->InsertColumn(c, QString::fromUtf8(ombrel::kColumns[c].heading), LVCFMT_LEFT, ombrel::kColumns[c].width);
    m_list->SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_HEADERDRAGDROP | LVS_EX_FULLROWSELECT);  // as the view does
    m_table.AttachListener(m_list.get());
    m_window.resize(900, 300);
    m_window.show();
    return QTest::qWaitForWindowExposed(&m_window);
  }

  QTableView* View() const { return qobject_cast<QTableView*>(m_list->GetSafeHwnd()); }

  // The row showing `address` and `mac`, once the list shows every terminal; -1 when none comes.
  int RowOf(const std::string& address, const std::string& mac) {
    const auto deadline = LabClock::now() + 10s;
    do {
      if (m_list->GetItemCount() >= static_cast<int>(m_terminals.size()))
        for (int i = 0; i < m_list->GetItemCount(); ++i)
          if (m_list->GetItemText(i, ombrel::col::kAddress).toStdString() == address &&
              m_list->GetItemText(i, ombrel::col::kMac).toStdString() == mac)
            return i;
      QTest::qWait(5);
    } while (LabClock::now() < deadline);
    return -1;
  }

  // Where the screen shows `row`, once it shows the rows as the list holds them
  // (a burst's last rows may wait a frame to be laid out and painted).
  QPoint RowPoint(int row) const {
    View()->doItemsLayout();
    View()->viewport()->repaint();
    const QModelIndex cell = View()->model()->index(row, ombrel::col::kAddress);
    View()->scrollTo(cell);
    return View()->visualRect(cell).center();
  }
  // The operator's own ways to a row's dialogs.
  void OpenParameterDialog(int row) { QTest::mouseDClick(View()->viewport(), Qt::LeftButton, {}, RowPoint(row)); }
  void OpenMacDialog(int row) { QTest::mouseClick(View()->viewport(), Qt::RightButton, {}, RowPoint(row)); }

  // The requests with `prefix` each terminal has logged.
  std::vector<std::size_t> Logged(const std::string& prefix) {
    std::vector<std::size_t> counts;
    for (auto& t : m_terminals) {
      std::size_t n = 0;
      for (const auto& line : t->Lines()) n += line.text.rfind(prefix, 0) == 0;
      counts.push_back(n);
    }
    return counts;
  }

  // Waits, letting the UI thread run, until the boxes number `count`.
  static bool WaitBoxes(const BoxCloser& closer, std::size_t count) {
    const auto deadline = LabClock::now() + 10s;
    while (closer.Seen().size() < count && LabClock::now() < deadline) QTest::qWait(5);
    return closer.Seen().size() >= count;
  }

  // Opens row `row`'s parameter dialog by a double-click, moves the terminal to `to`, and presses Modify.
  bool Readdress(int row, const QString& to) {
    return InDialog([&] { OpenParameterDialog(row); },
             [&](CDialog& dlg) {
               TypeAddress(dlg, IDC_NEW_ADDRESS, to);
               QTest::mouseClick(Item(dlg, IDC_MODIFY), Qt::LeftButton);
               m_lastBoxes.push_back(WaitBoxes(*m_closer, m_closer->Seen().size() + 1));
             });
  }

  // Opens row `row`'s MAC dialog by a right-click, sets the last byte to `last`, and presses Modify.
  bool Remac(int row, int last) {
    return InDialog([&] { OpenMacDialog(row); },
             [&](CDialog& dlg) {
               qobject_cast<QLineEdit*>(Item(dlg, IDC_NEW_MAC0 + 5))->setText(QString::number(last));
               QTest::mouseClick(Item(dlg, ID_MODIFY_MAC), Qt::LeftButton);
               m_lastBoxes.push_back(WaitBoxes(*m_closer, m_closer->Seen().size() + 1));
             });
  }

  std::unique_ptr<BoxCloser> m_closer;
  std::vector<bool> m_lastBoxes;

 private slots:
  void initTestCase() {
    QCoreApplication::setApplicationName(QStringLiteral("Ombrel"));
    m_host.Attach(&m_window);
    QVERIFY(StartLab());
    QCOMPARE(platform::CanSendToMac(), !g_withoutPacketSocket);
  }

  void init() {
    m_closer = std::make_unique<BoxCloser>();
    m_lastBoxes.clear();
  }

  void cleanupTestCase() {
    SetDialogChannel(nullptr);
    SetDialogTable(nullptr);
    if (m_channel) m_channel->Stop();
    m_table.AttachListener(nullptr);
    m_host.Detach();
  }

  // Each row's tip names the other MACs at its address; its cells stay as they were.
  void sharedRowsNameTheOtherMacs() {
    const int row = RowOf(kShared, m_macs[0]);
    QVERIFY(row >= 0);
    const QPoint at = RowPoint(row);
    QHelpEvent help(QEvent::ToolTip, at, View()->viewport()->mapToGlobal(at));
    QApplication::sendEvent(View()->viewport(), &help);
    const QString tip = QToolTip::text();
    for (std::size_t k = 1; k < m_macs.size(); ++k) QVERIFY2(tip.contains(Text(m_macs[k])), qPrintable(tip));
    QVERIFY2(!tip.contains(Text(m_macs[0])), qPrintable(tip));
    QCOMPARE(m_list->GetItemText(row, ombrel::col::kMac), Text(m_macs[0]));
  }

  // Row by row through the MAC dialog: each request arrives at its own terminal only.
  void macDialogReachesItsOwnTerminal() {
    if (g_withoutPacketSocket) QSKIP("only with the packet socket");
    const auto before = Logged("90 05");
    for (std::size_t k = 0; k < m_terminals.size(); ++k) {
      const int row = RowOf(kShared, m_macs[k]);
      QVERIFY2(row >= 0, m_macs[k].c_str());
      QVERIFY(Remac(row, 100 + static_cast<int>(k)));
      QCOMPARE(m_lastBoxes, std::vector<bool>{true});
      m_lastBoxes.clear();
      QCOMPARE(m_closer->Texts().back(), Text(ombrel::kMsgMacChanged));
      auto expected = before;
      for (std::size_t j = 0; j <= k; ++j) ++expected[j];
      QCOMPARE(Logged("90 05"), expected);
      m_macs[k] = "2-24-0-0-0-" + std::to_string(100 + k);
      QVERIFY(RowOf(kShared, m_macs[k]) >= 0);
    }
  }

  // Row by row through the parameter dialog: each request arrives at its own terminal only.
  void eachRowReachesItsOwnTerminal() {
    if (g_withoutPacketSocket) QSKIP("only with the packet socket");
    for (std::size_t k = 0; k < m_terminals.size(); ++k) {
      const int row = RowOf(kShared, m_macs[k]);
      QVERIFY2(row >= 0, m_macs[k].c_str());
      const QString to = QStringLiteral("198.18.0.%1").arg(11 + k);
      QVERIFY(Readdress(row, to));
      QCOMPARE(m_lastBoxes, std::vector<bool>{true});
      m_lastBoxes.clear();
      QCOMPARE(m_closer->Texts().back(), Text(ombrel::kMsgIpChanged));
      std::vector<std::size_t> expected(m_terminals.size(), 0);
      for (std::size_t j = 0; j <= k; ++j) expected[j] = 1;
      QCOMPARE(Logged("90 03"), expected);
      // The list is filled afresh, and the terminal answers at its new address.
      QVERIFY(RowOf(to.toStdString(), m_macs[k]) >= 0);
    }
    // Five distinct addresses now, no two rows sharing one.
    for (std::size_t k = 0; k < m_terminals.size(); ++k)
      QVERIFY(RowOf("198.18.0." + std::to_string(11 + k), m_macs[k]) >= 0);
  }

  // Without the packet socket (as a user without the right runs it) both dialogs refuse, and nothing goes out.
  void withoutTheRightBothDialogsRefuse() {
    if (!g_withoutPacketSocket) QSKIP("only without the packet socket");
    const int row = RowOf(kShared, m_macs[0]);
    QVERIFY(row >= 0);
    QVERIFY(InDialog([&] { OpenParameterDialog(row); },
                     [&](CDialog& dlg) {
                       TypeAddress(dlg, IDC_NEW_ADDRESS, QStringLiteral("198.18.0.11"));
                       QTest::mouseClick(Item(dlg, IDC_MODIFY), Qt::LeftButton);
                     }));
    QVERIFY(InDialog([&] { OpenMacDialog(row); },
                     [&](CDialog& dlg) { QTest::mouseClick(Item(dlg, ID_MODIFY_MAC), Qt::LeftButton); }));
    QCOMPARE(m_closer->Texts(), (QStringList{Text(kMsgSharedNeedsRight), Text(kMsgSharedNeedsRight)}));
    QTest::qWait(300);  // long enough for a request that went out anyway to be logged
    QCOMPARE(Logged("90 03"), std::vector<std::size_t>(m_terminals.size(), 0));
    QCOMPARE(Logged("90 05"), std::vector<std::size_t>(m_terminals.size(), 0));
  }

  // A blank dialog from the menu knows no MAC: an address shared this run is refused, with or without the right.
  void aBlankDialogRefusesASharedAddress() {
    const auto params = Logged("90 03"), macs = Logged("90 05");
    CUpdateIP blank;
    blank.m_targetAddress = {198, 18, 0, 7};
    blank.m_subnetMask = {255, 255, 255, 0};
    testing_modal::RunModal(blank, [&](QDialog*) { QTest::mouseClick(Item(blank, IDC_MODIFY), Qt::LeftButton); });
    CUpdateMAC blankMac;
    blankMac.m_address = QString::fromLatin1(kShared);
    testing_modal::RunModal(blankMac, [&](QDialog*) { QTest::mouseClick(Item(blankMac, ID_MODIFY_MAC), Qt::LeftButton); });
    QCOMPARE(m_closer->Texts(), (QStringList{Text(kMsgSharedUnknownMac), Text(kMsgSharedUnknownMac)}));
    QTest::qWait(300);
    QCOMPARE(Logged("90 03"), params);
    QCOMPARE(Logged("90 05"), macs);
  }
};

int main(int argc, char** argv) {
  // As the program does, before anything else; or not at all, as for a user without the right.
  std::vector<char*> args(argv, argv + argc);
  const auto without = std::find_if(args.begin(), args.end(),
                                    [](const char* a) { return std::string_view(a) == "--without-packet-socket"; });
  g_withoutPacketSocket = without != args.end();
  if (g_withoutPacketSocket) args.erase(without);
  if (!StartTerminals()) return 1;
  if (!g_withoutPacketSocket) platform::TakePacketSocketAndDropCapabilities();
  int count = static_cast<int>(args.size());
  QApplication app(count, args.data());
  BatchLabTest test;
  return QTest::qExec(&test, count, args.data());
}

#include "batch_lab_test.moc"
