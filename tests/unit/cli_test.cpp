#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <optional>
#include <string>
#include <vector>

#include "cli/Changes.h"
#include "cli/Commands.h"
#include "cli/Plan.h"
#include "cli/Records.h"
#include "cli/Text.h"
#include "cli/Values.h"
#include "tests/support/SampleReport.h"

namespace ombrel::cli {
namespace {

using namespace std::chrono_literals;

using sample::Report;

// A work mode no name stands for: it reads as "tcp-server" and must be sent back as it came.
DeviceReport UnknownModeReport() {
  DeviceReport r = Report();
  r.params.workMode = 7;
  return r;
}

TEST(Values, PortsCountsAndSeconds) {
  // Digits alone are accepted, so a sign, a trailing blank or a letter refuses the text. 65535 is
  // the largest 16-bit value; 65536 must be refused, not wrapped to 0. "0000080" is refused for
  // its length although its value would fit.
  struct PortCase {
    const char* text;
    std::optional<std::uint16_t> port;
  } ports[] = {{"0", 0},           {"5044", 5044},         {"65535", 65535},     {"65536", std::nullopt},
               {"-1", std::nullopt}, {"+80", std::nullopt}, {"80 ", std::nullopt}, {"", std::nullopt},
               {"4001x", std::nullopt}, {"0000080", std::nullopt}};
  for (const auto& c : ports) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParsePort(c.text), c.port);
  }
  // A number needs a digit on both sides of its point and may have up to three decimals, as the
  // result is in whole milliseconds: "1.25" gives 1250, while "1.2345" is refused instead of
  // rounded. An hour, 3600 seconds, is accepted and 3600.5 is not. Exponents and "inf" are not
  // numbers here.
  struct SecondsCase {
    const char* text;
    std::optional<std::chrono::milliseconds> value;
  } seconds[] = {{"2", 2000ms},          {"0", 0ms},           {"0.5", 500ms},      {"1.25", 1250ms},
                 {"0.001", 1ms},         {"3600", 3600000ms},  {"3600.5", std::nullopt}, {"1.2345", std::nullopt},
                 {".5", std::nullopt},   {"5.", std::nullopt}, {"-1", std::nullopt},     {"1e3", std::nullopt},
                 {"inf", std::nullopt},  {"", std::nullopt}};
  for (const auto& c : seconds) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseSeconds(c.text), c.value);
  }
  // Counts start at 1, unlike ports and seconds, where 0 is a value.
  EXPECT_EQ(ParseCount("1"), 1);
  EXPECT_EQ(ParseCount("250"), 250);
  EXPECT_EQ(ParseCount("0"), std::nullopt);
  EXPECT_EQ(ParseCount("-3"), std::nullopt);
  // The text drops zeros that say nothing: 2000 ms is "2 s" and 1250 ms is "1.25 s".
  EXPECT_EQ(SecondsText(2000ms), "2 s");
  EXPECT_EQ(SecondsText(1250ms), "1.25 s");
}

// Either form the window, a switch or a label shows, never two mixed; a
// text that reads both ways is the window's decimal form.
TEST(Values, MacAddressesDecimalOrHex) {
  struct Case {
    const char* text;
    std::optional<Mac> mac;
  } cases[] = {
      {"0-26-255-1-2-3", Mac{0, 26, 255, 1, 2, 3}},
      {"00:1a:FF:01:02:03", Mac{0, 26, 255, 1, 2, 3}},
      {"00-1A-FF-01-02-63", Mac{0, 26, 255, 1, 2, 99}},
      {"00-1a-ff-01-02-63", Mac{0, 26, 255, 1, 2, 99}},
      {"10-20-30-40-50-60", Mac{10, 20, 30, 40, 50, 60}},  // decimal, not 0x10-0x20-...
      {"00-10-20-30-40-50", Mac{0, 0x10, 0x20, 0x30, 0x40, 0x50}},  // "00" is no decimal byte
      {"0-1a-255-1-2-3", std::nullopt},  // neither: hexadecimal with "-" takes two digits a group
      {"0-1A-FF-1-2-63", std::nullopt},
      {"00-1A-FF-01-02-6", std::nullopt},
      {"00-1A-FF-01-02-633", std::nullopt},
      {"00-1A-FF-01-0263", std::nullopt},
      {"00-1A-FF-01-02-6G", std::nullopt},
      {"00:1a:ff-01:02:03", std::nullopt},
      {"00-1a-ff:01-02-03", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseMacText(c.text), c.mac);
  }
}

// The option words read and write the codes the frames carry.
TEST(Values, NamesOfTheCodes) {
  EXPECT_EQ(ParseParity("even"), 0);
  EXPECT_EQ(ParseParity("odd"), 1);
  // As spreadsheets capitalise them.
  EXPECT_EQ(ParseParity("Odd"), 1);
  EXPECT_EQ(ParseParity("EVEN"), 0);
  EXPECT_EQ(ParseParity("od"), std::nullopt);
  EXPECT_EQ(ParseParity("odd "), std::nullopt);
  EXPECT_EQ(ParseWorkMode("TCP-Server"), 3);
  EXPECT_EQ(ParseWorkMode("Udp-Client"), 0);
  EXPECT_EQ(ParseWorkMode("tcp server"), std::nullopt);
  EXPECT_EQ(ParseBaud("9600"), 8);
  EXPECT_EQ(ParseBaud("57600"), 11);
  EXPECT_EQ(ParseBaud("115200"), std::nullopt);
  const char* modes[] = {"udp-client", "tcp-client", "udp-server", "tcp-server"};
  for (std::uint8_t code = 0; code < 4; ++code) {
    EXPECT_EQ(ParseWorkMode(modes[code]), code);
    EXPECT_EQ(WorkModeName(code), modes[code]);
  }
  EXPECT_EQ(WorkModeName(7), "tcp-server");
  struct Serial {
    std::uint8_t byte;
    const char* parity;
    int baud;
  } serial[] = {{0x08, "even", 9600}, {0x1B, "odd", 57600}, {0x00, "even", 57600}, {0x2A, "odd", 38400}};
  for (const auto& s : serial) {
    EXPECT_EQ(ParityName(s.byte), s.parity);
    EXPECT_EQ(BaudRate(s.byte), s.baud);
  }
}

TEST(Values, TargetsMustBeUnicast) {
  for (const char* bad : {"0.0.0.0", "0.1.2.3", "127.0.0.1", "224.0.0.1", "239.255.255.250", "240.0.0.1", "255.255.255.255",
                          "192.168.0", "host"}) {
    SCOPED_TRACE(bad);
    Ipv4 out{};
    EXPECT_TRUE(ParseTarget(bad, out).has_value());
  }
  Ipv4 out{};
  EXPECT_FALSE(ParseTarget("198.18.1.10", out).has_value());
  EXPECT_EQ(out, (Ipv4{198, 18, 1, 10}));
}

