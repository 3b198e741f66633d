// Thousands of terminals answering one query at once: the program's receiver,
// UI bridge, table and device list against a bare receive loop on the same
// bursts from the same simulated plant.
//
//   burst --terminal PATH [--counts 1000,10000,50000] [--rounds 3] [--settle-ms 800]
//         [--receive-buffer BYTES] [--report-gap-us N] [--share-processors]
//         [--unprivileged] [--senders K [--rate N]] [--reader] [--cli PATH] [--latency]
//
// --receive-buffer sets what the channel and the bare loop ask for (the
// channel's own default otherwise); 212992 is what a process without
// CAP_NET_ADMIN gets on a default system. --report-gap-us spaces the plant's
// reports (7 is about the rate of a saturated 100 Mbit/s segment).
// The plant gets a processor of its own, which this process leaves to it, as
// the separate machines it plays would; --share-processors lets the two mix.
//
// --unprivileged measures what a user without privileges gets: this process
// drops its capabilities before anything starts, and ombrel-cli runs as uid
// 65534 (with --receive-buffer also capped there, standing for a default
// net.core.rmem_max). --senders K plays the plant with K senders of their
// own source addresses (bench's burst-senders) at --rate reports a second in
// all, instead of ombrel-terminal. --reader adds the bare loop reading through
// DatagramReader; --cli adds ombrel-cli's discover --expect N (the program
// and the loops then use port 5045, the CLI 5044). --latency measures how
// long the UI thread keeps input and paint waiting during the program's
// bursts: a probe thread posts an event to it every 2 ms, stamped, and the
// wait is the time from the stamp until the UI thread takes the event up.
//
// Runs inside tests/lab/lab-run (it sends): ombrel-terminal plays the plant on
// the terminal side of segment 1; this process is the tool side.

#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <sstream>
#include <thread>
#include <utility>

#include "bench/BenchSupport.h"
#include "bench/BurstSides.h"
#include "bench/Unprivileged.h"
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
  bool unprivileged = false;
  bool reader = false;
  bool latency = false;
  std::size_t senders = 0;  // 0: ombrel-terminal plays the plant
  std::size_t rate = 0;
  std::string cli;
};

bool Parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--share-processors" || a == "--unprivileged" || a == "--reader" || a == "--latency") {
      (a == "--reader"         ? o->reader
       : a == "--unprivileged" ? o->unprivileged
       : a == "--latency"      ? o->latency
                               : o->shareProcessors) = true;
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
    } else if (a == "--senders" && ParseCounts(v, &one) && one.size() == 1 && one[0] <= 16) {
      o->senders = one[0];
    } else if (a == "--rate" && ParseCounts(v, &one) && one.size() == 1) {
      o->rate = one[0];
    } else if (a == "--cli") {
      o->cli = v;
    } else {
      return false;
    }
  }
  return !o->terminal.empty();
}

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

// The receiver's side of the bridge: notes when the first report left the socket.
class TimedBridge final : public UiBridge {
 public:
  explicit TimedBridge(UiBridge& inner) : m_inner(inner) {}
  bool AddReport(const DeviceReport& report) override {
    return Timed(1, [&] { return m_inner.AddReport(report); });
  }
  bool AddReports(std::span<const DeviceReport> reports) override {
    return Timed(reports.size(), [&] { return m_inner.AddReports(reports); });
  }
  bool Clear() override { return m_inner.Clear(); }
  bool ShowMessage(std::string_view text) override { return m_inner.ShowMessage(text); }
  void ReceiverWaits() override { m_inner.ReceiverWaits(); }
  void ReceiverWaitsAfterNext() override { m_inner.ReceiverWaitsAfterNext(); }
  void Cancel() override { m_inner.Cancel(); }

  void Arm() {
    m_waited = m_longest = {};
    m_reports = 0;
    m_armed = true;
  }
  Clock::time_point First() const { return m_first; }
  // The receiver's wait per report, on average, and its longest wait for one
  // hand-over (read after the burst).
  double MeanWaitUs() const { return m_reports ? Ms(m_waited) * 1000.0 / static_cast<double>(m_reports) : 0; }
  double LongestWaitMs() const { return Ms(m_longest); }

