// The real channel in the lab's tool namespace against ombrel-terminal on the
// terminal side. Runs under lab-run --segments 2; the tool has no default route.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "channel/Channel.h"
#include "platform/Threads.h"
#include "table/TextConv.h"
#include "tests/lab/GatedBurst.h"
#include "tests/lab/RecordingBridge.h"
#include "tests/lab/TerminalProcess.h"
#include "tests/support/Environment.h"
#include "tests/support/SampleReport.h"
#include "tools/ombrel-terminal/TerminalLogic.h"

namespace ombrel::lab {
namespace {

using namespace std::chrono_literals;
using Kind = RecordingBridge::Kind;
using Ms = std::chrono::milliseconds;
using test::Env;

const std::string kQueryLine = "90 01 04 3f";

std::string Describe(const RecordingBridge::Event& e) {
  switch (e.kind) {
    case Kind::kReport: return "report " + FormatDottedAddress(e.report.params.address);
    case Kind::kClear: return "clear";
    case Kind::kMessage: return "message " + e.text;
    case Kind::kLine: return "line " + e.text;
    case Kind::kQueryOutcome: return "query " + e.text;
  }
  return "?";
}

std::vector<std::string> Describe(const std::vector<RecordingBridge::Event>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(Describe(e));
  return out;
}

Ms Since(LabClock::time_point from, LabClock::time_point to) { return std::chrono::duration_cast<Ms>(to - from); }

std::uint32_t Address(const std::string& dotted) { return platform::inet_addr(dotted.c_str()); }

std::string ReportHex(Ipv4 address, std::size_t padTo = kReportSize) {
  auto f = ComposeReport(sample::ReportAt(address));
  std::vector<std::uint8_t> b(f.begin(), f.end());
  b.resize(padTo, 0);
  return Hex(b);
}

// A set-parameters request that leaves a simulated terminal as it starts, but for its address.
ParamSet SameParams(Ipv4 address) {
  ParamSet p = terminal::DefaultTerminal().params;
  p.address = address;
  return p;
}

class ChannelLab : public ::testing::Test {
 public:
  void SetUp() override {
    if (Env("OMBREL_LAB_TOOL_NS").empty()) GTEST_SKIP() << "needs the lab (tests/lab/lab-run)";
    m_termNs = Env("OMBREL_LAB_TERM_NS_1");
    m_toolAddr = Env("OMBREL_LAB_TOOL_ADDR_1");
    m_termAddr = Env("OMBREL_LAB_TERM_ADDR_1");
  }
  void TearDown() override { channel.reset(); }

