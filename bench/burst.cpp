// Thousands of terminals answering one query at once: the program's receiver,
// UI bridge, table and device list against a bare receive loop on the same
// bursts from the same simulated plant.
//
//   burst --terminal PATH [--counts 1000,10000,50000] [--rounds 3] [--settle-ms 800]
//         [--receive-buffer BYTES] [--report-gap-us N] [--share-processors]
//
// --receive-buffer sets what the channel and the bare loop ask for (the
// channel's own default otherwise); 212992 is what a process without
// CAP_NET_ADMIN gets on a default system. --report-gap-us spaces the plant's
// reports (7 is about the rate of a saturated 100 Mbit/s segment).
// The plant gets a processor of its own, which this process leaves to it, as
// the separate machines it plays would; --share-processors lets the two mix.
//
// Runs inside tests/lab/lab-run (it sends): ombrel-terminal plays the plant on
// the terminal side of segment 1; this process is the tool side.

#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <utility>

#include "bench/BenchSupport.h"
#include "channel/Channel.h"
#include "platform/AddressedSocket.h"
#include "platform/Socket.h"
#include "ui/UiBridgeImpl.h"

using namespace ombrel;
using namespace ombrel::bench;
using namespace std::chrono_literals;

namespace {

struct Options {
  std::string terminal;
  std::vector<std::size_t> counts{1000, 10000, 50000};
  std::size_t rounds = 3;
  std::chrono::milliseconds settle{800};  // quiet time after which a burst counts as over
  std::optional<int> receiveBuffer;
  std::optional<std::size_t> reportGapUs;
  bool shareProcessors = false;
};

bool Parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--share-processors") {
      o->shareProcessors = true;
      continue;
    }
    if (++i >= argc) return false;
    const std::string v = argv[i];
    std::vector<std::size_t> one;
    if (a == "--terminal") {
      o->terminal = v;
    } else if (a == "--counts") {
      if (!ParseCounts(v, &o->counts)) return false;
    } else if (a == "--rounds" && ParseCounts(v, &one) && one.size() == 1) {
      o->rounds = one[0];
    } else if (a == "--settle-ms" && ParseCounts(v, &one) && one.size() == 1) {
      o->settle = std::chrono::milliseconds(one[0]);
    } else if (a == "--receive-buffer" && ParseCounts(v, &one) && one.size() == 1 && one[0] <= (1u << 30)) {
      o->receiveBuffer = static_cast<int>(one[0]);
    } else if (a == "--report-gap-us" && ParseCounts(v, &one) && one.size() == 1) {
      o->reportGapUs = one[0];
    } else {
      return false;
    }
  }
  return !o->terminal.empty();
}

struct Figures {
  long long sent = 0;       // what the plant says it sent
  long long delivered = 0;  // the tool side's UDP InDatagrams
  long long dropped = 0;    // the receiving socket's drop counter
  std::size_t counted = 0;  // datagrams read (bare loop) or rows shown (program)
  double ms = 0;            // first datagram to the last one read, or to the last row shown
  double waitUs = 0;        // the receiver's mean wait for the UI per report
  double longestMs = 0;     // and its longest
};

// Counts what the plant sent (its segmented sends count once in the kernel's
// counters, so its own note says) and what the tool side took in around `run`.
template <typename Run>
Figures Counted(Plant& plant, std::size_t* bursts, Run run) {
  const auto inBefore = ReadUdpInDatagrams();
  Figures f = run();
  const auto inAfter = ReadUdpInDatagrams();
  if (const auto sent = plant.SentInBurst((*bursts)++, std::chrono::seconds(5))) f.sent = *sent;
  if (inBefore && inAfter) f.delivered = *inAfter - *inBefore;
  return f;
}

// One socket, read and count: the limit of this machine for one burst.
Figures BareLoop(std::size_t n, std::uint32_t terminal, std::chrono::milliseconds settle, int receiveBuffer) {
  using namespace platform;
  Figures f;
  const SOCKET s = OpenDatagramSocket();
  if (s == INVALID_SOCKET) return f;
  SetReceiveBuffer(s, receiveBuffer);
  if (bind(s, kInaddrAny, 0) != 0) {
    closesocket(s);
    return f;
  }
  const long long dropsBefore = ReceiveDrops(s);
  const auto query = ComposeQuery();
  sendto(s, query.data(), query.size(), terminal, htons(DEVICE_PORT));
  std::array<std::uint8_t, 1024> buffer;
  Clock::time_point first{}, last{};
  while (f.counted < n) {
    const auto wait = f.counted == 0 ? 3000ms : settle;
    if (WaitForDatagram(s, nullptr, wait) != WaitResult::Readable) break;
    for (;;) {
      Endpoint from;
      std::uint32_t to = 0;
      if (ReceiveAddressed(s, buffer.data(), buffer.size(), &from, &to) == SOCKET_ERROR) break;
      last = Clock::now();
      if (f.counted++ == 0) first = last;
    }
  }
  f.dropped = ReceiveDrops(s) - dropsBefore;
  f.ms = f.counted ? Ms(last - first) : 0;
  closesocket(s);
  return f;
}

