// ombrel-terminal on the wire. Runs under lab-run: this process is in the
// tool's namespace, the simulated terminals run in segment 1's terminal namespace.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/AddressedSocket.h"
#include "protocol/Frames.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Environment.h"
#include "tests/support/Hex.h"
#include "tests/support/SampleReport.h"
#include "tools/ombrel-terminal/TerminalLogic.h"

namespace ombrel::terminal {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using platform::SOCKET;

// A missing file gives no lines, which lets a test poll a log before it has been created. An empty
// line inside the file is kept as "", while the newline that ends the file adds nothing.
std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Copies a fixed-size frame into the type received datagrams have, so that the two compare
// directly.
template <std::size_t N>
Bytes ToBytes(const std::array<std::uint8_t, N>& a) {
  return Bytes(a.begin(), a.end());
}

// The result is in network byte order, like Endpoint::address, so the two compare without
// conversion. Ports in an Endpoint still need NetToHost16.
std::uint32_t Net(const char* dotted) { return platform::inet_addr(dotted); }

using test::ChildProcess;

// The exit code of a child that has ended (128 + the signal when one ended it).
std::optional<int> Code(const std::optional<int>& status) {
  // A child that did not end in time stays nullopt, so comparing the result with 0 fails instead
  // of passing by accident.
  if (!status) return std::nullopt;
  return ChildProcess::ExitCode(*status);
}

struct Received {
  Bytes bytes;
  platform::Endpoint from;
  // Taken from the steady clock, so differences between two datagrams hold even when the system
  // time is set.
  Clock::time_point at;
};

// Each test gets its own folder, a socket bound to DEVICE_PORT on the tool's side, and a list of
// the processes it started. The simulated terminals can bind the same port because they run in
// another network namespace.
class TerminalLab : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip leaves SetUp before anything is opened. TearDown still runs, which is why it checks
    // the socket and the folder name before using them.
    if (test::Env("OMBREL_LAB_TOOL_NS").empty()) GTEST_SKIP() << "needs the lab (tests/lab/lab-run)";
    m_termNs = test::Env("OMBREL_LAB_TERM_NS_1");
    char pattern[] = "/tmp/ombrel-terminal-lab-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_dir = pattern;
    ASSERT_EQ(platform::WSAStartup(0x0202), 0);
    m_tool = platform::OpenDatagramSocket();
    ASSERT_NE(m_tool, platform::INVALID_SOCKET);
    ASSERT_EQ(platform::SetBroadcast(m_tool, true), 0);
    // 32 << 20 is 33554432 bytes, room for thousands of reports that arrive faster than the test
    // reads them. It is asked for before bind, so no datagram can meet the smaller default buffer.
    platform::SetReceiveBuffer(m_tool, 32 << 20);
    ASSERT_EQ(platform::bind(m_tool, platform::kInaddrAny, platform::HostToNet16(DEVICE_PORT)), 0);
  }

  void TearDown() override {
    // The child objects go first, because their logs and error files lie in the folder removed
    // below.
    m_processes.clear();
    if (m_tool != platform::INVALID_SOCKET) platform::closesocket(m_tool);
    platform::WSACleanup();
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir);
  }

  std::string Path(const std::string& name) const { return m_dir + "/" + name; }

  // More addresses on the terminal side; already present is fine.
  void AddTerminalAddress(const std::string& address) {
    // TearDown does not take these addresses away again, so a later test that asks for the same
    // one finds it there. "replace" succeeds then, where "add" would fail.
    const test::Ran ran = test::RunToEnd({"ip", "-n", m_termNs, "addr", "replace", address + "/24", "dev", "eth0"}, 10s);
    ASSERT_TRUE(ran.Exited(0)) << ran.err;
  }

  // Starts terminals in segment 1's terminal namespace, logging to term.log, and waits until they are bound.
  ChildProcess& StartTerminals(std::vector<std::string> args) {
    const std::string ready = Path("ready");
    // ReplyModesOnTheWire starts terminals several times in one folder. A ready file left by the
    // previous start would end the wait below before the new process has bound its port.
    std::filesystem::remove(ready);
    args.insert(args.end(), {"--log", Path("term.log"), "--ready-file", ready});
    ChildProcess& p = Run(m_termNs, args, "term.err");
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning
    // a reference cannot do. The test therefore goes on after this failure.
    EXPECT_TRUE(p.WaitWhileRunning([&] { return std::filesystem::exists(ready); }, 5s)) << p.Err();
    return p;
  }

  // ombrel-terminal in namespace `ns` (this one when empty), its standard error in `stderrName`.
  ChildProcess& Run(const std::string& ns, std::vector<std::string> args, const std::string& stderrName) {
    args.insert(args.begin(), OMBREL_TERMINAL_PATH);
    // Held through unique_ptr so that the returned reference stays valid when the vector grows.
    // EndsCleanlyAndReportsSetupFailures still uses `first` after starting another process.
    m_processes.push_back(std::make_unique<ChildProcess>(test::InNetns(ns, args), std::vector<std::string>{}, "-",
                                                         Path(stderrName)));
    return *m_processes.back();
  }

  // A failed assertion here leaves just this helper; the calling test continues and fails later on
  // the reply it misses.
  void SendToTerminal(const Bytes& bytes, const char* address) {
    ASSERT_EQ(platform::sendto(m_tool, bytes.data(), bytes.size(), Net(address), platform::HostToNet16(DEVICE_PORT)),
              static_cast<int>(bytes.size()));
  }

  std::optional<Received> Receive(std::chrono::milliseconds limit) {
    if (platform::WaitForDatagram(m_tool, nullptr, limit) != platform::WaitResult::Readable) return std::nullopt;
    // 65536 bytes exceed the largest UDP payload over IPv4 (65507), so no datagram is cut short.
    Received r{Bytes(65536), {}, {}};
    const int n = platform::ReceiveAddressed(m_tool, r.bytes.data(), r.bytes.size(), &r.from, nullptr);
    // This is when the test took the datagram, which may be later than when it reached the socket.
    r.at = Clock::now();
    // Zero is not a failure: an empty datagram comes back as a Received without bytes, distinct
    // from nullopt for nothing received.
    if (n < 0) return std::nullopt;
    r.bytes.resize(static_cast<std::size_t>(n));
    return r;
  }

  // Everything that arrives until `quiet` passes without a datagram.
  std::vector<Received> ReceiveUntilQuiet(std::chrono::milliseconds first, std::chrono::milliseconds quiet) {
    std::vector<Received> all;
    // The first wait uses `first`, each later one `quiet`. When nothing comes at all, the result
    // is empty after `first` has passed.
    for (auto limit = first; auto r = Receive(limit); limit = quiet) all.push_back(*r);
    return all;
  }

  std::string m_termNs;
  std::string m_dir;
  SOCKET m_tool = platform::INVALID_SOCKET;
  std::vector<std::unique_ptr<ChildProcess>> m_processes;
};