TEST(Changes, MergeKeepsWhatIsNotGiven) {
  // An empty change must give back the reported parameters field by field. The report has an
  // unnamed work mode, because that is the value a round trip through text would lose: 7 reads as
  // "tcp-server", which parses to 3.
  const DeviceReport current = UnknownModeReport();
  const ParamSet kept = Merge(current, ParamChange{});
  EXPECT_EQ(sample::Fields(kept), sample::Fields(current.params));
  EXPECT_EQ(kept.workMode, 7);  // kept as reported, not as the text it reads as

  ParamChange change;
  ASSERT_FALSE(SetParam(change, "ip", "198.18.1.20"));
  ASSERT_FALSE(SetParam(change, "tcp-port", "0"));
  ASSERT_FALSE(SetParam(change, "mode", "udp-server"));
  ASSERT_FALSE(SetParam(change, "host-ip", "0.0.0.0"));
  const ParamSet merged = Merge(current, change);
  EXPECT_EQ(merged.address, (Ipv4{198, 18, 1, 20}));
  EXPECT_EQ(merged.tcpPort, 0);
  // Not given, so it comes from the report, as the gateway does below. The work mode, which is
  // given, replaces the reported 7.
  EXPECT_EQ(merged.udpPort, 65535);
  EXPECT_EQ(merged.workMode, 2);
  EXPECT_EQ(merged.hostAddress, (Ipv4{0, 0, 0, 0}));
  EXPECT_EQ(merged.gateway, current.params.gateway);
}

// Parity and baud each replace only their half of the serial byte.
TEST(Changes, SerialByteHalves) {
  // A null pointer means that half is not given. With 0x1B and "even" the high half goes from 1 to
  // 0 and the low half stays, giving 0x0B; with "9600", code 8, the high half stays, giving 0x18.
  // In 0x2B the parity code 2 has no name but must survive a new baud rate, so 0x28 is sent and
  // not 0x18.
  struct Case {
    std::uint8_t current;
    const char* parity;
    const char* baud;
    std::uint8_t sent;
  } cases[] = {
      {0x1B, "even", nullptr, 0x0B}, {0x1B, nullptr, "9600", 0x18},  {0x08, "odd", "57600", 0x1B},
      {0x03, nullptr, "19200", 0x09}, {0x2B, nullptr, "9600", 0x28},  // unknown halves stay as reported
      {0x23, "odd", nullptr, 0x13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.current));
    DeviceReport current = Report();
    current.params.serialParam = c.current;
    ParamChange change;
    // SetParam is called just for the halves a case gives, so that the other stays unset in the
    // change and Merge takes it from the report.
    if (c.parity) {
      ASSERT_FALSE(SetParam(change, "parity", c.parity));
    }
    if (c.baud) {
      ASSERT_FALSE(SetParam(change, "baud", c.baud));
    }
    EXPECT_EQ(Merge(current, change).serialParam, c.sent);
  }
}

TEST(Changes, ValuesAreRefusedWithTheirReason) {
  struct Case {
    const char* name;
    const char* text;
    const char* reason;  // part of the message
  } cases[] = {
      {"tcp-port", "70000", "not a port (0 to 65535)"}, {"udp-port", "-1", "not a port"},
      {"host-port", "x", "not a port"},                 {"ip", "192.168.0.256", "not a dotted address"},
      {"ip", "255.255.255.255", "broadcast"},           {"ip", "0.0.0.0", "no terminal's address"},
      {"ip", "0.1.2.3", "0.0.0.0/8 is no terminal's address"},
      {"gateway", "1.2.3", "not a dotted address"},     {"mask", "255.0.255.0", "not a subnet mask"},
      {"mask", "255.255.255", "not a dotted subnet mask"}, {"parity", "none", "not a parity"},
      {"baud", "115200", "not a baud rate"},            {"mode", "server", "not a work mode"},
      {"host-ip", "", "not a dotted address"},          {"speed", "1", "no value is called"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.text);
    ParamChange change;
    const auto problem = SetParam(change, c.name, c.text);
    ASSERT_TRUE(problem.has_value());
    EXPECT_NE(problem->find(c.reason), std::string::npos) << *problem;
    EXPECT_TRUE(change.Empty());
  }
}

TEST(Changes, NewAddressMustBeAHostOfItsSubnet) {
  struct Case {
    const char* ip;
    const char* mask;    // nullptr keeps the current 255.255.255.0
    const char* reason;  // part of the message; nullptr when the change may go
  } cases[] = {
      {"198.18.1.20", nullptr, nullptr},
      {"198.18.1.0", nullptr, "198.18.1.0 with mask 255.255.255.0 is the subnet's own address"},
      {"198.18.1.255", nullptr, "198.18.1.255 with mask 255.255.255.0 is the subnet's broadcast address"},
      {"10.1.255.255", "255.255.0.0", "is the subnet's broadcast address"},
      {"10.1.0.0", "255.255.0.0", "is the subnet's own address"},
      {"10.1.0.255", "255.255.0.0", nullptr},
      {"10.0.0.1", "255.255.255.254", nullptr},  // no broadcast in a /31
      {nullptr, "255.255.255.248", nullptr},     // 198.18.1.7 would become the broadcast address of a /29...
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.ip ? c.ip : "-") + " " + (c.mask ? c.mask : "-"));
    ParamChange change;
    if (c.ip) {
      ASSERT_FALSE(SetParam(change, "ip", c.ip));
    }
    if (c.mask) {
      ASSERT_FALSE(SetParam(change, "mask", c.mask));
    }
    const DeviceReport current = sample::ReportAt({198, 18, 1, 9});
    const auto problem = CheckMerged(Merge(current, change), change);
    ASSERT_EQ(problem.has_value(), c.reason != nullptr) << problem.value_or("");
    if (c.reason) {
      EXPECT_NE(problem->find(c.reason), std::string::npos) << *problem;
    }
  }
  // ...as the current address of a terminal does when only the mask changes.
  ParamChange maskOnly;
  ASSERT_FALSE(SetParam(maskOnly, "mask", "255.255.255.248"));
  EXPECT_TRUE(CheckMerged(Merge(sample::ReportAt({198, 18, 1, 7}), maskOnly), maskOnly).has_value());
  // A terminal that already reports an odd mask can still get other changes.
  DeviceReport odd = Report();
  odd.params.subnetMask = {255, 0, 255, 0};
  ParamChange port;
  ASSERT_FALSE(SetParam(port, "tcp-port", "4002"));
  EXPECT_FALSE(CheckMerged(Merge(odd, port), port).has_value());
}

TEST(Changes, OnlyTheLastThreeMacBytesMayChange) {
  // The first three bytes, 0-26-255, must stay. Asking for the present address again is no
  // problem, and the loop alters one of the three fixed bytes at a time to show that each is
  // compared.
  const Mac current{0, 26, 255, 1, 2, 3};
  EXPECT_FALSE(CheckMacChange(current, {0, 26, 255, 9, 8, 7}));
  EXPECT_FALSE(CheckMacChange(current, current));
  for (const Mac& wanted : {Mac{1, 26, 255, 1, 2, 3}, Mac{0, 27, 255, 1, 2, 3}, Mac{0, 26, 254, 1, 2, 3}}) {
    const auto problem = CheckMacChange(current, wanted);
    ASSERT_TRUE(problem.has_value());
    EXPECT_NE(problem->find("must begin with 0-26-255"), std::string::npos) << *problem;
  }
}

