// The real program under a hostile flood from the terminal side. Paced in
// bursts the socket's buffer holds, nothing may be lost: every valid report is
// a row with its own texts, in arrival order, and every oversize datagram gives
// its diagnostic. At full rate the kernel drops what the buffer cannot hold,
// and the accounting must still close: what the program read plus what the
// kernel dropped is what was sent, and no valid report is missing beyond the
// drops. Either way the UI thread keeps answering, nothing but valid reports
// becomes a row, a fresh report afterwards is handled, and the program ends
// cleanly at once on SIGTERM.
//
// OMBREL_FLOOD_COUNT sets the full-rate datagrams (default 20000; scripts/flood
// runs 200,000), OMBREL_FLOOD_BURSTS the paced bursts of 1000 (default 5). The
// figures go to standard output as "flood:" lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/lab/FloodMix.h"
#include "tests/lab/FloodRows.h"
#include "tests/lab/ProgramProbe.h"

namespace ombrel::lab {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kFreshId = 0xFFFFFF00;
// Extra addresses on the terminal side: the unasked replies come from each of them in turn.
const char* const kSenderAddresses[] = {"198.18.1.2", "198.18.1.20", "198.18.1.21", "198.18.1.22"};

constexpr long kBurst = 1000;

using Figures = std::map<std::string, double>;

Figures ParseFigures(const std::string& line) {
  Figures figures;
  std::istringstream in(line);
  std::string item;
  while (in >> item) {
    const auto eq = item.find('=');
    if (eq != std::string::npos) figures[item.substr(0, eq)] = std::stod(item.substr(eq + 1));
  }
  return figures;
}

// Until the socket has had nothing waiting for a while: the receiver has read everything.
bool WaitDrained(ProgramUnderTest& program, std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  auto quietSince = Clock::now();
  while (Clock::now() < deadline && program.Child().Running()) {
    if (ReadUdpSocket(DEVICE_PORT).rxQueue != 0) quietSince = Clock::now();
    if (Clock::now() - quietSince >= 300ms) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// Every "Error in recvfrom:N" line; one without its line end is not counted.
std::vector<std::string> ReceiveErrorCodes(const std::string& out) {
  static const std::regex pattern("Error in recvfrom:([0-9]+)\n");
  std::vector<std::string> codes;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), pattern); it != std::sregex_iterator(); ++it)
    codes.push_back((*it)[1].str());
  return codes;
}