  std::unique_ptr<TerminalProcess> StartTerminal(std::vector<std::string> args, std::string ns = {}) {
    std::string error;
    auto t = TerminalProcess::Start(OMBREL_TERMINAL, ns.empty() ? m_termNs : ns, std::move(args), &error);
    EXPECT_TRUE(t) << error;
    return t;
  }
  // Sends the datagrams from the terminal side to the tool, in order.
  void Inject(std::vector<std::string> args) {
    args.insert(args.end(), {"--to", m_toolAddr + ":5044"});
    EXPECT_EQ(RunToEnd(OMBREL_TERMINAL, m_termNs, args, 5s), 0);
  }
  void AddTerminalAddress(const std::string& dotted) {
    const std::string cmd = "ip -n " + m_termNs + " addr replace " + dotted + "/24 dev eth0";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  bool Open(ChannelSettings settings = {}) {
    channel = std::make_unique<Channel>(bridge, bridge.Sink(), settings);
    return channel->Open();
  }
  // The events after the first `skip`, once there are `count` of them.
  std::vector<std::string> EventsAfter(std::size_t skip, std::size_t count, Ms limit = 3s) {
    bridge.WaitForEvents(skip + count, limit);
    auto all = Describe(bridge.Events());
    return std::vector<std::string>(all.begin() + static_cast<long>(std::min(skip, all.size())), all.end());
  }

  std::string m_termNs, m_toolAddr, m_termAddr;
  RecordingBridge bridge;
  std::unique_ptr<Channel> channel;
};

TEST_F(ChannelLab, ReportsBecomeRowsInArrivalOrder) {
  auto term = StartTerminal({"--terminal", "ip=198.18.1.2,tcp=4001,version=V1.2,mac=0-26-255-1-2-3", "--terminal",
                             "ip=198.18.1.20,mode=7", "--terminal", "ip=198.18.1.30"});
  ASSERT_TRUE(term);
  ASSERT_TRUE(Open());
  ASSERT_TRUE(term->WaitForLine(kQueryLine, 1, LabClock::now() + 3s));
  EXPECT_EQ(EventsAfter(0, 3), (std::vector<std::string>{"report 198.18.1.2", "report 198.18.1.20", "report 198.18.1.30"}));
  // Then the receiver tells the bridge it waits for the network: no report of its comes soon.
  EXPECT_TRUE(bridge.WaitForReceiverWaitAfter(3, 3s));
  const auto events = bridge.Events();
  ASSERT_GE(events.size(), 2u);
  const DeviceReport& first = events[0].report;
  EXPECT_EQ(first.command, cmd::kReport);
  EXPECT_EQ(first.length, kReportSize);
  EXPECT_EQ(first.params.tcpPort, 4001);
  EXPECT_EQ(first.version, (std::array<std::uint8_t, 4>{'V', '1', '.', '2'}));
  EXPECT_EQ(first.mac, (Mac{0, 26, 255, 1, 2, 3}));
  EXPECT_EQ(events[1].report.params.workMode, 7);
  // Nothing was asked of the terminal but the one query.
  const auto lines = term->Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front().text, kQueryLine);
}

TEST_F(ChannelLab, QueriesFollowTheTriggerAtMostOncePerPause) {
  auto term = StartTerminal({"--terminal", "ip=198.18.1.2"});
  ASSERT_TRUE(term);
  ASSERT_TRUE(Open());
  // One query at start with no action, and no other until the trigger is set.
  const auto q1 = term->WaitForLine(kQueryLine, 1, LabClock::now() + 3s);
  ASSERT_TRUE(q1);
  EXPECT_FALSE(term->WaitForLine(kQueryLine, 2, *q1 + 1300ms));

  // Five sets within a few milliseconds: one query, at once since the pause is over.
  const auto burst = LabClock::now();
  for (int i = 0; i < 5; ++i) channel->SetTrigger();
  const auto q2 = term->WaitForLine(kQueryLine, 2, burst + 1s);
  ASSERT_TRUE(q2);
  EXPECT_LT(Since(burst, *q2), 300ms);
  // The sets that land before the query goes out make that one query. One that
  // a loaded machine delays past it asks for one more, which waits for the pause.
  std::size_t next = 3;
  if (const auto late = term->WaitForLine(kQueryLine, next, *q2 + 1300ms)) {
    EXPECT_GE(Since(*q2, *late), 900ms) << "a second query within the pause";
    ++next;
  }

  // A set 200 ms after a query: the next one when the pause after the first ends.
  channel->SetTrigger();
  const auto q3 = term->WaitForLine(kQueryLine, next, LabClock::now() + 2s);  // after a late query, its pause
  ASSERT_TRUE(q3);
  std::this_thread::sleep_until(*q3 + 200ms);
  channel->SetTrigger();
  const auto q4 = term->WaitForLine(kQueryLine, next + 1, *q3 + 3s);
  ASSERT_TRUE(q4);
  EXPECT_GE(Since(*q3, *q4), 900ms);
  EXPECT_LE(Since(*q3, *q4), 1500ms);
  std::printf("query after a set 200 ms after the previous one: %lld ms after it\n",
              static_cast<long long>(Since(*q3, *q4).count()));
}

// A report that comes alone, long after the channel's own query came back, is
// handed over with word that the receiver then waits for the network: the UI
// thread need wait for no other report after its row.
TEST_F(ChannelLab, AReportThatComesAloneIsHandedOverAsTheLastBeforeAWait) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(bridge.WaitForReceiverWaitAfter(0, 3s));
  Inject({"--send", ReportHex({198, 18, 1, 99})});
  EXPECT_EQ(EventsAfter(0, 1), (std::vector<std::string>{"report 198.18.1.99"}));
  EXPECT_EQ(bridge.EventsAtWaitAfterNext(), std::optional<std::size_t>(0));
}

TEST_F(ChannelLab, DatagramsThatAreNotReportsOrAskedRepliesChangeNothing) {
  ASSERT_TRUE(Open());
  const auto setParams = ComposeSetParams(SameParams({198, 18, 1, 2}));
  const auto setMac = ComposeSetMac({0, 1, 2, 3, 4, 5});
  auto badReport = ComposeReport(sample::ReportAt({198, 18, 1, 66}));
  badReport[37] ^= 0x01;
  Inject({"--send", "90 01 04 3f", "--send", Hex(setParams), "--send", Hex(setMac), "--send", "12 34", "--send", "",
          "--send", Hex(badReport), "--send", ReportHex({198, 18, 1, 40}, 40), "--send", ReportHex({198, 18, 1, 99})});
  // The 40-byte datagram is one row; the rest leave no trace before the last report.
  EXPECT_EQ(EventsAfter(0, 2), (std::vector<std::string>{"report 198.18.1.40", "report 198.18.1.99"}));
}

TEST_F(ChannelLab, OversizeDatagramsGiveTheirLineAndTheReceiverGoesOn) {
  ASSERT_TRUE(Open());
  Inject({"--send-size", "1500", "--send-size", "1500", "--send", ReportHex({198, 18, 1, 99})});
  EXPECT_EQ(EventsAfter(0, 3), (std::vector<std::string>{"line Error in recvfrom:10040\n", "line Error in recvfrom:10040\n",
                                                         "report 198.18.1.99"}));
}

TEST_F(ChannelLab, PortAlreadyHeldFailsTheOpeningWithItsMessage) {
  ASSERT_EQ(platform::WSAStartup(0x0202), 0);
  const platform::SOCKET holder = platform::OpenDatagramSocket();
  ASSERT_NE(holder, platform::INVALID_SOCKET);
  ASSERT_EQ(platform::bind(holder, platform::kInaddrAny, platform::HostToNet16(5044)), 0);
  EXPECT_FALSE(Open());
  EXPECT_FALSE(channel->IsOpen());
  EXPECT_EQ(channel->Socket(), platform::INVALID_SOCKET);
  EXPECT_EQ(Describe(bridge.Events()), (std::vector<std::string>{"message 端口绑定错误，程序将退出!"}));
  platform::closesocket(holder);
  platform::WSACleanup();
  // A failed opening leaves nothing behind: the port free again, it opens.
  EXPECT_TRUE(channel->Open());
  EXPECT_EQ(bridge.Events().size(), 1u);
}

TEST_F(ChannelLab, RepeatedOpenKeepsTheOpenChannel) {
  auto term = StartTerminal({"--terminal", "ip=198.18.1.2"});
  ASSERT_TRUE(term);
  ASSERT_TRUE(Open());
  const platform::SOCKET first = channel->Socket();
  EXPECT_TRUE(channel->Open());
  EXPECT_EQ(channel->Socket(), first);
  ASSERT_TRUE(term->WaitForLine(kQueryLine, 1, LabClock::now() + 3s));
  EXPECT_EQ(EventsAfter(0, 1), (std::vector<std::string>{"report 198.18.1.2"}));
  // Both workers still run on the first socket: a set gives a query, its answer a row.
  channel->SetTrigger();
  EXPECT_TRUE(term->WaitForLine(kQueryLine, 2, LabClock::now() + 3s));
  EXPECT_EQ(EventsAfter(0, 2), (std::vector<std::string>{"report 198.18.1.2", "report 198.18.1.2"}));
}

TEST_F(ChannelLab, TerminalsOnEverySegmentAnswerTheStartUpQuery) {
  const int segments = std::atoi(Env("OMBREL_LAB_SEGMENTS").c_str());
  if (segments < 2) GTEST_SKIP() << "needs lab-run --segments 2";
  auto one = StartTerminal({"--terminal", "ip=198.18.1.2"});
  auto two = StartTerminal({"--terminal", "ip=198.18.2.2"}, Env("OMBREL_LAB_TERM_NS_2"));
  ASSERT_TRUE(one && two);
  ASSERT_TRUE(Open());
  auto events = EventsAfter(0, 2);
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events, (std::vector<std::string>{"report 198.18.1.2", "report 198.18.2.2"}));
}