TEST(Records, EveryFieldOfAReport) {
  const std::vector<std::string> expected{"198.18.1.2", "198.18.1.1", "255.255.255.0", "4001",
                                          "65535",      "odd",        "57600",         "udp-server",
                                          "5044",       "10.0.0.255", "V1.2",          "0-26-255-1-2-3",
                                          "27"};
  std::vector<std::string> flagged = expected;
  flagged.insert(flagged.end(), {"no", "no", ""});  // the interface unknown
  EXPECT_EQ(RecordTexts({Report()}), std::vector<std::vector<std::string>>{flagged});
  RecordOptions arrived;
  arrived.interfaces = {"seg1"};
  flagged.back() = "seg1";
  EXPECT_EQ(RecordTexts({Report()}, arrived), std::vector<std::vector<std::string>>{flagged});
  const std::vector<std::string_view> names{"ip",       "gateway",   "subnet_mask", "tcp_port", "udp_port",
                                            "parity",   "baud",      "work_mode",   "host_port", "host_ip",
                                            "version",  "mac",       "serial_byte", "duplicate_ip",
                                            "duplicate_mac", "interface"};
  EXPECT_EQ(RecordFields(), names);
}

TEST(Records, CsvHasAHeaderAndQuotesWhereNeeded) {
  DeviceReport odd = Report();
  odd.version = {'a', ',', '"', 0};
  const std::string csv = FormatRecords({Report(), odd}, Format::Csv);
  EXPECT_EQ(csv,
            "ip,gateway,subnet_mask,tcp_port,udp_port,parity,baud,work_mode,host_port,host_ip,version,mac,"
            "serial_byte,duplicate_ip,duplicate_mac,interface\n"
            "198.18.1.2,198.18.1.1,255.255.255.0,4001,65535,odd,57600,udp-server,5044,10.0.0.255,V1.2,"
            "0-26-255-1-2-3,27,no,no,\n"
            "198.18.1.2,198.18.1.1,255.255.255.0,4001,65535,odd,57600,udp-server,5044,10.0.0.255,\"a,\"\"\","
            "0-26-255-1-2-3,27,no,no,\n");
  struct Case {
    const char* text;
    const char* cell;
  } cases[] = {
      {"plain", "plain"},
      {"two\nlines", "\"two\nlines\""},
      {"tab\there", "\"tab\there\""},
      {"\x1b[31mred", "\"\x1b[31mred\""},  // kept exactly, but quoted so that no reader splits on it
      {"版本", "版本"},
  };
  for (const auto& c : cases) EXPECT_EQ(CsvCell(c.text), c.cell) << c.text;
}

// discover's JSON: an object with the format's version and the terminals.
QJsonArray JsonTerminals(const std::string& text) {
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text));
  EXPECT_TRUE(doc.isObject()) << text;
  EXPECT_EQ(doc.object()["format_version"].toInt(), kJsonFormatVersion);
  EXPECT_EQ(doc.object().size(), 2);
  return doc.object()["terminals"].toArray();
}

TEST(Records, JsonDocumentOfTypedFields) {
  DeviceReport second = Report();
  second.version = {0xB0, 0xE6, '1', 0};  // GBK
  second.params.serialParam = 0x08;
  RecordOptions arrived;
  arrived.interfaces = {"seg1", "seg2"};
  const QJsonArray array = JsonTerminals(FormatRecords({Report(), second}, Format::Json, arrived));
  ASSERT_EQ(array.size(), 2);
  const QJsonObject first = array[0].toObject();
  EXPECT_EQ(first.size(), static_cast<qsizetype>(RecordFields().size()));
  EXPECT_EQ(first["ip"].toString(), "198.18.1.2");
  EXPECT_EQ(first["subnet_mask"].toString(), "255.255.255.0");
  EXPECT_TRUE(first["tcp_port"].isDouble());
  EXPECT_EQ(first["udp_port"].toInt(), 65535);
  EXPECT_EQ(first["baud"].toInt(), 57600);
  EXPECT_EQ(first["serial_byte"].toInt(), 27);
  EXPECT_EQ(first["work_mode"].toString(), "udp-server");
  EXPECT_EQ(first["mac"].toString(), "0-26-255-1-2-3");
  EXPECT_EQ(first["interface"].toString(), "seg1");
  const QJsonObject other = array[1].toObject();
  EXPECT_EQ(other["version"].toString(), QString::fromUtf8("版1"));
  EXPECT_EQ(other["parity"].toString(), "even");
  EXPECT_EQ(other["baud"].toInt(), 9600);

  EXPECT_EQ(JsonTerminals(FormatRecords({}, Format::Json)).size(), 0);
}

TEST(Records, TableColumnsLineUp) {
  DeviceReport wide = Report();
  wide.params.address = {10, 0, 0, 1};
  wide.params.tcpPort = 1;
  wide.version = {0xB0, 0xE6, 0xB1, 0xBE};  // two Chinese characters, four bytes
  wide.mac = {255, 255, 255, 255, 255, 255};
  RecordOptions arrived;
  arrived.interfaces = {"seg1", "enp0s31f6"};
  const std::string table = FormatRecords({Report(), wide}, Format::Table, arrived);
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = table.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(table.substr(start, end - start));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("ip ", 0), 0u);
  // Each column starts at the same screen column on every line; a Chinese
  // character (three bytes from E4 to E9) takes two.
  auto columnStarts = [](const std::string& line) {
    std::vector<std::size_t> starts;
    std::size_t column = 0;
    bool blank = true;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(line[i]);
      if ((c & 0xC0) == 0x80) continue;
      const bool space = c == ' ';
      if (blank && !space && (column == 0 || (i >= 2 && line[i - 1] == ' ' && line[i - 2] == ' ')))
        starts.push_back(column);
      blank = space;
      column += c >= 0xE4 && c <= 0xE9 ? 2 : 1;
    }
    return starts;
  };
  const auto header = columnStarts(lines[0]);
  EXPECT_EQ(header.size(), RecordFields().size());
  EXPECT_EQ(columnStarts(lines[1]), header);
  EXPECT_EQ(columnStarts(lines[2]), header);
  EXPECT_EQ(FormatRecords({}, Format::Table).find('\n'), FormatRecords({}, Format::Table).size() - 1);
}

// The sample report at `ip` with a MAC address ending in `last`.
DeviceReport At(Ipv4 ip, std::uint8_t last) {
  DeviceReport r = Report();
  r.params.address = ip;
  r.mac[5] = last;
  return r;
}

