// Without privileges the receive buffer holds a few hundred reports. Here the
// real window and the real ombrel-cli, each run as uid 65534 with no
// capabilities and the buffer a default system grants such a user, take a
// burst many times that size while the thread that takes their reports is
// held still: the window's UI thread in a row dump that opens a FIFO nobody
// reads yet, the command's main thread in a write to a terminal nobody reads.
// The burst goes through the gate of GatedBurst.h, which the kernel never
// has to drop from but which a program without a reader of its own does not
// pass while its consumer is held. Then the consumer is let go: every report
// arrives, in arrival order, and no loss is told.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <regex>
#include <span>
#include <sstream>
#include <thread>

#include "bench/Unprivileged.h"
#include "tests/lab/FloodRows.h"
#include "tests/lab/GatedBurst.h"

namespace ombrel::lab {
namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

constexpr std::uint32_t kBurst = 20000;
constexpr uid_t kNobody = 65534;

std::string ReadSmallFile(const std::string& path) {
  std::string text = test::ReadWholeFile(path);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// What the thread `tid` of `pid` sleeps in ("wait_for_partner": opening a FIFO).
std::string WaitChannel(pid_t pid, pid_t tid) {
  return ReadSmallFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/wchan");
}

// True when `pid` runs as uid 65534 with no capabilities at all.
bool RunsAsNobody(pid_t pid) {
  const std::string status = test::ReadWholeFile("/proc/" + std::to_string(pid) + "/status");
  return status.find("\nUid:\t65534\t65534\t65534\t65534\n") != std::string::npos &&
         status.find("\nCapEff:\t0000000000000000\n") != std::string::npos &&
         status.find("\nCapPrm:\t0000000000000000\n") != std::string::npos;
}

// True when every thread of `pid` is stopped.
bool AllThreadsStopped(pid_t pid) {
  std::error_code failed;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", failed)) {
    const std::string stat = test::ReadWholeFile(task.path().string() + "/stat");
    const auto state = stat.rfind(") ");
    if (state == std::string::npos || stat.compare(state + 2, 1, "T") != 0) return false;
  }
  return !failed;
}

// The receive buffer the kernel granted the socket on port 5044 here, in bytes; 0 when unknown.
long long GrantedReceiveBuffer(const Scratch& scratch) {
  const auto out = RunCommand({"ss", "-uamnH", "sport = :5044"}, scratch.Sub("ss"), 10s);
  std::smatch m;
  return out && std::regex_search(*out, m, std::regex("rb([0-9]+)")) ? std::stoll(m[1]) : 0;
}

// A scratch folder that uid 65534 owns, for the program's settings, runtime folder and dumps.
void GiveToNobody(const Scratch& scratch) {
  for (const std::string& sub : {std::string(), std::string("/config"), std::string("/runtime")}) {
    std::filesystem::create_directories(scratch.Path() + sub);
    ASSERT_EQ(::chown((scratch.Path() + sub).c_str(), kNobody, kNobody), 0) << std::strerror(errno);
  }
}

// `command` as uid 65534 with no capabilities and the receive buffer a default system grants.
std::vector<std::string> AsNobody(const std::vector<std::string>& command) {
  return bench::UnprivilegedCommand({"LD_PRELOAD=" + bench::Reachable(OMBREL_RCVBUF_CAP),
                                     "OMBREL_BENCH_RMEM_MAX=" + std::to_string(kCappedRequest)},
                                    command);
}

class UnprivilegedBurst : public ::testing::Test {
 protected:
  void SetUp() override {
    m_termNs = test::Env("OMBREL_LAB_TERM_NS_1");
    if (m_termNs.empty()) GTEST_SKIP() << "runs inside tests/lab/lab-run";
    m_side = std::make_unique<TerminalSide>(m_termNs);
    ASSERT_EQ(m_side->Error(), "");
  }