long CountOf(const std::string& text, const std::string& what) {
  long n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class FloodLab : public ::testing::Test {
 protected:
  void SetUp() override {
    m_ns = Env("OMBREL_LAB_TERM_NS_1");
    if (m_ns.empty()) GTEST_SKIP() << "runs inside tests/lab/lab-run";
    for (const char* address : kSenderAddresses) {
      if (std::string_view(address) == "198.18.1.2") continue;
      ASSERT_TRUE(RunCommand({"/usr/bin/env", "ip", "-n", m_ns, "addr", "replace", std::string(address) + "/24", "dev",
                              "eth0"},
                             m_scratch.Sub("ip"), 10s))
          << "cannot add " << address << " on the terminal side";
    }
    const long long beforeStart = UdpCounter("InDatagrams");
    m_program = std::make_unique<ProgramUnderTest>(OMBREL_PROGRAM, m_scratch.Sub("ombrel"));
    ASSERT_TRUE(m_program->WaitForSocket(30s)) << m_program->Child().Err();
    ASSERT_TRUE(m_program->Dump(30s)) << "the program never answered its first row dump";
    // The program's own first query comes back to its socket as a broadcast; on a
    // busy machine it may go out after the window answers, so the count starts after it.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (UdpCounter("InDatagrams") == beforeStart && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    ASSERT_GT(UdpCounter("InDatagrams"), beforeStart) << "the program's first query never came back to it";
    m_before = ReadUdpSocket(DEVICE_PORT);
    m_readBefore = UdpCounter("InDatagrams");
  }

  std::vector<std::string> SenderCommand(std::vector<std::string> args) const {
    std::vector<std::string> command{OMBREL_FLOOD_SENDER, "--to", "198.18.1.1"};
    command.insert(command.end(), args.begin(), args.end());
    for (const char* address : kSenderAddresses)
      if (args.front() == "--count") command.insert(command.end(), {"--from", address});
    return test::InNetns(m_ns, command);
  }

  // Sends one fresh report and waits until it is the newest row; the dump that shows it.
  std::optional<RowDump> FreshReportBecomesRow0(long long* milliseconds) {
    const auto sent = Clock::now();
    if (!RunCommand(SenderCommand({"--report", std::to_string(kFreshId)}), m_scratch.Sub("fresh"), 10s))
      return std::nullopt;
    while (Clock::now() < sent + 30s) {
      auto dump = m_program->Dump(30s);
      if (!dump) return std::nullopt;
      if (!dump->rows.empty() && RowIdentity(dump->rows.front()) == kFreshId) {
        *milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count();
        return dump;
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  // Row 0 is the fresh report; below it only valid reports of the flood, each
  // with its own texts, newest first. Answers how many there are.
  long CheckRows(const RowDump& dump, long valid) {
    EXPECT_EQ(RowMismatch(dump.rows.front(), kFreshId), "");
    long rows = 0;
    std::optional<std::uint32_t> newer;
    for (std::size_t r = 1; r < dump.rows.size(); ++r) {
      const auto id = RowIdentity(dump.rows[r]);
      if (!id || *id >= static_cast<std::uint32_t>(valid)) {
        ADD_FAILURE() << "row " << r << " came from no valid report: " << dump.rows[r][col::kMac];
        break;
      }
      if (newer && *id >= *newer) {
        ADD_FAILURE() << "row " << r << " (report " << *id << ") is out of arrival order";
        break;
      }
      const std::string mismatch = RowMismatch(dump.rows[r], *id);
      if (!mismatch.empty()) {
        ADD_FAILURE() << "row " << r << " has texts its report did not carry: " << mismatch;
        break;
      }
      newer = id;
      ++rows;
    }
    return rows;
  }

  // SIGTERM ends it through the clean path within 2 s; answers the milliseconds it took.
  long long EndsCleanly() {
    const long peak = PeakMemoryKiB(m_program->Pid());
    m_peakKiB = peak;
    const auto asked = Clock::now();
    m_program->Child().Signal(SIGTERM);
    const auto status = m_program->Child().WaitExit(10s);
    EXPECT_TRUE(status) << "still running 10 s after SIGTERM";
    if (!status) return -1;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(m_program->Child().EndedAt() - asked);
    EXPECT_EQ(test::ChildProcess::Describe(*status), "exit 0");
    EXPECT_LE(ms, 2000ms);
    EXPECT_EQ(m_program->SanitizerReport(), "");
    return ms.count();
  }

  std::string m_ns;
  Scratch m_scratch;
  std::unique_ptr<ProgramUnderTest> m_program;
  UdpSocketState m_before;
  long long m_readBefore = 0;
  long m_peakKiB = 0;
};

TEST_F(FloodLab, PacedMixLosesNothing) {
  Figures total;
  long valid = 0;
  const long bursts = EnvNumber("OMBREL_FLOOD_BURSTS", 5);
  for (long b = 0; b < bursts; ++b) {
    std::string err;
    const auto out = RunCommand(SenderCommand({"--count", std::to_string(kBurst), "--seed", std::to_string(100 + b),
                                               "--first-id", std::to_string(valid)}),
                                m_scratch.Sub("burst"), 60s, &err);
    ASSERT_TRUE(out) << err;
    for (const auto& [name, value] : ParseFigures(*out)) total[name] += value;
    valid = static_cast<long>(total["valid"]);
    ASSERT_TRUE(WaitDrained(*m_program, 300s)) << "the receiver did not read burst " << b;
  }
  const UdpSocketState after = ReadUdpSocket(DEVICE_PORT);
  const long long read = UdpCounter("InDatagrams") - m_readBefore;
  ASSERT_EQ(after.drops - m_before.drops, 0) << "a burst did not fit the socket's buffer: the check below needs all";
  EXPECT_EQ(read, static_cast<long long>(total["sent"]));

  long long freshMs = 0;
  const auto dump = FreshReportBecomesRow0(&freshMs);
  ASSERT_TRUE(dump) << "the fresh report after the bursts never became a row";
  const long rows = CheckRows(*dump, valid);
  EXPECT_EQ(rows, valid) << "valid reports the kernel delivered are missing from the table";

  const std::string out = m_program->Child().Out();
  const auto codes = ReceiveErrorCodes(out);
  EXPECT_EQ(static_cast<long>(codes.size()), static_cast<long>(total["oversize_1500"] + total["oversize_65507"]));
  for (const auto& code : codes) EXPECT_EQ(code, "10040");
  // Random bytes may look like a reply too, now and then.
  const long ignored = CountOf(out, "Ignored reply from");
  EXPECT_GE(ignored, static_cast<long>(total["unasked_reply"]));
  EXPECT_LE(ignored, static_cast<long>(total["unasked_reply"] + total["random"]));

  const long long exitMs = EndsCleanly();
  std::printf("flood: paced: sent=%.0f valid=%ld read=%lld kernel_drops=0 rows=%ld oversize=%.0f receive_errors=%zu "
              "ignored_replies=%ld peak_memory_kib=%ld fresh_row_ms=%lld exit_ms=%lld\n",
              total["sent"], valid, read, rows, total["oversize_1500"] + total["oversize_65507"], codes.size(),
              ignored, m_peakKiB, freshMs, exitMs);
}

// Each oversize datagram is read and dropped on its own; a run of them must
// not hold up the report behind it as a fault that repeats would.
TEST_F(FloodLab, ARunOfOversizeDatagramsDoesNotHoldUpTheNextReport) {
  constexpr int kRun = 200;
  std::vector<std::string> command{OMBREL_TERMINAL};
  for (int i = 0; i < kRun; ++i) command.insert(command.end(), {"--send-size", "1500"});
  command.insert(command.end(), {"--to", "198.18.1.1"});
  const auto sent = Clock::now();
  ASSERT_TRUE(RunCommand(test::InNetns(m_ns, command), m_scratch.Sub("oversize"), 30s));
  long long freshMs = 0;
  const auto dump = FreshReportBecomesRow0(&freshMs);
  ASSERT_TRUE(dump) << "the report after the oversize datagrams never became a row";
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
  // A fault that repeats (a pause or a message per datagram) holds the report up
  // for seconds; the time itself is the machine's speed, and printed.
  EXPECT_LE(ms, 10s) << "the receiver dawdled over " << kRun << " oversize datagrams";
  std::printf("flood: the report after %d oversize datagrams became a row after %lld ms\n", kRun,
              static_cast<long long>(ms.count()));
  EXPECT_EQ(static_cast<long>(ReceiveErrorCodes(m_program->Child().Out()).size()), kRun);
  EndsCleanly();
}

TEST_F(FloodLab, FullRateFloodIsAccountedForAndTheProgramStaysResponsive) {
  const long count = EnvNumber("OMBREL_FLOOD_COUNT", 20000);
  const long long rcvbufBefore = UdpCounter("RcvbufErrors");
  test::ChildProcess sender(SenderCommand({"--count", std::to_string(count), "--seed", "5044"}), {},
                  m_scratch.Sub("sender.out"), m_scratch.Sub("sender.err"));

  // The UI thread keeps answering while the datagrams pour in: asked again and
  // again for as long as the sender runs (and once more at its end).
  std::chrono::milliseconds slowestAnswer{0};
  long answers = 0;
  do {
    std::chrono::milliseconds latency{0};
    ASSERT_TRUE(m_program->Dump(30s, &latency)) << "no row dump while the flood arrived: the UI thread is stuck";
    slowestAnswer = std::max(slowestAnswer, latency);
    ++answers;
  } while (sender.Running());

  const auto sent = sender.WaitExit(300s);
  ASSERT_TRUE(sent && WIFEXITED(*sent) && WEXITSTATUS(*sent) == 0) << sender.Err();
  Figures figures = ParseFigures(sender.Out());
  const auto valid = static_cast<long>(figures["valid"]);

  const auto drainStart = Clock::now();
  ASSERT_TRUE(WaitDrained(*m_program, 600s)) << "the receiver did not read what was queued";
  const double drainSeconds = std::chrono::duration<double>(Clock::now() - drainStart).count();
  const UdpSocketState after = ReadUdpSocket(DEVICE_PORT);
  const long long drops = after.drops - m_before.drops;
  const long long read = UdpCounter("InDatagrams") - m_readBefore;
  EXPECT_EQ(read + drops, static_cast<long long>(figures["sent"])) << "datagrams lost before the socket";

  long long freshMs = 0;
  const auto dump = FreshReportBecomesRow0(&freshMs);
  ASSERT_TRUE(dump) << "the fresh report after the flood never became a row";
  const long rows = CheckRows(*dump, valid);
  const long missing = valid - rows;
  EXPECT_LE(missing, drops) << "valid reports lost beyond what the kernel dropped";

  const auto codes = ReceiveErrorCodes(m_program->Child().Out());
  for (const auto& code : codes) EXPECT_EQ(code, "10040");
  EXPECT_LE(static_cast<long>(codes.size()), static_cast<long>(figures["oversize_1500"] + figures["oversize_65507"]));

  const long long exitMs = EndsCleanly();
  std::printf("flood: full rate: sent=%.0f valid=%ld delivered=%lld kernel_drops=%lld rcvbuf_errors=%lld rows=%ld "
              "missing=%ld peak_memory_kib=%ld sender_seconds=%.3f sender_rate=%.0f ui_answers_during_flood=%ld "
              "slowest_ui_answer_ms=%lld "
              "drain_seconds=%.2f fresh_row_ms=%lld receive_errors=%zu exit_ms=%lld\n",
              figures["sent"], valid, read, drops, UdpCounter("RcvbufErrors") - rcvbufBefore, rows, missing,
              m_peakKiB, figures["seconds"], figures["rate"], answers, static_cast<long long>(slowestAnswer.count()),
              drainSeconds, freshMs, codes.size(), exitMs);
  std::printf("flood: full rate sender: %s", sender.Out().c_str());
}

}  // namespace
}  // namespace ombrel::lab
