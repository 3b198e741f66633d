// Runs under lab-run with OMBREL_CLI, OMBREL_TERMINAL and OMBREL_DISSECTOR set:
// captures the command line's exchanges with a simulated terminal on seg1 to
// a file and reads it back through the dissector in two passes, as the
// links from a request forward to its replies need.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStandardPaths>
#include <QXmlStreamReader>
#include <array>
#include <map>

#include "LabProcess.h"
#include "protocol/Frames.h"
#include "tests/support/SampleReport.h"

namespace {

using Fields = std::map<std::string, std::string>;  // field name -> the line the analyser shows

// A live capture of the lab's port-5044 traffic on seg1, saved to a file and
// decoded by the dissector as it arrives (which tells when it runs).
class Capture {
 public:
  Capture()
      : m_tshark({"tshark", "-n", "-l", "-i", "seg1", "-f", "udp port 5044", "-w", File().toStdString(), "-P", "-X",
                  "lua_script:" + lab::Env("OMBREL_DISSECTOR"), "-T", "pdml"}) {}
  QString File() const { return m_dir.filePath("capture.pcapng"); }
  ~Capture() { Stop(); }
  // Waits until tshark says it captures; the reason when it does not.
  bool Started(std::string* why) {
    if (!m_tshark.Started()) {
      *why = "tshark does not start: " + m_tshark.StartError();
      return false;
    }
    const bool capturing = m_tshark.WaitWhileRunning(
        [&] { return Read(), m_err.find("Capturing on") != std::string::npos; }, std::chrono::seconds(15));
    if (capturing && m_tshark.Running()) return true;
    Read();
    *why = "tshark cannot capture on seg1: " + m_err;
    return false;
  }
  // Sends `send` again and again until the decoded output holds `seen`:
  // "Capturing on" comes a little before the capture really runs.
  bool SendUntilSeen(const std::function<void()>& send, const std::string& seen) {
    return lab::WaitUntil([&] {
      send();
      lab::WaitUntil([&] { return Read(), m_out.find(seen) != std::string::npos; }, 200);
      return m_out.find(seen) != std::string::npos;
    }, 10000);
  }
  void Stop() {
    m_tshark.Stop(SIGTERM, std::chrono::seconds(5));
    Read();
  }
  const std::string& Pdml() const { return m_out; }
  const std::string& Errors() const { return m_err; }