  // The buffer the program was granted, then the whole burst through it. False when it did not pass whole.
  bool SendBurst() {
    const long long granted = GrantedReceiveBuffer(m_scratch);
    EXPECT_GT(granted, 0) << "the granted receive buffer is unknown";
    EXPECT_LE(granted, kCappedBuffer) << "more than a user without privileges gets: the cap did not take";
    if (granted <= 0 || granted > kCappedBuffer) return false;
    const std::string failure = SendThroughTheBuffer(*m_side, m_frames, granted);
    EXPECT_EQ(failure, "");
    return failure.empty();
  }

  std::string m_termNs;
  Scratch m_scratch;
  std::unique_ptr<TerminalSide> m_side;
  const std::vector<std::vector<std::uint8_t>> m_frames = BurstFrames(kBurst);
};

// The next row dump holds the UI thread: it opens `fifo`, which nobody reads
// until ReleaseUi. True once the UI thread waits there.
bool HoldUi(ProgramUnderTest& program, const std::string& fifo) {
  if (::mkfifo(fifo.c_str(), 0600) != 0 || ::chown(fifo.c_str(), kNobody, kNobody) != 0) return false;
  program.Child().Signal(SIGUSR1);
  return WaitFor([&] { return WaitChannel(program.Pid(), program.Pid()) == "wait_for_partner"; }, 30s);
}

// Reads the dump the held UI thread writes into `fifo`; its row count, nothing when it did not come.
std::optional<std::size_t> ReleaseUi(const std::string& fifo) {
  // Not blocking: a program gone meanwhile must not hang the test. A FIFO
  // shows its end only after a writer has come and gone.
  const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string dump;
  for (pollfd p{fd, POLLIN, 0}; ::poll(&p, 1, 30000) > 0;) {
    char bytes[4096];
    const ssize_t n = ::read(fd, bytes, sizeof bytes);
    if (n <= 0 && (p.revents & POLLHUP)) break;
    if (n > 0) dump.append(bytes, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // The program renames the FIFO over the dump's name after writing it: a
  // later dump asked before that would find the FIFO there and block on it.
  if (!WaitFor([&] { return !test::FileExists(fifo); }, 30s)) return std::nullopt;
  long number = 0;
  std::size_t rows = 0;
  if (std::sscanf(dump.c_str(), "dump %ld rows %zu", &number, &rows) != 2) return std::nullopt;
  return rows;
}

// Empty when every row is a report of the burst with its own texts, newest
// first; else the first fault.
std::string RowsFault(const RowDump& dump) {
  std::optional<std::uint32_t> newer;
  for (std::size_t r = 0; r < dump.rows.size(); ++r) {
    const std::string row = "row " + std::to_string(r);
    const auto id = RowIdentity(dump.rows[r]);
    if (!id || *id >= kBurst) return row + " is no report of the burst";
    if (newer && *id >= *newer) return row + " (report " + std::to_string(*id) + ") is out of arrival order";
    if (const std::string mismatch = RowMismatch(dump.rows[r], *id); !mismatch.empty()) return row + ": " + mismatch;
    newer = id;
  }
  return {};
}

// The window as uid 65534, once its socket is bound, its query has come and its UI thread answers.
std::unique_ptr<ProgramUnderTest> StartWindow(const Scratch& scratch, TerminalSide& side) {
  GiveToNobody(scratch);
  const auto command = AsNobody({OMBREL_PROGRAM});
  auto program = std::make_unique<ProgramUnderTest>(command.front(), scratch.Path(), std::vector<std::string>{}, 0,
                                                    std::vector<std::string>(command.begin() + 1, command.end()));
  EXPECT_TRUE(program->WaitForSocket(30s)) << program->Child().Err();
  EXPECT_TRUE(side.WaitForQuery(30s)) << "the window's query never came";
  EXPECT_TRUE(RunsAsNobody(program->Pid()));
  EXPECT_TRUE(program->Dump(30s)) << "the window never answered its first row dump";
  return ::testing::Test::HasFailure() ? nullptr : std::move(program);
}

// Row dumps, further and further apart (each takes the UI thread from the
// rows it adds), until `done` holds for one; the last dump.
std::optional<RowDump> DumpUntil(ProgramUnderTest& program, const std::function<bool(const RowDump&)>& done) {
  std::optional<RowDump> dump;
  int dumps = 0;
  const auto start = Clock::now();
  for (Ms gap = 100ms; Clock::now() < start + 120s; gap = std::min<Ms>(gap * 2, 2s)) {
    dump = program.Dump(30s);
    ++dumps;
    if (!dump || done(*dump)) break;
    std::this_thread::sleep_for(gap);
  }
  std::printf("burst: %zu rows after %lld ms and %d dumps\n", dump ? dump->rows.size() : 0,
              static_cast<long long>(std::chrono::duration_cast<Ms>(Clock::now() - start).count()), dumps);
  return dump;
}

void EndsCleanly(ProgramUnderTest& program) {
  program.Child().Signal(SIGTERM);
  const auto status = program.Child().WaitExit(30s);
  ASSERT_TRUE(status) << "still running 30 s after SIGTERM";
  EXPECT_EQ(test::ChildProcess::Describe(*status), "exit 0") << program.Child().Err();
  EXPECT_EQ(program.SanitizerReport(), "");
}

TEST_F(UnprivilegedBurst, WindowHeldOnItsUiThreadLosesNothing) {
  const auto program = StartWindow(m_scratch, *m_side);
  ASSERT_TRUE(program);
  const std::string fifo = m_scratch.Sub("rows.partial");
  ASSERT_TRUE(HoldUi(*program, fifo)) << "the UI thread never waited on the FIFO";

  ASSERT_TRUE(SendBurst());
  const auto heldRows = ReleaseUi(fifo);
  ASSERT_TRUE(heldRows) << "the held UI thread wrote no dump";
  EXPECT_EQ(*heldRows, 0u) << "the UI thread took reports while it was held";

  const auto dump = DumpUntil(*program, [](const RowDump& d) { return d.rows.size() >= kBurst; });
  ASSERT_TRUE(dump) << "no row dump after the release";
  EXPECT_EQ(dump->rows.size(), kBurst);
  EXPECT_EQ(RowsFault(*dump), "");
  EXPECT_EQ(ReadUdpSocket(DEVICE_PORT).drops, 0);
  const std::string out = program->Child().Out();
  EXPECT_EQ(out.find("Lost"), std::string::npos) << out;
  EndsCleanly(*program);
}

// What the window's loss lines say it lost.
long long ToldLost(const std::string& out) {
  static const std::regex line("Lost ([0-9]+) datagrams: the receive buffer was full\n");
  long long lost = 0;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
    lost += std::stoll((*it)[1]);
  return lost;
}

// Stopped whole, reader and all, the window cannot help losing the burst
// beyond its buffer: what it shows and what its lines say it lost add up.
TEST_F(UnprivilegedBurst, WindowStoppedThroughABurstTellsWhatItLost) {
  const auto program = StartWindow(m_scratch, *m_side);
  ASSERT_TRUE(program);
  program->Child().Signal(SIGSTOP);
  ASSERT_TRUE(WaitFor([&] { return AllThreadsStopped(program->Pid()); }, 30s));
  const bool sent = m_side->Send(m_frames);
  const long long drops = ReadUdpSocket(DEVICE_PORT).drops;
  program->Child().Signal(SIGCONT);
  ASSERT_TRUE(sent) << platform::WSAGetLastError();
  ASSERT_GT(drops, 0) << "a stopped program's buffer held the whole burst";

  const auto dump = DumpUntil(*program, [&](const RowDump& d) {
    return static_cast<long long>(d.rows.size()) + ToldLost(program->Child().Out()) >= kBurst;
  });
  ASSERT_TRUE(dump) << "no row dump after the burst";
  const std::string out = program->Child().Out();
  EXPECT_EQ(static_cast<long long>(dump->rows.size()) + ToldLost(out), kBurst) << out;
  EXPECT_EQ(ToldLost(out), ReadUdpSocket(DEVICE_PORT).drops) << out;
  EXPECT_EQ(RowsFault(*dump), "");
  std::printf("burst: stopped through %u reports, the window shows %zu and tells of %lld lost\n", kBurst,
              dump->rows.size(), ToldLost(out));
  EndsCleanly(*program);
}

// A terminal whose other end nobody reads until Drain: a program writing
// to it blocks once its buffer is full.
class Pty {
 public:
  Pty() {
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master >= 0 && ::grantpt(m_master) == 0 && ::unlockpt(m_master) == 0) m_slave = ::ptsname(m_master);
  }
  ~Pty() {
    if (m_reader.joinable()) m_reader.join();
    if (m_master >= 0) ::close(m_master);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  const std::string& SlavePath() const { return m_slave; }

  // Reads the other end from now on, until every writer has closed it or `bound` passes.
  void Drain(Ms bound) {
    m_reader = std::thread([this, bound] {
      const auto deadline = Clock::now() + bound;
      char bytes[4096];
      for (pollfd p{m_master, POLLIN, 0}; Clock::now() < deadline;) {
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = ::read(m_master, bytes, sizeof bytes);
        if (n <= 0) return;  // EIO: no writer is left
        std::lock_guard lock(m_mutex);
        m_text.append(bytes, static_cast<std::size_t>(n));
      }
    });
  }
  // What was read, once the reading has ended.
  std::string Text() {
    if (m_reader.joinable()) m_reader.join();
    std::lock_guard lock(m_mutex);
    return m_text;
  }

 private:
  int m_master = -1;
  std::string m_slave;
  std::thread m_reader;
  std::mutex m_mutex;
  std::string m_text;
};

TEST_F(UnprivilegedBurst, CliHeldOnItsTerminalLosesNothing) {
  Pty pty;
  ASSERT_FALSE(pty.SlavePath().empty()) << "no pseudo-terminal: " << std::strerror(errno);
  const std::string count = std::to_string(kBurst);
  test::ChildProcess cli(AsNobody({OMBREL_CLI, "discover", "--wait", "300", "--expect", count, "--format", "csv"}),
                         {}, m_scratch.Sub("out"), pty.SlavePath());
  ASSERT_TRUE(m_side->WaitForQuery(30s)) << "the command's query never came";
  ASSERT_TRUE(RunsAsNobody(cli.Pid()));

  ASSERT_TRUE(SendBurst());
  // Had its main thread not been held, it would have ended on the last report.
  ASSERT_TRUE(cli.Running()) << "the command ended before its terminal was read: its main thread was never held";
  std::printf("burst: the command's main thread waits in %s\n", WaitChannel(cli.Pid(), cli.Pid()).c_str());

  pty.Drain(120s);
  const auto status = cli.WaitExit(120s);
  const std::string shown = pty.Text();
  ASSERT_TRUE(status) << "the command did not end once its terminal was read";
  EXPECT_EQ(test::ChildProcess::Describe(*status), "exit 0") << shown.substr(shown.rfind('\r') + 1);
  EXPECT_NE(shown.find("\rheard " + count + " terminals\r\x1b[K"), std::string::npos);
  EXPECT_EQ(shown.find("dropped"), std::string::npos) << shown.substr(shown.rfind('\r') + 1);

  // Every record, in arrival order: the address of report id is 10.(id >> 16).(id >> 8).id.
  std::istringstream records(cli.Out());
  std::string line;
  std::getline(records, line);  // heading
  std::uint32_t id = 0;
  for (; std::getline(records, line); ++id) {
    const std::string ip = line.substr(0, line.find(','));
    const std::string expected =
        "10." + std::to_string(id >> 16 & 0xFF) + "." + std::to_string(id >> 8 & 0xFF) + "." + std::to_string(id & 0xFF);
    ASSERT_EQ(ip, expected) << "record " << id << " is out of arrival order";
  }
  EXPECT_EQ(id, kBurst);
}

}  // namespace
}  // namespace ombrel::lab