TEST_F(ChannelLab, RepliesAreAcceptedOnlyFromAddressesThatWereAsked) {
  AddTerminalAddress("198.18.1.10");
  AddTerminalAddress("198.18.1.11");
  ASSERT_TRUE(Open());
  // No request yet: even a valid success reply is only a line.
  Inject({"--send", "90 04 05 01 3a", "--send", ReportHex({198, 18, 1, 99})});
  EXPECT_EQ(EventsAfter(0, 2),
            (std::vector<std::string>{"line Ignored reply from 198.18.1.2: no change request was sent there\n",
                                      "report 198.18.1.99"}));

  // A set-parameters request to .2 that moves it to .10: a reply from either
  // counts, not from .11, and only the first reply to the one request.
  const auto request = ComposeSetParams(SameParams({198, 18, 1, 10}));
  ASSERT_TRUE(channel->SendChangeRequest(request, Address(m_termAddr)).Sent());
  Inject({"--from", "198.18.1.10", "--send", "90 04 05 00 3b"});
  Inject({"--from", "198.18.1.11", "--send", "90 04 05 00 3b"});
  Inject({"--send", "90 06 05 00 39"});
  const std::string answered = "line Ignored reply from 198.18.1.2: its change request was answered already\n";
  EXPECT_EQ(EventsAfter(2, 3), (std::vector<std::string>{"message 修改IP地址失败!",
                                                         "line Ignored reply from 198.18.1.11: no change request "
                                                         "was sent there\n",
                                                         answered}));
  // The same request again: its reply counts, from the old address too, and once.
  ASSERT_TRUE(channel->SendChangeRequest(request, Address(m_termAddr)).Sent());
  Inject({"--send", "90 06 05 00 39", "--send", "90 04 05 01 3a"});
  EXPECT_EQ(EventsAfter(5, 2), (std::vector<std::string>{"message 修改MAC地址失败!", answered}));

  // Never broadcast.
  EXPECT_EQ(channel->SendChangeRequest(request, platform::kInaddrNone).refusal, Refusal::kNotOneHost);
}

// True once the kernel holds nothing more for `s`: the reader has read all that came.
bool KernelQueueEmpties(platform::SOCKET s, Ms limit) {
  const auto end = Clock::now() + limit;
  for (int waiting = 1; Clock::now() < end; std::this_thread::sleep_for(1ms))
    if (::ioctl(s, FIONREAD, &waiting) == 0 && waiting == 0) return true;
  return false;
}