 private:
  template <typename Hand>
  bool Timed(std::size_t reports, Hand hand) {
    const auto start = Clock::now();
    if (m_armed.exchange(false)) m_first = start;
    const bool done = hand();
    const auto took = Clock::now() - start;
    m_waited += took;
    m_longest = std::max(m_longest, took);
    m_reports += reports;
    return done;
  }

  UiBridge& m_inner;
  std::atomic<bool> m_armed{false};
  Clock::time_point m_first{};
  Clock::duration m_waited{}, m_longest{};
  std::size_t m_reports = 0;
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

// Posts a stamped event to the UI thread every 2 ms while it lives; each
// wait from stamp to handling is one figure of the UI thread's latency.
class LatencyProbe {
 public:
  explicit LatencyProbe(bool on) {
    if (!on) return;
    m_thread = std::thread([this] {
      while (!m_stop.load()) {
        const auto stamp = Clock::now();
        QMetaObject::invokeMethod(qApp, [this, stamp] { m_waits.push_back(Ms(Clock::now() - stamp)); },
                                  Qt::QueuedConnection);
        std::this_thread::sleep_for(2ms);
      }
    });
  }
  // The waits seen so far; the probe posts no more. Called on the UI thread.
  std::vector<double> Finish() {
    if (!m_thread.joinable()) return {};
    m_stop = true;
    m_thread.join();
    QCoreApplication::processEvents();
    return std::move(m_waits);
  }
  ~LatencyProbe() { Finish(); }