// The receiver's side of the bridge: notes when the first report left the socket.
class TimedBridge final : public UiBridge {
 public:
  explicit TimedBridge(UiBridge& inner) : m_inner(inner) {}
  bool AddReport(const DeviceReport& report, const platform::WaitWork* meanwhile) override {
    const auto start = Clock::now();
    if (m_armed.exchange(false)) m_first = start;
    const bool done = m_inner.AddReport(report, meanwhile);
    const auto took = Clock::now() - start;
    m_waited += took;
    m_longest = std::max(m_longest, took);
    ++m_calls;
    return done;
  }
  bool Clear(const platform::WaitWork* meanwhile) override { return m_inner.Clear(meanwhile); }
  bool ShowMessage(std::string_view text, const platform::WaitWork* meanwhile) override {
    return m_inner.ShowMessage(text, meanwhile);
  }
  void ReceiverWaits() override { m_inner.ReceiverWaits(); }
  void Cancel() override { m_inner.Cancel(); }

  void Arm() {
    m_waited = m_longest = {};
    m_calls = 0;
    m_armed = true;
  }
  Clock::time_point First() const { return m_first; }
  // The receiver's wait per report, on average and at worst (read after the burst).
  double MeanWaitUs() const { return m_calls ? Ms(m_waited) * 1000.0 / static_cast<double>(m_calls) : 0; }
  double LongestWaitMs() const { return Ms(m_longest); }

 private:
  UiBridge& m_inner;
  std::atomic<bool> m_armed{false};
  Clock::time_point m_first{};
  Clock::duration m_waited{}, m_longest{};
  std::size_t m_calls = 0;
};

// Ends the viewport's first paint after the list reached its count: that is when the last row is shown.
class ShownWatch final : public QObject {
 public:
  ShownWatch(QWidget* viewport, CListCtrl& list) : m_viewport(viewport), m_list(list) {
    viewport->installEventFilter(this);
  }
  void Arm(std::size_t rows) {
    m_rows = rows;
    m_shown.reset();
  }
  std::optional<Clock::time_point> Shown() const { return m_shown; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != m_viewport || event->type() != QEvent::Paint || m_shown || m_rows == 0 ||
        static_cast<std::size_t>(m_list.GetItemCount()) < m_rows)
      return false;
    static_cast<QObject*>(m_viewport)->event(event);
    m_shown = Clock::now();
    return true;
  }

 private:
  QWidget* m_viewport;
  CListCtrl& m_list;
  std::size_t m_rows = 0;
  std::optional<Clock::time_point> m_shown;
};

// The program's path for one burst: query, receive, hand over, table, list, paint.
Figures ProgramBurst(std::size_t n, Channel& channel, TimedBridge& bridge, DeviceTable& table, CListCtrl& list,
                     ShownWatch& shown, std::chrono::milliseconds settle) {
  Figures f;
  table.Clear();
  QCoreApplication::processEvents();
  const long long dropsBefore = platform::ReceiveDrops(channel.Socket());
  shown.Arm(n);
  bridge.Arm();
  const auto started = Clock::now();
  channel.SetTrigger();
  QEventLoop loop;
  QTimer check;
  std::size_t lastCount = 0;
  auto lastChange = Clock::now();
  QObject::connect(&check, &QTimer::timeout, [&] {
    const auto count = static_cast<std::size_t>(list.GetItemCount());
    if (count != lastCount) lastChange = Clock::now();
    lastCount = count;
    const auto quiet = Clock::now() - lastChange;
    if (shown.Shown() || (count > 0 && quiet > settle) || Clock::now() - started > 10s) loop.quit();
  });
  check.start(20);
  loop.exec();
  f.counted = static_cast<std::size_t>(list.GetItemCount());
  f.dropped = platform::ReceiveDrops(channel.Socket()) - dropsBefore;
  if (shown.Shown()) f.ms = Ms(*shown.Shown() - bridge.First());
  f.waitUs = bridge.MeanWaitUs();
  f.longestMs = bridge.LongestWaitMs();
  return f;
}

