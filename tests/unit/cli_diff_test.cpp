/*
 * Checks how a saved list of terminals is compared with the terminals seen today, and how the
 * command line asks for that. Reports built by Terminal() are written as CSV by FormatRecords and
 * read back by ParseBaseline, so the baseline has the form the program itself writes. Compare sets
 * it against a list of reports, and FormatDifference turns the result into table or JSON text. A
 * baseline that can't be used carries a line number and a message in `unusable`, which the tests
 * look at before going on.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "cli/Commands.h"
#include "cli/Diff.h"

namespace ombrel::cli {
namespace {

DeviceReport Terminal(std::uint8_t last, std::uint16_t tcp = 4001) {
  DeviceReport r;
  r.params.address = {198, 18, 1, last};
  r.params.gateway = {198, 18, 1, 1};
  r.params.subnetMask = {255, 255, 255, 0};
  r.params.tcpPort = tcp;
  r.params.serialParam = 0x08;
  r.version = {'V', '1', 0, 0};
  r.mac = {0, 26, 255, 1, 2, last};
  return r;
}

TEST(Diff, MissingNewAndChangedByMac) {
  const Baseline baseline = ParseBaseline(FormatRecords({Terminal(10), Terminal(11), Terminal(12)}, Format::Csv));
  ASSERT_FALSE(baseline.unusable);
  // Keeps the MAC ending in 12 but answers from address 22. Matching by MAC makes this one changed
  // terminal; matching by address would give one missing and one new.
  DeviceReport moved = Terminal(12);
  moved.params.address = {198, 18, 1, 22};
  const std::vector<DeviceReport> today{Terminal(10, 4100), moved, Terminal(13)};
  const Difference d = Compare(baseline, today);
  EXPECT_EQ(FormatDifference(d, Format::Table),
            "missing 0-26-255-1-2-11 198.18.1.11\n"
            "new 0-26-255-1-2-13 198.18.1.13\n"
            "changed 0-26-255-1-2-10 198.18.1.10: tcp_port 4001 → 4100\n"
            "changed 0-26-255-1-2-12 198.18.1.22: ip 198.18.1.12 → 198.18.1.22\n");
  const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(FormatDifference(d, Format::Json))).object();
  EXPECT_EQ(json["missing"].toArray().size(), 1);
  EXPECT_EQ(json["new"].toArray()[0].toObject()["mac"].toString(), "0-26-255-1-2-13");
  const QJsonObject port = json["changed"].toArray()[0].toObject()["fields"].toObject()["tcp_port"].toObject();
  EXPECT_EQ(port["was"].toString(), "4001");
  EXPECT_EQ(port["now"].toString(), "4100");

  EXPECT_TRUE(Compare(baseline, {Terminal(10), Terminal(11), Terminal(12)}).Empty());
  // A conflict that comes or goes is seen in its own fields, not the flags.
  EXPECT_TRUE(Compare(ParseBaseline(FormatRecords({Terminal(10), Terminal(10)}, Format::Csv)), {Terminal(10)}).Empty());
}

TEST(Diff, OnlyTheBaselinesColumnsCount) {
  const Baseline few = ParseBaseline("mac,tcp_port\n0-26-255-1-2-10,4001\n");
  ASSERT_FALSE(few.unusable);
  DeviceReport other = Terminal(10);
  other.params.address = {198, 18, 1, 99};
  EXPECT_TRUE(Compare(few, {other}).Empty());
  EXPECT_FALSE(Compare(few, {Terminal(10, 1)}).Empty());
}

TEST(Diff, UnusableBaselines) {
  struct Case {
    const char* text;
    int line;
    const char* says;
  } cases[] = {
      {"", 0, "empty"},
      {"ip,tcp_port\n", 1, "no 'mac' column"},
      {"mac,speed\n", 1, "unknown column 'speed'"},
      {"mac,mac\n", 1, "appears twice"},
      {"mac,ip\n0-26-255-1-2-10\n", 2, "1 cells, but the header names 2"},
      {"mac,ip\n\"0-26-255-1-2-10,x\n", 2, "quoted cell"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Baseline b = ParseBaseline(c.text);
    // Has to stop the case here, since the checks below dereference `unusable`.
    ASSERT_TRUE(b.unusable);
    EXPECT_EQ(b.unusable->line, c.line);
    EXPECT_NE(b.unusable->message.find(c.says), std::string::npos) << b.unusable->message;
  }
}

TEST(Diff, CommandLine) {
  // The byte 0xff can't occur in valid UTF-8, so a path that was converted on its way through the
  // parser would no longer compare equal.
  const std::string name = "hall\xff.csv";
  for (const auto& args : {std::vector<std::string>{"diff", name}, std::vector<std::string>{"diff", "--wait", "1", name},
                           std::vector<std::string>{"diff", "--format=json", "--", name}}) {
    const Command command = ParseCommandLine(args);
    ASSERT_TRUE(std::holds_alternative<DiffCommand>(command)) << args[1];
    EXPECT_EQ(std::get<DiffCommand>(command).baselinePath, name);
  }
  // A lone "-" is taken as the path, not as an option, and options may follow it. The wait is
  // given in seconds, so "0.5" becomes 500 ms.
  const auto d = std::get<DiffCommand>(ParseCommandLine({"diff", "-", "--wait", "0.5", "--format", "json"}));
  EXPECT_EQ(d.baselinePath, "-");
  EXPECT_EQ(d.wait, std::chrono::milliseconds(500));
  EXPECT_EQ(d.format, Format::Json);
  // No path, two paths, and a format that FormatRecords accepts but diff refuses.
  for (const auto& args : {std::vector<std::string>{"diff"}, std::vector<std::string>{"diff", "a", "b"},
                           std::vector<std::string>{"diff", "a", "--format", "csv"}})
    EXPECT_TRUE(std::holds_alternative<UsageError>(ParseCommandLine(args))) << args.size();
}

}  // namespace
}  // namespace ombrel::cli