// While the UI is busy, a reply that came before its request waits behind it
// in the program's queue: taken after the request was sent, it still counts not.
TEST_F(ChannelLab, AReplyThatArrivedBeforeItsRequestCountsNotWhenTakenLater) {
  ASSERT_TRUE(Open());
  bridge.Hold(Kind::kReport);
  Inject({"--send", ReportHex({198, 18, 1, 2}), "--send", "90 04 05 01 3a"});
  ASSERT_TRUE(bridge.WaitHeld(3s));
  ASSERT_TRUE(KernelQueueEmpties(channel->Socket(), 3s));
  ASSERT_TRUE(channel->SendChangeRequest(ComposeSetParams(SameParams({198, 18, 1, 2})), Address(m_termAddr)).Sent());
  bridge.Release();
  Inject({"--send", "90 04 05 01 3a"});
  EXPECT_EQ(EventsAfter(0, 4), (std::vector<std::string>{"report 198.18.1.2",
                                                         "line Ignored reply from 198.18.1.2: no change request "
                                                         "was sent there\n",
                                                         "clear", "message 修改IP地址成功!"}));
}

// Reports that wait together go to the UI together, but never past anything
// else: a reply's effects come after the reports before it and before those
// after it, and an oversize datagram's line after the reports before it.
TEST_F(ChannelLab, ReportsWaitingTogetherKeepTheirPlaceAroundOtherDatagrams) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(channel->SendChangeRequest(ComposeSetParams(SameParams({198, 18, 1, 2})), Address(m_termAddr)).Sent());
  bridge.Hold(Kind::kReport);
  std::vector<std::string> burst{"--send", ReportHex({198, 18, 1, 50})};
  for (std::uint8_t b = 51; b < 60; ++b) burst.insert(burst.end(), {"--send", ReportHex({198, 18, 1, b})});
  burst.insert(burst.end(), {"--send", "90 04 05 01 3a", "--send", ReportHex({198, 18, 1, 60}), "--send",
                             ReportHex({198, 18, 1, 61}), "--send-size", "1500", "--send",
                             ReportHex({198, 18, 1, 62})});
  Inject(burst);
  ASSERT_TRUE(bridge.WaitHeld(3s));
  ASSERT_TRUE(KernelQueueEmpties(channel->Socket(), 3s));
  bridge.Release();
  std::vector<std::string> expected;
  for (int b = 50; b < 60; ++b) expected.push_back("report 198.18.1." + std::to_string(b));
  expected.insert(expected.end(), {"clear", "message 修改IP地址成功!", "report 198.18.1.60", "report 198.18.1.61",
                                   "line Error in recvfrom:10040\n", "report 198.18.1.62"});
  auto events = EventsAfter(0, expected.size());
  events.resize(std::min(events.size(), expected.size()));
  EXPECT_EQ(events, expected);
}