 private:
  void Read() {
    m_out = m_tshark.Out();
    m_err = m_tshark.Err();
  }
  QTemporaryDir m_dir;  // before the child, whose arguments name a file in it
  ombrel::test::ChildProcess m_tshark;
  std::string m_out, m_err;
};

// The capture file read in two passes.
std::string ReadBack(const QString& file) {
  const lab::Ran read = lab::Run("tshark", {"-2", "-n", "-r", file, "-X", "lua_script:" + lab::QEnv("OMBREL_DISSECTOR"),
                                            "-T", "pdml"});
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(read.err.find("Lua"), std::string::npos) << read.err;
  return read.out;
}

// The ombrel fields of every decoded frame as the analyser shows them, and
// under "data" the bytes of a datagram shown as data, under "#" the frame's number.
std::vector<Fields> Frames(const std::string& pdml) {
  std::vector<Fields> frames;
  QXmlStreamReader xml(QByteArray::fromStdString(pdml));
  // The output ends wherever the capture was stopped; every whole packet before that counts.
  while (!xml.atEnd() && !xml.hasError()) {
    xml.readNext();
    if (xml.isStartElement() && xml.name() == u"packet") frames.emplace_back();
    if (!xml.isStartElement() || xml.name() != u"field") continue;
    const QString name = xml.attributes().value("name").toString();
    if (name.startsWith("ombrel."))
      frames.back()[name.toStdString()] = xml.attributes().value("showname").toString().toStdString();
    else if (name == "data.data")
      frames.back()["data"] = xml.attributes().value("value").toString().toStdString();
    else if (name == "frame.number")
      frames.back()["#"] = xml.attributes().value("show").toString().toStdString();
  }
  return frames;
}

// The links of a frame, taken out of its fields: the frame it answers, and
// the frames that answer it.
struct Links {
  std::string self, to;
  std::vector<std::string> in;
  bool timed = false;
};

Links TakeLinks(Fields& f) {
  Links links;
  links.self = f["#"];
  auto number = [](const std::string& showname) { return showname.substr(showname.rfind(' ') + 1); };
  if (f.count("ombrel.response_to")) links.to = number(f.at("ombrel.response_to"));
  if (f.count("ombrel.response_in")) links.in.push_back(number(f.at("ombrel.response_in")));
  links.timed = f.count("ombrel.time") && f.at("ombrel.time").find("Time since the request: 0.") == 0;
  for (const char* name : {"ombrel.response_to", "ombrel.response_in", "ombrel.time", "#"}) f.erase(name);
  return links;
}

// A byte as the analyser shows it.
std::string Shown(std::uint8_t byte) { return "0x" + lab::Hex(std::array{byte}); }

Fields Checksum(const std::string& value, bool good, const std::string& computed = "") {
  Fields f{{"ombrel.checksum", "Checksum: " + value},
           {"ombrel.checksum.computed", "Computed checksum: " + (computed.empty() ? value : computed)},
           {"ombrel.checksum.status", good ? "Checksum status: Good (1)" : "Checksum status: Bad (0)"}};
  if (!good) f["ombrel.checksum.bad"] = "Bad checksum: the receiver drops this frame";
  return f;
}

Fields Join(Fields a, const Fields& b) {
  a.insert(b.begin(), b.end());
  return a;
}

Fields Query() {
  return Join({{"ombrel.command", "Command: Query (0x9001)"}, {"ombrel.length", "Length: 4"}}, Checksum("0x3f", true));
}

// The terminal's parameters as a report ("report") or a request ("request") shows them.
Fields Parameters(const std::string& frame, const char* tcpPort, const char* serial, const char* parity,
                  const char* baud, const char* mode) {
  const std::string p = "ombrel." + frame + ".";
  const std::string parityBits = std::string(parity) == "odd" ? "0001" : "0000";
  return {{p + "gateway", "Gateway: 198.18.1.1"},
          {p + "subnet_mask", "Subnet mask: 255.255.255.0"},
          {p + "tcp_port", std::string("TCP port: ") + tcpPort},
          {p + "udp_port", "UDP port: 4002"},
          {p + "serial", std::string("Serial byte: ") + serial},
          {p + "parity", parityBits + " .... = Parity: " + parity + (parityBits == "0001" ? " (1)" : " (0)")},
          {p + "baud_code", std::string(".... 1011 = Baud code: ") + baud + " bit/s (11)"},
          {p + "baud", std::string("Baud rate: ") + baud},
          {p + "work_mode", std::string("Work mode: ") + mode},
          {p + "host_port", "Host port: 5000"},
          {p + "host_ip", "Host IP address: 198.18.1.1"}};
}

// What the terminal below reports: the sample terminal at 198.18.1.10 with
// the lab's host side. The checksums come from the program's own frame code,
// a second opinion on the dissector's.
ombrel::DeviceReport Sent(std::uint16_t tcpPort, std::uint8_t serial, std::uint8_t mode) {
  ombrel::DeviceReport r = ombrel::sample::ReportAt({198, 18, 1, 10});
  r.params.udpPort = 4002;
  r.params.hostPort = 5000;
  r.params.hostAddress = {198, 18, 1, 1};
  r.params.tcpPort = tcpPort;
  r.params.serialParam = serial;
  r.params.workMode = mode;
  return r;
}

std::string ReportChecksum(const ombrel::DeviceReport& r) { return Shown(ombrel::ComposeReport(r)[37]); }

std::string RequestChecksum(const ombrel::DeviceReport& r) {
  return Shown(ombrel::ComposeSetParams(r.params)[27]);
}

Fields Report(const char* tcpPort, const char* serial, const char* parity, const char* baud, const char* mode,
              const char* mac, const std::string& checksum) {
  return Join(Join({{"ombrel.command", "Command: Parameter report (0x9002)"},
                    {"ombrel.length", "Length: 38"},
                    {"ombrel.report.ip", "IP address: 198.18.1.10"},
                    {"ombrel.report.version", "Version: V1.2"},
                    {"ombrel.report.mac", std::string("MAC address: ") + mac}},
                   Parameters("report", tcpPort, serial, parity, baud, mode)),
              Checksum(checksum, true));
}

TEST(DissectorLab, ShowsEveryFieldOfTheSixFrames) {
  const std::string ns = lab::Env("OMBREL_LAB_TERM_NS_1");
  lab::AddTerminalAddress(ns, "198.18.1.10");
  // Markers around the exchanges: datagrams that are no frame of ours.
  const QString begin = "12 34", end = "12 35";
  auto inject = [&](const QString& hex) {
    const lab::Ran sent = lab::Run("ip", {"netns", "exec", QString::fromStdString(ns), lab::QEnv("OMBREL_TERMINAL"),
                                          "--send", hex, "--to", "198.18.1.1:5044"});
    EXPECT_EQ(sent.status, 0) << sent.err;
  };
  Capture capture;
  std::string why;
  ASSERT_TRUE(capture.Started(&why)) << why;
  ASSERT_TRUE(capture.SendUntilSeen([&] { inject(begin); }, "value=\"1234\"")) << capture.Errors();
  {
    lab::Terminal terminal(ns, {"--terminal",
                                "ip=198.18.1.10,gw=198.18.1.1,mask=255.255.255.0,tcp=4001,udp=4002,serial=0x1b,"
                                "mode=2,hostport=5000,hostip=198.18.1.1,version=V1.2,mac=0-26-255-1-2-3"});
    ASSERT_TRUE(terminal.Ready());
    const QString cli = lab::QEnv("OMBREL_CLI");
    EXPECT_EQ(lab::Run(cli, {"discover", "--expect", "1"}).status, 0);
    EXPECT_EQ(lab::Run(cli, {"set-params", "--target", "198.18.1.10", "--tcp-port", "4100", "--mode", "tcp-client",
                             "--parity", "even"})
                  .status,
              0);
    EXPECT_EQ(lab::Run(cli, {"set-mac", "--target", "198.18.1.10", "--mac", "0-26-255-7-8-9"}).status, 0);
  }
  // Frames that the dissector must flag: a bad checksum, a length byte that
  // differs (passing all the same, as the receivers test it), and a report
  // cut short, which is no frame of ours.
  for (const char* hex : {"90 04 05 01 3b", "90 06 06 01 01", "90 02 26 c6 12"}) inject(hex);
  // A request to an address of which the capture holds no report.
  const ombrel::DeviceReport after = Sent(4100, 0x0b, 1);
  ombrel::DeviceReport afterMac = after;
  afterMac.mac = {0, 26, 255, 7, 8, 9};
  inject(QString::fromStdString(lab::Hex(ombrel::ComposeSetParams(after.params))));
  ASSERT_TRUE(capture.SendUntilSeen([&] { inject(end); }, "value=\"1235\"")) << capture.Errors();
  capture.Stop();
  EXPECT_EQ(capture.Errors().find("Lua"), std::string::npos) << capture.Errors();

  // The frames between the first start marker and the first end marker.
  std::vector<Fields> frames;
  std::vector<Links> links;
  Fields marker;
  bool started = false;
  for (Fields f : Frames(ReadBack(capture.File()))) {
    const std::string data = f.count("data") ? f.at("data") : "";
    if (started && data == "1235") break;
    if (data == "1234") {
      started = true;
      f.erase("#");
      marker = f;
      continue;
    }
    if (!started) continue;
    links.push_back(TakeLinks(f));
    frames.push_back(f);
  }
  const Fields notOurs{{"ombrel.not_a_frame", "Not an Ombrel frame: the command and the size do not agree"}};
  EXPECT_EQ(marker, Join(notOurs, {{"data", "1234"}}));
  const ombrel::DeviceReport before = Sent(4001, 0x1b, 2);
  const Fields newParameters = Join(Parameters("request", "4100", "0x0b", "even", "57600", "TCP client (1)"),
                                    Checksum(RequestChecksum(after), true));
  const std::vector<Fields> expected{
      Query(),
      Report("4001", "0x1b", "odd", "57600", "UDP server (2)", "00:1a:ff:01:02:03 (0-26-255-1-2-3 as the tool shows it)",
             ReportChecksum(before)),
      Query(),
      Report("4001", "0x1b", "odd", "57600", "UDP server (2)", "00:1a:ff:01:02:03 (0-26-255-1-2-3 as the tool shows it)",
             ReportChecksum(before)),
      Join({{"ombrel.command", "Command: Set-parameters request (0x9003)"},
            {"ombrel.length", "Length: 28"},
            {"ombrel.request.new_ip", "New IP address: 198.18.1.10"},
            {"ombrel.request.changes", "Changes against the last report: tcp_port 4001 → 4100, "
                                       "parity odd → even, work_mode UDP server → TCP client"}},
           newParameters),
      Join({{"ombrel.command", "Command: Set-parameters reply (0x9004)"},
            {"ombrel.length", "Length: 5"},
            {"ombrel.reply.result", "Result: success (1)"}},
           Checksum("0x3a", true)),
      // Read back after the change, then queried before the next one.
      Query(),
      Report("4100", "0x0b", "even", "57600", "TCP client (1)",
             "00:1a:ff:01:02:03 (0-26-255-1-2-3 as the tool shows it)", ReportChecksum(after)),
      Query(),
      Report("4100", "0x0b", "even", "57600", "TCP client (1)",
             "00:1a:ff:01:02:03 (0-26-255-1-2-3 as the tool shows it)", ReportChecksum(after)),
      Join({{"ombrel.command", "Command: Set-MAC request (0x9005)"},
            {"ombrel.length", "Length: 10"},
            {"ombrel.request.new_mac", "New MAC address: 00:1a:ff:07:08:09 (0-26-255-7-8-9 as the tool shows it)"}},
           Checksum(Shown(ombrel::ComposeSetMac({0, 26, 255, 7, 8, 9})[9]), true)),
      Join({{"ombrel.command", "Command: Set-MAC reply (0x9006)"},
            {"ombrel.length", "Length: 5"},
            {"ombrel.reply.result", "Result: success (1)"}},
           Checksum("0x38", true)),
      Query(),
      Report("4100", "0x0b", "even", "57600", "TCP client (1)",
             "00:1a:ff:07:08:09 (0-26-255-7-8-9 as the tool shows it)", ReportChecksum(afterMac)),
      Join({{"ombrel.command", "Command: Set-parameters reply (0x9004)"},
            {"ombrel.length", "Length: 5"},
            {"ombrel.reply.result", "Result: success (1)"}},
           Checksum("0x3b", false, "0x3a")),
      Join({{"ombrel.command", "Command: Set-MAC reply (0x9006)"},
            {"ombrel.length", "Length: 6"},
            {"ombrel.length.wrong", "Length byte differs from the command's frame size"},
            {"ombrel.reply.result", "Result: success (1)"}},
           Checksum("0x01", true)),
      Join(notOurs, {{"data", "900226c612"}}),
      Join({{"ombrel.command", "Command: Set-parameters request (0x9003)"},
            {"ombrel.length", "Length: 28"},
            {"ombrel.request.new_ip", "New IP address: 198.18.1.10"},
            {"ombrel.request.changes", "Changes against the last report: no report seen: ip 198.18.1.10, gateway "
                                       "198.18.1.1, subnet_mask 255.255.255.0, tcp_port 4100, udp_port 4002, parity "
                                       "even, baud 57600, work_mode TCP client, host_port 5000, host_ip 198.18.1.1"}},
           newParameters),
  };
  ASSERT_EQ(frames.size(), expected.size());
  for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i], expected[i]) << "frame " << i + 1;

  // Each query, set-parameters and set-MAC exchange linked both ways, the
  // answer with its response time. Frame numbers count from the marker.
  for (const auto& [answer, request] : {std::pair{1, 0}, {3, 2}, {5, 4}, {7, 6}, {9, 8}, {11, 10}, {13, 12}}) {
    SCOPED_TRACE("frame " + std::to_string(answer + 1));
    EXPECT_EQ(links[answer].to, links[request].self);
    EXPECT_TRUE(links[answer].timed);
    EXPECT_EQ(links[request].in, std::vector<std::string>{links[answer].self});
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  const char* skip = nullptr;
  if (lab::Env("OMBREL_LAB_TOOL_NS").empty())
    skip = "needs the lab (tests/lab/lab-run)";
  else if (QStandardPaths::findExecutable("tshark").isEmpty())
    skip = "needs tshark (scripts/setup installs it)";
  if (!skip) {
    // A machine whose tshark cannot capture here (no capture rights) skips rather than fails.
    Capture probe;
    std::string why;
    if (!probe.Started(&why)) {
      std::fprintf(stderr, "SKIP: %s\n", why.c_str());
      return 77;
    }
  }
  if (skip) {
    std::fprintf(stderr, "SKIP: %s\n", skip);
    return 77;
  }
  return RUN_ALL_TESTS();
}
