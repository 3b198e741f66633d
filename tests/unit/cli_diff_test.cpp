#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "cli/ChangeReport.h"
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
  DeviceReport moved = Terminal(12);
  moved.params.address = {198, 18, 1, 22};
  const std::vector<DeviceReport> today{Terminal(10, 4100), moved, Terminal(13)};
  const Difference d = Compare(baseline, today);
  EXPECT_EQ(FormatDifference(d, Format::Table),
            "missing 0-26-255-1-2-11 198.18.1.11\n"
            "new 0-26-255-1-2-13 198.18.1.13\n"
            "changed 0-26-255-1-2-10 198.18.1.10: tcp_port 4001 → 4100\n"
            "changed 0-26-255-1-2-12 198.18.1.22: ip 198.18.1.12 → 198.18.1.22\n");
  // The same shape of a terminal as discover's, its fields typed the same way.
  const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(FormatDifference(d, Format::Json))).object();
  EXPECT_EQ(json["format_version"].toInt(), kJsonFormatVersion);
  ASSERT_EQ(json["missing"].toArray().size(), 1);
  const QJsonObject missing = json["missing"].toArray()[0].toObject();
  EXPECT_EQ(missing["tcp_port"], QJsonValue(4001));
  EXPECT_EQ(missing["duplicate_ip"], QJsonValue(false));
  EXPECT_EQ(missing["mac"].toString(), "0-26-255-1-2-11");
  const QJsonObject added = json["new"].toArray()[0].toObject();
  EXPECT_EQ(added["mac"].toString(), "0-26-255-1-2-13");
  EXPECT_EQ(added["baud"], QJsonValue(9600));
  const QJsonObject changed = json["changed"].toArray()[0].toObject();
  EXPECT_EQ(changed["terminal"].toObject()["mac"].toString(), "0-26-255-1-2-10");
  EXPECT_EQ(changed["terminal"].toObject()["tcp_port"], QJsonValue(4100));
  const QJsonObject port = changed["fields"].toObject()["tcp_port"].toObject();
  EXPECT_EQ(port["was"], QJsonValue(4001));
  EXPECT_EQ(port["now"], QJsonValue(4100));
  const QJsonObject empty = QJsonDocument::fromJson(QByteArray::fromStdString(FormatDifference({}, Format::Json))).object();
  EXPECT_EQ(empty["format_version"].toInt(), kJsonFormatVersion);
  EXPECT_TRUE(empty["changed"].isArray());

  EXPECT_TRUE(Compare(baseline, {Terminal(10), Terminal(11), Terminal(12)}).Empty());
  // A conflict that comes or goes is seen in its own fields, not the flags.
  EXPECT_TRUE(Compare(ParseBaseline(FormatRecords({Terminal(10), Terminal(10)}, Format::Csv)), {Terminal(10)}).Empty());
}

// A baseline saved another way still matches: hex MACs, another computer's
// interface names, a semicolon spreadsheet.
TEST(Diff, BaselinesAsSavedElsewhere) {
  RecordOptions elsewhere;
  elsewhere.mac = MacFormat::Hex;
  elsewhere.interfaces = {"enp3s0", "enp3s0"};
  const Baseline hex = ParseBaseline(FormatRecords({Terminal(10), Terminal(11)}, Format::Csv, elsewhere));
  ASSERT_FALSE(hex.unusable);
  RecordOptions here;
  here.interfaces = {"seg1", "seg1"};
  EXPECT_TRUE(Compare(hex, {Terminal(10), Terminal(11)}, here).Empty());
  const Baseline semicolons = ParseBaseline("mac;tcp_port\n0-26-255-1-2-10;4001\n");
  ASSERT_FALSE(semicolons.unusable);
  EXPECT_TRUE(Compare(semicolons, {Terminal(10)}).Empty());
  // A hand-edited cell that is no number stays a string rather than become bad JSON.
  const Baseline edited = ParseBaseline("mac,tcp_port\n0-26-255-1-2-10,four\n");
  const std::string json = FormatDifference(Compare(edited, {Terminal(10)}), Format::Json);
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json));
  ASSERT_TRUE(doc.isObject()) << json;
  EXPECT_EQ(doc.object()["changed"].toArray()[0].toObject()["fields"].toObject()["tcp_port"].toObject()["was"],
            QJsonValue("four"));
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

// The changes' document: each verdict with its fields typed as discover types
// them, and a summary only where apply gives one.
TEST(ChangeReport, JsonAndText) {
  const std::vector<FieldChange> fields{{"tcp_port", "4001", "4100"}, {"work_mode", "udp-client", "tcp-server"}};
  EXPECT_EQ(FieldsText(fields), "tcp_port 4001 → 4100, work_mode udp-client → tcp-server");
  EXPECT_EQ(FieldsText({{"version", "a\x1b[2J", "b"}}), "version a\\x1b[2J → b");
  EXPECT_EQ(FieldsText({}), "");

  const std::vector<ChangeReport> changes{
      {2, "198.18.1.10", "0-26-255-1-2-3", "parameters", "done", 0, "198.18.1.10: parameters changed", fields},
      {5, "198.18.1.12", "", "mac", "not sent", 3, "terminal 198.18.1.12 did not answer \"the query\"", {}},
  };
  const Counts summary{{"planned", 3}, {"done", 1}, {"bad", 1}};
  const std::string text = ChangesJson(changes, summary);
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text));
  ASSERT_TRUE(doc.isObject()) << text;
  const QJsonObject o = doc.object();
  EXPECT_EQ(o["format_version"].toInt(), kJsonFormatVersion);
  const QJsonArray list = o["changes"].toArray();
  ASSERT_EQ(list.size(), 2);
  const QJsonObject done = list[0].toObject();
  EXPECT_EQ(done["line"], QJsonValue(2));
  EXPECT_EQ(done["target"].toString(), "198.18.1.10");
  EXPECT_EQ(done["mac"].toString(), "0-26-255-1-2-3");
  EXPECT_EQ(done["change"].toString(), "parameters");
  EXPECT_EQ(done["verdict"].toString(), "done");
  EXPECT_EQ(done["status"], QJsonValue(0));
  const QJsonObject port = done["fields"].toObject()["tcp_port"].toObject();
  EXPECT_EQ(port["was"], QJsonValue(4001));
  EXPECT_EQ(port["now"], QJsonValue(4100));
  EXPECT_EQ(done["fields"].toObject()["work_mode"].toObject()["now"].toString(), "tcp-server");
  const QJsonObject unsent = list[1].toObject();
  EXPECT_EQ(unsent["message"].toString(), "terminal 198.18.1.12 did not answer \"the query\"");
  EXPECT_TRUE(unsent["fields"].toObject().isEmpty());
  EXPECT_EQ(o["summary"].toObject()["bad"], QJsonValue(1));

  // One change, no summary; no change at all still a document.
  ChangeReport alone = changes[1];
  alone.line.reset();  // set-mac's, not a plan's
  const QJsonObject single = QJsonDocument::fromJson(QByteArray::fromStdString(ChangesJson({alone}, std::nullopt))).object();
  EXPECT_FALSE(single.contains("summary"));
  EXPECT_FALSE(single["changes"].toArray()[0].toObject().contains("line"));
  const QJsonObject none = QJsonDocument::fromJson(QByteArray::fromStdString(ChangesJson({}, Counts{}))).object();
  EXPECT_TRUE(none["changes"].toArray().isEmpty());
  EXPECT_TRUE(none["summary"].toObject().isEmpty());
}

}  // namespace
}  // namespace ombrel::cli
