#include <gtest/gtest.h>

#include <vector>

#include "protocol/Frames.h"
#include "tests/support/Hex.h"
#include "tests/support/SampleReport.h"

namespace ombrel {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Frames, QueryIsTheConstantFrame) {
  // 0x90, 0x01 and 0x04 XOR to 0x95, and 0x95 with 0xAA gives the checksum 0x3F.
  const auto q = ComposeQuery();
  EXPECT_EQ(Bytes(q.begin(), q.end()), (Bytes{0x90, 0x01, 0x04, 0x3F}));
}

struct ReplyCase {
  Bytes datagram;
  bool valid;
  bool success;
};

class ReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyTest, TestAndResult) {
  const auto& c = GetParam();
  EXPECT_EQ(TestFrame(kReplySize, c.datagram), c.valid);
  // The result byte means something only in a frame that passed the test, so success is not asked
  // of a refused one.
  if (c.valid) {
    EXPECT_EQ(ReplySucceeded(c.datagram), c.success);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, ReplyTest,
    ::testing::Values(ReplyCase{{0x90, 0x04, 0x05, 0x01, 0x3A}, true, true},
                      ReplyCase{{0x90, 0x04, 0x05, 0x00, 0x3B}, true, false},
                      ReplyCase{{0x90, 0x04, 0x05, 0x02, 0x39}, true, false},  // only 1 means success
                      ReplyCase{{0x90, 0x06, 0x05, 0x01, 0x38}, true, true},
                      ReplyCase{{0x90, 0x06, 0x05, 0x00, 0x39}, true, false},
                      ReplyCase{{0x90, 0x04, 0x05, 0x01, 0x3B}, false, false},  // one bit off
                      // A wrong length byte makes the checksum 0x01; that must not pass as a match.
                      ReplyCase{{0x90, 0x04, 0x06, 0x01, 0x01}, false, false},
                      ReplyCase{{0x90, 0x04, 0x06, 0x01, 0x3A}, false, false},
                      // Truncated: the missing checksum must not be read as zero and compared.
                      ReplyCase{{0x90, 0x04, 0x05, 0x01}, false, false},
                      ReplyCase{{}, false, false},
                      // Extra bytes beyond the frame are ignored.
                      ReplyCase{{0x90, 0x04, 0x05, 0x01, 0x3A, 0xFF, 0xFF}, true, true}));

TEST(Frames, ChecksumKeepsItsMismatchValue) {
  // The length byte says 6 but the frame has 5 bytes, so the function gives the fixed value 0x01
  // instead of an XOR. The last byte here is 0x01 as well, which is why comparing checksums alone
  // cannot refuse such a frame.
  const std::uint8_t f[] = {0x90, 0x04, 0x06, 0x01, 0x01};
  EXPECT_EQ(FrameChecksum(5, f), 0x01);
  const std::uint8_t q[] = {0x90, 0x01, 0x04, 0x00};
  EXPECT_EQ(FrameChecksum(4, q), 0x3F);
}

TEST(Frames, ReportSurvivesComposeAndDecode) {
  const auto frame = ComposeReport(sample::Report());
  // Fixed text, not a second call of the composer, is the measure here.
  EXPECT_EQ(test::Hex(frame), sample::kReportHex);  // every field at its offset, ports high byte first
  ASSERT_TRUE(TestFrame(kReportSize, frame));
  const DeviceReport d = DecodeReport(frame);
  EXPECT_EQ(sample::TerminalFields(d), sample::TerminalFields(sample::Report()));
  EXPECT_EQ(d.command, cmd::kReport);
  EXPECT_EQ(d.length, 38);
  EXPECT_EQ(d.checksum, 0x99);
}

TEST(Frames, ReportWithNewParametersKeepsVersionAndMac) {
  // Only the parameters are replaced, yet the checksum must follow them: the first 37 bytes XOR to
  // 0x1C, and with 0xAA that gives the closing 0xB6.
  DeviceReport r = sample::Report();
  r.params = sample::OtherParams();
  // Every parameter as OtherParams() has it; version and MAC kept.
  EXPECT_EQ(test::Hex(ComposeReport(r)),
            "90 02 26 c6 12 01 4d c6 12 01 fe ff ff 00 00 17 71 17 72 1a 03 1b 58 c6 12 01 09 56 31 2e 32 00 1a ff "
            "01 02 03 b6");
}

TEST(Frames, ReportFailsWithWrongLengthByteOrTruncation) {
  auto frame = ComposeReport(sample::Report());
  // Copied before the frame is spoiled below, so the longer datagram still holds a valid report.
  Bytes ok(frame.begin(), frame.end());
  ok.push_back(0xEE);  // a 40-byte datagram holding a valid report
  ok.push_back(0xEE);
  EXPECT_TRUE(TestFrame(kReportSize, ok));
  EXPECT_FALSE(TestFrame(kReportSize, Bytes(frame.begin(), frame.end() - 1)));
  // The length byte now disagrees with the 38 bytes, and the last byte is set to what the checksum
  // function gives for that, so only a separate check of the length can refuse the frame.
  frame[2] = 37;
  frame[37] = 0x01;  // the checksum's mismatch value
  EXPECT_FALSE(TestFrame(kReportSize, frame));
}

TEST(Frames, SetParamsRequestLayout) {
  const auto f = ComposeSetParams(sample::OtherParams());
  EXPECT_EQ(test::Hex(f), sample::kOtherParamsHex);
  // Taken over the whole frame, checksum included, which is why the result is the constant 0xAA
  // and not zero.
  std::uint8_t x = 0;
  for (auto b : f) x ^= b;
  EXPECT_EQ(x, 0xAA);
  EXPECT_EQ(sample::Fields(DecodeSetParams(f)), sample::Fields(sample::OtherParams()));
}

TEST(Frames, SetMacRequestLayout) {
  const auto f = ComposeSetMac({0x00, 0x1A, 0xFF, 0x01, 0x02, 0x03});
  const Bytes expected{0x90, 0x05, 0x0A, 0x00, 0x1A, 0xFF, 0x01, 0x02, 0x03};
  EXPECT_EQ(Bytes(f.begin(), f.end() - 1), expected);
  // The checksum leaves out the last byte, its own place. The nine bytes before it XOR to 0x7A,
  // and with 0xAA that gives 0xD0.
  EXPECT_EQ(f[9], FrameChecksum(10, f.data()));
  EXPECT_TRUE(TestFrame(kSetMacSize, f));
}

TEST(SerialParam, ReadsIntoPositionsAndTexts) {
  // In these rows the low four bits choose the speed: 8, 9 and 10 give 9600, 19200 and 38400, and
  // the others fall to 57600. The high four bits give the parity: zero is even, anything else odd,
  // so 0x2A is odd at 38400 and 0x05 even at 57600.
  struct Case {
    std::uint8_t byte;
    std::string_view parity, baud;
  } cases[] = {{0x08, "偶", "9600"},   {0x1B, "奇", "57600"}, {0x00, "偶", "57600"}, {0x2A, "奇", "38400"},
               {0x19, "奇", "19200"},  {0xF8, "奇", "9600"},  {0x05, "偶", "57600"}, {0x0F, "偶", "57600"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.byte));
    EXPECT_EQ(kParityTexts[ParityPosition(c.byte)], c.parity);
    EXPECT_EQ(kBaudTexts[BaudPosition(c.byte)], c.baud);
  }
}

