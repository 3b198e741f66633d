#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/Records.h"
#include "tests/support/SampleReport.h"

// Every format's output of one small plant, byte for byte, as scripts have
// read it so far: repeated answers, both kinds of conflict, and version texts
// that need quoting, escaping or wide columns.
namespace ombrel::cli {
namespace {

// Starts from the sample report and replaces just the three values that decide conflicts and text
// handling: the address, the sixth MAC byte and the raw version bytes. The other fields keep the
// sample's values, such as port 4001 and serial byte 27, which is why these recur in the expected
// rows.
DeviceReport At(Ipv4 address, std::uint8_t macLast, std::array<std::uint8_t, 4> version) {
  DeviceReport r = sample::Report();
  r.params.address = address;
  r.mac[5] = macLast;
  r.version = version;
  return r;
}

std::vector<DeviceReport> Plant() {
  DeviceReport screen = At({198, 18, 1, 9}, 10, {0x1B, '[', '2', 'J'});
  // An unnamed work mode, expected to read as tcp-server. The serial byte 0x08 below reads as even
  // parity and 9600 baud, so this row differs from the sample in those columns too.
  screen.params.workMode = 7;
  screen.params.serialParam = 0x08;
  DeviceReport wide = At({198, 18, 1, 9}, 3, {0xB0, 0xE6, 0xB1, 0xBE});  // GBK
  wide.params.tcpPort = 0;
  DeviceReport invalid = At({10, 0, 0, 1}, 3, {0x80, 0xFF, 0x7F, 'a'});  // GBK's euro sign, a bad byte, DEL
  invalid.mac = {255, 255, 255, 255, 255, 255};
  return {sample::Report(), sample::Report(), screen, wide, At({198, 18, 1, 10}, 3, {'\t', '"', '\\', ','}), invalid};
}

// Where each of the plant's reports came in; the last one's interface is unknown.
RecordOptions Arrivals() {
  RecordOptions options;
  options.interfaces = {"seg1", "seg1", "seg2", "seg2", "seg1", ""};
  return options;
}

TEST(RecordsGolden, EveryFormatByteForByte) {
  struct Case {
    Format format;
    const char* output;
  } cases[] = {
    {Format::Csv,
      "ip,gateway,subnet_mask,tcp_port,udp_port,parity,baud,work_mode,host_port,host_ip,version,mac,serial_byte,duplicate_ip,duplicate_mac,interface\n"
      "198.18.1.2,198.18.1.1,255.255.255.0,4001,65535,odd,57600,udp-server,5044,10.0.0.255,V1.2,0-26-255-1-2-3,27,no,yes,seg1\n"
      "198.18.1.2,198.18.1.1,255.255.255.0,4001,65535,odd,57600,udp-server,5044,10.0.0.255,V1.2,0-26-255-1-2-3,27,no,yes,seg1\n"
      "198.18.1.9,198.18.1.1,255.255.255.0,4001,65535,even,9600,tcp-server,5044,10.0.0.255,\"\x1b[2J\",0-26-255-1-2-10,8,yes,no,seg2\n"
      "198.18.1.9,198.18.1.1,255.255.255.0,0,65535,odd,57600,udp-server,5044,10.0.0.255,版本,0-26-255-1-2-3,27,yes,yes,seg2\n"
      "198.18.1.10,198.18.1.1,255.255.255.0,4001,65535,odd,57600,udp-server,5044,10.0.0.255,\"\t\"\"\\,\",0-26-255-1-2-3,27,no,yes,seg1\n"
      "10.0.0.1,198.18.1.1,255.255.255.0,4001,65535,odd,57600,udp-server,5044,10.0.0.255,\"€�\x7f" "a\",255-255-255-255-255-255,27,no,no,\n"},
    {Format::Table,
      "ip           gateway     subnet_mask    tcp_port  udp_port  parity  baud   work_mode   host_port  host_ip     version  mac                      serial_byte  duplicate_ip  duplicate_mac  interface\n"
      "198.18.1.2   198.18.1.1  255.255.255.0  4001      65535     odd     57600  udp-server  5044       10.0.0.255  V1.2     0-26-255-1-2-3           27           no            yes            seg1\n"
      "198.18.1.2   198.18.1.1  255.255.255.0  4001      65535     odd     57600  udp-server  5044       10.0.0.255  V1.2     0-26-255-1-2-3           27           no            yes            seg1\n"
      "198.18.1.9   198.18.1.1  255.255.255.0  4001      65535     even    9600   tcp-server  5044       10.0.0.255  \\x1b[2J  0-26-255-1-2-10          8            yes           no             seg2\n"
      "198.18.1.9   198.18.1.1  255.255.255.0  0         65535     odd     57600  udp-server  5044       10.0.0.255  版本     0-26-255-1-2-3           27           yes           yes            seg2\n"
      "198.18.1.10  198.18.1.1  255.255.255.0  4001      65535     odd     57600  udp-server  5044       10.0.0.255  \\x09\"\\,  0-26-255-1-2-3           27           no            yes            seg1\n"
      "10.0.0.1     198.18.1.1  255.255.255.0  4001      65535     odd     57600  udp-server  5044       10.0.0.255  €�\\x7fa  255-255-255-255-255-255  27           no            no             \n"},
    {Format::Json,
      "{\n"
      "    \"format_version\": 1,\n"
      "    \"terminals\": [\n"
      "        {\n"
      "            \"baud\": 57600,\n"
      "            \"duplicate_ip\": false,\n"
      "            \"duplicate_mac\": true,\n"
      "            \"gateway\": \"198.18.1.1\",\n"
      "            \"host_ip\": \"10.0.0.255\",\n"
      "            \"host_port\": 5044,\n"
      "            \"interface\": \"seg1\",\n"
      "            \"ip\": \"198.18.1.2\",\n"
      "            \"mac\": \"0-26-255-1-2-3\",\n"
      "            \"parity\": \"odd\",\n"
      "            \"serial_byte\": 27,\n"
      "            \"subnet_mask\": \"255.255.255.0\",\n"
      "            \"tcp_port\": 4001,\n"
      "            \"udp_port\": 65535,\n"
      "            \"version\": \"V1.2\",\n"
      "            \"work_mode\": \"udp-server\"\n"
      "        },\n"
      "        {\n"
      "            \"baud\": 57600,\n"
      "            \"duplicate_ip\": false,\n"
      "            \"duplicate_mac\": true,\n"
      "            \"gateway\": \"198.18.1.1\",\n"
      "            \"host_ip\": \"10.0.0.255\",\n"
      "            \"host_port\": 5044,\n"
      "            \"interface\": \"seg1\",\n"
      "            \"ip\": \"198.18.1.2\",\n"
      "            \"mac\": \"0-26-255-1-2-3\",\n"
      "            \"parity\": \"odd\",\n"
      "            \"serial_byte\": 27,\n"
      "            \"subnet_mask\": \"255.255.255.0\",\n"
      "            \"tcp_port\": 4001,\n"
      "            \"udp_port\": 65535,\n"
      "            \"version\": \"V1.2\",\n"
      "            \"work_mode\": \"udp-server\"\n"
      "        },\n"
      "        {\n"
      "            \"baud\": 9600,\n"
      "            \"duplicate_ip\": true,\n"
      "            \"duplicate_mac\": false,\n"
      "            \"gateway\": \"198.18.1.1\",\n"
      "            \"host_ip\": \"10.0.0.255\",\n"
      "            \"host_port\": 5044,\n"
      "            \"interface\": \"seg2\",\n"
      "            \"ip\": \"198.18.1.9\",\n"
      "            \"mac\": \"0-26-255-1-2-10\",\n"
      "            \"parity\": \"even\",\n"
      "            \"serial_byte\": 8,\n"
      "            \"subnet_mask\": \"255.255.255.0\",\n"
      "            \"tcp_port\": 4001,\n"
      "            \"udp_port\": 65535,\n"
      "            \"version\": \"\\u001b[2J\",\n"
      "            \"work_mode\": \"tcp-server\"\n"
      "        },\n"
      "        {\n"
      "            \"baud\": 57600,\n"
      "            \"duplicate_ip\": true,\n"
      "            \"duplicate_mac\": true,\n"
      "            \"gateway\": \"198.18.1.1\",\n"
      "            \"host_ip\": \"10.0.0.255\",\n"
      "            \"host_port\": 5044,\n"
      "            \"interface\": \"seg2\",\n"
      "            \"ip\": \"198.18.1.9\",\n"
      "            \"mac\": \"0-26-255-1-2-3\",\n"
      "            \"parity\": \"odd\",\n"
      "            \"serial_byte\": 27,\n"
      "            \"subnet_mask\": \"255.255.255.0\",\n"
      "            \"tcp_port\": 0,\n"
      "            \"udp_port\": 65535,\n"
      "            \"version\": \"版本\",\n"
      "            \"work_mode\": \"udp-server\"\n"
      "        },\n"
      "        {\n"
      "            \"baud\": 57600,\n"
      "            \"duplicate_ip\": false,\n"
      "            \"duplicate_mac\": true,\n"
      "            \"gateway\": \"198.18.1.1\",\n"
      "            \"host_ip\": \"10.0.0.255\",\n"
      "            \"host_port\": 5044,\n"
      "            \"interface\": \"seg1\",\n"
      "            \"ip\": \"198.18.1.10\",\n"
      "            \"mac\": \"0-26-255-1-2-3\",\n"
      "            \"parity\": \"odd\",\n"
      "            \"serial_byte\": 27,\n"
      "            \"subnet_mask\": \"255.255.255.0\",\n"
      "            \"tcp_port\": 4001,\n"
      "            \"udp_port\": 65535,\n"
      "            \"version\": \"\\t\\\"\\\\,\",\n"
      "            \"work_mode\": \"udp-server\"\n"
      "        },\n"
      "        {\n"
      "            \"baud\": 57600,\n"
      "            \"duplicate_ip\": false,\n"
      "            \"duplicate_mac\": false,\n"
      "            \"gateway\": \"198.18.1.1\",\n"
      "            \"host_ip\": \"10.0.0.255\",\n"
      "            \"host_port\": 5044,\n"
      "            \"interface\": \"\",\n"
      "            \"ip\": \"10.0.0.1\",\n"
      "            \"mac\": \"255-255-255-255-255-255\",\n"
      "            \"parity\": \"odd\",\n"
      "            \"serial_byte\": 27,\n"
      "            \"subnet_mask\": \"255.255.255.0\",\n"
      "            \"tcp_port\": 4001,\n"
      "            \"udp_port\": 65535,\n"
      "            \"version\": \"€�\x7f" "a\",\n"
      "            \"work_mode\": \"udp-server\"\n"
      "        }\n"
      "    ]\n"
      "}\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatRecords(Plant(), c.format, Arrivals()), c.output) << static_cast<int>(c.format);
}

// A plant too large for one piece of output: the plant above many times over
// (its conflicts and widths stay the same), written in bounded pieces.
TEST(RecordsGolden, LargeOutputInPieces) {
  constexpr std::size_t kTimes = 1000;
  const std::vector<DeviceReport> plant = Plant();
  std::vector<DeviceReport> many;
  for (std::size_t i = 0; i < kTimes; ++i) many.insert(many.end(), plant.begin(), plant.end());
  auto repeated = [](const std::string& text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
  };
  for (const Format format : {Format::Csv, Format::Table}) {
    const std::string one = FormatRecords(plant, format);
    const std::size_t header = one.find('\n') + 1;
    EXPECT_EQ(FormatRecords(many, format), one.substr(0, header) + repeated(one.substr(header), kTimes));
  }
  // The head, the objects joined by ",\n", the tail.
  const std::string head = "{\n    \"format_version\": 1,\n    \"terminals\": [\n", tail = "\n    ]\n}\n";
  const std::string json = FormatRecords(plant, Format::Json);
  ASSERT_TRUE(json.starts_with(head) && json.ends_with(tail)) << json;
  const std::string objects = json.substr(head.size(), json.size() - head.size() - tail.size());
  EXPECT_EQ(FormatRecords(many, Format::Json), head + repeated(objects + ",\n", kTimes - 1) + objects + tail);

  std::vector<std::size_t> pieces;
  WriteRecords(many, Format::Json, [&](std::string_view piece) { pieces.push_back(piece.size()); });
  EXPECT_GT(pieces.size(), 1u);
  for (const std::size_t size : pieces) EXPECT_LE(size, 128u * 1024);
}

TEST(RecordsGolden, WarningsInTextOrder) {
  const std::vector<std::string> warnings{
      "2 terminals report the address 198.18.1.9 (MAC addresses 0-26-255-1-2-10, 0-26-255-1-2-3)",
      "3 terminals report the MAC address 0-26-255-1-2-3 (addresses 198.18.1.10, 198.18.1.2, 198.18.1.9)"};
  EXPECT_EQ(ConflictWarnings(Plant()), warnings);
}

TEST(RecordsGolden, NoReport) {
  EXPECT_EQ(FormatRecords({}, Format::Json), "{\n    \"format_version\": 1,\n    \"terminals\": []\n}\n");
  EXPECT_EQ(FormatRecords({}, Format::Csv),
            "ip,gateway,subnet_mask,tcp_port,udp_port,parity,baud,work_mode,host_port,host_ip,version,mac,"
            "serial_byte,duplicate_ip,duplicate_mac,interface\n");
  EXPECT_EQ(FormatRecords({}, Format::Table),
            "ip  gateway  subnet_mask  tcp_port  udp_port  parity  baud  work_mode  host_port  host_ip  version  mac  "
            "serial_byte  duplicate_ip  duplicate_mac  interface\n");
}

}  // namespace
}  // namespace ombrel::cli
