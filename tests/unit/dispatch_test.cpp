#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "channel/Dispatch.h"
#include "tests/support/SampleReport.h"

namespace ombrel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Action = Verdict::Action;

Bytes Report(std::size_t padTo = kReportSize) {
  const auto f = ComposeReport(sample::Report());
  Bytes b(padTo, 0xEE);  // or cut short
  std::copy_n(f.begin(), std::min(padTo, f.size()), b.begin());
  return b;
}

// Takes its bytes by value, so calls can be nested without touching the source; an index past the
// end throws.
Bytes WithByte(Bytes b, std::size_t at, std::uint8_t value) {
  b.at(at) = value;
  return b;
}

Bytes Frame(auto composed) { return Bytes(composed.begin(), composed.end()); }

struct Case {
  std::string name;
  Bytes datagram;
  bool asked;
  Action action;
  // Rows that leave out these last two members still assert them: the verdict must carry no
  // success and an empty message.
  bool succeeded = false;
  std::string message = {};
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case;
// failures then print the row's name.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ClassifyTest : public ::testing::TestWithParam<Case> {};

TEST_P(ClassifyTest, ActionAndMessage) {
  const Case& c = GetParam();
  const Verdict v = ClassifyDatagram(c.datagram, c.asked);
  EXPECT_EQ(v.action, c.action);
  EXPECT_EQ(v.succeeded, c.succeeded);
  EXPECT_EQ(std::string(v.message), c.message);
  if (c.action == Action::kAddReport) {
    // Every field comes from its own offset of the first 38 bytes.
    EXPECT_EQ(Frame(ComposeReport(v.report)), Bytes(c.datagram.begin(), c.datagram.begin() + kReportSize));
    // The round trip alone would miss two fields swapped alike in parsing and composing, so the
    // values are compared too.
    EXPECT_EQ(sample::TerminalFields(v.report), sample::TerminalFields(sample::Report()));
  }
}

const std::string kIpOk = "修改IP地址成功!", kIpFail = "修改IP地址失败!", kMacOk = "修改MAC地址成功!",
                  kMacFail = "修改MAC地址失败!", kBad = "返回数据校验错误";

// In the valid short frames the last byte is the XOR of those before it and 0xAA: 0x90 ^ 0x04 ^
// 0x05 ^ 0x01 = 0x90, and 0x90 ^ 0xAA = 0x3A. Recompute it when changing a row, or the row ends up
// testing the checksum instead. Row names become test names, so they must be unique and use only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Datagrams, ClassifyTest,
    ::testing::Values(
        Case{"IpSuccess", {0x90, 0x04, 0x05, 0x01, 0x3A}, true, Action::kShowReply, true, kIpOk},
        Case{"IpFailure", {0x90, 0x04, 0x05, 0x00, 0x3B}, true, Action::kShowReply, false, kIpFail},
        Case{"IpResultTwoIsFailure", {0x90, 0x04, 0x05, 0x02, 0x39}, true, Action::kShowReply, false, kIpFail},
        Case{"IpSuccessWithTrailingBytes", {0x90, 0x04, 0x05, 0x01, 0x3A, 0x00, 0x7F}, true, Action::kShowReply, true,
             kIpOk},
        Case{"MacSuccess", {0x90, 0x06, 0x05, 0x01, 0x38}, true, Action::kShowReply, true, kMacOk},
        Case{"MacFailure", {0x90, 0x06, 0x05, 0x00, 0x39}, true, Action::kShowReply, false, kMacFail},
        Case{"IpChecksumOneBitOff", {0x90, 0x04, 0x05, 0x01, 0x3B}, true, Action::kShowReply, false, kBad},
        Case{"MacChecksumOneBitOff", {0x90, 0x06, 0x05, 0x01, 0x39}, true, Action::kShowReply, false, kBad},
        // The length byte is wrong and the last byte happens to equal the mismatch value 0x01.
        Case{"WrongLengthByte", {0x90, 0x04, 0x06, 0x01, 0x01}, true, Action::kShowReply, false, kBad},
        Case{"ChecksumByteMissing", {0x90, 0x04, 0x05, 0x01}, true, Action::kShowReply, false, kBad},
        Case{"CodeOnly", {0x90, 0x06}, true, Action::kShowReply, false, kBad},
        // Unasked replies never reach the checksum test, let alone the table.
        Case{"UnaskedSuccess", {0x90, 0x04, 0x05, 0x01, 0x3A}, false, Action::kUnaskedReply},
        Case{"UnaskedMacSuccess", {0x90, 0x06, 0x05, 0x01, 0x38}, false, Action::kUnaskedReply},
        Case{"UnaskedBadChecksum", {0x90, 0x04, 0x05, 0x01, 0x3B}, false, Action::kUnaskedReply},
        Case{"Report", Report(), false, Action::kAddReport},
        Case{"ReportInFortyBytes", Report(40), false, Action::kAddReport},
        Case{"ReportInFullBuffer", Report(1024), true, Action::kAddReport},
        Case{"ReportBadChecksum", WithByte(Report(), 37, Report()[37] ^ 0x01), false, Action::kIgnore},
        Case{"ReportOneByteShort", Report(kReportSize - 1), false, Action::kIgnore},
        Case{"ReportWrongLengthByte", WithByte(WithByte(Report(), 2, 39), 37, 0x01), false, Action::kIgnore},
        Case{"OwnQuery", {0x90, 0x01, 0x04, 0x3F}, true, Action::kIgnore},
        Case{"SetParamsRequest", Frame(ComposeSetParams({})), true, Action::kIgnore},
        Case{"SetMacRequest", Frame(ComposeSetMac({})), true, Action::kIgnore},
        Case{"UnknownCode", {0x12, 0x34}, true, Action::kIgnore},
        Case{"ReplyCodeLowByteOnly", {0x00, 0x04, 0x05, 0x01, 0x3A}, true, Action::kIgnore},
        Case{"OneByte", {0x90}, true, Action::kIgnore},
        Case{"Empty", {}, true, Action::kIgnore}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ombrel