TEST(Records, ConflictsAreMarkedAndNamed) {
  const auto at = At;
  const Ipv4 a{198, 18, 1, 10}, b{198, 18, 1, 11}, c{198, 18, 1, 12};
  struct Case {
    const char* what;
    std::vector<DeviceReport> reports;
    std::vector<std::pair<std::string, std::string>> flags;  // duplicate_ip, duplicate_mac of each
    std::vector<std::string> warnings;
  } cases[] = {
      {"distinct", {at(a, 1), at(b, 2)}, {{"no", "no"}, {"no", "no"}}, {}},
      {"one terminal answering twice", {at(a, 1), at(a, 1)}, {{"no", "no"}, {"no", "no"}}, {}},
      {"factory defaults: one address, two MACs",
       {at(a, 1), at(b, 2), at(a, 3)},
       {{"yes", "no"}, {"no", "no"}, {"yes", "no"}},
       {"2 terminals report the address 198.18.1.10 (MAC addresses 0-26-255-1-2-1, 0-26-255-1-2-3)"}},
      {"one MAC at two addresses",
       {at(a, 1), at(c, 1), at(b, 2)},
       {{"no", "yes"}, {"no", "yes"}, {"no", "no"}},
       {"2 terminals report the MAC address 0-26-255-1-2-1 (addresses 198.18.1.10, 198.18.1.12)"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const auto rows = RecordTexts(k.reports);
    ASSERT_EQ(rows.size(), k.flags.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i][13], k.flags[i].first) << i;
      EXPECT_EQ(rows[i][14], k.flags[i].second) << i;
    }
    EXPECT_EQ(ConflictWarnings(k.reports), k.warnings);
  }
  const QJsonArray json = JsonTerminals(FormatRecords({at(a, 1), at(a, 2)}, Format::Json));
  ASSERT_EQ(json.size(), 2);
  EXPECT_TRUE(json[0].toObject()["duplicate_ip"].isBool());
  EXPECT_TRUE(json[0].toObject()["duplicate_ip"].toBool());
  EXPECT_FALSE(json[0].toObject()["duplicate_mac"].toBool());
}

// Two inventories of one plant compare line by line whatever order the answers came in.
TEST(Records, SortColumnsAndMacForm) {
  const auto at = At;
  // Heard: .10 (MAC ...-9), .9 (MAC ...-200), .10 again (MAC ...-1), .100 (MAC ...-16).
  const std::vector<DeviceReport> heard{at({198, 18, 1, 10}, 9), at({198, 18, 1, 9}, 200), at({198, 18, 1, 10}, 1),
                                        at({198, 18, 1, 100}, 16)};
  struct Case {
    const char* what;
    Sort sort;
    std::vector<std::string> columns;
    MacFormat mac;
    const char* csv;
  } cases[] = {
      {"as heard", Sort::Heard, {"ip", "mac"}, MacFormat::Decimal,
       "ip,mac\n198.18.1.10,0-26-255-1-2-9\n198.18.1.9,0-26-255-1-2-200\n198.18.1.10,0-26-255-1-2-1\n"
       "198.18.1.100,0-26-255-1-2-16\n"},
      // By number, not text: .9 before .10 before .100; one address keeps the order heard.
      {"by ip", Sort::Ip, {"ip", "mac"}, MacFormat::Decimal,
       "ip,mac\n198.18.1.9,0-26-255-1-2-200\n198.18.1.10,0-26-255-1-2-9\n198.18.1.10,0-26-255-1-2-1\n"
       "198.18.1.100,0-26-255-1-2-16\n"},
      {"by mac, hex", Sort::Mac, {"mac", "interface"}, MacFormat::Hex,
       "mac,interface\n00:1A:FF:01:02:01,seg2\n00:1A:FF:01:02:09,seg1\n00:1A:FF:01:02:10,seg1\n"
       "00:1A:FF:01:02:C8,seg2\n"},
      {"one column", Sort::Heard, {"tcp_port"}, MacFormat::Decimal, "tcp_port\n4001\n4001\n4001\n4001\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordOptions options;
    options.interfaces = {"seg1", "seg2", "seg2", "seg1"};
    options.sort = c.sort;
    options.mac = c.mac;
    for (const auto& name : c.columns) options.columns.push_back(*FieldIndex(name));
    EXPECT_EQ(FormatRecords(heard, Format::Csv, options), c.csv);
    // The table and JSON show the same fields in the same order.
    const std::string table = FormatRecords(heard, Format::Table, options);
    EXPECT_EQ(table.substr(0, table.find('\n')).find(c.columns[0]), 0u) << table;
    const QJsonArray json = JsonTerminals(FormatRecords(heard, Format::Json, options));
    ASSERT_EQ(json.size(), 4);
    EXPECT_EQ(json[0].toObject().size(), static_cast<qsizetype>(c.columns.size()));
  }
  // A hex MAC reads back as the same bytes, never as the decimal form.
  RecordOptions hex;
  hex.mac = MacFormat::Hex;
  const Plan plan = ParsePlan(FormatRecords({at({198, 18, 1, 10}, 0x10)}, Format::Csv, hex));
  ASSERT_EQ(plan.entries.size(), 1u);
  std::vector<Change> changes;
  EXPECT_FALSE(Resolve(plan.entries[0], {at({198, 18, 1, 10}, 0x10)}, changes));
  EXPECT_TRUE(changes.empty()) << "the row as written changes nothing";
}

TEST(Records, ControlCharactersReachNoTerminal) {
  DeviceReport r = Report();
  r.version = {0x1B, '[', '2', 'J'};  // would clear the screen
  const std::string table = FormatRecords({r}, Format::Table);
  EXPECT_EQ(table.find('\x1b'), std::string::npos);
  EXPECT_NE(table.find("\\x1b[2J"), std::string::npos) << table;
  EXPECT_NE(FormatRecords({r}, Format::Csv).find(",\"\x1b[2J\","), std::string::npos);
  const QJsonArray json = JsonTerminals(FormatRecords({r}, Format::Json));
  EXPECT_EQ(json[0].toObject()["version"].toString(), QString("\x1b[2J"));
}

TEST(Text, WidthsAndEscapes) {
  // The width is that of the text as given, before escaping: "a\tb\nc" counts 5, a control
  // character being one column, though its escaped form is longer. Code that pads escaped text
  // must therefore measure the escaped form. Bytes that are not valid UTF-8 count one column and
  // become one replacement character apiece, so a cut or overlong sequence of two bytes gives two.
  struct Case {
    const char* text;
    std::size_t width;
    const char* shown;
  } cases[] = {
      {"V1.2", 4, "V1.2"},
      {"版本", 4, "版本"},
      {"ｖ1", 3, "ｖ1"},  // fullwidth
      {"é", 1, "é"},
      {"a\tb\nc", 5, "a\\x09b\\x0ac"},
      {"\x1b[31m", 5, "\\x1b[31m"},
      {"\x7f\xc2\x85", 2, "\\x7f\\x85"},  // DEL and the C1 next-line
      {"caf\xe9", 4, "caf\xef\xbf\xbd"},    // not UTF-8: the replacement character
      {"\xe4\xbd", 2, "\xef\xbf\xbd\xef\xbf\xbd"},  // a cut sequence
      {"\xc0\xaf", 2, "\xef\xbf\xbd\xef\xbf\xbd"},  // overlong
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DisplayWidth(c.text), c.width);
    EXPECT_EQ(Escaped(c.text), c.shown);
  }
  // The limit is 60 unless another is given, and a text of exactly that length is left whole. The
  // last case shows that the limit counts characters: two of them are kept, though they take six
  // bytes and four columns.
  EXPECT_EQ(Echoed(std::string(61, 'x')), std::string(60, 'x') + "…");
  EXPECT_EQ(Echoed(std::string(60, 'x')), std::string(60, 'x'));
  EXPECT_EQ(Echoed("版本版本", 2), "版本…");
}