TEST(SerialParam, WritesFromTexts) {
  // Odd parity adds 0x10 to the speed's code, so odd at 38400 is 0x10 + 0x0A = 26. Reading takes
  // more bytes than writing makes: 0x2A reads as the same pair but is written back as 0x1A.
  EXPECT_EQ(SerialParamFromTexts("奇", "38400"), 26);
  EXPECT_EQ(SerialParamFromTexts("偶", "9600"), 8);
  EXPECT_EQ(SerialParamFromTexts("奇", "9600"), 0x18);
  EXPECT_EQ(SerialParamFromTexts("奇", "57600"), 0x1B);
  EXPECT_EQ(SerialParamFromTexts("anything", "19200"), 0x19);  // every text but "偶" is odd
}

TEST(SerialParam, AChangeKeepsTheHalfNotChosenAsReported) {
  // Reported 0x5C: parity nibble 5 and baud code 12, codes no list can show.
  struct Case {
    const char* name;
    std::uint8_t reported, chosen;
    SerialChoice choice;
    std::uint8_t sent;
  } cases[] = {
      {"nothing chosen", 0x5C, 0x1A, {false, false}, 0x5C},
      {"parity chosen", 0x5C, 0x1A, {true, false}, 0x1C},
      {"baud chosen", 0x5C, 0x1A, {false, true}, 0x5A},
      {"both chosen", 0x5C, 0x1A, {true, true}, 0x1A},
      {"even chosen over odd", 0x1B, 0x08, {true, false}, 0x0B},
      {"9600 chosen under an unknown parity", 0xF0, 0x08, {false, true}, 0xF8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MergeSerialParam(c.reported, c.chosen, c.choice), c.sent);
  }
}

TEST(WorkMode, TextsAndCodes) {
  EXPECT_EQ(WorkModeText(0), "客户机UDP");
  EXPECT_EQ(WorkModeText(2), "服务器UDP");
  EXPECT_EQ(WorkModeText(3), "服务器TCP");
  EXPECT_EQ(WorkModeText(7), "服务器TCP");
  EXPECT_EQ(WorkModeText(255), "服务器TCP");
  // Codes from 3 up share one text, so only 0 to 3 can come back as they went.
  for (std::uint8_t code = 0; code < 4; ++code) EXPECT_EQ(WorkModeCode(WorkModeText(code)), code);
  EXPECT_FALSE(WorkModeCode("客户机").has_value());
}

TEST(Frames, CommandAndSizes) {
  EXPECT_EQ(CommandOf(Bytes{0x90, 0x02}), 0x9002);
  // One byte is too short for a command, and 0 stands for that.
  EXPECT_EQ(CommandOf(Bytes{0x90}), 0);
  EXPECT_EQ(FrameSize(0x9002), 38u);
  EXPECT_EQ(FrameSize(0x9006), 5u);
  EXPECT_FALSE(FrameSize(0x1234).has_value());
}

}  // namespace
}  // namespace ombrel