// value() throws on a spec that does not parse, which fails the test using it.
Terminal Spec(const char* text) { return ParseTerminalSpec(text, nullptr).value(); }

TEST_F(TerminalLab, QueryToAnyAddressIsAnsweredByEveryTerminalAndLogged) {
  const char* specs[] = {"ip=198.18.1.2", "ip=198.18.1.10,serial=0x1b,mode=3,version=AB,mac=1-2-3-4-5-6"};
  ChildProcess& terminals = StartTerminals({"--terminal", specs[0], "--terminal", specs[1]});
  const Bytes query{0x90, 0x01, 0x04, 0x3F};
  SendToTerminal(query, "198.18.1.2");
  ASSERT_EQ(platform::sendto(m_tool, query.data(), query.size(), platform::kInaddrNone, platform::HostToNet16(5044)),
            4);
  std::vector<Received> got;
  for (const auto& r : ReceiveUntilQuiet(3s, 300ms))
    if (r.from.address != Net("198.18.1.1")) got.push_back(r);  // our own broadcast comes back too
  ASSERT_EQ(got.size(), 4u);
  for (std::size_t i = 0; i < got.size(); ++i) {
    // For each query the terminals answer in the order of their --terminal options: reports 0 and
    // 2 match specs[0], 1 and 3 match specs[1].
    SCOPED_TRACE(i);
    // Each report comes whole, from port 5044, to the querier's port.
    EXPECT_EQ(got[i].bytes, ToBytes(ComposeReport(Spec(specs[i % 2]))));
    // Both terminals' reports carry this source address, also the one whose own address is
    // 198.18.1.10.
    EXPECT_EQ(got[i].from.address, Net("198.18.1.2"));
    EXPECT_EQ(platform::NetToHost16(got[i].from.port), 5044);
  }
  // One line for each datagram, not for each terminal that answered it.
  EXPECT_EQ(ReadLines(Path("term.log")), (std::vector<std::string>{"90 01 04 3f", "90 01 04 3f"}));
  // An exit code of 0 shows that the signal was handled; a process killed by SIGTERM would give
  // 128 + 15 = 143.
  EXPECT_EQ(Code(terminals.Stop(SIGTERM)), 0);
}