// A reply mode of the terminal, the request it answers, and what the operator
// sees after the start-up report.
struct ReplyCase {
  std::string name;
  std::vector<std::string> terminalArgs;
  bool setMac;
  std::vector<std::string> expected;
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class ChannelReplies : public ChannelLab, public ::testing::WithParamInterface<ReplyCase> {
 public:
  // Members, not locals: the message hook may run until the channel stops in TearDown.
  std::unique_ptr<TerminalProcess> term;
  std::vector<bool> queryWhileOpen;
  LabClock::time_point firstQuery{};
};

TEST_P(ChannelReplies, ReplyGivesItsEffectsInOrder) {
  const ReplyCase& c = GetParam();
  std::vector<std::string> args{"--terminal", "ip=198.18.1.2"};
  args.insert(args.end(), c.terminalArgs.begin(), c.terminalArgs.end());
  term = StartTerminal(args);
  ASSERT_TRUE(term);
  // While a message is open: did this reply's own query go out? A success must
  // have set the trigger before its message; a failure must not set it at all.
  bridge.OnMessage([this](const std::string&) {
    const auto events = bridge.Events();
    std::size_t clears = 0;
    for (const auto& e : events) clears += e.kind == Kind::kClear;
    const bool success = !events.empty() && events.back().kind == Kind::kClear;
    const auto now = LabClock::now();
    queryWhileOpen.push_back(
        success ? term->WaitForLine(kQueryLine, 1 + clears, now + 2500ms).has_value()
                : term->WaitForLine(kQueryLine, 2 + clears, std::max(now + 300ms, firstQuery + 1300ms)).has_value());
    // The operator reads the box a moment; a set right on the broadcaster's send would be lost to its reset.
    std::this_thread::sleep_for(20ms);
  });
  ASSERT_TRUE(Open());
  const auto q1 = term->WaitForLine(kQueryLine, 1, LabClock::now() + 3s);
  ASSERT_TRUE(q1);
  firstQuery = *q1;
  ASSERT_EQ(EventsAfter(0, 1), (std::vector<std::string>{"report 198.18.1.2"}));

  std::vector<std::uint8_t> request;
  if (c.setMac) {
    const auto f = ComposeSetMac({0, 26, 255, 9, 9, 9});
    request.assign(f.begin(), f.end());
  } else {
    const auto f = ComposeSetParams(SameParams({198, 18, 1, 2}));
    request.assign(f.begin(), f.end());
  }
  ASSERT_TRUE(channel->SendChangeRequest(request, Address(m_termAddr)).Sent());
  EXPECT_TRUE(term->WaitForLine(Hex(request), 1, LabClock::now() + 3s));
  auto events = EventsAfter(1, c.expected.size(), 6s);
  events.resize(std::min(events.size(), c.expected.size()));
  EXPECT_EQ(events, c.expected);

  std::vector<bool> expectedQueries;
  for (std::size_t i = 0; i < c.expected.size(); ++i)
    if (c.expected[i].starts_with("message ")) expectedQueries.push_back(i > 0 && c.expected[i - 1] == "clear");
  EXPECT_EQ(queryWhileOpen, expectedQueries);
}

const std::string kIpOk = "message 修改IP地址成功!", kIpFail = "message 修改IP地址失败!",
                  kMacOk = "message 修改MAC地址成功!", kMacFail = "message 修改MAC地址失败!",
                  kBad = "message 返回数据校验错误", kReport = "report 198.18.1.2";

INSTANTIATE_TEST_SUITE_P(
    Modes, ChannelReplies,
    ::testing::Values(
        // The query set by the success is answered once the box is closed.
        ReplyCase{"IpSuccess", {"--no-apply"}, false, {"clear", kIpOk, kReport}},
        ReplyCase{"IpFailure", {"--reply", "failure"}, false, {kIpFail}},
        ReplyCase{"IpResultTwo", {"--reply", "result=2"}, false, {kIpFail}},
        ReplyCase{"IpBadChecksum", {"--reply", "bad-checksum"}, false, {kBad}},
        ReplyCase{"MacSuccess", {"--no-apply"}, true, {"clear", kMacOk, kReport}},
        ReplyCase{"MacFailure", {"--reply", "failure"}, true, {kMacFail}},
        ReplyCase{"MacBadChecksum", {"--reply", "bad-checksum"}, true, {kBad}},
        // One request, one answer: the terminal's second success reply empties nothing and shows no box.
        ReplyCase{"TwoSuccessesInARow",
                  {"--reply", "twice", "--no-apply"},
                  false,
                  {"clear", kIpOk, "line Ignored reply from 198.18.1.2: its change request was answered already\n",
                   kReport}}),
    [](const auto& info) { return info.param.name; });

TEST_F(ChannelLab, RequestsToAReportedBroadcastOrMulticastAddressAreRefusedUnsent) {
  auto term = StartTerminal({"--terminal", "ip=198.18.1.2", "--no-apply"});
  ASSERT_TRUE(term);
  ASSERT_TRUE(Open());
  Inject({"--send", ReportHex({198, 18, 1, 255}), "--send", ReportHex({224, 1, 2, 3})});
  ASSERT_EQ(EventsAfter(0, 3).size(), 3u);  // the start-up report and the two claims
  const auto request = ComposeSetParams(SameParams({198, 18, 1, 2}));
  const auto mac = ComposeSetMac({0, 26, 255, 9, 9, 9});
  EXPECT_EQ(channel->SendChangeRequest(request, Address("198.18.1.255")).refusal, Refusal::kSubnetBroadcast);
  EXPECT_EQ(channel->SendChangeRequest(mac, Address("198.18.1.255")).refusal, Refusal::kSubnetBroadcast);
  EXPECT_EQ(channel->SendChangeRequest(request, Address("224.1.2.3")).refusal, Refusal::kNotOneHost);
  EXPECT_EQ(channel->SendChangeRequest(mac, Address("224.1.2.3")).refusal, Refusal::kNotOneHost);
  // The request that may go is the first the terminal logs after the query.
  ASSERT_TRUE(channel->SendChangeRequest(request, Address(m_termAddr)).Sent());
  ASSERT_TRUE(term->WaitForLine(Hex(request), 1, LabClock::now() + 3s));
  std::vector<std::string> logged;
  for (const auto& line : term->Lines()) logged.push_back(line.text);
  EXPECT_EQ(logged, (std::vector<std::string>{kQueryLine, Hex(request)}));
}

// A terminal still at an address in a subnet the tool is not on (lab-run
// --term-address 1=198.19.5.7/24; with --tool-gateway also a default route
// that leads nowhere): its changes leave on-link by the segment it was heard on.
class ChannelOffLink : public ChannelLab {
 public:
  void SetUp() override {
    ChannelLab::SetUp();
    if (IsSkipped()) return;
    if (m_termAddr.rfind("198.18.1.", 0) == 0) GTEST_SKIP() << "needs lab-run --term-address 1=198.19.5.7/24";
  }
  // A fresh report of `address` injected from segment `k`, seen by the receiver.
  void HeardOn(int k, const Ipv4& address) {
    const std::size_t before = bridge.Events().size();
    const std::string segment = std::to_string(k);
    EXPECT_EQ(RunToEnd(OMBREL_TERMINAL, Env("OMBREL_LAB_TERM_NS_" + segment),
                       {"--send", ReportHex(address), "--to", Env("OMBREL_LAB_TOOL_ADDR_" + segment) + ":5044"}, 5s),
              0);
    EXPECT_TRUE(bridge.WaitForEvents(before + 1, 3s));
  }
};

TEST_F(ChannelOffLink, ChangesReachTheTerminalAndItsReplyIsTaken) {
  auto term = StartTerminal({"--terminal", "ip=" + m_termAddr + ",mac=0-26-255-4-5-6", "--no-apply"});
  ASSERT_TRUE(term);
  ASSERT_TRUE(Open());
  ASSERT_EQ(EventsAfter(0, 1), (std::vector<std::string>{"report " + m_termAddr}));
  const auto params = ComposeSetParams(SameParams({198, 19, 5, 7}));
  const auto mac = ComposeSetMac({0, 26, 255, 1, 2, 3});
  ASSERT_TRUE(channel->SendChangeRequest(params, Address(m_termAddr)).Sent());
  EXPECT_TRUE(term->WaitForLine(Hex(params), 1, LabClock::now() + 3s));
  EXPECT_EQ(EventsAfter(1, 3), (std::vector<std::string>{"clear", kIpOk, "report " + m_termAddr}));
  ASSERT_TRUE(channel->SendChangeRequest(mac, Address(m_termAddr)).Sent());
  EXPECT_TRUE(term->WaitForLine(Hex(mac), 1, LabClock::now() + 3s));
  EXPECT_EQ(EventsAfter(4, 3), (std::vector<std::string>{"clear", kMacOk, "report " + m_termAddr}));
}

TEST_F(ChannelOffLink, TheSameAddressOnTwoSegmentsGetsItsRequestWhereLastHeard) {
  if (Env("OMBREL_LAB_TERM_ADDR_2") != m_termAddr) GTEST_SKIP() << "needs --term-address 2= the same address";
  auto one = StartTerminal({"--terminal", "ip=" + m_termAddr, "--reply", "none"});
  auto two = StartTerminal({"--terminal", "ip=" + m_termAddr, "--reply", "none"}, Env("OMBREL_LAB_TERM_NS_2"));
  ASSERT_TRUE(one && two);
  ASSERT_TRUE(Open());
  ASSERT_EQ(EventsAfter(0, 2).size(), 2u);
  const auto request = ComposeSetParams(SameParams({198, 19, 5, 7}));
  const auto count = [&](TerminalProcess& t) {
    std::size_t n = 0;
    for (const auto& line : t.Lines()) n += line.text == Hex(request);
    return n;
  };
  for (const int k : {2, 1, 2}) {
    HeardOn(k, {198, 19, 5, 7});
    const std::size_t before[] = {count(*one), count(*two)};
    ASSERT_TRUE(channel->SendChangeRequest(request, Address(m_termAddr)).Sent());
    TerminalProcess& meant = k == 1 ? *one : *two;
    EXPECT_TRUE(meant.WaitForLine(Hex(request), before[k - 1] + 1, LabClock::now() + 3s)) << "segment " << k;
    // The other segment's terminal would have logged it by now, had it gone there too.
    TerminalProcess& other = k == 1 ? *two : *one;
    EXPECT_FALSE(other.WaitForLine(Hex(request), before[2 - k] + 1, LabClock::now() + 300ms)) << "segment " << k;
  }
}

TEST_F(ChannelLab, FailedQueryIsNotRepeatedUntilTheTriggerIsSetAgain) {
  auto term = StartTerminal({"--terminal", "ip=198.18.1.2"});
  ASSERT_TRUE(term);
  const int segments = std::max(1, std::atoi(Env("OMBREL_LAB_SEGMENTS").c_str()));
  auto links = [&](const char* state) {
    for (int k = 1; k <= segments; ++k) {
      const std::string cmd = "ip link set seg" + std::to_string(k) + " " + state;
      EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
  };
  // With every link down there is no way out for the broadcast at all.
  links("down");
  const bool opened = Open();
  const bool failed = bridge.WaitForEvents(1, 3s);
  links("up");
  ASSERT_TRUE(opened);
  ASSERT_TRUE(failed);
  // The window is told once, and told again when a query goes out.
  const auto events = bridge.Events();
  EXPECT_EQ(Describe(events.front()), "line 10051\n");
  EXPECT_EQ(EventsAfter(1, 1), (std::vector<std::string>{"query 10051"}));
  EXPECT_FALSE(term->WaitForLine(kQueryLine, 1, events.front().at + 1500ms));
  channel->SetTrigger();
  EXPECT_TRUE(term->WaitForLine(kQueryLine, 1, LabClock::now() + 3s));
  EXPECT_EQ(EventsAfter(2, 2), (std::vector<std::string>{"query 0", kReport}));
}

// Where the workers are when the stop comes: the bridge call the receiver
// waits in, if any, and whether a change request's reply gets it there.
struct StopCase {
  std::string name;
  std::optional<Kind> hold;
  bool request;
  bool pastThePause;  // the broadcaster back in its wait for the trigger
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

// Ends the whole run when a stop hangs, rather than leaving it to the CTest time-out.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit)
      : m_thread([this, limit] {
          std::unique_lock lock(m_mutex);
          if (!m_cv.wait_for(lock, limit, [this] { return m_done; })) {
            std::fprintf(stderr, "the stop did not return within %lld s\n", static_cast<long long>(limit.count()));
            std::_Exit(1);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(m_mutex);
      m_done = true;
    }
    m_cv.notify_all();
    m_thread.join();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_done = false;
  std::thread m_thread;
};

class ChannelStop : public ChannelLab, public ::testing::WithParamInterface<StopCase> {};

TEST_P(ChannelStop, StopIsPromptAndFinal) {
  const StopCase& c = GetParam();
  auto term = StartTerminal({"--terminal", "ip=198.18.1.2", "--no-apply"});
  ASSERT_TRUE(term);
  if (c.hold) bridge.Hold(*c.hold);
  ASSERT_TRUE(Open());
  const auto q1 = term->WaitForLine(kQueryLine, 1, LabClock::now() + 3s);
  ASSERT_TRUE(q1);
  if (c.hold != Kind::kReport) {
    ASSERT_TRUE(bridge.WaitForEvents(1, 3s));  // the receiver is back in its receive
  }
  if (c.request) {
    const auto f = ComposeSetMac({0, 26, 255, 9, 9, 9});
    ASSERT_TRUE(channel->SendChangeRequest(f, Address(m_termAddr)).Sent());
  }
  if (c.hold) {
    ASSERT_TRUE(bridge.WaitHeld(3s));
  }
  if (c.pastThePause) {
    ASSERT_FALSE(term->WaitForLine(kQueryLine, 2, *q1 + 1200ms));
  }

  const auto before = LabClock::now();
  {
    Watchdog guard(5s);
    channel->Stop();
  }
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(LabClock::now() - before);
  // A stop that waited out the broadcaster's pause or a receive would take about a
  // second; how much sooner it returns is the machine's speed, and printed.
  EXPECT_LT(took, 800ms) << "the stop waited for what it should cut short";
  std::printf("stop (%s): %lld us\n", c.name.c_str(), static_cast<long long>(took.count()));
  EXPECT_FALSE(channel->IsOpen());
  EXPECT_EQ(channel->Socket(), platform::INVALID_SOCKET);
  if (c.hold) {
    EXPECT_EQ(bridge.Refused(), 1);  // the waiting call gave up without running
  }
  const auto seen = bridge.Events().size();

  // The port is free once the stop has returned: the socket is closed.
  RecordingBridge otherBridge;
  Channel other(otherBridge, otherBridge.Sink());
  EXPECT_TRUE(other.Open());
  other.Stop();
  channel->Stop();  // again: nothing left to do
  EXPECT_FALSE(channel->Open());
  EXPECT_EQ(bridge.Events().size(), seen);
}

INSTANTIATE_TEST_SUITE_P(Places, ChannelStop,
                         ::testing::Values(StopCase{"ReceiverInReceiveBroadcasterInPause", std::nullopt, false, false},
                                           StopCase{"BroadcasterWaitingForTheTrigger", std::nullopt, false, true},
                                           StopCase{"ReceiverWaitingOnAddReport", Kind::kReport, false, false},
                                           StopCase{"ReceiverWaitingOnClear", Kind::kClear, true, false},
                                           StopCase{"ReceiverWaitingOnMessage", Kind::kMessage, true, false}),
                         [](const auto& info) { return info.param.name; });

// Half of what the enlarged receive buffer holds (about 830 bytes are charged
// per report), so no receiver speed can make it drop; the default buffer holds
// a few hundred.
TEST_F(ChannelLab, BurstOfReportsArrivesWhole) {
  constexpr int kCount = 5000;
  auto term = StartTerminal({"--count", std::to_string(kCount)});
  ASSERT_TRUE(term);
  ASSERT_TRUE(Open());
  const auto q1 = term->WaitForLine(kQueryLine, 1, LabClock::now() + 3s);
  ASSERT_TRUE(q1);
  EXPECT_TRUE(bridge.WaitForEvents(kCount, 10s));
  const auto events = bridge.Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.size(), static_cast<std::size_t>(kCount));
  EXPECT_EQ(platform::ReceiveDrops(channel->Socket()), 0);
  std::printf("%zu reports from first to last: %lld ms\n", events.size(),
              static_cast<long long>(Since(events.front().at, events.back().at).count()));
}

// A UI that takes 200 us per report, as a busy window may: the receiver
// waits that long for each row, as it waits for the UI thread.
class SlowUiBridge final : public RecordingBridge {
 public:
  bool AddReport(const DeviceReport& report) override {
    std::this_thread::sleep_for(200us);
    return RecordingBridge::AddReport(report);
  }
};

// The receive buffer a process without CAP_NET_ADMIN gets on a default system
// holds about 500 reports; the plant answers ten times faster than this UI
// takes them, so the kernel's queue overflows unless the reader empties it
// while the receiver waits.
class ChannelSlowUi : public ChannelLab {
 protected:
  SlowUiBridge slow;  // outlives the channel, which TearDown ends
};

TEST_F(ChannelSlowUi, UnprivilegedReceiveBufferLosesNoReport) {
  constexpr int kCount = 3000;
  auto term = StartTerminal({"--count", std::to_string(kCount), "--report-gap-us", "20"});
  ASSERT_TRUE(term);
  ChannelSettings settings;
  settings.receiveBufferBytes = 212992;
  channel = std::make_unique<Channel>(slow, slow.Sink(), settings);
  ASSERT_TRUE(channel->Open());
  ASSERT_TRUE(term->WaitForLine(kQueryLine, 1, LabClock::now() + 3s));
  EXPECT_TRUE(slow.WaitForEvents(kCount, 20s));
  const auto events = slow.Events();
  EXPECT_EQ(events.size(), static_cast<std::size_t>(kCount));
  EXPECT_EQ(platform::ReceiveDrops(channel->Socket()), 0);
  std::set<std::uint32_t> addresses;
  for (const auto& e : events) addresses.insert(platform::AddressFromBytes(e.report.params.address.data()));
  EXPECT_EQ(addresses.size(), events.size()) << "a report came twice";
}

// The buffer a process without CAP_NET_ADMIN gets, and the UI held on the
// first report while forty times what that buffer holds arrives through the
// gate of GatedBurst.h: released, every report is a row, in arrival order,
// and nothing was lost or said to be.
TEST_F(ChannelLab, HeldUiTakesABurstFarBeyondTheCappedBufferWhole) {
  constexpr std::uint32_t kCount = 20000;
  TerminalSide side(m_termNs);
  ASSERT_EQ(side.Error(), "");
  ChannelSettings settings;
  settings.receiveBufferBytes = kCappedRequest;
  bridge.Hold(Kind::kReport);
  ASSERT_TRUE(Open(settings));
  ASSERT_TRUE(side.WaitForQuery(10s));
  int granted = 0;
  socklen_t length = sizeof granted;
  ASSERT_EQ(::getsockopt(channel->Socket(), SOL_SOCKET, SO_RCVBUF, &granted, &length), 0);
  ASSERT_LE(granted, kCappedBuffer);
  const auto frames = BurstFrames(kCount);
  ASSERT_EQ(SendThroughTheBuffer(side, frames, granted), "");
  EXPECT_TRUE(bridge.WaitHeld(0ms));
  EXPECT_TRUE(bridge.Events().empty()) << "the UI took a report while it was held";
  bridge.Release();
  ASSERT_TRUE(bridge.WaitForEvents(kCount, 60s));
  const auto events = bridge.Events();
  ASSERT_EQ(events.size(), kCount);
  for (std::uint32_t id = 0; id < kCount; ++id) {
    ASSERT_EQ(events[id].kind, Kind::kReport) << Describe(events[id]);
    ASSERT_EQ(events[id].report.mac, flood::IdentifiedReport(id).mac) << "event " << id << " is out of arrival order";
  }
  EXPECT_EQ(platform::ReceiveDrops(channel->Socket()), 0);
}

// Reports, and what the loss lines say was lost.
std::pair<long long, long long> ReportsAndLost(const std::vector<RecordingBridge::Event>& events) {
  static const std::regex line("Lost ([0-9]+) datagrams: the receive buffer was full\n");
  long long reports = 0, lost = 0;
  for (const auto& e : events) {
    std::smatch m;
    if (e.kind == Kind::kReport) ++reports;
    else if (e.kind == Kind::kLine && std::regex_match(e.text, m, line)) lost += std::stoll(m[1]);
  }
  return {reports, lost};
}

// A message box held open through a burst, a small queue of the program's own
// and the capped buffer: what the kernel drops is told, and only that is missing.
TEST_F(ChannelLab, ReportsTheKernelDroppedAreToldInALine) {
  constexpr long long kCount = 5000;
  auto term = StartTerminal({"--count", std::to_string(kCount)});
  ASSERT_TRUE(term);
  ChannelSettings settings;
  settings.receiveBufferBytes = 212992;
  settings.readerQueueBytes = 4096;
  bridge.Hold(Kind::kReport);
  const long long readBefore = UdpCounter("InDatagrams");
  channel = std::make_unique<Channel>(bridge, bridge.Sink(), settings);
  ASSERT_TRUE(channel->Open());
  ASSERT_TRUE(bridge.WaitHeld(3s));
  const auto end = Clock::now() + 5s;
  while (platform::ReceiveDrops(channel->Socket()) <= 0 && Clock::now() < end) std::this_thread::sleep_for(1ms);
  bridge.Release();
  EXPECT_TRUE(bridge.WaitUntil([](const auto& events) {
    const auto [reports, lost] = ReportsAndLost(events);
    return reports + lost >= kCount;
  }, 10s));
  const auto [reports, lost] = ReportsAndLost(bridge.Events());
  EXPECT_GT(lost, 0);
  EXPECT_EQ(lost, platform::ReceiveDrops(channel->Socket()));
  // The channel's own query comes back to it once from each segment; sent
  // late by a busy machine, a copy may be among the dropped.
  const long long echoes = std::max(1, std::atoi(Env("OMBREL_LAB_SEGMENTS").c_str()));
  EXPECT_EQ(UdpCounter("InDatagrams") - readBefore + lost, kCount + echoes) << "datagrams vanished untold";
  EXPECT_GE(reports + lost, kCount) << "reports missing beyond those told lost";
  EXPECT_LE(reports + lost, kCount + echoes);
}

}  // namespace
}  // namespace ombrel::lab