TEST(Plan, CsvCells) {
  struct Case {
    const char* line;
    std::optional<std::vector<std::string>> cells;
  } cases[] = {
      {"a,b,c", std::vector<std::string>{"a", "b", "c"}},
      {" a , b ,c ", std::vector<std::string>{"a", "b", "c"}},
      {"a,,", std::vector<std::string>{"a", "", ""}},
      {"\"a,b\",c", std::vector<std::string>{"a,b", "c"}},
      {"\"say \"\"hi\"\"\"", std::vector<std::string>{"say \"hi\""}},
      {" \"x\" ,y", std::vector<std::string>{"x", "y"}},
      {"\"open,b", std::nullopt},
      {"\"x\"y,z", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(SplitCsvLine(c.line), c.cells);
  }
  struct Separated {
    const char* line;
    char separator;
    std::optional<std::vector<std::string>> cells;
  } separated[] = {
      {"a;b, c;\"d;e\"", ';', std::vector<std::string>{"a", "b, c", "d;e"}},
      {"a\t\tb \t \"c\td\"", '\t', std::vector<std::string>{"a", "", "b", "c\td"}},
      {"\"a\";b", ',', std::nullopt},
  };
  for (const auto& c : separated) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(SplitCsvLine(c.line, c.separator), c.cells);
  }
}

// A spreadsheet saves with its locale's list separator; the header tells it.
TEST(Plan, SeparatorFromTheHeader) {
  struct Case {
    const char* header;
    char separator;
  } headers[] = {
      {"target,ip", ','},        {"target;tcp-port", ';'},    {"target\tip\tbaud", '\t'},
      {"\"target\";\"ip\"", ';'}, {"\"a,b\";c", ';'},          {"target", ','},
      {"target\t,ip,baud", ','},  {"target;ip,baud;mode", ';'},
  };
  for (const auto& c : headers) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(CsvSeparator(c.header), c.separator);
  }
  for (const char* text : {"target;tcp-port;parity;mode\n198.18.1.10;4001;Odd;TCP-Server\n",
                           "\"target\";\"tcp-port\";\"parity\";\"mode\"\r\n\"198.18.1.10\";\"4001\";odd;tcp-server\r\n",
                           "target\ttcp-port\tparity\tmode\n198.18.1.10\t4001\tODD\tTcp-Server\n"}) {
    SCOPED_TRACE(text);
    const Plan plan = ParsePlan(text);
    ASSERT_FALSE(plan.unusable) << plan.unusable->message;
    EXPECT_EQ(plan.badCount, 0u) << plan.badLines[0].message;
    ASSERT_EQ(plan.entries.size(), 1u);
    EXPECT_EQ(plan.entries[0].change.target, (Ipv4{198, 18, 1, 10}));
    EXPECT_EQ(plan.entries[0].change.params.tcpPort, 4001);
    EXPECT_EQ(plan.entries[0].change.params.parityCode, 1);
    EXPECT_EQ(plan.entries[0].change.params.workMode, 3);
  }
  // A semicolon plan's empty cells keep values, and its MAC cell may be hexadecimal with dashes.
  const Plan macs = ParsePlan("target;ip;mac\n198.18.1.10;;00-1A-FF-01-02-63\n198.18.1.11;198.18.1.20;\n");
  ASSERT_EQ(macs.entries.size(), 2u);
  EXPECT_EQ(macs.entries[0].change.mac, (Mac{0, 26, 255, 1, 2, 99}));
  EXPECT_EQ(macs.entries[1].change.params.address, (Ipv4{198, 18, 1, 20}));
  // Its lines keep the header's separator: a comma line is one cell too many or a bad value.
  const Plan mixed = ParsePlan("target;tcp-port\n198.18.1.10,4001\n");
  EXPECT_EQ(mixed.badCount, 1u);
}

TEST(Plan, ChangesWithTheirLineNumbers) {
  const Plan plan = ParsePlan(
      "\xEF\xBB\xBFtarget,ip,tcp_port,baud,mode,mac\r\n"
      "# commissioning of hall 2\r\n"
      "198.18.1.10,198.18.1.20,,9600,,\r\n"
      "\r\n"
      "198.18.1.11,,4005,,tcp-client\r\n"
      "198.18.1.12,,,,,0-26-255-1-2-99\r\n");
  EXPECT_FALSE(plan.unusable);
  EXPECT_TRUE(plan.badLines.empty());
  ASSERT_EQ(plan.entries.size(), 3u);
  EXPECT_EQ(plan.entries[0].line, 3);
  EXPECT_EQ(plan.entries[0].change.target, (Ipv4{198, 18, 1, 10}));
  EXPECT_EQ(plan.entries[0].change.params.address, (Ipv4{198, 18, 1, 20}));
  // The plan holds codes and not the written numbers: 9600 is code 8. An empty cell leaves its
  // field unset, so that value will be kept.
  EXPECT_EQ(plan.entries[0].change.params.baudCode, 8);
  EXPECT_FALSE(plan.entries[0].change.params.tcpPort);
  EXPECT_FALSE(plan.entries[0].change.mac);
  EXPECT_EQ(plan.entries[1].line, 5);
  // This row has five cells for six columns; the missing one at the end is treated as not given.
  EXPECT_EQ(plan.entries[1].change.params.tcpPort, 4005);
  EXPECT_EQ(plan.entries[1].change.params.workMode, 1);
  EXPECT_EQ(plan.entries[2].line, 6);
  EXPECT_EQ(plan.entries[2].change.mac, (Mac{0, 26, 255, 1, 2, 99}));
}

