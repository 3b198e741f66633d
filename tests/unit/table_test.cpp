#include <gtest/gtest.h>
#include <malloc.h>


#include <string>
#include <vector>

#include "table/DeviceTable.h"
#include "table/TextConv.h"
#include "tests/support/Allocator.h"
#include "tests/support/SampleReport.h"

namespace ombrel {
namespace {

// Reports that differ only in the last address byte, so that a row can be recognised by its
// address.
DeviceReport Report(std::uint8_t lastAddressByte) { return sample::ReportAt({10, 0, 0, lastAddressByte}); }

TEST(DeviceRow, EveryColumnText) {
  const DeviceRow row = BuildRow(Report(255));
  const std::vector<std::string> expected{"9002",      "38",         "10.0.0.255", "198.18.1.1",     "255.255.255.0",
                                          "4001",      "65535",      "27",         "服务器UDP",      "5044",
                                          "10.0.0.255", "V1.2",      "0-26-255-1-2-3", "153"};
  std::vector<std::string> texts;
  for (int c = 0; c < kColumnCount; ++c) texts.emplace_back(row.Text(c));
  EXPECT_EQ(texts, expected);
}

TEST(DeviceRow, VersionText) {
  struct Case {
    std::array<std::uint8_t, 4> bytes;
    std::string text;
  } cases[] = {
      {{0x56, 0x31, 0x00, 0x00}, "V1"},
      {{0x00, 0x31, 0x32, 0x33}, ""},           // a leading zero byte: empty
      {{'V', '2', '.', '1'}, "V2.1"},          // four characters, no terminator of their own
      {{'A', 0x00, 'B', 'C'}, "A"},            // ends at the first zero byte
      {{0xB0, 0xE6, 0x31, 0x00}, "版1"},        // GBK
      {{0xFF, 'A', 0x00, 0x00}, "\xEF\xBF\xBD" "A"},  // invalid byte shown as U+FFFD
      {{'A', 'B', 'C', 0xB0}, "ABC\xEF\xBF\xBD"},     // a lead byte cut off at the end
      {{'V', 0x80, 0x00, 0x00}, "V\xE2\x82\xAC"},       // 0x80 right after ASCII is GBK's euro sign, not ASCII
      {{0x7F, '1', 0x00, 0x00}, "\x7F" "1"},           // the last ASCII byte
      {{0xB2, 0xE2, 0xCA, 0xD4}, "测试"},               // two GBK characters filling all four bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    DeviceReport r = Report(1);
    r.version = c.bytes;
    EXPECT_EQ(BuildRow(r).Text(col::kVersion), c.text);
  }
}

TEST(DeviceRow, CommandInLowerCaseHex) {
  struct Case {
    std::uint16_t command;
    const char* text;
  } cases[] = {{0x9002, "9002"}, {0, "0"}, {0x000A, "a"}, {0x00F0, "f0"}, {0xABCD, "abcd"}, {0xFFFF, "ffff"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    DeviceReport r = Report(1);
    r.command = c.command;
    EXPECT_EQ(BuildRow(r).Text(col::kCommand), c.text);
  }
}

TEST(DeviceRow, WorkModeTexts) {
  const char* texts[] = {"客户机UDP", "客户机TCP", "服务器UDP", "服务器TCP", "服务器TCP"};
  const std::uint8_t codes[] = {0, 1, 2, 3, 200};
  for (int i = 0; i < 5; ++i) {
    DeviceReport r = Report(1);
    r.params.workMode = codes[i];
    EXPECT_EQ(BuildRow(r).Text(col::kWorkMode), texts[i]);
  }
}

TEST(TextConv, RoundTrips) {
  // Taking v and 255 - v together puts one, two and three digits in different places of the same
  // text, so separators cannot be found by fixed positions.
  for (int v : {0, 1, 9, 10, 99, 100, 127, 128, 200, 255}) {
    const Ipv4 a{static_cast<std::uint8_t>(v), 0, static_cast<std::uint8_t>(255 - v), 7};
    EXPECT_EQ(ParseDottedAddress(FormatDottedAddress(a)), a);
    const Mac m{static_cast<std::uint8_t>(v), 26, 255, 0, static_cast<std::uint8_t>(v / 2), 3};
    EXPECT_EQ(ParseMac(FormatMac(m)), m);
  }
  for (int port : {0, 1, 5044, 65535}) EXPECT_EQ(ParseDecimal(std::to_string(port)), port);
  EXPECT_EQ(FormatDottedAddress({10, 0, 0, 255}), "10.0.0.255");
  EXPECT_EQ(FormatMac({0x00, 0x1A, 0xFF, 0x01, 0x02, 0x03}), "0-26-255-1-2-3");
  EXPECT_EQ(ParseDottedAddress("192.168.1.20"), (Ipv4{192, 168, 1, 20}));
  EXPECT_EQ(ParseMac("0-26-255-1-2-3"), (Mac{0, 26, 255, 1, 2, 3}));
}

TEST(TextConv, FormatsEveryDigitCount) {
  EXPECT_EQ(FormatDottedAddress({0, 9, 10, 99}), "0.9.10.99");
  EXPECT_EQ(FormatDottedAddress({100, 199, 200, 255}), "100.199.200.255");
  // The longest MAC text there is, 23 characters; the line below has the shortest, 11.
  EXPECT_EQ(FormatMac({255, 255, 255, 255, 255, 255}), "255-255-255-255-255-255");
  EXPECT_EQ(FormatMac({0, 0, 0, 0, 0, 0}), "0-0-0-0-0-0");
}

// ASCII takes a path of its own; every text must come out as the converter would give it.
TEST(TextConv, GbkToUtf8) {
  using namespace std::string_literals;
  // The s suffix keeps the length of each literal. Without it a text such as A, zero, B would end
  // at its zero byte, and the rows about zero bytes would test nothing.
  struct Case {
    std::string gbk;
    std::string utf8;
  } cases[] = {
      {""s, ""s},
      {"V1.2"s, "V1.2"s},
      {"A\0B"s, "A\0B"s},                                // a zero byte inside stays
      {"\xB0\xE6\0A"s, "版\0A"s},                         // and after GBK, on the converter's path
      {"\x01\x7F"s, "\x01\x7F"s},
      {"abc\x80"s, "abc\xE2\x82\xAC"s},                    // one byte past ASCII at the end
      {"\x80" "abc"s, "\xE2\x82\xAC" "abc"s},
      {"a\xFF"s, "a\xEF\xBF\xBD"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(GbkToUtf8(c.gbk), c.utf8);
  }
}

TEST(TextConv, ParseDecimal) {
  // Leading white space is skipped, one sign is taken, and reading stops at the first character
  // that is no digit; without digits the result is 0. Large values keep their low 32 bits:
  // 4294967297 gives 1, and the 23 nines leave 4135583743, which as a signed number is -159383553.
  struct Case {
    const char* text;
    std::int32_t value;
  } cases[] = {{"24", 24},         {"  \t42", 42},      {"+7", 7},          {"-7", -7},
               {"12abc", 12},      {"abc", 0},          {"", 0},            {"-", 0},
               {"+-3", 0},         {"\n\v\f\r 5", 5},   {"007", 7},         {"2147483647", 2147483647},
               {"4294967296", 0},  {"4294967297", 1},   {"99999999999999999999999", -159383553}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseDecimal(c.text), c.value);
  }
}

TEST(TextConv, PartialTextsNeverReadPastTheEnd) {
  // Missing parts become zero.
  EXPECT_EQ(ParseDottedAddress(""), (Ipv4{0, 0, 0, 0}));
  EXPECT_EQ(ParseDottedAddress("1.2"), (Ipv4{1, 2, 0, 0}));
  EXPECT_EQ(ParseDottedAddress("1.2.3.4.5"), (Ipv4{1, 2, 3, 4}));  // the rest is after the third dot
  // 256 leaves 0, -1 leaves 255, 300 leaves 300 - 256 = 44, and x has no digits and gives 0.
  EXPECT_EQ(ParseDottedAddress("256.-1.300.x"), (Ipv4{0, 255, 44, 0}));  // low eight bits
  EXPECT_EQ(ParseMac("1-2"), (Mac{1, 2, 0, 0, 0, 0}));
  // Five separators enclose six empty parts, each read as zero.
  EXPECT_EQ(ParseMac("-----"), (Mac{}));
  // The length 8 is given because the constructor would otherwise stop at the zero byte. That byte
  // ends the number 2, but the search for dots goes on past it.
  const std::string withNul("1.2\0.3.4", 8);
  EXPECT_EQ(ParseDottedAddress(withNul), (Ipv4{1, 2, 3, 4}));
}

class Recorder : public DeviceTableListener {
 public:
  void OnRowInserted(std::size_t position, const DeviceRow& row) override {
    events.push_back("insert " + std::to_string(position) + " " + std::string(row.Text(col::kAddress)));
  }
  void OnCleared() override { events.push_back("clear"); }
  std::vector<std::string> events;
};

TEST(DeviceTable, NewestFirstAndClear) {
  DeviceTable table;
  table.AddReport(Report(1));
  table.AddReport(Report(2));
  ASSERT_EQ(table.GetRowCount(), 2u);
  EXPECT_EQ(table.GetRowText(0, col::kAddress), "10.0.0.2");
  EXPECT_EQ(table.GetRowText(1, col::kAddress), "10.0.0.1");
  EXPECT_EQ(table.GetRowText(0, col::kCommand), "9002");
  // Positions outside the table give an empty text: there is no sixth row, and the 14 columns end
  // at 13.
  EXPECT_EQ(table.GetRowText(5, 0), "");
  EXPECT_EQ(table.GetRowText(0, 14), "");
  table.Clear();
  // Clearing an empty table is allowed, and the table takes new rows afterwards.
  table.Clear();
  EXPECT_EQ(table.GetRowCount(), 0u);
  table.AddReport(Report(3));
  EXPECT_EQ(table.GetRowText(0, col::kAddress), "10.0.0.3");
}

// A large table emptied holds no storage for its rows any more (a plant's
// burst would otherwise stay in the program's memory for the rest of the run).
TEST(DeviceTable, ClearGivesBackTheStorageOfItsRows) {
  if (!ombrel::test::kLibraryAllocator) GTEST_SKIP() << "the sanitizer's allocator serves this build";
  const auto heapInUse = [] { return static_cast<long long>(mallinfo2().uordblks + mallinfo2().hblkhd); };
  DeviceTable table;
  const long long before = heapInUse();
  for (int i = 0; i < 20000; ++i) table.AddReport(Report(static_cast<std::uint8_t>(i)));
  ASSERT_GT(heapInUse() - before, 20000LL * 100);
  table.Clear();
  // The allocator's per-thread cache still counts a few freed blocks of each size as in use; a kept deque
  // map alone for these rows would be 20 KiB.
  EXPECT_LT(heapInUse() - before, 16384);
  table.AddReport(Report(3));
  EXPECT_EQ(table.GetRowText(0, col::kAddress), "10.0.0.3");
}

// Rows are not merged by address; each report received keeps a row of its own.
TEST(DeviceTable, SameTerminalTwiceGivesTwoRows) {
  DeviceTable table;
  table.AddReport(Report(9));
  table.AddReport(Report(9));
  EXPECT_EQ(table.GetRowCount(), 2u);
}

TEST(DeviceTable, ListenerGetsEarlierRowsInOrderThenChanges) {
  DeviceTable table;
  table.AddReport(Report(1));
  table.AddReport(Report(2));
  table.AddReport(Report(3));
  Recorder rec;
  // Attaching replays the rows already there from top to bottom, at positions 0, 1 and 2. A
  // listener that inserts at the position it is given thus ends with the table's own order; later
  // reports come in at 0 and push the others down.
  table.AttachListener(&rec);
  table.AddReport(Report(4));
  table.Clear();
  table.AddReport(Report(5));
  EXPECT_EQ(rec.events, (std::vector<std::string>{"insert 0 10.0.0.3", "insert 1 10.0.0.2", "insert 2 10.0.0.1",
                                                  "insert 0 10.0.0.4", "clear", "insert 0 10.0.0.5"}));
  table.DetachListener();
  table.AddReport(Report(6));
  // Still the six events from before, so the report added after detaching was not passed on.
  EXPECT_EQ(rec.events.size(), 6u);
}

}  // namespace
}  // namespace ombrel
