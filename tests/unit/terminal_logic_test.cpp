#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/SampleReport.h"
#include "tools/ombrel-terminal/Impairment.h"
#include "tools/ombrel-terminal/Options.h"
#include "tools/ombrel-terminal/TerminalLogic.h"

namespace ombrel::terminal {
namespace {

using Bytes = std::vector<std::uint8_t>;

// kTool is the sender of each datagram built by To. kFirst has to equal the address in
// DefaultTerminal, because requests sent to it are expected to reach the first terminal of a set.
constexpr Ipv4 kTool{198, 18, 1, 1};
constexpr Ipv4 kFirst{198, 18, 1, 2};
constexpr Ipv4 kSecond{198, 18, 1, 10};

// value() throws when the text is not valid hex, so a typing mistake in a literal fails the test
// instead of silently comparing other bytes.
Bytes Hex(const char* text) { return ParseHex(text).value(); }

// The Compose functions return arrays whose size depends on the frame; as vectors they can be
// compared with Hex and cut or altered.
template <std::size_t N>
Bytes ToBytes(const std::array<std::uint8_t, N>& a) {
  return Bytes(a.begin(), a.end());
}

// The destination is the part that matters to the tests: it selects the terminal for a change
// request and becomes the address the reply leaves from. The sender stays fixed.
Datagram To(const Bytes& bytes, Ipv4 destination) { return Datagram{bytes, kTool, 5044, destination}; }

// Two terminals, as a test with one extra address on the terminal side has them.
std::vector<Terminal> TwoTerminals() {
  Terminal a = DefaultTerminal();
  Terminal b = DefaultTerminal();
  // Only the address and the MAC differ from the first terminal, so a request applied to the wrong
  // one shows up when both are compared with a fresh TwoTerminals().
  b.params.address = kSecond;
  b.mac = {0, 26, 255, 9, 9, 9};
  return {a, b};
}

// The fields a terminal reports, read back from the wire.
void ExpectSameTerminal(const DeviceReport& got, const Terminal& want) {
  // Each field has its own EXPECT, so one run lists every field that differs and names it.
  EXPECT_EQ(got.params.address, want.params.address);
  EXPECT_EQ(got.params.gateway, want.params.gateway);
  EXPECT_EQ(got.params.subnetMask, want.params.subnetMask);
  EXPECT_EQ(got.params.tcpPort, want.params.tcpPort);
  EXPECT_EQ(got.params.udpPort, want.params.udpPort);
  EXPECT_EQ(got.params.serialParam, want.params.serialParam);
  EXPECT_EQ(got.params.workMode, want.params.workMode);
  EXPECT_EQ(got.params.hostPort, want.params.hostPort);
  EXPECT_EQ(got.params.hostAddress, want.params.hostAddress);
  EXPECT_EQ(got.version, want.version);
  EXPECT_EQ(got.mac, want.mac);
}

// Splits out.reports, a single flat buffer with the frames back to back, into decoded reports in
// the order the terminals answered.
std::vector<DeviceReport> Reports(const Outcome& out) {
  EXPECT_EQ(out.reports.size() % kReportSize, 0u);
  std::vector<DeviceReport> reports;
  // The bound admits whole frames only, so the span never runs past the buffer. With 38-byte
  // reports, 76 bytes give frames at 0 and 38, while 80 bytes give the same two and fail the size
  // check above.
  for (std::size_t at = 0; at + kReportSize <= out.reports.size(); at += kReportSize) {
    const std::span<const std::uint8_t> frame(out.reports.data() + at, kReportSize);
    EXPECT_TRUE(TestFrame(kReportSize, frame));
    reports.push_back(DecodeReport(frame));
  }
  return reports;
}

// Reads the current state of all terminals. A query is answered whatever address it was sent to,
// so kFirst has no special meaning here.
std::vector<DeviceReport> Query(TerminalSet& set) { return Reports(set.Handle(To(Hex("90 01 04 3f"), kFirst))); }

// --- Terminal specifications ---------------------------------------------------------------

TEST(TerminalSpec, DefaultsMakeAValidTerminal) {
  // An empty specification names no key, so each field keeps its default.
  const auto t = ParseTerminalSpec("", nullptr);
  ASSERT_TRUE(t);
  const auto frame = ComposeReport(*t);
  ASSERT_TRUE(TestFrame(kReportSize, frame));
  // The default terminal's report, byte for byte.
  EXPECT_EQ(ToBytes(frame), Hex("90 02 26 c6 12 01 02 c6 12 01 01 ff ff ff 00 0f a1 0f a2 08 00 13 88 "
                                "c6 12 01 01 56 31 2e 32 00 1a ff 01 02 03 38"));
}

// Each row lists a specification and the edit that turns a default terminal into the expected one,
// so keys the row leaves out must keep their defaults. Short versions are padded with zero bytes
// to four, an empty version becomes four zeros, and "version=a=b" shows that only the first '='
// separates key from value. The last row sets many keys together.
TEST(TerminalSpec, EveryKeySetsItsField) {
  struct Case {
    const char* spec;
    std::function<void(Terminal&)> edit;
  } cases[] = {
      {"ip=198.18.1.7", [](Terminal& t) { t.params.address = {198, 18, 1, 7}; }},
      {"gw=10.0.0.254", [](Terminal& t) { t.params.gateway = {10, 0, 0, 254}; }},
      {"mask=255.255.0.0", [](Terminal& t) { t.params.subnetMask = {255, 255, 0, 0}; }},
      {"hostip=0.0.0.0", [](Terminal& t) { t.params.hostAddress = {0, 0, 0, 0}; }},
      {"tcp=0,udp=65535", [](Terminal& t) { t.params.tcpPort = 0, t.params.udpPort = 65535; }},
      {"hostport=5044", [](Terminal& t) { t.params.hostPort = 5044; }},
      {"serial=0x1b,mode=3", [](Terminal& t) { t.params.serialParam = 0x1B, t.params.workMode = 3; }},
      {"serial=255,mode=0xFF", [](Terminal& t) { t.params.serialParam = 255, t.params.workMode = 255; }},
      {"serial=0x8", [](Terminal& t) { t.params.serialParam = 8; }},
      {"version=AB", [](Terminal& t) { t.version = {'A', 'B', 0, 0}; }},
      {"version=", [](Terminal& t) { t.version = {}; }},
      {"versionhex=b0e6b1be", [](Terminal& t) { t.version = {0xB0, 0xE6, 0xB1, 0xBE}; }},
      {"versionhex=56", [](Terminal& t) { t.version = {0x56, 0, 0, 0}; }},
      {"version=a=b", [](Terminal& t) { t.version = {'a', '=', 'b', 0}; }},
      {"mac=255-0-10-1-2-30", [](Terminal& t) { t.mac = {255, 0, 10, 1, 2, 30}; }},
      {"ip=198.18.2.2,gw=198.18.2.1,mask=255.255.255.128,tcp=1,udp=2,serial=0x19,mode=2,hostport=3,"
       "hostip=198.18.2.1,version=V2,mac=1-2-3-4-5-6",
       [](Terminal& t) {
         t.params.address = {198, 18, 2, 2};
         t.params.gateway = {198, 18, 2, 1};
         t.params.subnetMask = {255, 255, 255, 128};
         t.params.tcpPort = 1;
         t.params.udpPort = 2;
         t.params.serialParam = 0x19;
         t.params.workMode = 2;
         t.params.hostPort = 3;
         t.params.hostAddress = {198, 18, 2, 1};
         t.version = {'V', '2', 0, 0};
         t.mac = {1, 2, 3, 4, 5, 6};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    std::string error;
    const auto got = ParseTerminalSpec(c.spec, &error);
    // A refused specification has no value to dereference below, so this has to be an ASSERT,
    // which ends the test.
    ASSERT_TRUE(got) << error;
    Terminal want = DefaultTerminal();
    c.edit(want);
    ExpectSameTerminal(*got, want);
  }
}

// Numbers are tried just past their limits, such as 65536 for a port and 256 for a byte, and far
// past them. A repeated key is refused, and so is version together with versionhex, since both set
// the same field. Keys are case-sensitive, and empty entries at either end of the list are errors.
TEST(TerminalSpec, BadSpecsAreRefusedWithTheReason) {
  struct Case {
    const char* spec;
    const char* reason;  // part of the message
  } cases[] = {
      {"ip=198.18.1", "ip"},           {"gw=a.b.c.d", "gw"},          {"mask=255.255.255.", "mask"},
      {"hostip= 1.2.3.4", "hostip"},   {"tcp=65536", "tcp"},          {"tcp=-1", "tcp"},
      {"udp=", "udp"},                 {"hostport=12x", "hostport"},  {"serial=256", "serial"},
      {"serial=0x100", "serial"},      {"serial=0x", "serial"},       {"mode=abc", "mode"},
      {"mode=99999999999", "mode"},    {"version=V1.23", "version"},  {"versionhex=5631000000", "versionhex"},
      {"versionhex=563", "versionhex"}, {"mac=1-2-3-4-5-256", "mac"}, {"mac=0:26:255:1:2:3", "mac"},
      {"colour=red", "colour"},
      {"ip", "ip"},                    {"ip=1.2.3.4,ip=1.2.3.5", "ip"}, {"version=A,versionhex=41", "versionhex"},
      {"ip=1.2.3.4,", "trailing"},     {",ip=1.2.3.4", "key=value"},  {"IP=1.2.3.4", "IP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    std::string error;
    EXPECT_FALSE(ParseTerminalSpec(c.spec, &error));
    // The reason only has to occur somewhere in the message, so the wording may change as long as
    // the offending key or term stays in it.
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

TEST(TerminalSpec, GeneratedTerminalsAreDistinctAndStayInTheirRange) {
  std::set<Ipv4> addresses;
  std::set<Mac> macs;
  // Walks the whole permitted index range, since a collision could appear at any index. The checks
  // are ASSERTs so that a broken generator stops at its first bad index instead of reporting
  // thousands.
  for (std::size_t i = 0; i < kMaxGenerated; ++i) {
    const Terminal t = GeneratedTerminal(i);
    // insert().second is false when the address is already in the set, which makes a duplicate
    // fail here.
    ASSERT_TRUE(addresses.insert(t.params.address).second) << i;
    ASSERT_TRUE(macs.insert(t.mac).second) << i;
    ASSERT_EQ(t.params.address[0], 198);
    ASSERT_EQ(t.params.address[1], 19);
    ASSERT_GE(t.params.address[3], 2);  // .0, .1 (the gateway) and .255 are never a terminal
    // Last bytes 2 to 251 are 250 values; with 256 values for the third byte that makes 64000
    // addresses, exactly the largest --count.
    ASSERT_LE(t.params.address[3], 251);
    // The gateway must lie in the terminal's own 198.19.A block, so it changes along with the
    // third byte.
    ASSERT_EQ(t.params.gateway, (Ipv4{198, 19, t.params.address[2], 1}));
    // Generated terminals can run beside explicit ones, which carry the default MAC unless told
    // otherwise, so the two must not clash.
    ASSERT_NE(t.mac, DefaultTerminal().mac);
  }
  // The coded fields take every value the user interface can show.
  std::set<int> modes, serials;
  // The first 32 terminals must already show the full variety, so a small --count is enough to see
  // it. The sets are compared exactly, so an extra value fails just as a missing one does.
  for (std::size_t i = 0; i < 32; ++i) {
    modes.insert(GeneratedTerminal(i).params.workMode);
    serials.insert(GeneratedTerminal(i).params.serialParam);
  }
  EXPECT_EQ(modes, (std::set<int>{0, 1, 2, 3}));
  EXPECT_EQ(serials, (std::set<int>{0x08, 0x09, 0x0A, 0x0B, 0x18, 0x19, 0x1A, 0x1B}));
}

// --- Queries ----------------------------------------------------------------------------------

TEST(Query, EveryTerminalAnswersInOrderWhateverTheAddress) {
  TerminalSet set(TwoTerminals(), ReplyPolicy{});
  // The destinations are both terminals' addresses, the broadcast address and one that no terminal
  // has. Unlike a change request, a query must be answered in all four cases.
  for (const Ipv4 to : {kFirst, kSecond, Ipv4{255, 255, 255, 255}, Ipv4{198, 18, 1, 99}}) {
    const Outcome out = set.Handle(To(Hex("90 01 04 3f"), to));
    const auto reports = Reports(out);
    ASSERT_EQ(reports.size(), 2u);
    // TwoTerminals() builds new objects on each call, so it serves as the unmodified reference for
    // the set under test.
    ExpectSameTerminal(reports[0], TwoTerminals()[0]);
    ExpectSameTerminal(reports[1], TwoTerminals()[1]);
    // Answers to a query go into out.reports alone; out.replies is kept for the results of change
    // requests.
    EXPECT_TRUE(out.replies.empty());
  }
  // Bytes beyond the frame are ignored, as the tool itself does.
  EXPECT_EQ(Reports(set.Handle(To(Hex("90 01 04 3f 00 00"), kFirst))).size(), 2u);
}

// The rows are a wrong checksum, a wrong length byte, two truncated frames and a four-byte frame
// with neither byte right. Each must leave a note, so that ignored input can still be explained.
TEST(Query, MalformedQueriesAreNotAnswered) {
  TerminalSet set(TwoTerminals(), ReplyPolicy{});
  for (const char* text : {"90 01 04 3e", "90 01 05 3f", "90 01 04", "90 01", "90 01 01 01"}) {
    SCOPED_TRACE(text);
    const Outcome out = set.Handle(To(Hex(text), kFirst));
    EXPECT_TRUE(out.reports.empty());
    EXPECT_FALSE(out.note.empty());
  }
}

TEST(Query, ManyGeneratedTerminalsAllAnswer) {
  std::vector<Terminal> many;
  // At 38 bytes each, 5000 reports fill 190000 bytes, far more than one UDP datagram can carry, so
  // the buffer must not be limited to a datagram's size.
  for (std::size_t i = 0; i < 5000; ++i) many.push_back(GeneratedTerminal(i));
  TerminalSet set(many, ReplyPolicy{});
  const auto reports = Query(set);
  ASSERT_EQ(reports.size(), many.size());
  // Comparing the last report checks that the order still holds at the far end of a long buffer.
  ExpectSameTerminal(reports.back(), many.back());
}

// --- Change requests --------------------------------------------------------------------------

TEST(Request, SetParametersChangesEveryFieldOfTheAddressedTerminal) {
  TerminalSet set(TwoTerminals(), ReplyPolicy{});
  // The new parameters include a different address, so this request also moves the second terminal
  // away from kSecond.
  const Outcome out = set.Handle(To(ToBytes(ComposeSetParams(sample::OtherParams())), kSecond));
  ASSERT_EQ(out.replies.size(), 1u);
  // The reply command is one above the request's, 90 04 for 90 03, and the fourth byte is the
  // result, 1 for success.
  EXPECT_EQ(ToBytes(out.replies[0]), Hex("90 04 05 01 3a"));
  EXPECT_EQ(out.replyFrom, kSecond);  // from the address it was sent to, not the new one
  EXPECT_TRUE(out.reports.empty());

  const auto reports = Query(set);  // the next query shows the change
  ASSERT_EQ(reports.size(), 2u);
  // The first terminal did not have the destination address, so it must be unchanged.
  ExpectSameTerminal(reports[0], TwoTerminals()[0]);
  // The second terminal with every parameter of the request, its version and MAC kept.
  EXPECT_EQ(FormatHex(ComposeReport(reports[1])),
            "90 02 26 c6 12 01 4d c6 12 01 fe ff ff 00 00 17 71 17 72 1a 03 1b 58 c6 12 01 09 56 31 2e 32 00 1a ff "
            "09 09 09 bf");

  // The old address is gone; the new one answers the next request.
  EXPECT_TRUE(set.Handle(To(ToBytes(ComposeSetMac({1, 1, 1, 1, 1, 1})), kSecond)).replies.empty());
  const Ipv4 moved = sample::OtherParams().address;
  // One reply here and none just above show that the lookup uses the terminal's current address,
  // not the one it started with.
  EXPECT_EQ(set.Handle(To(ToBytes(ComposeSetMac({1, 1, 1, 1, 1, 1})), moved)).replies.size(), 1u);
}

TEST(Request, SetMacChangesOnlyTheMac) {
  TerminalSet set(TwoTerminals(), ReplyPolicy{});
  const Outcome out = set.Handle(To(ToBytes(ComposeSetMac({2, 4, 6, 8, 10, 12})), kFirst));
  ASSERT_EQ(out.replies.size(), 1u);
  // Result 1 again, now under command 90 06, the answer to set-MAC 90 05; the different command
  // also changes the checksum, from 3a to 38.
  EXPECT_EQ(ToBytes(out.replies[0]), Hex("90 06 05 01 38"));
  EXPECT_EQ(out.replyFrom, kFirst);
  // The expected terminal starts from the original and gets only the new MAC, so a parameter
  // altered by mistake fails the comparison.
  Terminal want = TwoTerminals()[0];
  want.mac = {2, 4, 6, 8, 10, 12};
  const auto reports = Query(set);
  ASSERT_EQ(reports.size(), 2u);
  ExpectSameTerminal(reports[0], want);
  ExpectSameTerminal(reports[1], TwoTerminals()[1]);
}

// Each row pairs a frame and destination with a word the note must contain. A valid frame sent to
// the wrong place is reported by its address, and a damaged one by what is wrong with it.
TEST(Request, UnknownAddressOrBrokenFrameIsIgnored) {
  const Bytes params = ToBytes(ComposeSetParams(sample::OtherParams()));
  Bytes badChecksum = params;
  // Flipping one bit of the last byte spoils the checksum and leaves the rest of the frame intact.
  badChecksum.back() ^= 0x01;
  Bytes badLength = ToBytes(ComposeSetMac({1, 2, 3, 4, 5, 6}));
  // Offset 2 holds the length byte, which counts the whole frame, as 04 does in the four-byte
  // query. The checksum is not recomputed, yet the note must name the length.
  badLength[2] = 0x0B;
  struct Case {
    const char* what;
    Bytes bytes;
    Ipv4 to;
    const char* reason;
  } cases[] = {
      {"no terminal there", params, {198, 18, 1, 99}, "198.18.1.99"},
      {"broadcast", params, {255, 255, 255, 255}, "255.255.255.255"},
      {"destination unknown", params, {0, 0, 0, 0}, "0.0.0.0"},
      {"bad checksum", badChecksum, kFirst, "checksum"},
      {"bad length byte", badLength, kFirst, "length"},
      {"truncated", Bytes(params.begin(), params.end() - 1), kFirst, "checksum"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new set for each row keeps a change wrongly applied in one row from affecting the next.
    TerminalSet set(TwoTerminals(), ReplyPolicy{});
    const Outcome out = set.Handle(To(c.bytes, c.to));
    EXPECT_TRUE(out.replies.empty());
    EXPECT_TRUE(out.reports.empty());
    EXPECT_NE(out.note.find(c.reason), std::string::npos) << out.note;
    // Empty replies alone would not prove that nothing happened, so the state is read back as
    // well.
    const auto reports = Query(set);
    ASSERT_EQ(reports.size(), 2u);
    ExpectSameTerminal(reports[0], TwoTerminals()[0]);
    ExpectSameTerminal(reports[1], TwoTerminals()[1]);
  }
}

// Two terminals may share an address; a change request then goes to the earlier one only, while a
// query is still answered by both.
TEST(Request, FirstOfTwoTerminalsWithOneAddressTakesIt) {
  std::vector<Terminal> twins{DefaultTerminal(), DefaultTerminal()};
  // Different MACs make the twins distinguishable in the reports.
  twins[1].mac = {9, 9, 9, 9, 9, 9};
  TerminalSet set(twins, ReplyPolicy{});
  set.Handle(To(ToBytes(ComposeSetMac({1, 2, 3, 4, 5, 6})), kFirst));
  const auto reports = Query(set);
  EXPECT_EQ(reports[0].mac, (Mac{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(reports[1].mac, twins[1].mac);
}

// --- Reply modes ------------------------------------------------------------------------------

TEST(ReplyMode, EachModeGivesItsRepliesAndAppliesOnlyOnSuccess) {
  // Each row sends both kinds of request under one policy. Only result 1 applies a change, so
  // result=0x01 acts like success and result=2 like failure. bad-checksum and none still apply it,
  // because only the answer is affected. bad-checksum flips the lowest bit, giving 3b where 3a is
  // right.
  struct Case {
    const char* mode;
    bool apply;  // --no-apply when false
    std::vector<const char*> paramsReplies;
    std::vector<const char*> macReplies;
    // Whether the terminal's values should have changed. It cannot be derived from the replies:
    // with --no-apply the reply still says result 1 although nothing changes.
    bool applied;
  } cases[] = {
      {"success", true, {"90 04 05 01 3a"}, {"90 06 05 01 38"}, true},
      {"failure", true, {"90 04 05 00 3b"}, {"90 06 05 00 39"}, false},
      {"result=2", true, {"90 04 05 02 39"}, {"90 06 05 02 3b"}, false},
      {"result=0x01", true, {"90 04 05 01 3a"}, {"90 06 05 01 38"}, true},
      {"result=255", true, {"90 04 05 ff c4"}, {"90 06 05 ff c6"}, false},
      {"bad-checksum", true, {"90 04 05 01 3b"}, {"90 06 05 01 39"}, true},
      {"none", true, {}, {}, true},
      {"twice", true, {"90 04 05 01 3a", "90 04 05 01 3a"}, {"90 06 05 01 38", "90 06 05 01 38"}, true},
      {"success", false, {"90 04 05 01 3a"}, {"90 06 05 01 38"}, false},
      {"twice", false, {"90 04 05 01 3a", "90 04 05 01 3a"}, {"90 06 05 01 38", "90 06 05 01 38"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + (c.apply ? "" : " --no-apply"));
    ReplyPolicy policy;
    // The switch and the delay are set before the mode is parsed, so the checks below also prove
    // that ParseReplyMode leaves both alone. The command line depends on this, since its options
    // come in any order.
    policy.apply = c.apply;
    policy.delay = std::chrono::milliseconds(250);
    std::string error;
    ASSERT_TRUE(ParseReplyMode(c.mode, &policy, &error)) << error;
    TerminalSet set(TwoTerminals(), policy);

    const Outcome params = set.Handle(To(ToBytes(ComposeSetParams(sample::OtherParams())), kFirst));
    std::vector<Bytes> want;
    for (const char* r : c.paramsReplies) want.push_back(Hex(r));
    std::vector<Bytes> got;
    for (const auto& r : params.replies) got.push_back(ToBytes(r));
    EXPECT_EQ(got, want);
    // The delay is carried in the outcome whatever the mode, even for none, where there is no
    // reply to hold back.
    EXPECT_EQ(params.replyDelay, std::chrono::milliseconds(250));

    // The MAC request goes to wherever the terminal is now.
    const Ipv4 now = c.applied ? sample::OtherParams().address : kFirst;
    // Sending to the wrong address would produce no reply for a reason unrelated to the mode, so
    // the destination has to follow the first change.
    const Outcome mac = set.Handle(To(ToBytes(ComposeSetMac({5, 5, 5, 5, 5, 5})), now));
    want.clear();
    for (const char* r : c.macReplies) want.push_back(Hex(r));
    got.clear();
    for (const auto& r : mac.replies) got.push_back(ToBytes(r));
    EXPECT_EQ(got, want);
    // The reply address is filled in even when the mode is none and the list of replies is empty.
    EXPECT_EQ(mac.replyFrom, now);

    const auto reports = Query(set);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].params.address, now);
    // The address and the MAC come from separate requests, so the two checks together show that
    // both kinds obey the policy.
    EXPECT_EQ(reports[0].mac, c.applied ? (Mac{5, 5, 5, 5, 5, 5}) : DefaultTerminal().mac);
    ExpectSameTerminal(reports[1], TwoTerminals()[1]);
  }
}

// Mode names must match exactly, including case and the absence of a trailing space, and a result
// has to fit in one byte, so 256 is refused.
TEST(ReplyMode, UnknownModesAreRefused) {
  for (const char* mode : {"", "Success", "result=", "result=256", "result=-1", "result=x", "twice ", "bad"}) {
    SCOPED_TRACE(mode);
    ReplyPolicy policy;
    std::string error;
    EXPECT_FALSE(ParseReplyMode(mode, &policy, &error));
    EXPECT_FALSE(error.empty());
  }
}

// --- Whatever arrives -------------------------------------------------------------------------

TEST(Garbage, AnyBytesAreSurvivedAndOnlyValidFramesAct) {
  TerminalSet set(TwoTerminals(), ReplyPolicy{});
  // Every prefix of each valid frame: only the whole frame acts.
  const std::vector<Bytes> frames{Hex("90 01 04 3f"), ToBytes(ComposeSetMac({7, 7, 7, 7, 7, 7})),
                                  ToBytes(ComposeSetParams(sample::OtherParams()))};
  for (const Bytes& frame : frames) {
    // Starts with the empty datagram and stops one byte short of the whole frame, so none of these
    // inputs is complete.
    for (std::size_t n = 0; n < frame.size(); ++n) {
      SCOPED_TRACE(FormatHex(Bytes(frame.begin(), frame.begin() + n)));
      const Outcome out = set.Handle(To(Bytes(frame.begin(), frame.begin() + n), kFirst));
      EXPECT_TRUE(out.reports.empty());
      EXPECT_TRUE(out.replies.empty());
      EXPECT_FALSE(out.note.empty());
    }
  }
  // Random datagrams, many starting like a request, and the other frames of the protocol.
  std::mt19937 random(5044);
  // mt19937 with a fixed seed yields the same 20000 datagrams on every run, so a failure can be
  // reproduced.
  for (int i = 0; i < 20000; ++i) {
    // Lengths run from 0 to 79, both shorter and longer than a 38-byte report.
    Bytes bytes(random() % 80);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    // Purely random bytes rarely begin with a known command, so even rounds of at least two bytes
    // get a first byte of 90 and a second from 01 to 06. That takes them further into the frame
    // checks.
    if (bytes.size() >= 2 && i % 2 == 0) {
      bytes[0] = 0x90;
      bytes[1] = static_cast<std::uint8_t>(1 + random() % 6);
    }
    const Outcome out = set.Handle(To(bytes, random() % 2 ? kFirst : kSecond));
    // A random frame that happens to pass every test is possible only for a 1-in-256 checksum.
    if (!out.replies.empty()) {
      // A reply is legitimate only if the datagram was a complete valid frame of its own command.
      // value() throws if a reply was given to a command that has no known frame size.
      EXPECT_TRUE(TestFrame(FrameSize(CommandOf(bytes)).value(), bytes));
    }
  }
  // A cut-off report, the two result frames that terminals send rather than receive, and bytes
  // that belong to no command.
  for (const char* other : {"90 02 26", "90 04 05 01 3a", "90 06 05 01 38", "12 34", "ff"}) {
    const Outcome out = set.Handle(To(Hex(other), kFirst));
    EXPECT_TRUE(out.replies.empty() && out.reports.empty()) << other;
  }
  // Only the number of terminals is checked, because a random frame that passed by chance may have
  // changed their values.
  EXPECT_EQ(Query(set).size(), 2u);
}

// --- Command line -----------------------------------------------------------------------------

std::optional<Options> Parse(std::vector<std::string_view> args, std::string* error) {
  // The vector converts to the span the parser takes, which lets the tables below pass plain
  // braced lists. The views refer to string literals, so they stay valid.
  return ParseCommandLine(args, error);
}

TEST(CommandLine, GoodLinesGiveTheirSettings) {
  struct Case {
    std::vector<std::string_view> args;
    std::function<void(const Options&)> check;
  } cases[] = {
      {{},
       [](const Options& o) {
         EXPECT_EQ(o.port, 5044);
         EXPECT_FALSE(o.SendMode());
         ASSERT_EQ(o.AllTerminals().size(), 1u);
         ExpectSameTerminal(o.AllTerminals()[0], DefaultTerminal());
       }},
      {{"--count", "0"}, [](const Options& o) { EXPECT_TRUE(o.AllTerminals().empty()); }},
      {{"--count=3", "--terminal", "ip=198.18.1.10", "--terminal=mode=2"},
       [](const Options& o) {
         const auto all = o.AllTerminals();
         ASSERT_EQ(all.size(), 5u);
         EXPECT_EQ(all[0].params.address, kSecond);
         EXPECT_EQ(all[1].params.workMode, 2);
         EXPECT_EQ(all[2].params.address, GeneratedTerminal(0).params.address);
         EXPECT_EQ(all[4].params.address, GeneratedTerminal(2).params.address);
       }},
      {{"--port", "6000", "--reply", "twice", "--reply-delay-ms", "1500", "--no-apply", "--report-gap-us", "20",
        "--log", "-", "--ready-file", "/tmp/r", "--exit-after-ms", "0"},
       [](const Options& o) {
         EXPECT_EQ(o.port, 6000);
         EXPECT_EQ(o.reply.kind, ReplyKind::Twice);
         EXPECT_EQ(o.reply.delay, std::chrono::milliseconds(1500));
         EXPECT_FALSE(o.reply.apply);
         EXPECT_EQ(o.reportGap, std::chrono::microseconds(20));
         EXPECT_EQ(o.logPath, "-");
         EXPECT_EQ(o.readyPath, "/tmp/r");
         EXPECT_EQ(o.exitAfter, std::chrono::milliseconds(0));
       }},
      {{"--send", "90 01 04 3f", "--send=", "--send-size", "40", "--send-size", "3", "--to", "198.18.1.2",
        "--from", "198.18.1.10"},
       [](const Options& o) {
         ASSERT_TRUE(o.SendMode());
         ASSERT_EQ(o.sends.size(), 4u);
         EXPECT_EQ(o.sends[0], Hex("90 01 04 3f"));
         EXPECT_TRUE(o.sends[1].empty());
         ASSERT_EQ(o.sends[2].size(), 40u);
         EXPECT_TRUE(TestFrame(kReportSize, o.sends[2]));
         EXPECT_EQ(o.sends[2][38], 0);
         EXPECT_EQ(o.sends[2][39], 0);
         EXPECT_EQ(o.sends[3], Hex("90 02 26"));
         EXPECT_EQ(o.to, kFirst);
         EXPECT_EQ(o.toPort, 5044);
         EXPECT_EQ(o.from, kSecond);
         EXPECT_FALSE(o.portGiven);
       }},
      {{"--send", "", "--to", "255.255.255.255:6001", "--port", "5044", "--exit-after-ms", "100"},
       [](const Options& o) {
         EXPECT_EQ(o.to, (Ipv4{255, 255, 255, 255}));
         EXPECT_EQ(o.toPort, 6001);
         EXPECT_TRUE(o.portGiven);
       }},
      {{"--loss-in", "20", "--loss-out=5", "--duplicate", "100", "--seed", "7", "--drop-request", "2",
        "--drop-request", "5"},
       [](const Options& o) {
         EXPECT_EQ(o.impair.lossIn, 20u);
         EXPECT_EQ(o.impair.lossOut, 5u);
         EXPECT_EQ(o.impair.duplicate, 100u);
         EXPECT_EQ(o.impair.seed, 7u);
         EXPECT_EQ(o.impair.dropRequests, (std::set<std::size_t>{2, 5}));
       }},
      {{"--help"}, [](const Options& o) { EXPECT_TRUE(o.help); }},
  };
  for (const auto& c : cases) {
    std::string line;
    for (auto a : c.args) line += std::string(a) + " ";
    SCOPED_TRACE(line);
    std::string error;
    const auto o = Parse(c.args, &error);
    ASSERT_TRUE(o) << error;
    c.check(*o);
  }
}

TEST(CommandLine, UsageErrorsSayWhatIsWrong) {
  struct Case {
    std::vector<std::string_view> args;
    const char* reason;
  } cases[] = {
      {{"--bogus", "1"}, "--bogus"},
      {{"stray"}, "stray"},
      {{"--count"}, "needs a value"},
      {{"--count", "64001"}, "--count"},
      {{"--count", "-1"}, "--count"},
      {{"--port", "0"}, "--port"},
      {{"--port", "65536"}, "--port"},
      {{"--port", "1", "--port", "2"}, "more than once"},
      {{"--terminal", "ip=1.2.3"}, "ip"},
      {{"--reply", "maybe"}, "maybe"},
      {{"--no-apply=1"}, "no value"},
      {{"--log", ""}, "--log"},
      {{"--send", "90 01 04 3f"}, "--to"},
      {{"--send", "9", "--to", "198.18.1.2"}, "hex"},
      {{"--send-size", "65508", "--to", "198.18.1.2"}, "--send-size"},
      {{"--to", "198.18.1.2"}, "--to"},
      {{"--from", "198.18.1.2"}, "--from"},
      {{"--send", "", "--to", "198.18.1.2:0"}, "port"},
      {{"--send", "", "--to", "198.18.1"}, "--to"},
      {{"--send", "", "--to", "198.18.1.2", "--from", "here"}, "--from"},
      {{"--send", "", "--to", "198.18.1.2", "--terminal", "ip=198.18.1.2"}, "--terminal"},
      {{"--send", "", "--to", "198.18.1.2", "--reply", "none"}, "--reply"},
      {{"--count", "2", "--send", "", "--to", "198.18.1.2"}, "--count"},
      {{"--loss-in", "101"}, "--loss-in"},
      {{"--drop-request", "0"}, "counts from 1"},
      {{"--seed", "x"}, "--seed"},
      {{"--send", "", "--to", "198.18.1.2", "--drop-request", "1"}, "--drop-request"},
      {{"--send", "", "--to", "198.18.1.2", "--loss-out", "5"}, "--loss-out"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (auto a : c.args) line += std::string(a) + " ";
    SCOPED_TRACE(line);
    std::string error;
    EXPECT_FALSE(Parse(c.args, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

// Impairments: the told share of datagrams lost or doubled, the same for the
// same seed, and exactly the numbered change requests dropped.
TEST(Impairment, SharesFollowTheSettingsAndASeedRepeatsARun) {
  const auto report = ComposeReport(DefaultTerminal());
  Bytes burst;
  for (int i = 0; i < 10000; ++i) burst.insert(burst.end(), report.begin(), report.end());
  struct Case {
    ImpairmentSettings settings;
    std::size_t low, high;  // frames that leave, of 10,000
  } cases[] = {
      {{}, 10000, 10000},
      {{0, 100, 0, 1, {}}, 0, 0},
      {{0, 20, 0, 1, {}}, 7700, 8300},
      {{0, 0, 100, 1, {}}, 20000, 20000},
      {{0, 0, 30, 1, {}}, 12700, 13300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.settings.lossOut) + "/" + std::to_string(c.settings.duplicate));
    Impairment a(c.settings), b(c.settings);
    const Bytes left = a.Outgoing(burst, kReportSize);
    EXPECT_EQ(left.size() % kReportSize, 0u);
    EXPECT_GE(left.size() / kReportSize, c.low);
    EXPECT_LE(left.size() / kReportSize, c.high);
    EXPECT_EQ(left, b.Outgoing(burst, kReportSize));
    for (std::size_t at = 0; at < left.size(); at += kReportSize)
      ASSERT_TRUE(std::equal(report.begin(), report.end(), left.begin() + static_cast<std::ptrdiff_t>(at)));
  }
  ImpairmentSettings other;
  other.lossOut = 50;
  other.seed = 2;
  ImpairmentSettings first = other;
  first.seed = 1;
  EXPECT_NE(Impairment(first).Outgoing(burst, kReportSize), Impairment(other).Outgoing(burst, kReportSize));
}

TEST(Impairment, LossInAndNumberedRequests) {
  const Bytes query = Hex("90 01 04 3f");
  const Bytes request = ToBytes(ComposeSetMac({0, 26, 255, 1, 2, 9}));
  ImpairmentSettings drop;
  drop.dropRequests = {2, 3};
  Impairment numbered(drop);
  std::vector<bool> lost;
  for (const Bytes* d : {&request, &query, &request, &request, &query, &request})
    lost.push_back(numbered.LoseIncoming(*d));
  EXPECT_EQ(lost, (std::vector<bool>{false, false, true, true, false, false}));

  ImpairmentSettings some;
  some.lossIn = 40;
  Impairment lossy(some);
  int gone = 0;
  for (int i = 0; i < 10000; ++i) gone += lossy.LoseIncoming(query);
  EXPECT_GT(gone, 3700);
  EXPECT_LT(gone, 4300);
}

}  // namespace
}  // namespace ombrel::terminal