TEST(Plan, BadLinesAreNamedAndTheRestKept) {
  struct Case {
    const char* line;
    const char* reason;
  } cases[] = {
      {"198.18.1.10,70000,,", "tcp-port: '70000' is not a port"},
      {",4001,,", "no target"},
      {"198.18.1.300,4001,,", "target:"},
      {"255.255.255.255,4001,,", "target:"},
      {"198.18.1.10,,,", "nothing to change"},
      {"198.18.1.10,4001,,0-26-255-1-2-9", "either the parameters or the MAC address"},
      {"198.18.1.10,,,0-26-255-1-2", "mac:"},
      {"198.18.1.10,,fast,", "baud:"},
      {"198.18.1.10,4001,,,extra", "5 cells"},
      {"\"198.18.1.10,4001,,", "quoted cell"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The bad line stands between two good ones, so the test also shows that reading goes on after
    // it. This matters most for the case with the open quote, which must not swallow the line
    // below as part of its cell. More cells than the header has columns are an error, unlike
    // fewer.
    const Plan plan = ParsePlan(std::string("target,tcp-port,baud,mac\n198.18.1.9,4001,,\n") + c.line +
                                "\n198.18.1.11,,19200,\n");
    EXPECT_FALSE(plan.unusable);
    ASSERT_EQ(plan.badLines.size(), 1u);
    EXPECT_EQ(plan.badLines[0].line, 3);
    EXPECT_NE(plan.badLines[0].message.find(c.reason), std::string::npos) << plan.badLines[0].message;
    ASSERT_EQ(plan.entries.size(), 2u);
    EXPECT_EQ(plan.entries[0].line, 2);
    EXPECT_EQ(plan.entries[1].line, 4);
  }
}

TEST(Plan, BadLinesAreBoundedInNumberAndLength) {
  std::string text = "target,tcp-port\n";
  // Each row is bad twice over: far too many digits for a port, and an escape sequence that must
  // not come back in the message.
  for (int i = 0; i < 1000; ++i) text += "198.18.1.10," + std::string(500, '9') + "\x1b[2J\n";
  text += "198.18.1.11,4001\n";
  const Plan plan = ParsePlan(text);
  // All bad lines are counted but just the first kListedBadLines are stored, which bounds the
  // memory and output a bad plan can cause.
  EXPECT_EQ(plan.badCount, 1000u);
  ASSERT_EQ(plan.badLines.size(), kListedBadLines);
  EXPECT_EQ(plan.badLines.back().line, static_cast<int>(kListedBadLines) + 1);
  const std::string& message = plan.badLines[0].message;
  EXPECT_NE(message.find("'" + std::string(60, '9') + "…'"), std::string::npos) << message;
  EXPECT_EQ(message.find('\x1b'), std::string::npos);
  // The 500 digits are cut to 60, so a message stays short whatever the cell holds.
  EXPECT_LT(message.size(), 200u);
  ASSERT_EQ(plan.entries.size(), 1u);

  // The same cut and the same treatment of control characters apply to an unknown column name,
  // which makes the whole plan unusable.
  const Plan header = ParsePlan("target," + std::string(300, 'z') + "\x07\n");
  ASSERT_TRUE(header.unusable);
  EXPECT_NE(header.unusable->message.find(std::string(60, 'z') + "…"), std::string::npos);
  EXPECT_EQ(header.unusable->message.find('\x07'), std::string::npos);
}

TEST(Plan, DiscoversCsvIsAnInventory) {
  DeviceReport a = UnknownModeReport(), b = UnknownModeReport();
  b.params.address = {198, 18, 1, 3};
  b.mac[5] = 4;
  b.version = {'a', '\n', 'b', 0};  // a quoted cell over two lines
  const Plan same = ParsePlan(FormatRecords({a, b}, Format::Csv));
  ASSERT_FALSE(same.unusable) << same.unusable->message;
  EXPECT_EQ(same.badCount, 0u);
  ASSERT_EQ(same.entries.size(), 2u);
  EXPECT_EQ(same.entries[1].line, 3);
  for (const auto& row : same.entries) {
    EXPECT_TRUE(row.inventory);
    std::vector<Change> changes;
    EXPECT_FALSE(Resolve(row, {a, b}, changes));
    EXPECT_TRUE(changes.empty()) << "a row as discover wrote it changes nothing";
  }

  DeviceReport edited = a;
  edited.params.tcpPort = 4100;
  edited.params.serialParam = 0x19;  // the baud rate changed, the parity kept
  edited.version = {'X', 0, 0, 0};  // read-only: ignored
  const Plan plan = ParsePlan(FormatRecords({edited}, Format::Csv));
  ASSERT_EQ(plan.entries.size(), 1u);
  std::vector<Change> changes;
  EXPECT_FALSE(Resolve(plan.entries[0], {b, a}, changes));
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].target, a.params.address);
  EXPECT_FALSE(changes[0].mac);
  ParamChange only;
  only.tcpPort = 4100;
  only.baudCode = 9;
  EXPECT_EQ(changes[0].params.tcpPort, only.tcpPort);
  EXPECT_EQ(changes[0].params.baudCode, only.baudCode);
  changes[0].params.tcpPort.reset();
  changes[0].params.baudCode.reset();
  EXPECT_TRUE(changes[0].params.Empty());

  struct Case {
    const char* what;
    const char* text;
    std::size_t changes;
    std::optional<Ipv4> macTarget;  // where a MAC change goes
    const char* problem;
    bool namedByMac = false;  // the change names its terminal by MAC, for a target that others report too
  } cases[] = {
      {"matched by mac, moved", "mac,ip\n0-26-255-1-2-3,198.18.1.9\n", 1, std::nullopt, "", true},
      {"unknown mac, matched by ip: a new MAC", "ip,mac\n198.18.1.2,0-26-255-1-2-77\n", 1, Ipv4{198, 18, 1, 2}, ""},
      {"new parameters, then a new MAC", "ip,mac,tcp_port\n198.18.1.2,0-26-255-1-2-77,4100\n", 2, Ipv4{198, 18, 1, 2}, ""},
      {"nobody", "mac,ip\n0-26-255-9-9-9,198.18.1.99\n", 0, std::nullopt,
       "no terminal with the MAC address 0-26-255-9-9-9 or the address 198.18.1.99 answered"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Plan p = ParsePlan(c.text);
    ASSERT_EQ(p.entries.size(), 1u);
    std::vector<Change> got;
    const auto problem = Resolve(p.entries[0], {a, b}, got);
    EXPECT_EQ(problem.value_or(""), c.problem);
    ASSERT_EQ(got.size(), c.changes);
    if (c.macTarget) {
      EXPECT_EQ(got.back().target, *c.macTarget);
      EXPECT_TRUE(got.back().mac);
    }
    for (const Change& change : got)
      EXPECT_EQ(change.targetMac, c.namedByMac ? std::optional<Mac>(a.mac) : std::nullopt);
  }
  const Plan bad = ParsePlan("mac,tcp_port,version\n0-26-255-1-2-3,70000,\n,4001,V1\n");
  ASSERT_EQ(bad.badLines.size(), 2u);
  EXPECT_NE(bad.badLines[0].message.find("tcp-port:"), std::string::npos);
  EXPECT_NE(bad.badLines[1].message.find("no mac or ip"), std::string::npos);
}