TEST_F(TerminalLab, ChangeRequestsAreAppliedAndAnsweredFromTheAddressTheyWentTo) {
  // The namespace must own an address before the kernel delivers datagrams sent to it, whatever
  // the --terminal options name.
  AddTerminalAddress("198.18.1.10");
  AddTerminalAddress("198.18.1.11");  // on the terminal side, but no terminal has it
  StartTerminals({"--terminal", "ip=198.18.1.2", "--terminal", "ip=198.18.1.10,mac=0-26-255-9-9-9"});

  const Bytes setParams = ToBytes(ComposeSetParams(sample::OtherParams()));
  SendToTerminal(setParams, "198.18.1.10");
  auto reply = Receive(3s);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->bytes, (Bytes{0x90, 0x04, 0x05, 0x01, 0x3A}));
  EXPECT_EQ(reply->from.address, Net("198.18.1.10"));
  EXPECT_EQ(platform::NetToHost16(reply->from.port), 5044);

  const Bytes setMac = ToBytes(ComposeSetMac({2, 4, 6, 8, 10, 12}));
  SendToTerminal(setMac, "198.18.1.2");
  reply = Receive(3s);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->bytes, (Bytes{0x90, 0x06, 0x05, 0x01, 0x38}));
  EXPECT_EQ(reply->from.address, Net("198.18.1.2"));

  SendToTerminal(setParams, "198.18.1.11");
  EXPECT_FALSE(Receive(300ms)) << "a request to an address no terminal has is not answered";

  SendToTerminal({0x90, 0x01, 0x04, 0x3F}, "198.18.1.2");
  const auto reports = ReceiveUntilQuiet(3s, 300ms);
  ASSERT_EQ(reports.size(), 2u);
  Terminal first = Spec("ip=198.18.1.2,mac=2-4-6-8-10-12");
  Terminal second = Spec("ip=198.18.1.77,gw=198.18.1.254,mask=255.255.0.0,tcp=6001,udp=6002,serial=0x1a,mode=3,"
                         "hostport=7000,hostip=198.18.1.9,mac=0-26-255-9-9-9");
  EXPECT_EQ(reports[0].bytes, ToBytes(ComposeReport(first)));
  EXPECT_EQ(reports[1].bytes, ToBytes(ComposeReport(second)));

  EXPECT_EQ(ReadLines(Path("term.log")), (std::vector<std::string>{test::Hex(setParams), test::Hex(setMac),
                                                                    test::Hex(setParams), "90 01 04 3f"}));
  const std::string said = test::ReadWholeFile(Path("term.err"));
  EXPECT_NE(said.find("198.18.1.11"), std::string::npos) << said;
}