int Fail(const std::string& text) {
  std::fprintf(stderr, "burst: %s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!Parse(argc, argv, &o)) {
    std::fprintf(stderr,
                 "usage: burst --terminal PATH [--counts N,N,...] [--rounds N] [--settle-ms N] [--receive-buffer N]\n"
                 "             [--report-gap-us N] [--share-processors]\n");
    return 2;
  }
  const auto termNs = LabVariable("OMBREL_LAB_TERM_NS_1");
  const auto termAddr = LabVariable("OMBREL_LAB_TERM_ADDR_1");
  if (!termNs || !termAddr) {
    std::fprintf(stderr, "SKIP: burst sends datagrams and runs only inside tests/lab/lab-run\n");
    return 77;
  }
  // Before any thread starts: every one of this process's takes the narrowed set.
  const int plantProcessor = o.shareProcessors ? -1 : SetProcessorAsideForPlant();
  if (plantProcessor >= 0)
    std::fprintf(stderr, "burst: the plant runs on processor %d, this process on the others\n", plantProcessor);
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);

  DeviceTable table;
  DeviceListWindow window;
  table.AttachListener(&window.List());
  CUiBridge uiBridge(table);
  TimedBridge bridge(uiBridge);
  ShownWatch shown(window.Viewport(), window.List());
  ChannelSettings settings;
  if (o.receiveBuffer) settings.receiveBufferBytes = *o.receiveBuffer;
  // The channel's first query is its own: open it before the plant is there to answer.
  Channel channel(bridge, StandardOutputSink(), settings);
  if (!channel.Open()) return Fail("cannot open the channel");
  QCoreApplication::processEvents();

  std::printf("%7s %7s %9s %9s %9s %7s %10s %10s %7s %9s %9s %9s %9s\n", "N", "sent", "delivered", "dropped",
              "rows", "lost", "ombrel ms", "bare ms", "ratio", "wait us", "max ms", "fastest", "slowest");
  bool allShown = true;
  for (const std::size_t n : o.counts) {
    std::string error;
    std::vector<std::string> plantArgs{"--count", std::to_string(n)};
    if (o.reportGapUs) plantArgs.insert(plantArgs.end(), {"--report-gap-us", std::to_string(*o.reportGapUs)});
    auto plant = Plant::Start(o.terminal, *termNs, plantArgs, &error, plantProcessor);
    if (!plant) return Fail(error);
    std::size_t bursts = 0;
    std::vector<double> programMs, bareMs;
    Figures worst;  // the round with the most lost reports, for the counters
    bool first = true;
    for (std::size_t round = 0; round < o.rounds; ++round) {
      const Figures bare = Counted(*plant, &bursts, [&] {
        return BareLoop(n, platform::inet_addr(termAddr->c_str()), o.settle, settings.receiveBufferBytes);
      });
      const Figures prog = Counted(*plant, &bursts, [&] {
        return ProgramBurst(n, channel, bridge, table, window.List(), shown, o.settle);
      });
      if (bare.counted == n) bareMs.push_back(bare.ms);
      if (prog.counted == n && prog.ms > 0) programMs.push_back(prog.ms);
      if (first || prog.counted < worst.counted) worst = prog;
      first = false;
    }
    const double p = Median(programMs), b = Median(bareMs);
    allShown = allShown && programMs.size() == o.rounds;
    const auto [fastest, slowest] = programMs.empty() ? std::pair(0.0, 0.0)
                                                      : std::pair(*std::min_element(programMs.begin(), programMs.end()),
                                                                  *std::max_element(programMs.begin(), programMs.end()));
    std::printf("%7zu %7lld %9lld %9lld %9zu %7lld %10.2f %10.2f %7.2f %9.2f %9.2f %9.2f %9.2f\n", n, worst.sent,
                worst.delivered, worst.dropped, worst.counted,
                static_cast<long long>(n) - static_cast<long long>(worst.counted), p, b, b > 0 ? p / b : 0.0,
                worst.waitUs, worst.longestMs, fastest, slowest);
    std::fflush(stdout);
  }
  channel.Stop();
  return allShown ? 0 : 1;
}