TEST(Plan, UnusablePlans) {
  struct Case {
    const char* text;
    int line;
    const char* reason;
  } cases[] = {
      {"", 0, "empty"},
      {"# only a note\n\n", 2, "empty"},
      {"target,ip\n", 1, "no change"},
      {"baud,parity\n9600,odd\n", 1, "no 'target' column, nor the 'mac' or 'ip'"},
      {"mac,version,version\n", 1, "'version' appears twice"},
      {"\n target,speed\n", 2, "unknown column 'speed'"},
      {"target,tcp-port,tcp_port\n", 1, "appears twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Plan plan = ParsePlan(c.text);
    ASSERT_TRUE(plan.unusable.has_value());
    EXPECT_EQ(plan.unusable->line, c.line);
    EXPECT_NE(plan.unusable->message.find(c.reason), std::string::npos) << plan.unusable->message;
    EXPECT_TRUE(plan.entries.empty());
  }
}

std::vector<std::string> Args(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }

TEST(CommandLine, Commands) {
  const auto discover = std::get<DiscoverCommand>(ParseCommandLine(Args({"discover"})));
  EXPECT_EQ(discover.wait, 2000ms);
  EXPECT_EQ(discover.expect, 0u);
  EXPECT_EQ(discover.format, Format::Table);
  const auto quick =
      std::get<DiscoverCommand>(ParseCommandLine(Args({"discover", "--wait", "0.5", "--expect=3", "--format", "json"})));
  EXPECT_EQ(quick.wait, 500ms);
  EXPECT_EQ(quick.expect, 3u);
  EXPECT_EQ(quick.format, Format::Json);

  const auto params = std::get<ChangeCommand>(ParseCommandLine(
      Args({"set-params", "--target", "198.18.1.10", "--ip", "198.18.1.20", "--host-port", "5000", "--parity", "odd",
            "--timeout", "1"})));
  EXPECT_EQ(params.change.target, (Ipv4{198, 18, 1, 10}));
  EXPECT_EQ(params.change.params.address, (Ipv4{198, 18, 1, 20}));
  EXPECT_EQ(params.change.params.hostPort, 5000);
  EXPECT_EQ(params.change.params.parityCode, 1);
  EXPECT_FALSE(params.change.params.gateway);
  EXPECT_FALSE(params.change.mac);
  EXPECT_EQ(params.options.timeout, 1000ms);
  EXPECT_FALSE(params.options.dryRun);
  EXPECT_FALSE(params.options.force);

  EXPECT_FALSE(params.change.targetMac);
  const auto mac =
      std::get<ChangeCommand>(ParseCommandLine(Args({"set-mac", "--target", "198.18.1.10", "--mac", "00:1a:ff:07:08:09"})));
  EXPECT_EQ(mac.change.mac, (Mac{0, 26, 255, 7, 8, 9}));
  // The terminal meant among several on one address, in either form a MAC address is written.
  for (const auto& args : {Args({"set-params", "--target", "198.18.0.7", "--target-mac", "2-24-0-0-0-3", "--ip",
                                 "198.18.0.23"}),
                           Args({"set-mac", "--target", "198.18.0.7", "--target-mac=02:18:00:00:00:03", "--mac",
                                 "2-24-0-0-0-99"})})
    EXPECT_EQ(std::get<ChangeCommand>(ParseCommandLine(args)).change.targetMac, (Mac{2, 24, 0, 0, 0, 3})) << args[0];
  EXPECT_EQ(mac.options.timeout, 3000ms);

  const auto apply = std::get<ApplyCommand>(ParseCommandLine(Args({"apply", "--plan", "hall2.csv"})));
  EXPECT_EQ(apply.planPath, "hall2.csv");
  const auto dry = std::get<ApplyCommand>(ParseCommandLine(Args({"apply", "--plan", "-", "--dry-run", "--force"})));
  EXPECT_EQ(dry.planPath, "-");
  EXPECT_TRUE(dry.options.dryRun);
  EXPECT_TRUE(dry.options.force);
  const auto sorted = std::get<DiscoverCommand>(ParseCommandLine(
      Args({"discover", "--sort", "mac", "--columns", "mac,ip,interface", "--mac-format=hex", "--interface", "lo",
            "-interface", "lo"})));
  EXPECT_EQ(sorted.records.sort, Sort::Mac);
  EXPECT_EQ(sorted.records.columns, (std::vector<std::size_t>{11, 0, 15}));
  EXPECT_EQ(sorted.records.mac, MacFormat::Hex);
  ASSERT_EQ(sorted.interfaces.size(), 2u);
  EXPECT_NE(sorted.interfaces[0], 0u);
  for (const auto& args : {Args({"set-mac", "--target", "198.18.1.10", "--mac", "0-26-255-1-2-9", "--interface", "lo"}),
                           Args({"apply", "--plan", "-", "--interface", "lo"})}) {
    const Command command = ParseCommandLine(args);
    const ChangeOptions& options = std::holds_alternative<ChangeCommand>(command)
                                       ? std::get<ChangeCommand>(command).options
                                       : std::get<ApplyCommand>(command).options;
    EXPECT_EQ(options.interfaces.size(), 1u) << args[0];
  }
  EXPECT_EQ(std::get<DiffCommand>(ParseCommandLine(Args({"diff", "--interface", "lo", "base.csv"}))).baselinePath,
            "base.csv");
  const auto version = ParseCommandLine(Args({"--version"}));
  ASSERT_TRUE(std::holds_alternative<HelpCommand>(version));
  EXPECT_EQ(std::get<HelpCommand>(version).text, std::string("ombrel-cli ") + OMBREL_VERSION + "\n");
}

TEST(CommandLine, PlanNamesKeepTheirBytes) {
  // Latin-1 "café", invalid as UTF-8, in each way an option takes its value.
  const std::string name = "caf\xe9 plan.csv";
  // The three ways are a separate argument, "=" and a single dash. Decoding the name as UTF-8 and
  // encoding it again would replace the byte E9, and the file would not be found.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"apply", "--plan", name},
                                               std::vector<std::string>{"apply", "--plan=" + name},
                                               std::vector<std::string>{"apply", "-plan", name, "--timeout", "1"}}) {
    SCOPED_TRACE(args[1]);
    const Command command = ParseCommandLine(args);
    ASSERT_TRUE(std::holds_alternative<ApplyCommand>(command));
    EXPECT_EQ(std::get<ApplyCommand>(command).planPath, name);
  }
}