// Byte sums tell the replies apart: success 90+06+05+01+38 and failure 90+06+05+00+39 both give D4
// (hex), while the bad-checksum reply gives D5.
TEST_F(TerminalLab, ReplyModesOnTheWire) {
  struct Case {
    std::vector<std::string> args;
    std::vector<Bytes> replies;
    std::chrono::milliseconds notBefore;
  } cases[] = {
      {{"--reply", "twice"}, {{0x90, 0x06, 0x05, 0x01, 0x38}, {0x90, 0x06, 0x05, 0x01, 0x38}}, 0ms},
      {{"--reply", "failure"}, {{0x90, 0x06, 0x05, 0x00, 0x39}}, 0ms},
      {{"--reply", "bad-checksum"}, {{0x90, 0x06, 0x05, 0x01, 0x39}}, 0ms},
      {{"--reply", "none"}, {}, 0ms},
      {{"--reply-delay-ms", "400"}, {{0x90, 0x06, 0x05, 0x01, 0x38}}, 400ms},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    ChildProcess& terminals = StartTerminals(c.args);
    const auto sent = Clock::now();
    SendToTerminal(ToBytes(ComposeSetMac({1, 1, 1, 1, 1, 1})), "198.18.1.2");
    std::vector<Bytes> got;
    for (const auto& r : ReceiveUntilQuiet(2s, 300ms)) got.push_back(r.bytes);
    EXPECT_EQ(got, c.replies);
    if (!c.replies.empty()) {
      EXPECT_GE(Clock::now() - sent, c.notBefore);
    }
    // The process has to be gone before the next case starts, since two cannot bind the port in
    // one namespace.
    EXPECT_EQ(Code(terminals.Stop(SIGINT)), 0);
  }
}

TEST_F(TerminalLab, GarbageIsLoggedAndSurvived) {
  ChildProcess& terminals = StartTerminals({});
  // The list runs from an empty datagram over cut-off frames, such as the query without its last
  // byte, to 3000 bytes. Each must add its own log line, the empty one too.
  const std::vector<Bytes> garbage{{},
                                   {0x90},
                                   {0x90, 0x01, 0x04},
                                   {0x90, 0x03, 0x1C, 0x00},
                                   {0x90, 0x05, 0x0A, 1, 2, 3, 4, 5, 6, 0x00},
                                   {0x90, 0x02, 0x26},
                                   {0x12, 0x34},
                                   Bytes(3000, 0xAB)};
  std::vector<std::string> lines;
  for (const auto& g : garbage) {
    SendToTerminal(g, "198.18.1.2");
    lines.push_back(test::Hex(g));
  }
  EXPECT_FALSE(Receive(300ms)) << "garbage is never answered";
  SendToTerminal({0x90, 0x01, 0x04, 0x3F}, "198.18.1.2");
  lines.push_back("90 01 04 3f");
  const auto report = Receive(3s);
  ASSERT_TRUE(report) << "still answering after the garbage";
  EXPECT_EQ(report->bytes, ToBytes(ComposeReport(DefaultTerminal())));
  EXPECT_EQ(ReadLines(Path("term.log")), lines);
  EXPECT_EQ(Code(terminals.Stop()), 0);
}

TEST_F(TerminalLab, InjectionSendsExactBytesInOrderFromTheChosenAddress) {
  AddTerminalAddress("198.18.1.10");
  ChildProcess& sender = Run(m_termNs,
                        {"--send", "90 04 05 01 3a", "--send", "", "--send", "9001043F", "--send-size", "40",
                         "--send-size", "2000", "--to", "198.18.1.1", "--from", "198.18.1.10"},
                        "send.err");
  // The sender may end before anything is read: its datagrams wait in the receive buffer of
  // m_tool, bound since SetUp.
  EXPECT_EQ(Code(sender.WaitExit(5s)), 0) << sender.Err();
  const auto got = ReceiveUntilQuiet(3s, 200ms);
  ASSERT_EQ(got.size(), 5u);
  Bytes padded = ToBytes(ComposeReport(DefaultTerminal()));
  // The expected --send-size payload is the default report filled with zeros up to the size asked
  // for.
  padded.resize(40, 0);
  EXPECT_EQ(got[0].bytes, (Bytes{0x90, 0x04, 0x05, 0x01, 0x3A}));
  EXPECT_TRUE(got[1].bytes.empty());
  EXPECT_EQ(got[2].bytes, (Bytes{0x90, 0x01, 0x04, 0x3F}));
  EXPECT_EQ(got[3].bytes, padded);
  // Fatal, because the next line takes the first 40 bytes and would run past the end of a shorter
  // datagram.
  ASSERT_EQ(got[4].bytes.size(), 2000u);
  EXPECT_EQ(Bytes(got[4].bytes.begin(), got[4].bytes.begin() + 40), padded);
  for (const auto& r : got) EXPECT_EQ(r.from.address, Net("198.18.1.10"));
}