 private:
  std::atomic<bool> m_stop{false};
  std::vector<double> m_waits;  // the UI thread's
  std::thread m_thread;
};

// The program's path for one burst: query, receive, hand over, table, list, paint.
Figures ProgramBurst(std::size_t n, Channel& channel, TimedBridge& bridge, DeviceTable& table, CListCtrl& list,
                     ShownWatch& shown, std::chrono::milliseconds settle, bool latency) {
  Figures f;
  table.Clear();
  QCoreApplication::processEvents();
  const long long dropsBefore = platform::ReceiveDrops(channel.Socket());
  shown.Arm(n);
  bridge.Arm();
  const auto started = Clock::now();
  LatencyProbe probe(latency);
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
  f.uiLatencyMs = probe.Finish();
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

// One side's rounds of one N: the median of the rounds it took whole, and the round that lost the most.
struct Side {
  std::vector<double> ms, runMs;
  std::vector<double> uiWorst, uiMedian;  // of each round
  Figures worst;
  bool any = false;
  bool silent = false;  // a round it read nothing in, or left no times of: it did not run, rather than lose
  void Add(const Figures& f, std::size_t n) {
    if (f.counted == n && f.ms > 0) {
      ms.push_back(f.ms);
      runMs.push_back(f.runMs);
    }
    if (!f.uiLatencyMs.empty()) {
      uiWorst.push_back(*std::max_element(f.uiLatencyMs.begin(), f.uiLatencyMs.end()));
      uiMedian.push_back(Median(f.uiLatencyMs));
    }
    if (!any || f.counted < worst.counted) worst = f;
    any = true;
    silent = silent || f.counted == 0 || f.untimed;
  }
  double MedianMs() const { return Median(ms); }
};

// The terminals' side of the lab for one N: one plant for the program and
// the loops, and for the CLI the same one (burst-senders listens on both
// ports) or a second ombrel-terminal on port 5044.
struct Plants {
  std::unique_ptr<Plant> main, cli;
  std::size_t mainBursts = 0, cliBursts = 0;
  Plant& ForCli() { return cli ? *cli : *main; }
  std::size_t* CliBursts() { return cli ? &cliBursts : &mainBursts; }
};

constexpr std::uint16_t kLoopPort = DEVICE_PORT + 1;

std::string SenderAddress(std::size_t k) { return "198.18.1." + std::to_string(10 + k); }

std::optional<Plants> StartPlants(const Options& o, std::size_t n, const std::string& termNs,
                                  const std::vector<int>& processors, std::string* error) {
  Plants p;
  const std::uint16_t port = o.cli.empty() ? DEVICE_PORT : kLoopPort;
  std::vector<std::string> args{"--count", std::to_string(n), "--port", std::to_string(port)};
  if (o.senders) {
    for (std::size_t k = 0; k < o.senders; ++k) args.insert(args.end(), {"--from", SenderAddress(k)});
    if (!o.cli.empty()) args.insert(args.end(), {"--port", std::to_string(DEVICE_PORT)});
    if (o.rate) args.insert(args.end(), {"--rate", std::to_string(o.rate)});
    p.main = Plant::Start(OwnFolder() + "/burst-senders", termNs, args, error, processors);
    return p.main ? std::optional(std::move(p)) : std::nullopt;
  }
  if (o.reportGapUs) args.insert(args.end(), {"--report-gap-us", std::to_string(*o.reportGapUs)});
  p.main = Plant::Start(o.terminal, termNs, args, error, processors);
  if (p.main && !o.cli.empty()) {
    args[3] = std::to_string(DEVICE_PORT);
    p.cli = Plant::Start(o.terminal, termNs, args, error, processors);
  }
  return p.main && (o.cli.empty() || p.cli) ? std::optional(std::move(p)) : std::nullopt;
}

// The senders' own source addresses on the terminal side.
bool AddSenderAddresses(std::size_t senders, const std::string& termNs) {
  for (std::size_t k = 0; k < senders; ++k) {
    if (RunProgram({"ip", "-n", termNs, "addr", "add", SenderAddress(k) + "/24", "dev", "eth0"}, "/dev/null") != 0)
      return false;
  }
  return true;
}

void PrintHeading(const Options& o) {
  std::printf("%7s %7s %9s %9s %9s %7s %10s %10s %7s %9s %9s %9s %9s %7s %9s", "N", "sent", "delivered", "dropped",
              "rows", "lost", "ombrel ms", "bare ms", "ratio", "wait us", "max ms", "fastest", "slowest", "bare n",
              "bare drop");
  if (o.reader) std::printf(" %7s %9s %9s", "rdr n", "rdr ms", "rdr drop");
  if (!o.cli.empty()) std::printf(" %7s %9s %9s %9s %9s", "cli n", "cli ms", "cli/bare", "cli run", "cli drop");
  if (o.latency) std::printf(" %9s %9s %9s", "ui worst", "ui max", "ui median");
  std::printf("\n");
}

void PrintRow(const Options& o, std::size_t n, const Side& program, const Side& bare, const Side& reader,
              const Side& cli) {
  const Figures& w = program.worst;
  const double p = program.MedianMs(), b = bare.MedianMs();
  const auto [fastest, slowest] =
      program.ms.empty() ? std::pair(0.0, 0.0)
                         : std::pair(*std::min_element(program.ms.begin(), program.ms.end()),
                                     *std::max_element(program.ms.begin(), program.ms.end()));
  std::printf("%7zu %7lld %9lld %9lld %9zu %7lld %10.2f %10.2f %7.2f %9.2f %9.2f %9.2f %9.2f %7zu %9lld", n, w.sent,
              w.delivered, w.dropped, w.counted, static_cast<long long>(n) - static_cast<long long>(w.counted), p, b,
              b > 0 ? p / b : 0.0, w.waitUs, w.longestMs, fastest, slowest, bare.worst.counted, bare.worst.dropped);
  if (o.reader) std::printf(" %7zu %9.2f %9lld", reader.worst.counted, reader.MedianMs(), reader.worst.dropped);
  if (!o.cli.empty()) {
    const double c = cli.MedianMs();
    std::printf(" %7zu %9.2f %9.2f %9.2f %9lld", cli.worst.counted, c, b > 0 ? c / b : 0.0, Median(cli.runMs),
                cli.worst.dropped);
  }
  // The worst wait of all rounds, the median of the rounds' worst, the median of the rounds' medians.
  if (o.latency)
    std::printf(" %9.2f %9.2f %9.2f",
                program.uiWorst.empty() ? 0.0 : *std::max_element(program.uiWorst.begin(), program.uiWorst.end()),
                Median(program.uiWorst), Median(program.uiMedian));
  std::printf("\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!Parse(argc, argv, &o)) {
    std::fprintf(stderr,
                 "usage: burst --terminal PATH [--counts N,N,...] [--rounds N] [--settle-ms N] [--receive-buffer N]\n"
                 "             [--report-gap-us N] [--share-processors] [--unprivileged] [--senders K [--rate N]]\n"
                 "             [--reader] [--cli PATH] [--latency]\n");
    return 2;
  }
  const auto termNs = LabVariable("OMBREL_LAB_TERM_NS_1");
  const auto termAddr = LabVariable("OMBREL_LAB_TERM_ADDR_1");
  if (!termNs || !termAddr) {
    std::fprintf(stderr, "SKIP: burst sends datagrams and runs only inside tests/lab/lab-run\n");
    return 77;
  }
  if (o.senders && !AddSenderAddresses(o.senders, *termNs)) return Fail("cannot give the senders their addresses");
  // Before any thread starts: every one of this process's takes the narrowed set, and no capabilities.
  std::string error;
  if (o.unprivileged && !DropCapabilities(&error)) return Fail(error);
  const auto processors = o.shareProcessors ? std::vector<int>{} : SetProcessorsAsideForPlant(o.senders ? o.senders : 1);
  for (const int p : processors) std::fprintf(stderr, "burst: the plant runs on processor %d\n", p);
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
  if (!o.cli.empty()) settings.port = kLoopPort;
  // The channel's first query is its own: open it before the plant is there to answer.
  // The channel's diagnostic lines (what the kernel dropped) beside each
  // round's figures on standard error, out of the table.
  Channel channel(
      bridge, [](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }, settings);
  if (!channel.Open()) return Fail("cannot open the channel");
  std::fprintf(stderr, "burst: the channel's receive buffer is %d bytes as the kernel counts\n",
               platform::SetReceiveBuffer(channel.Socket(), settings.receiveBufferBytes));
  QCoreApplication::processEvents();

  LoopSetup loop{platform::inet_addr(termAddr->c_str()), settings.port, o.settle, settings.receiveBufferBytes};
  LoopSetup throughReader = loop;
  throughReader.throughReader = true;
  const CliSetup cli{o.cli, o.unprivileged, o.receiveBuffer};
  if (o.latency) std::printf("# UI latency target: ui worst at most 20 ms, every row shown\n");
  PrintHeading(o);
  bool allShown = true;
  for (const std::size_t n : o.counts) {
    auto plants = StartPlants(o, n, *termNs, processors, &error);
    if (!plants) return Fail(error);
    Side program, bare, reader, cliSide;
    for (std::size_t round = 0; round < o.rounds; ++round) {
      std::string note = "burst: N = " + std::to_string(n) + ", round " + std::to_string(round + 1) + ":";
      const auto add = [&](Side& side, const char* name, const Figures& f) {
        side.Add(f, n);
        char text[96];
        std::snprintf(text, sizeof text, " %s %zu in %.2f ms (%lld dropped)", name, f.counted, f.ms, f.dropped);
        note += text;
        if (f.runMs > 0 && std::snprintf(text, sizeof text, ", run %.2f ms", f.runMs) > 0) note += text;
      };
      add(bare, "bare", Counted(*plants->main, &plants->mainBursts, [&] { return BareLoop(n, loop); }));
      if (o.reader)
        add(reader, "reader", Counted(*plants->main, &plants->mainBursts, [&] { return BareLoop(n, throughReader); }));
      add(program, "ombrel", Counted(*plants->main, &plants->mainBursts, [&] {
            return ProgramBurst(n, channel, bridge, table, window.List(), shown, o.settle, o.latency);
          }));
      if (!o.cli.empty())
        add(cliSide, "cli", Counted(plants->ForCli(), plants->CliBursts(), [&] { return CliBurst(n, cli); }));
      std::fprintf(stderr, "%s\n", note.c_str());
    }
    allShown = allShown && program.ms.size() == o.rounds && !bare.silent && !reader.silent && !cliSide.silent;
    PrintRow(o, n, program, bare, reader, cliSide);
  }
  channel.Stop();
  return allShown ? 0 : 1;
}