TEST(CommandLine, UsageErrorsSayWhat) {
  struct Case {
    std::initializer_list<const char*> args;
    const char* says;
  } cases[] = {
      {{}, "no command given"},
      {{"list"}, "no command is called 'list'"},
      {{"discover", "--wait", "forever"}, "--wait: 'forever' is not a number of seconds"},
      {{"discover", "--expect", "0"}, "--expect"},
      {{"discover", "--format", "xml"}, "--format: 'xml'"},
      {{"discover", "--colour"}, "unknown option --colour"},
      {{"discover", "--format", "\x1b[2J"}, "--format: '\\x1b[2J'"},
      {{"discover", "now"}, "unexpected argument 'now'"},
      {{"set-params", "--ip", "198.18.1.20"}, "--target is required"},
      {{"set-params", "--target", "198.18.1.10"}, "nothing to change"},
      {{"set-params", "--target", "198.18.1.255x", "--baud", "9600"}, "--target:"},
      {{"set-params", "--target", "198.18.1.10", "--tcp-port", "65536"}, "--tcp-port: '65536' is not a port"},
      {{"set-params", "--target", "198.18.1.10", "--mask", "255.255.0.255"}, "--mask:"},
      {{"set-params", "--target", "198.18.1.10", "--baud", "9600", "--timeout", "-1"}, "--timeout"},
      {{"set-params", "--target"}, "--target needs a value"},
      {{"set-params", "--target", "198.18.0.7", "--target-mac", "2-24-0-0-0", "--baud", "9600"}, "--target-mac:"},
      {{"set-mac", "--target-mac", "2-24-0-0-0-1", "--mac", "2-24-0-0-0-2"}, "--target is required"},
      {{"set-mac", "--target", "198.18.1.10"}, "--mac is required"},
      {{"set-mac", "--target", "198.18.1.10", "--mac", "0-26-255-1-2-300"}, "--mac:"},
      {{"apply"}, "--plan is required"},
      {{"help", "nothing"}, "no command is called 'nothing'"},
      // Each option named as it was typed, with the one it is likely to mean.
      {{"discover", "-f", "csv"}, "unknown option -f; did you mean --format?"},
      {{"discover", "-wait", "soon"}, "discover: -wait: 'soon'"},
      {{"discover", "--wait=soon"}, "discover: --wait: 'soon'"},
      {{"discover", "-expect=0"}, "discover: -expect: '0'"},
      {{"discover", "-format", "xml"}, "discover: -format: 'xml'"},
      {{"diff", "-format", "csv", "base.csv"}, "diff: -format: the differences"},
      {{"discover", "--formt", "csv"}, "unknown option --formt; did you mean --format?"},
      {{"discover", "-x", "--yy"}, "unknown options -x, --yy\n"},
      {{"set-params", "--target", "198.18.1.10", "--baud", "9600", "-timout", "1"},
       "unknown option -timout; did you mean --timeout?"},
      {{"set-params", "-target=198.18.1.300", "--baud", "9600"}, "set-params: -target: '198.18.1.300'"},
      {{"set-params", "-target", "198.18.1.10", "-tcp-port", "x"}, "set-params: -tcp-port: 'x'"},
      {{"set-mac", "-target", "198.18.1.10"}, "set-mac: --mac is required"},
      {{"apply", "-dry-run"}, "--plan is required"},
      {{"discvoer"}, "no command is called 'discvoer'; did you mean discover?"},
      {{"set-parms"}, "did you mean set-params?"},
      {{"help", "aply"}, "no command is called 'aply'; did you mean apply?"},
      {{"disc"}, "did you mean discover?"},
      {{"--hlep"}, "no command is called '--hlep'; did you mean --help?"},
      {{"-version"}, "did you mean --version?"},
      {{"discover", "--sort", "name"}, "--sort: 'name' is not one of ip, mac"},
      {{"discover", "--mac-format", "HEX"}, "--mac-format: 'HEX' is not one of decimal, hex"},
      {{"discover", "--columns", "ip,subnet_msk"}, "--columns: no field is called 'subnet_msk'; did you mean subnet_mask?"},
      {{"discover", "--columns", "ip,ip"}, "--columns: 'ip' is named twice"},
      {{"discover", "--columns", ""}, "--columns: no field is called ''"},
      {{"discover", "--interface", "no-such-if0"}, "--interface: no interface is called 'no-such-if0'"},
      {{"discover", "--interface", "no-such-if0"}, "(the interfaces here: "},
      {{"set-params", "--target", "198.18.1.10", "--baud", "9600", "-interface", "l0"},
       "-interface: no interface is called 'l0'; did you mean lo?"},
      {{"apply", "--plan", "-", "--interface", "no-such-if0"}, "no interface is called"},
      {{"discover", "--range", "198.19.0.0/15"}, "--range: '198.19.0.0/15' holds more than 65536 addresses"},
      {{"discover", "--range=hall2"}, "--range: 'hall2' is not an address or a block"},
      {{"diff", "base.csv", "--range", "127.0.0.1"}, "--range: '127.0.0.1': a loopback address"},
      {{"set-params", "--target", "198.19.5.7", "--baud", "9600", "--range", "198.18.0.0/16", "--range",
        "198.19.0.0/16"},
       "--range: the ranges hold more than 65536 addresses in all"},
      {{"set-mac", "--target", "198.19.5.7", "--mac", "0-26-255-1-2-3", "--range"}, "--range needs a value"},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> args(c.args.begin(), c.args.end());
    SCOPED_TRACE(args.empty() ? "" : args[0]);
    const Command command = ParseCommandLine(args);
    ASSERT_TRUE(std::holds_alternative<UsageError>(command));
    EXPECT_NE(std::get<UsageError>(command).message.find(c.says), std::string::npos)
        << std::get<UsageError>(command).message;
  }
}

// A hint only where one word is plainly meant: none is better than a wrong one.
TEST(CommandLine, NearestWord) {
  const std::vector<std::string_view> commands{"discover", "set-params", "set-mac", "apply", "diff", "help"};
  const std::vector<std::string_view> options{"target", "tcp-port", "timeout", "dry-run", "force", "format"};
  struct Case {
    const char* typed;
    const std::vector<std::string_view>& known;
    std::optional<std::string> nearest;
  } cases[] = {
      {"discvoer", commands, "discover"},   {"dicsover", commands, "discover"}, {"aplly", commands, "apply"},
      {"set-pram", commands, "set-params"}, {"setmac", commands, "set-mac"},    {"d", commands, std::nullopt},
      {"set", commands, std::nullopt},      {"list", commands, std::nullopt},   {"", commands, std::nullopt},
      {"dif", commands, "diff"},            {"t", options, std::nullopt},       {"tim", options, "timeout"},
      {"fo", options, std::nullopt},        {"fource", options, "force"},       {"colour", options, std::nullopt},
      {"tcp_port", options, "tcp-port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(Nearest(c.typed, c.known), c.nearest);
  }
  const Command colour = ParseCommandLine(Args({"discover", "--colour"}));
  EXPECT_EQ(std::get<UsageError>(colour).message.find("did you mean"), std::string::npos);
}

TEST(CommandLine, HelpForEveryCommand) {
  // Three spellings ask for the same help. A new command has to be added to this list and to the
  // one for the overview below.
  for (const char* name : {"discover", "set-params", "set-mac", "apply", "diff"}) {
    SCOPED_TRACE(name);
    for (const auto& args : {Args({name, "--help"}), Args({name, "-h"}), Args({"help", name})}) {
      const Command command = ParseCommandLine(args);
      ASSERT_TRUE(std::holds_alternative<HelpCommand>(command));
      const std::string& text = std::get<HelpCommand>(command).text;
      // Searching backwards from position 0 can match only at the start, so the text must begin
      // with the usage line of this very command.
      EXPECT_EQ(text.rfind(std::string("Usage: ombrel-cli ") + name, 0), 0u) << text;
      EXPECT_NE(text.find("--help"), std::string::npos);
      EXPECT_NE(text.find("Exit status"), std::string::npos);
    }
  }
  const std::string overview = std::get<HelpCommand>(ParseCommandLine(Args({"--help"}))).text;
  for (const char* name : {"discover", "set-params", "set-mac", "apply", "diff", "--version"})
    EXPECT_NE(overview.find(name), std::string::npos);
  const std::string setParams = std::get<HelpCommand>(ParseCommandLine(Args({"set-params", "--help"}))).text;
  // The names come from ParamNames, so a new parameter fails here until the help lists it. The
  // space after the name keeps a longer option with the same beginning from matching.
  for (auto name : ParamNames()) EXPECT_NE(setParams.find("--" + std::string(name) + " "), std::string::npos) << name;
}

}  // namespace
}  // namespace ombrel::cli