TEST_F(TerminalLab, SenderLogsTheReportsThatAnswerItsQuery) {
  StartTerminals({"--terminal", "ip=198.18.1.2", "--count", "3"});
  // The second ombrel-terminal queries from this namespace and listens on its own port.
  ChildProcess& sender = Run("", {"--send", "90 01 04 3f", "--to", "198.18.1.2", "--log", Path("got.log"),
                             "--exit-after-ms", "10000"},
                        "send.err");
  // Four reports are due: one from the --terminal option and three from --count. The 10 s exit
  // limit outlasts this 5 s wait.
  EXPECT_TRUE(sender.WaitWhileRunning([&] { return ReadLines(Path("got.log")).size() >= 4; }, 5s));
  EXPECT_EQ(Code(sender.Stop()), 0);
  std::vector<std::string> want{test::Hex(ToBytes(ComposeReport(DefaultTerminal())))};
  // The generated terminals report after the one given explicitly, in index order from 0.
  for (std::size_t i = 0; i < 3; ++i) want.push_back(test::Hex(ToBytes(ComposeReport(GeneratedTerminal(i)))));
  EXPECT_EQ(ReadLines(Path("got.log")), want);
}

TEST_F(TerminalLab, ManyTerminalsAnswerOneQueryCompletely) {
  constexpr std::size_t kCount = 5000;
  StartTerminals({"--count", std::to_string(kCount)});
  SendToTerminal({0x90, 0x01, 0x04, 0x3F}, "198.18.1.2");
  const auto got = ReceiveUntilQuiet(5s, 500ms);
  ASSERT_EQ(got.size(), kCount) << "dropped: " << platform::ReceiveDrops(m_tool);
  std::set<Ipv4> addresses;
  for (const auto& r : got) {
    // Checked before decoding, so that DecodeReport is given just whole, valid reports.
    ASSERT_TRUE(TestFrame(kReportSize, r.bytes));
    addresses.insert(DecodeReport(r.bytes).params.address);
  }
  // The number of reports alone would not notice one terminal answering twice while another is
  // lost; that would leave 4999 addresses here.
  EXPECT_EQ(addresses.size(), kCount);
}

TEST_F(TerminalLab, ReportGapSpacesTheReports) {
  StartTerminals({"--count", "21", "--report-gap-us", "5000"});
  SendToTerminal({0x90, 0x01, 0x04, 0x3F}, "198.18.1.2");
  // The 500 ms quiet time is far above the 5 ms gap, so the spacing cannot end the collection
  // early.
  const auto got = ReceiveUntilQuiet(3s, 500ms);
  ASSERT_EQ(got.size(), 21u);
  // Twenty gaps of at least 5 ms; the margin allows for the first report's own way.
  EXPECT_GE(got.back().at - got.front().at, 80ms);
}

TEST_F(TerminalLab, EndsCleanlyAndReportsSetupFailures) {
  ChildProcess& timed = Run(m_termNs, {"--exit-after-ms", "200"}, "timed.err");
  // Waiting for this exit also frees the port for the terminals started next.
  EXPECT_EQ(Code(timed.WaitExit(5s)), 0);
  ChildProcess& first = StartTerminals({});
  // The port is taken now: a second one in the same namespace cannot bind it.
  ChildProcess& second = Run(m_termNs, {}, "second.err");
  EXPECT_EQ(Code(second.WaitExit(5s)), 1);
  EXPECT_NE(second.Err().find("5044"), std::string::npos) << second.Err();
  EXPECT_EQ(Code(first.Stop(SIGTERM)), 0);
  ChildProcess& usage = Run("", {"--count", "many"}, "usage.err");
  // Code 2 stands for wrong arguments, as opposed to 1 for the failed bind above.
  EXPECT_EQ(Code(usage.WaitExit(5s)), 2);
  EXPECT_NE(usage.Err().find("--count"), std::string::npos);
}

}  // namespace
}  // namespace ombrel::terminal
