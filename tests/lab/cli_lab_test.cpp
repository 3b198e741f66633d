// Runs under lab-run --segments 2, with OMBREL_CLI and OMBREL_TERMINAL naming
// the programs: the command line against simulated terminals.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryFile>
#include <fstream>
#include <map>
#include <sstream>
#include <regex>

#include <QElapsedTimer>
#include <csignal>
#include <sys/resource.h>

#include "protocol/Frames.h"
#include "LabProcess.h"

namespace {

using lab::Ran;
using lab::Terminal;
using Record = std::map<std::string, std::string>;

// Gives the name of a segment's network namespace from OMBREL_LAB_TERM_NS_1 or
// OMBREL_LAB_TERM_NS_2. The tests take an empty result to mean that the lab was started without
// that segment.
std::string Ns(int segment) { return lab::Env(("OMBREL_LAB_TERM_NS_" + std::to_string(segment)).c_str()); }

// Returns once the command has ended, with its exit status, both output streams and the seconds it
// took. Tests that must act while the command is still running use lab::Start and lab::Finish
// instead.
Ran Cli(const QStringList& args) { return lab::Run(lab::QEnv("OMBREL_CLI"), args); }

// The command line with `input` on its standard input.
Ran CliFed(const QStringList& args, const std::string& input) {
  // lab::Start takes the path of a file for standard input, so the text goes through a temporary
  // one. QTemporaryFile deletes it when this function returns, which is after Finish and so after
  // the command has read it.
  QTemporaryFile in;
  // The flush matters because the command opens the file by name in another process and would miss
  // bytes still in Qt's buffer. A failure comes back as status -1 with the reason in err, so the
  // caller's own status check reports it.
  if (!in.open() || in.write(input.data(), static_cast<qint64>(input.size())) != static_cast<qint64>(input.size()) ||
      !in.flush())
    return {-1, "", "cannot write the input to " + in.fileName().toStdString(), 0};
  auto cli = lab::Start(lab::QEnv("OMBREL_CLI"), args, in.fileName().toStdString());
  return lab::Finish(*cli);
}

// An empty `part` is found in any text, so a table row whose `says` is "" puts no demand on the
// output. The --force case of ConflictsAreShownAndRefused relies on this.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Records keyed by their ip, from any of the three formats.
std::map<std::string, Record> ParseJson(const std::string& out) {
  std::map<std::string, Record> records;
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(out));
  EXPECT_TRUE(doc.isObject()) << out;
  EXPECT_EQ(doc.object()["format_version"].toInt(), 1) << out;
  for (const auto& v : doc.object()["terminals"].toArray()) {
    Record r;
    const QJsonObject o = v.toObject();
    for (auto it = o.begin(); it != o.end(); ++it)
      // Flags read as the text forms write them.
      r[it.key().toStdString()] = it.value().isDouble() ? std::to_string(it.value().toInt())
                                  : it.value().isBool() ? (it.value().toBool() ? "yes" : "no")
                                                        : it.value().toString().toStdString();
    records[r["ip"]] = r;
  }
  return records;
}

// The first line names the columns, and each later line becomes a record by pairing its cells with
// those names. Output without lines gives an empty map; a header alone gives one too.
std::map<std::string, Record> ParseLines(const std::string& out, const std::regex& separator) {
  std::map<std::string, Record> records;
  const auto lines = lab::Lines(out);
  if (lines.empty()) return records;
  // The -1 asks the iterator for the text between the separators, so "a,,b" gives "a", "" and "b".
  // A separator at the very end gives no last empty cell, and such a row then fails the count
  // check below.
  auto split = [&](const std::string& line) {
    return std::vector<std::string>(std::sregex_token_iterator(line.begin(), line.end(), separator, -1), {});
  };
  const auto header = split(lines[0]);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto cells = split(lines[i]);
    EXPECT_EQ(cells.size(), header.size()) << lines[i];
    Record r;
    // The count check above does not stop the loop, so the shorter of the two lengths keeps a
    // ragged row from being read past its end.
    for (std::size_t c = 0; c < std::min(cells.size(), header.size()); ++c) r[header[c]] = cells[c];
    records[r["ip"]] = r;
  }
  return records;
}

// Any format other than json and csv is read as the table, whose columns stand at least two spaces
// apart. A single space inside a cell therefore does not split it.
std::map<std::string, Record> Parse(const std::string& format, const std::string& out) {
  if (format == "json") return ParseJson(out);
  if (format == "csv") return ParseLines(out, std::regex(","));
  return ParseLines(out, std::regex(" {2,}"));
}

// The record of `ip` from a discovery, empty when it did not answer.
Record Discovered(const std::string& ip) {
  // Without --expect the command listens for the whole second, and it sends a query of its own. A
  // test that counts 90 01 frames has to include the calls made here.
  const Ran ran = Cli({"discover", "--format", "json", "--wait", "1"});
  EXPECT_EQ(ran.status, 0) << ran.err;
  auto records = ParseJson(ran.out);
  // The empty record can still be indexed: Discovered(ip)["mac"] gives "" for a silent terminal,
  // so the caller's comparison fails with a readable message.
  return records.count(ip) ? records[ip] : Record{};
}

// Each test starts its own simulated terminals and holds them by unique_ptr, so they last as long
// as the variable does. The suite shares only the addresses added to the namespaces, and a test
// may reuse an address once the earlier terminal object is gone.
class CliLab : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* a : {"198.18.1.10", "198.18.1.11", "198.18.1.12", "198.18.1.20"})
      lab::AddTerminalAddress(Ns(1), a);
    // The second segment is optional for the suite. ApplyCarriesOutAPlan, which cannot do without
    // it, asserts that it is there.
    if (!Ns(2).empty()) lab::AddTerminalAddress(Ns(2), "198.18.2.10");
  }
  // Outside the lab the tests are skipped. Inside it a missing program path is a failure, so a
  // wrong setup cannot pass as a skip.
  void SetUp() override {
    if (lab::Env("OMBREL_LAB_TOOL_NS").empty()) GTEST_SKIP() << "needs the lab (tests/lab/lab-run)";
    ASSERT_FALSE(lab::Env("OMBREL_CLI").empty());
    ASSERT_FALSE(lab::Env("OMBREL_TERMINAL").empty());
  }

  // The caller owns the terminal process through the returned pointer. A failed start is reported
  // with EXPECT because the ASSERT macros need a function that returns void, so the pointer comes
  // back even then.
  static std::unique_ptr<Terminal> Start(const QStringList& args, int segment = 1) {
    auto t = std::make_unique<Terminal>(Ns(segment), args);
    EXPECT_TRUE(t->Ready()) << "ombrel-terminal did not start";
    return t;
  }

  // One terminal at 198.18.1.10 with the values the change tests start from.
  static std::unique_ptr<Terminal> StartOne(QStringList more = {}) {
    // Whatever is in `more` follows the terminal's description, so a test can add options such as
    // --reply none and keep the known values.
    return Start(QStringList{"--terminal",
                             "ip=198.18.1.10,gw=198.18.1.1,mask=255.255.255.0,tcp=4001,udp=4002,serial=0x08,mode=0,"
                             "hostport=5000,hostip=198.18.1.1,version=V1.2,mac=0-26-255-1-2-3"} +
                 more);
  }

  // The values StartOne's terminal reports, as a request would carry them unchanged.
  static ombrel::ParamSet StartOneValues() {
    // These values must stay in step with the text in StartOne. The tests change a few fields of
    // this set and compare the composed frame as a whole, so a difference in any other field would
    // fail them too. Version and MAC address are left out: set-params offers no change to the
    // version, and the MAC address has a frame of its own.
    ombrel::ParamSet v;
    v.address = {198, 18, 1, 10};
    v.gateway = {198, 18, 1, 1};
    v.subnetMask = {255, 255, 255, 0};
    v.tcpPort = 4001;
    v.udpPort = 4002;
    v.serialParam = 0x08;
    v.workMode = 0;
    v.hostPort = 5000;
    v.hostAddress = {198, 18, 1, 1};
    return v;
  }

};

TEST_F(CliLab, DiscoverListsEveryFieldInEachFormat) {
  auto terminals = Start({"--terminal",
                          "ip=198.18.1.10,gw=198.18.1.1,mask=255.255.255.0,tcp=4001,udp=4002,serial=0x1b,mode=2,"
                          "hostport=5000,hostip=198.18.1.1,version=V1.2,mac=0-26-255-1-2-3",
                          "--terminal",
                          "ip=198.18.1.11,gw=198.18.1.254,mask=255.255.0.0,tcp=0,udp=65535,serial=0x2a,mode=7,"
                          "hostport=65535,hostip=10.0.0.255,versionhex=b0e63100,mac=2-0-0-255-128-9"});
  const std::map<std::string, Record> expected{
      {"198.18.1.10",
       {{"ip", "198.18.1.10"}, {"gateway", "198.18.1.1"}, {"subnet_mask", "255.255.255.0"}, {"tcp_port", "4001"},
        {"udp_port", "4002"}, {"parity", "odd"}, {"baud", "57600"}, {"work_mode", "udp-server"},
        {"host_port", "5000"}, {"host_ip", "198.18.1.1"}, {"version", "V1.2"}, {"mac", "0-26-255-1-2-3"},
        {"serial_byte", "27"}, {"duplicate_ip", "no"}, {"duplicate_mac", "no"}, {"interface", "seg1"}}},
      {"198.18.1.11",
       {{"ip", "198.18.1.11"}, {"gateway", "198.18.1.254"}, {"subnet_mask", "255.255.0.0"}, {"tcp_port", "0"},
        {"udp_port", "65535"}, {"parity", "odd"}, {"baud", "38400"}, {"work_mode", "tcp-server"},
        {"host_port", "65535"}, {"host_ip", "10.0.0.255"}, {"version", "版1"}, {"mac", "2-0-0-255-128-9"},
        {"serial_byte", "42"}, {"duplicate_ip", "no"}, {"duplicate_mac", "no"}, {"interface", "seg1"}}},
  };
  for (const char* format : {"table", "csv", "json"}) {
    SCOPED_TRACE(format);
    const Ran ran = Cli({"discover", "--wait", "1", "--format", format});
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(Parse(format, ran.out), expected) << ran.out;
    EXPECT_FALSE(Has(ran.err, "no terminal"));
  }
  // The query asked again while the second waits, but spaced: a few per run.
  EXPECT_GE(terminals->Received("90 01 04 3f").size(), 3u);
  EXPECT_LE(terminals->Received("90 01 04 3f").size(), 15u);
}

TEST_F(CliLab, ExpectEndsTheWaitEarly) {
  auto terminals = Start({"--terminal", "ip=198.18.1.10,mac=0-26-255-1-2-3", "--terminal",
                          "ip=198.18.1.11,mac=0-26-255-1-2-4", "--report-gap-us", "20000"});
  // Two answers satisfy --expect 2, so the command should end long before its 10 s are up. The
  // limit of 5 s below tells an early end from a full wait and leaves room for a slow machine.
  const Ran early = Cli({"discover", "--wait", "10", "--expect", "2", "--format", "csv"});
  EXPECT_EQ(early.status, 0) << early.err;
  EXPECT_EQ(Parse("csv", early.out).size(), 2u);
  EXPECT_LT(early.seconds, 5.0);
  // Fewer answers than expected: the whole wait, and the ones that came.
  const Ran full = Cli({"discover", "--wait", "1", "--expect", "3", "--format", "csv"});
  EXPECT_EQ(full.status, 3) << full.err;
  EXPECT_EQ(Parse("csv", full.out).size(), 2u);
  // Slightly under the 1 s asked for, so that small differences between the command's clock and
  // the test's do not fail a full wait.
  EXPECT_GE(full.seconds, 0.95);
  EXPECT_TRUE(Has(full.err, "only 2 of the 3 terminals expected answered within 1 s")) << full.err;
}

// Silence cannot tell an empty segment from one that lost every answer: status 3.
TEST_F(CliLab, NoTerminalGivesAnEmptyListAndANote) {
  struct Case {
    const char* format;
    const char* out;
  } cases[] = {
      {"json", "{\n    \"format_version\": 1,\n    \"terminals\": []\n}\n"},
      {"csv", "ip,gateway,subnet_mask,tcp_port,udp_port,parity,baud,work_mode,host_port,host_ip,version,mac,"
              "serial_byte,duplicate_ip,duplicate_mac,interface\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    const Ran ran = Cli({"discover", "--wait", "0.3", "--format", c.format});
    EXPECT_EQ(ran.status, 3);
    EXPECT_EQ(ran.out, c.out);
    EXPECT_TRUE(Has(ran.err, "no terminal answered within 0.3 s; the usual causes are a firewall dropping UDP port 5044"))
        << ran.err;
  }
  const Ran table = Cli({"discover", "--wait", "0.3"});
  EXPECT_EQ(table.status, 3);
  EXPECT_EQ(lab::Lines(table.out).size(), 1u) << table.out;
  EXPECT_EQ(table.out.rfind("ip ", 0), 0u);
}

// No route leads to 198.19.7.0/24 in this lab: the unicast queries there cannot go, and every list says so.
TEST_F(CliLab, RangesWithoutARouteAreNamed) {
  auto terminal = StartOne();
  const Ran listed = Cli({"discover", "--wait", "0.3", "--range", "198.19.7.4/30", "--format", "csv"});
  EXPECT_EQ(listed.status, 3) << "a list with addresses not asked is not known to be whole";
  EXPECT_TRUE(Has(listed.out, "198.18.1.10,")) << listed.out;
  EXPECT_TRUE(Has(listed.err, " unicast queries could not be sent (Network is unreachable")) << listed.err;
  const Ran met = Cli({"discover", "--wait", "0.3", "--expect", "1", "--range", "198.19.7.4/30"});
  EXPECT_EQ(met.status, 0) << met.err;
  const Ran target = Cli({"set-params", "--target", "198.19.7.5", "--baud", "9600", "--timeout", "0.3"});
  EXPECT_EQ(target.status, 3);
  EXPECT_TRUE(Has(target.err, "did not answer the query within 0.3 s; ")) << target.err;
  EXPECT_TRUE(Has(target.err, "unicast quer")) << target.err;
  EXPECT_TRUE(terminal->Received("90 03").empty());
}

// Nobody answers: between its queries (four a second) the command sleeps
// until a datagram, the deadline or Ctrl+C, instead of looking again and
// again (a look every 500 us made about 4,000 context switches in 2 s).
TEST_F(CliLab, AnIdleWaitSleeps) {
  rusage before{}, after{};
  ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &before), 0);
  const Ran ran = Cli({"discover", "--wait", "2"});
  ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &after), 0);
  EXPECT_EQ(ran.status, 3) << ran.err;
  // Each query costs a few: its send, its own echo read and looked past.
  EXPECT_LT(after.ru_nvcsw - before.ru_nvcsw, 400);
}

TEST_F(CliLab, PortInUseIsNamed) {
  // A listener on the tool's side holds port 5044, as the window would.
  Terminal holder(lab::Env("OMBREL_LAB_TOOL_NS"), {"--count", "0"});
  // Without the holder the port would be free, and the commands below would fail for other
  // reasons, so the test stops here.
  ASSERT_TRUE(holder.Ready());
  QTemporaryFile plan;
  ASSERT_TRUE(plan.open());
  // The plan is a valid one, so the port is the thing left for apply to fail on. The flush makes
  // the text visible to the command, which opens the file by name.
  plan.write("target,baud\n198.18.1.10,9600\n");
  plan.flush();
  const QStringList commands[] = {
      {"discover"},
      {"set-params", "--target", "198.18.1.10", "--baud", "9600"},
      {"set-mac", "--target", "198.18.1.10", "--mac", "0-26-255-1-2-9"},
      {"apply", "--plan", plan.fileName()},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args.join(' ').toStdString());
    const Ran ran = Cli(args);
    // A port in use has a status of its own, 4, apart from 1 for a refusal, 2 for bad values and 3
    // for answers that are missing or incomplete.
    EXPECT_EQ(ran.status, 4);
    EXPECT_TRUE(Has(ran.err, "UDP port 5044 is already in use")) << ran.err;
    EXPECT_TRUE(ran.out.empty()) << ran.out;
  }
}

TEST_F(CliLab, SetParamsChangesTheTerminal) {
  auto terminal = StartOne();
  const Ran ran = Cli({"set-params", "--target", "198.18.1.10", "--ip", "198.18.1.20", "--gateway", "198.18.1.254",
                       "--tcp-port", "4100", "--udp-port", "0", "--parity", "odd", "--mode", "tcp-client",
                       "--host-port", "65535"});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_TRUE(Has(ran.out, "198.18.1.10: parameters changed; the terminal's address is now 198.18.1.20")) << ran.out;

  ombrel::ParamSet sent = StartOneValues();
  sent.address = {198, 18, 1, 20};
  sent.gateway = {198, 18, 1, 254};
  sent.tcpPort = 4100;
  sent.udpPort = 0;
  sent.serialParam = 0x18;  // odd parity, the baud rate kept
  sent.workMode = 1;
  sent.hostPort = 65535;
  EXPECT_EQ(terminal->Received("90 03"), std::vector<std::string>{lab::Hex(ombrel::ComposeSetParams(sent))});

  const Record after = Discovered("198.18.1.20");
  const Record expected{{"ip", "198.18.1.20"},   {"gateway", "198.18.1.254"}, {"subnet_mask", "255.255.255.0"},
                        {"tcp_port", "4100"},    {"udp_port", "0"},           {"parity", "odd"},
                        {"baud", "9600"},        {"work_mode", "tcp-client"}, {"host_port", "65535"},
                        {"host_ip", "198.18.1.1"}, {"version", "V1.2"},       {"mac", "0-26-255-1-2-3"},
                        {"serial_byte", "24"},   {"duplicate_ip", "no"},      {"duplicate_mac", "no"},
                        {"interface", "seg1"}};
  EXPECT_EQ(after, expected);
}

TEST_F(CliLab, OutcomeFollowsTheReply) {
  const QStringList setParams{"set-params", "--target", "198.18.1.10", "--baud", "19200", "--timeout", "1"};
  const QStringList setMac{"set-mac", "--target", "198.18.1.10", "--mac", "0-26-255-1-2-9", "--timeout", "1"};
  struct Case {
    QStringList command;
    QStringList terminal;
    int status;
    bool onOut;  // the message on standard output, else on standard error
    const char* says;
    double atLeast;  // seconds
  } cases[] = {
      {setParams, {"--reply", "success"}, 0, true, "198.18.1.10: parameters changed", 0},
      {setParams, {"--reply", "twice"}, 0, true, "parameters changed", 0},
      {setParams, {"--reply-delay-ms", "400"}, 0, true, "parameters changed", 0.35},
      {setParams, {"--reply", "failure"}, 1, false, "198.18.1.10 refused the new parameters (result 0)", 0},
      {setParams, {"--reply", "result=2"}, 1, false, "refused the new parameters (result 2)", 0},
      // The terminal took the change; the reply did not say so, its report does.
      {setParams, {"--reply", "bad-checksum"}, 0, true,
       "parameters changed (the reply from 198.18.1.10 failed its checksum test, but its report shows the new "
       "parameters)",
       0.95},
      {setParams, {"--reply", "none"}, 0, true,
       "parameters changed (no reply from 198.18.1.10 within 1 s, but its report shows the new parameters)", 0.95},
      {setParams, {"--reply-delay-ms", "2000"}, 0, true, "no reply from 198.18.1.10 within 1 s, but its report", 0.95},
      // A success reply, but the report keeps the old values: sent again, then not carried out.
      {setParams, {"--no-apply"}, 1, false,
       "198.18.1.10 did not carry out the new parameters: 3 requests sent, success replied, and its report still "
       "shows the old parameters",
       0},
      {setParams, {"--reply", "none", "--no-apply"}, 1, false,
       "did not carry out the new parameters: 3 requests sent, no reply from 198.18.1.10 within 1 s", 2.9},
      {setMac, {"--reply", "success"}, 0, true, "MAC address changed from 0-26-255-1-2-3 to 0-26-255-1-2-9", 0},
      {setMac, {"--reply", "failure"}, 1, false, "refused the new MAC address (result 0)", 0},
      {setMac, {"--reply", "none"}, 0, true, "no reply from 198.18.1.10 within 1 s, but its report shows the new MAC", 0.95},
      {setMac, {"--reply", "failure", "--no-apply"}, 1, false, "refused the new MAC address (result 0)", 0},
      {setMac, {"--reply", "none", "--no-apply"}, 1, false, "did not carry out the new MAC address", 2.9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((c.command.join(' ') + " / " + c.terminal.join(' ')).toStdString());
    auto terminal = StartOne(c.terminal);
    const Ran ran = Cli(c.command);
    EXPECT_EQ(ran.status, c.status) << ran.out << ran.err;
    EXPECT_TRUE(Has(c.onOut ? ran.out : ran.err, c.says)) << ran.out << ran.err;
    EXPECT_GE(ran.seconds, c.atLeast);
    EXPECT_LT(ran.seconds, 15.0);
  }
}

TEST_F(CliLab, BadValuesAreRefusedBeforeAnythingIsSent) {
  struct Case {
    QStringList args;
    const char* says;
    bool queries;  // the check needs the terminal's report, so the query goes out
    int status = 2;
  } cases[] = {
      {{"set-params", "--target", "198.18.1.10", "--tcp-port", "65536"}, "--tcp-port: '65536' is not a port", false},
      {{"set-params", "--target", "198.18.1.10", "--ip", "198.18.1"}, "--ip:", false},
      {{"set-params", "--target", "198.18.1.10", "--ip", "255.255.255.255"}, "broadcast", false},
      {{"set-params", "--target", "198.18.1.10", "--ip", "0.1.2.3"}, "0.0.0.0/8 is no terminal's address", false},
      {{"set-params", "--target", "198.18.1.10", "--mask", "255.0.255.0"}, "not a subnet mask", false},
      {{"set-params", "--target", "198.18.1.10", "--mode", "server"}, "not a work mode", false},
      {{"set-params", "--target", "198.18.1.10", "--baud", "9600", "--bogus", "1"}, "unknown option --bogus", false},
      {{"set-params", "--target", "198.18.1.10"}, "nothing to change", false},
      {{"set-mac", "--target", "198.18.1.10", "--mac", "0-26-255-1-2"}, "--mac:", false},
      {{"set-params", "--target", "198.18.1.10", "--ip", "198.18.1.255"}, "subnet's broadcast address", true},
      {{"set-mac", "--target", "198.18.1.10", "--mac", "0-27-255-1-2-3"},
       "only the last three bytes of a MAC address may change", true},
      {{"set-params", "--target", "198.18.1.99", "--baud", "9600", "--timeout", "0.5"},
       "terminal 198.18.1.99 did not answer the query within 0.5 s; nothing was sent", true, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    auto terminal = StartOne();
    const Ran ran = Cli(c.args);
    EXPECT_EQ(ran.status, c.status);
    EXPECT_TRUE(Has(ran.err, c.says)) << ran.err;
    EXPECT_TRUE(ran.out.empty()) << ran.out;
    terminal->Stop();
    EXPECT_EQ(terminal->Received("90 01").empty(), !c.queries);
    EXPECT_TRUE(terminal->Received("90 03").empty());
    EXPECT_TRUE(terminal->Received("90 05").empty());
  }
}

// The terminal never takes the change, so every verdict is "not carried out";
// what it says of the replies shows which one counted.
TEST_F(CliLab, RepliesFromOtherHostsAreIgnored) {
  struct Case {
    const char* from;
    const char* reply;
    const char* says;
  } cases[] = {
      {"198.18.1.11", "90 04 05 01 3a", "no reply from 198.18.1.10"},  // another terminal
      {"198.18.1.10", "90 06 05 01 38", "no reply from 198.18.1.10"},  // the right host, the other command's reply
      {"198.18.1.10", "90 04 05 01 3a", "success replied"},
      {"198.18.1.20", "90 04 05 01 3a", "success replied"},  // the address the request moves it to
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " " + c.reply);
    auto terminal = StartOne({"--reply", "none", "--no-apply"});
    auto cli = lab::Start(lab::QEnv("OMBREL_CLI"),
                          {"set-params", "--target", "198.18.1.10", "--ip", "198.18.1.20", "--timeout", "1.5"});
    ASSERT_TRUE(lab::WaitUntil([&] { return !terminal->Received("90 03").empty(); }));
    const Ran inject = lab::Run("ip", {"netns", "exec", QString::fromStdString(Ns(1)), lab::QEnv("OMBREL_TERMINAL"),
                                       "--send", c.reply, "--to", "198.18.1.1:5044", "--from", c.from});
    EXPECT_EQ(inject.status, 0) << inject.err;
    const Ran ran = lab::Finish(*cli, 20000);
    EXPECT_EQ(ran.status, 1) << ran.err;
    EXPECT_TRUE(Has(ran.err, std::string("did not carry out the new parameters: 3 requests sent, ") + c.says)) << ran.err;
  }
}

TEST_F(CliLab, SetMacChangesOnlyTheLastThreeBytes) {
  auto terminal = StartOne();
  // The address is typed in hexadecimal with colons, while reports use decimal with dashes:
  // 00:1a:ff:07:08:09 is 0-26-255-7-8-9. Both forms must lead to the same bytes.
  const Ran ran = Cli({"set-mac", "--target", "198.18.1.10", "--mac", "00:1a:ff:07:08:09"});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(terminal->Received("90 05"),
            std::vector<std::string>{lab::Hex(ombrel::ComposeSetMac({0x00, 0x1a, 0xff, 7, 8, 9}))});
  EXPECT_EQ(Discovered("198.18.1.10")["mac"], "0-26-255-7-8-9");

  // Differs from the terminal's address in the first byte alone, 1 instead of 0. The count further
  // down stays at one, which shows that the refusal came before any request was sent.
  const Ran refused = Cli({"set-mac", "--target", "198.18.1.10", "--mac", "1-26-255-7-8-9"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_TRUE(Has(refused.err, "the terminal's MAC address is 0-26-255-7-8-9, so the new one must begin with 0-26-255"))
      << refused.err;
  EXPECT_EQ(terminal->Received("90 05").size(), 1u);
  EXPECT_EQ(Discovered("198.18.1.10")["mac"], "0-26-255-7-8-9");
}

TEST_F(CliLab, ApplyCarriesOutAPlan) {
  ASSERT_FALSE(Ns(2).empty()) << "needs two segments";
  auto hall = Start({"--terminal", "ip=198.18.1.10,tcp=4001,mac=0-26-255-1-2-10", "--terminal",
                     "ip=198.18.1.11,serial=0x1b,mode=0,mac=0-26-255-1-2-11", "--terminal",
                     "ip=198.18.1.12,mac=0-26-255-1-2-12"});
  // The terminal on the second segment refuses every change.
  auto refusing = Start({"--terminal", "ip=198.18.2.10,gw=198.18.2.1,hostip=198.18.2.1,tcp=4001,mac=0-26-255-2-2-10",
                         "--reply", "failure"},
                        2);
  QTemporaryFile plan;
  ASSERT_TRUE(plan.open());
  plan.write(
      "target,tcp-port,baud,mode,mac\n"
      "198.18.1.10,4100,,,\n"
      "198.18.1.11,,9600,tcp-server,\n"
      "198.18.2.10,4200,,,\n"
      "198.18.1.12,70000,,,\n"
      "198.18.1.12,,,,0-26-255-9-9-9\n");
  plan.flush();
  const Ran ran = Cli({"apply", "--plan", plan.fileName(), "--timeout", "1"});
  EXPECT_EQ(ran.status, 2) << ran.out << ran.err;
  EXPECT_EQ(lab::Lines(ran.out), (std::vector<std::string>{
                                     "line 2: 198.18.1.10: parameters changed (tcp_port 4001 → 4100)",
                                     "line 3: 198.18.1.11: parameters changed (baud 57600 → 9600, work_mode "
                                     "udp-client → tcp-server)",
                                     "line 4: 198.18.2.10 refused the new parameters (result 0) (tcp_port 4001 → "
                                     "4200)",
                                     "line 6: 198.18.1.12: MAC address changed from 0-26-255-1-2-12 to 0-26-255-9-9-9 "
                                     "(mac 0-26-255-1-2-12 → 0-26-255-9-9-9)",
                                     "summary: 5 planned, 3 done, 1 refused, 0 not carried out, 0 unknown, 0 not "
                                     "sent, 0 not tried, 1 skipped as bad",
                                 }));
  EXPECT_TRUE(Has(ran.err, " line 5: tcp-port: '70000' is not a port (0 to 65535); line skipped")) << ran.err;

  EXPECT_EQ(hall->Received("90 03").size(), 2u);
  EXPECT_EQ(hall->Received("90 05").size(), 1u);
  EXPECT_EQ(refusing->Received("90 03").size(), 1u);
  const Ran after = Cli({"discover", "--format", "json", "--expect", "4", "--wait", "3"});
  auto records = ParseJson(after.out);
  EXPECT_EQ(records["198.18.1.10"]["tcp_port"], "4100");
  EXPECT_EQ(records["198.18.1.11"]["baud"], "9600");
  EXPECT_EQ(records["198.18.1.11"]["parity"], "odd");
  EXPECT_EQ(records["198.18.1.11"]["work_mode"], "tcp-server");
  EXPECT_EQ(records["198.18.1.12"]["tcp_port"], "4001");
  EXPECT_EQ(records["198.18.1.12"]["mac"], "0-26-255-9-9-9");
  EXPECT_EQ(records["198.18.2.10"]["tcp_port"], "4001");
}

// Two segments, one named: only its terminals are heard, only it gets the
// query, and a change to a terminal on the other goes nowhere.
TEST_F(CliLab, InterfaceLimitsTheQueryAndTheChanges) {
  ASSERT_FALSE(Ns(2).empty()) << "needs two segments";
  auto first = Start({"--terminal", "ip=198.18.1.10,tcp=4001,mac=0-26-255-1-2-10"});
  auto second = Start({"--terminal", "ip=198.18.2.10,tcp=4001,mac=0-26-255-2-2-10"}, 2);

  const Ran both = Cli({"discover", "--wait", "3", "--expect", "2", "--format", "csv", "--sort", "ip"});
  ASSERT_EQ(both.status, 0) << both.err;
  const auto all = Parse("csv", both.out);
  ASSERT_EQ(all.size(), 2u) << both.out;
  EXPECT_EQ(all.at("198.18.1.10").at("interface"), "seg1");
  EXPECT_EQ(all.at("198.18.2.10").at("interface"), "seg2");

  const std::size_t queriesBefore = first->Received("90 01 04 3f").size();
  const Ran named = Cli({"discover", "--wait", "1", "--format", "json", "--interface", "seg2"});
  ASSERT_EQ(named.status, 0) << named.err;
  const auto heard = ParseJson(named.out);
  ASSERT_EQ(heard.size(), 1u) << named.out;
  EXPECT_EQ(heard.begin()->first, "198.18.2.10");
  EXPECT_EQ(heard.begin()->second.at("interface"), "seg2");
  EXPECT_EQ(first->Received("90 01 04 3f").size(), queriesBefore) << "the query went out of seg1 too";

  const Ran elsewhere =
      Cli({"set-params", "--target", "198.18.1.10", "--tcp-port", "4100", "--timeout", "1", "--interface", "seg2"});
  EXPECT_EQ(elsewhere.status, 3) << elsewhere.out << elsewhere.err;
  EXPECT_TRUE(Has(elsewhere.err, "terminal 198.18.1.10 did not answer the query through seg2 (the interfaces named) "
                                 "within 1 s; nothing was sent"))
      << elsewhere.err;
  EXPECT_TRUE(first->Received("90 03").empty());

  const Ran here =
      Cli({"set-params", "--target", "198.18.2.10", "--tcp-port", "4100", "--timeout", "1", "--interface", "seg2"});
  EXPECT_EQ(here.status, 0) << here.err;
  EXPECT_EQ(second->Received("90 03").size(), 1u);

  const Ran unknown = Cli({"discover", "--wait", "1", "-interface", "sge1"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_TRUE(Has(unknown.err, "-interface: no interface is called 'sge1'; did you mean seg1?")) << unknown.err;
  EXPECT_TRUE(unknown.out.empty());
}

TEST_F(CliLab, ConflictsAreShownAndRefused) {
  // Two terminals still at the same factory address, and a third one.
  auto terminals = Start({"--terminal", "ip=198.18.1.10,mac=0-26-255-1-2-1", "--terminal",
                          "ip=198.18.1.10,mac=0-26-255-1-2-2", "--terminal", "ip=198.18.1.11,mac=0-26-255-1-2-3"});
  const Ran listed = Cli({"discover", "--wait", "1", "--format", "csv", "--columns", "ip,mac,duplicate_ip,duplicate_mac"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  std::map<std::string, std::string> flags;  // mac: duplicate_ip,duplicate_mac
  for (const auto& line : lab::Lines(listed.out)) {
    const auto at = line.find(",0-26-255-1-2-");
    if (at != std::string::npos) flags[line.substr(at + 1, 14)] = line.substr(line.rfind(',', line.rfind(',') - 1) + 1);
  }
  EXPECT_EQ(flags, (std::map<std::string, std::string>{
                       {"0-26-255-1-2-1", "yes,no"}, {"0-26-255-1-2-2", "yes,no"}, {"0-26-255-1-2-3", "no,no"}}))
      << listed.out;
  EXPECT_TRUE(Has(listed.err, "warning: 2 terminals report the address 198.18.1.10 (MAC addresses 0-26-255-1-2-1, "
                              "0-26-255-1-2-2)"))
      << listed.err;

  QTemporaryFile plan;
  ASSERT_TRUE(plan.open());
  plan.write("target,baud\n198.18.1.10,19200\n");
  plan.flush();
  struct Case {
    QStringList args;
    int status;
    const char* says;
    bool sends;
  } cases[] = {
      {{"set-params", "--target", "198.18.1.10", "--baud", "19200"}, 2,
       "2 terminals report the address 198.18.1.10 (MAC addresses 0-26-255-1-2-1, 0-26-255-1-2-2)", false},
      {{"set-mac", "--target", "198.18.1.10", "--mac", "0-26-255-1-2-9"}, 2, "2 terminals report the address", false},
      {{"apply", "--plan", plan.fileName()}, 2, "line 2: 2 terminals report the address 198.18.1.10", false},
      {{"set-params", "--target", "198.18.1.11", "--ip", "198.18.1.10"}, 2,
       "198.18.1.11: the terminal 0-26-255-1-2-1 at 198.18.1.10 already reports the new address; give --force", false},
      {{"set-mac", "--target", "198.18.1.11", "--mac", "0-26-255-1-2-2"}, 2, "already reports the new MAC address",
       false},
      {{"set-params", "--target", "198.18.1.11", "--ip", "198.18.1.10", "--force"}, 0, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const std::size_t before = terminals->Received("90 03").size() + terminals->Received("90 05").size();
    const Ran ran = Cli(c.args);
    EXPECT_EQ(ran.status, c.status) << ran.out << ran.err;
    EXPECT_TRUE(Has(ran.out + ran.err, c.says)) << ran.out << ran.err;
    const std::size_t after = terminals->Received("90 03").size() + terminals->Received("90 05").size();
    EXPECT_EQ(after - before, c.sends ? 1u : 0u);
  }
}

TEST_F(CliLab, DryRunShowsTheRequestsAndSendsNone) {
  auto terminal = StartOne();
  ombrel::ParamSet wanted = StartOneValues();
  wanted.tcpPort = 4100;
  wanted.serialParam = 0x09;
  const Ran params = Cli({"set-params", "--target", "198.18.1.10", "--baud", "19200", "--tcp-port", "4100",
                          "--dry-run"});
  EXPECT_EQ(params.status, 0) << params.err;
  EXPECT_EQ(lab::Lines(params.out), (std::vector<std::string>{
                                        "would send to 198.18.1.10 (0-26-255-1-2-3):",
                                        "  tcp_port: 4001 → 4100",
                                        "  baud: 9600 → 19200",
                                        "  frame: " + lab::Hex(ombrel::ComposeSetParams(wanted)),
                                    }));
  const Ran mac = Cli({"set-mac", "--target", "198.18.1.10", "--mac", "0-26-255-7-8-9", "--dry-run"});
  EXPECT_EQ(mac.status, 0) << mac.err;
  EXPECT_TRUE(Has(mac.out, "  mac: 0-26-255-1-2-3 → 0-26-255-7-8-9\n  frame: " +
                               lab::Hex(ombrel::ComposeSetMac({0, 26, 255, 7, 8, 9}))))
      << mac.out;
  QTemporaryFile plan;
  ASSERT_TRUE(plan.open());
  plan.write("target,mode\n198.18.1.10,tcp-server\n");
  plan.flush();
  const Ran applied = Cli({"apply", "--plan", plan.fileName(), "--dry-run"});
  EXPECT_EQ(applied.status, 0) << applied.err;
  EXPECT_TRUE(Has(applied.out, "line 2: would send to 198.18.1.10 (0-26-255-1-2-3):\n  work_mode: udp-client → tcp-server"))
      << applied.out;
  EXPECT_TRUE(Has(applied.out, "summary: 1 planned, 1 shown, 0 refused"));
  terminal->Stop();
  EXPECT_GE(terminal->Received("90 01").size(), 3u);  // the queries that read the current values
  EXPECT_TRUE(terminal->Received("90 03").empty());
  EXPECT_TRUE(terminal->Received("90 05").empty());
}

TEST_F(CliLab, CtrlCEndsTheWaitAndKeepsWhatWasHeard) {
  auto terminal = StartOne({"--reply", "none"});
  struct Case {
    QStringList args;
    const char* sent;  // the frame after which Ctrl+C comes
    const char* says;
  } cases[] = {
      {{"discover", "--wait", "20", "--format", "csv"}, "90 01", "interrupted; "},
      {{"set-params", "--target", "198.18.1.10", "--baud", "19200", "--timeout", "20"}, "90 03",
       "interrupted while waiting for 198.18.1.10; whether the new parameters took effect is unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    // The terminal serves both rows, so the wait below looks for a count higher than this one and
    // not merely for a frame in the log.
    const std::size_t before = terminal->Received(c.sent).size();
    QElapsedTimer clock;
    clock.start();
    auto cli = lab::Start(lab::QEnv("OMBREL_CLI"), c.args);
    // The signal must find the command already waiting. Sent before the frame was out, it could
    // end the program during its start, without the message checked here.
    ASSERT_TRUE(lab::WaitUntil([&] { return terminal->Received(c.sent).size() > before; }));
    cli->Signal(SIGINT);
    const Ran ran = lab::Finish(*cli, 10000);
    // Both commands were told to wait 20 s, so an end within 15 s can only come from the signal.
    EXPECT_LT(clock.elapsed(), 15000);
    EXPECT_EQ(ran.status, 130);  // an exit of its own, not the signal's end
    const std::string& out = ran.out;
    const std::string& err = ran.err;
    EXPECT_TRUE(Has(err, c.says)) << err;
    if (c.args[0] == "discover") {
      // The records printed are the ones the message counts.
      const auto heard = lab::Lines(out).size() - 1;
      // The signal may overtake the terminal's report, so `heard` can be 0 or 1. The message must
      // agree with the printed records in either case, down to "1 terminal" in the singular.
      EXPECT_TRUE(Has(err, "; " + std::to_string(heard) + (heard == 1 ? " terminal" : " terminals") + " heard so far"))
          << out << err;
    }
  }
}

// A script reads each change's verdict and fields from one JSON document.
TEST_F(CliLab, ChangesAsJson) {
  auto hall = Start({"--terminal", "ip=198.18.1.10,tcp=4001,serial=0x08,mac=0-26-255-1-2-10", "--terminal",
                     "ip=198.18.1.11,mac=0-26-255-1-2-11", "--reply", "failure"});
  const Ran one = Cli({"set-params", "--target", "198.18.1.10", "--tcp-port", "4100", "--baud", "19200", "--timeout",
                       "1", "--format", "json"});
  const QJsonObject doc = QJsonDocument::fromJson(QByteArray::fromStdString(one.out)).object();
  EXPECT_EQ(doc["format_version"].toInt(), 1) << one.out << one.err;
  ASSERT_EQ(doc["changes"].toArray().size(), 1) << one.out;
  const QJsonObject change = doc["changes"].toArray()[0].toObject();
  EXPECT_FALSE(change.contains("line"));
  EXPECT_EQ(change["target"].toString(), "198.18.1.10");
  EXPECT_EQ(change["mac"].toString(), "0-26-255-1-2-10");
  EXPECT_EQ(change["change"].toString(), "parameters");
  const QJsonObject fields = change["fields"].toObject();
  EXPECT_EQ(fields.keys(), (QStringList{"baud", "tcp_port"}));
  EXPECT_EQ(fields["baud"].toObject()["was"], QJsonValue(9600));
  EXPECT_EQ(fields["baud"].toObject()["now"], QJsonValue(19200));
  // This simulated terminal refuses every change: the verdict and the status say so alike.
  EXPECT_EQ(change["verdict"].toString(), "refused");
  EXPECT_EQ(change["status"], QJsonValue(one.status));
  EXPECT_EQ(one.status, 1);

  QTemporaryFile plan;
  ASSERT_TRUE(plan.open());
  plan.write("target;tcp-port;mac\n198.18.1.10;4200;\n198.18.1.99;4001;\n198.18.1.11;;00-1A-FF-01-02-63\n");
  plan.flush();
  const Ran applied = Cli({"apply", "--plan", plan.fileName(), "--timeout", "1", "--format", "json", "--dry-run"});
  const QJsonObject all = QJsonDocument::fromJson(QByteArray::fromStdString(applied.out)).object();
  const QJsonArray changes = all["changes"].toArray();
  ASSERT_EQ(changes.size(), 3) << applied.out << applied.err;
  EXPECT_EQ(changes[0].toObject()["line"], QJsonValue(2));
  EXPECT_EQ(changes[0].toObject()["verdict"].toString(), "shown");
  EXPECT_EQ(changes[1].toObject()["verdict"].toString(), "not sent");
  EXPECT_EQ(changes[1].toObject()["mac"].toString(), "");
  EXPECT_EQ(changes[2].toObject()["change"].toString(), "mac");
  EXPECT_EQ(changes[2].toObject()["fields"].toObject()["mac"].toObject()["now"].toString(), "0-26-255-1-2-99");
  const QJsonObject summary = all["summary"].toObject();
  EXPECT_EQ(summary["planned"], QJsonValue(3));
  EXPECT_EQ(summary["shown"], QJsonValue(2));
  EXPECT_EQ(summary["not sent"], QJsonValue(1));
  EXPECT_TRUE(hall->Received("90 03").size() == 1 && hall->Received("90 05").empty()) << "a dry run sends nothing";
}

TEST_F(CliLab, InventoryRoundTrip) {
  auto terminals = Start({"--terminal", "ip=198.18.1.10,tcp=4001,mac=0-26-255-1-2-3", "--terminal",
                          "ip=198.18.1.11,tcp=4001,mac=0-26-255-1-2-4"});
  const Ran listed = Cli({"discover", "--wait", "3", "--expect", "2", "--format", "csv"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  // Edited as a person would in a spreadsheet: one port, and one address.
  std::string edited;
  for (std::string line : lab::Lines(listed.out)) {
    if (Has(line, ",0-26-255-1-2-3,")) line.replace(line.find(",4001,"), 6, ",4100,");
    if (Has(line, ",0-26-255-1-2-4,")) line.replace(0, 11, "198.18.1.20");
    edited += line + "\n";
  }
  const Ran applied = CliFed({"apply", "--plan", "-", "--timeout", "2"}, edited);
  EXPECT_EQ(applied.status, 0) << applied.out << applied.err;
  EXPECT_EQ(lab::Lines(applied.out), (std::vector<std::string>{
                                         "line 2: 198.18.1.10: parameters changed (tcp_port 4001 → 4100)",
                                         "line 3: 198.18.1.11: parameters changed; the terminal's address is now "
                                         "198.18.1.20 (ip 198.18.1.11 → 198.18.1.20)",
                                         "summary: 2 planned, 2 done, 0 refused, 0 not carried out, 0 unknown, 0 "
                                         "not sent, 0 not tried, 0 skipped as bad",
                                     }));
  EXPECT_EQ(terminals->Received("90 03").size(), 2u);

  const Ran after = Cli({"discover", "--wait", "3", "--expect", "2", "--format", "csv"});
  auto records = Parse("csv", after.out);
  EXPECT_EQ(records["198.18.1.10"]["tcp_port"], "4100");
  EXPECT_EQ(records["198.18.1.20"]["mac"], "0-26-255-1-2-4");
  EXPECT_EQ(records.count("198.18.1.11"), 0u);
  // Today's list given back changes nothing and sends nothing.
  const Ran again = CliFed({"apply", "--plan", "-", "--timeout", "2"}, after.out);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(Has(again.out, "line 2: as planned already; nothing was sent")) << again.out;
  EXPECT_EQ(terminals->Received("90 03").size(), 2u);
}

TEST_F(CliLab, DiffAgainstABaseline) {
  std::string baseline;
  {
    auto yesterday = Start({"--terminal", "ip=198.18.1.10,tcp=4001,mac=0-26-255-1-2-3", "--terminal",
                            "ip=198.18.1.11,mac=0-26-255-1-2-4"});
    const Ran listed = Cli({"discover", "--wait", "3", "--expect", "2", "--format", "csv"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    baseline = listed.out;
  }
  QTemporaryFile file;
  ASSERT_TRUE(file.open());
  file.write(baseline.data(), static_cast<qint64>(baseline.size()));
  file.flush();
  auto today = Start({"--terminal", "ip=198.18.1.10,tcp=4100,mac=0-26-255-1-2-3", "--terminal",
                      "ip=198.18.1.12,mac=0-26-255-1-2-5"});
  const Ran differs = Cli({"diff", file.fileName(), "--wait", "1"});
  EXPECT_EQ(differs.status, 3) << differs.err;
  EXPECT_EQ(lab::Lines(differs.out), (std::vector<std::string>{
                                         "missing 0-26-255-1-2-4 198.18.1.11",
                                         "new 0-26-255-1-2-5 198.18.1.12",
                                         "changed 0-26-255-1-2-3 198.18.1.10: tcp_port 4001 → 4100",
                                     }));
  const Ran json = Cli({"diff", file.fileName(), "--wait", "1", "--format", "json"});
  EXPECT_EQ(json.status, 3);
  const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(json.out)).object();
  EXPECT_EQ(o["format_version"].toInt(), 1) << json.out;
  EXPECT_EQ(o["missing"].toArray().size(), 1) << json.out;
  EXPECT_EQ(o["new"].toArray().size(), 1);
  EXPECT_EQ(o["changed"].toArray().size(), 1);

  const Ran now = Cli({"discover", "--wait", "3", "--expect", "2", "--format", "csv"});
  const Ran same = CliFed({"diff", "-", "--wait", "1"}, now.out);
  EXPECT_EQ(same.status, 0) << same.out << same.err;
  EXPECT_TRUE(same.out.empty()) << same.out;
  EXPECT_TRUE(Has(same.err, "no difference: the baseline's 2 terminals answered unchanged")) << same.err;
}

TEST_F(CliLab, LiveCountOnlyOnATerminal) {
  auto terminals = Start({"--terminal", "ip=198.18.1.10,mac=0-26-255-1-2-3", "--terminal",
                          "ip=198.18.1.11,mac=0-26-255-1-2-4"});
  // script(1) gives the command a terminal of its own; what it shows comes back on standard output.
  const QString command = lab::QEnv("OMBREL_CLI") + " discover --wait 3 --expect 2 --format csv";
  // With -q script adds no messages of its own, with -e it passes on the command's exit status,
  // and /dev/null takes the recording it would otherwise keep in a file.
  const Ran shown = lab::Run("script", {"-q", "-e", "-c", command, "/dev/null"});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_TRUE(Has(shown.out, "\rheard 1 terminal")) << shown.out;
  // Each count starts with a carriage return and so overwrites the one before. The final return
  // and the erase-line sequence clear it, so that no count is left in front of the list.
  EXPECT_TRUE(Has(shown.out, "\rheard 2 terminals\r\x1b[K")) << shown.out;
  // The same command without a terminal must print no count at all, so that logs stay free of
  // control characters.
  const Ran logged = Cli({"discover", "--wait", "3", "--expect", "2", "--format", "csv"});
  EXPECT_EQ(logged.status, 0);
  EXPECT_TRUE(logged.err.empty()) << logged.err;
}

// A list short of --expect after the kernel dropped reports says so, with
// status 3; the drops are counted. The repeated queries may make up for them.
void ExpectDropsAccounted(const Ran& ran, std::size_t count) {
  const std::size_t listed = lab::Lines(ran.out).size() - 1;
  std::smatch m;
  const bool noted = std::regex_search(ran.err, m, std::regex("dropped ([0-9]+) datagrams for want of buffer room"));
  if (listed < count) {
    EXPECT_EQ(ran.status, 3) << ran.err;
    ASSERT_TRUE(noted) << ran.err;
    EXPECT_GE(static_cast<std::size_t>(std::stoll(m[1])), count - listed) << ran.err;
  } else {
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(listed, count);
    EXPECT_FALSE(noted) << ran.err;
  }
}

TEST_F(CliLab, ReportsTheSystemDroppedMakeTheListIncomplete) {
  // A burst larger than the receive buffer may lose reports in the kernel;
  // whether it does here depends on the machine.
  auto terminals = Start({"--count", "64000"});
  ExpectDropsAccounted(Cli({"discover", "--wait", "5", "--expect", "64000", "--format", "csv"}), 64000);
}

// The kernel's drop count for the socket bound to port 5044 here, from /proc/net/udp.
long long PortDrops() {
  // This table shows the network namespace of the process that reads it, so the count is right
  // only when the test and the command share one.
  std::ifstream table("/proc/net/udp");
  std::string line;
  while (std::getline(table, line)) {
    // Ports are written there in upper-case hexadecimal, and 5044 is 13B4. The colon and the space
    // pin the match to a whole port number.
    if (line.find(":13B4 ") == std::string::npos) continue;
    std::istringstream fields(line);
    std::string field;
    // A failed read at the end of the line leaves `field` as it was, so the loop ends with the
    // last word of the line in it.
    while (fields >> field) {}
    return std::stoll(field);  // the last column
  }
  // No such socket gives 0, the same as a socket without losses, so a caller that polls for a
  // count above zero simply goes on waiting.
  return 0;
}

// A command held still (stopped) through a burst loses reports in the kernel:
// a list left short says how many, with status 3.
TEST_F(CliLab, DroppedReportsAreCountedAndEndWithStatusThree) {
  constexpr int kCount = 20000;
  auto terminals = Start({"--count", QString::number(kCount), "--report-gap-us", "50"});
  auto cli = lab::Start(lab::QEnv("OMBREL_CLI"),
                        {"discover", "--wait", "6", "--expect", QString::number(kCount), "--format", "csv"});
  ASSERT_TRUE(lab::WaitUntil([&] { return !terminals->Received("90 01").empty(); }));
  ::kill(cli->Pid(), SIGSTOP);
  const bool dropped = lab::WaitUntil([] { return PortDrops() > 0; }, 10000);
  ::kill(cli->Pid(), SIGCONT);
  ASSERT_TRUE(dropped);
  ExpectDropsAccounted(lab::Finish(*cli, 20000), kCount);
}

// Terminals that claim an address that is no one host's: a request there would
// reach every terminal on the segment, or none. Nothing goes anywhere.
TEST_F(CliLab, ReportsClaimingABroadcastOrGroupAddressGetNoRequest) {
  auto claims = Start({"--terminal", "ip=198.18.1.255,mac=0-26-255-1-2-5", "--terminal", "ip=224.1.2.3"});
  auto other = Ns(2).empty() ? nullptr : Start({"--count", "0"}, 2);  // only logs
  const struct {
    const char* target;
    const char* says;
    int status;
    std::size_t queries;  // the query that looks for the claim first, or none
  } cases[] = {
      {"198.18.1.255", "198.18.1.255: the broadcast address of a subnet here is no terminal's address; nothing was sent",
       2, 1},  // refused when sending
      {"224.1.2.3", "a multicast address is no terminal's address", 2, 0},  // refused as typed
  };
  std::size_t queries = 0;
  for (const auto& c : cases) {
    for (const QStringList& change : {QStringList{"set-params", "--baud", "9600"},
                                      QStringList{"set-mac", "--mac", "0-26-255-1-2-9"}}) {
      SCOPED_TRACE(std::string(c.target) + " " + change.join(' ').toStdString());
      const Ran ran = Cli(change + QStringList{"--target", c.target, "--timeout", "1"});
      EXPECT_EQ(ran.status, c.status) << ran.out << ran.err;
      EXPECT_TRUE(Has(ran.err, c.says)) << ran.err;
      queries += c.queries;
    }
  }
  claims->Stop();
  EXPECT_GE(claims->Received("90 01").size(), queries);
  EXPECT_EQ(claims->Log().size(), claims->Received("90 01").size());  // nothing else came
  if (other) {
    other->Stop();
    EXPECT_EQ(other->Log().size(), other->Received("90 01").size());
  }
}

// A lossy, duplicating segment (the terminals' own seeded impairments).
TEST_F(CliLab, DiscoverAsksAgainUntilEveryTerminalIsHeardOnce) {
  struct Case {
    QStringList impairment;
    QStringList options;
    int status;
    std::size_t listed;
  } cases[] = {
      // 20 terminals, a fifth of everything lost each way, some twice.
      {{"--loss-in", "20", "--loss-out", "20", "--duplicate", "20", "--seed", "5"}, {"--expect", "20", "--wait", "4"},
       0, 20},
      // Half the queries lost, the first among them (seed 9).
      {{"--loss-in", "50", "--seed", "9"}, {"--expect", "20", "--wait", "4"}, 0, 20},
      // Every answer twice, on a wait without --expect: each terminal once, nothing flagged.
      {{"--duplicate", "100"}, {"--wait", "1"}, 0, 20},
      // Nothing heard at all: an empty list, and not the status of a complete one.
      {{"--loss-in", "100"}, {"--wait", "1"}, 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.impairment.join(' ').toStdString());
    auto terminals = Start(QStringList{"--count", "20"} + c.impairment);
    const Ran ran = Cli(QStringList{"discover", "--format", "csv"} + c.options);
    EXPECT_EQ(ran.status, c.status) << ran.err;
    const auto lines = lab::Lines(ran.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.size() - 1, c.listed) << ran.out;
    EXPECT_EQ(Parse("csv", ran.out).size(), c.listed) << ran.out;
    EXPECT_FALSE(Has(ran.out, ",yes")) << ran.out;
    EXPECT_FALSE(Has(ran.err, "warning")) << ran.err;
  }
}

// A terminal that answers 4 s after each request, with the default 3 s
// timeout: a late reply to an earlier request must not settle a later one.
TEST_F(CliLab, LateRepliesOfEarlierRequestsSettleNothing) {
  // The second request lost on the way: the first one's reply comes during its wait.
  auto terminal = StartOne({"--reply-delay-ms", "4000", "--drop-request", "2"});
  const Ran first = Cli({"set-params", "--target", "198.18.1.10", "--tcp-port", "7211"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_TRUE(Has(first.out, "no reply from 198.18.1.10 within 3 s, but its report shows the new parameters"))
      << first.out;
  const Ran second = Cli({"set-params", "--target", "198.18.1.10", "--tcp-port", "7212"});
  const std::string port = Discovered("198.18.1.10")["tcp_port"];
  EXPECT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_EQ(port, "7212");
  EXPECT_EQ(terminal->Received("90 03").size(), 2u);  // the first, and the second sent again (one lost)

  // Two rows for one terminal in one plan, the reply to the first late.
  QTemporaryFile plan;
  ASSERT_TRUE(plan.open());
  plan.write("target,tcp-port\n198.18.1.10,7213\n198.18.1.10,7214\n");
  plan.flush();
  terminal.reset();
  auto slow = StartOne({"--reply-delay-ms", "4000", "--drop-request", "2"});
  const Ran applied = Cli({"apply", "--plan", plan.fileName()});
  EXPECT_EQ(applied.status, 0) << applied.out << applied.err;
  EXPECT_EQ(Discovered("198.18.1.10")["tcp_port"], "7214");
  EXPECT_TRUE(Has(applied.out, "summary: 2 planned, 2 done, 0 refused, 0 not carried out, 0 unknown")) << applied.out;
}

// Neither a reply nor a report: the terminal went silent after the request.
TEST_F(CliLab, SilenceAfterTheRequestIsUnknown) {
  auto terminal = StartOne({"--reply-delay-ms", "500"});
  auto cli = lab::Start(lab::QEnv("OMBREL_CLI"), {"set-params", "--target", "198.18.1.10", "--baud", "19200",
                                                  "--timeout", "1"});
  ASSERT_TRUE(lab::WaitUntil([&] { return !terminal->Received("90 03").empty(); }));
  // Held still before its reply is due: it answers nothing more.
  ::kill(terminal->Pid(), SIGSTOP);
  const Ran ran = lab::Finish(*cli, 20000);
  ::kill(terminal->Pid(), SIGCONT);
  EXPECT_EQ(ran.status, 3) << ran.out << ran.err;
  EXPECT_TRUE(Has(ran.err, "no reply from 198.18.1.10 within 1 s, and it sent no report within 1 s; whether the new "
                           "parameters took effect is unknown"))
      << ran.err;
}

// A terminal already at the new address whose first answer is lost: asked
// again, and at the address itself, it is found, and nothing is sent.
TEST_F(CliLab, AddressGuardSurvivesALostReport) {
  // Seed 14 loses the second terminal's answer to the first query and keeps the rest.
  auto terminals = Start({"--terminal", "ip=198.18.1.10,mac=0-26-255-1-2-3", "--terminal",
                          "ip=198.18.1.20,mac=0-26-255-1-2-4", "--loss-out", "50", "--seed", "14"});
  const Ran ran = Cli({"set-params", "--target", "198.18.1.10", "--ip", "198.18.1.20"});
  EXPECT_EQ(ran.status, 2) << ran.out << ran.err;
  EXPECT_TRUE(Has(ran.err, "the terminal 0-26-255-1-2-4 at 198.18.1.20 already reports the new address")) << ran.err;
  EXPECT_TRUE(terminals->Received("90 03").empty());
}

// An inventory naming 3 of 9 terminals finds those 3, whichever answer first;
// a bad row does not shorten the wait.
TEST_F(CliLab, InventoryListensForEveryTerminalItNames) {
  // Six that answer first, then the three the plan names.
  QStringList nine;
  for (int i = 1; i <= 9; ++i)
    nine << "--terminal"
         << QString("ip=%1,mac=0-26-255-1-3-%2").arg(i <= 6 ? QString("198.19.0.%1").arg(i) : QString("198.18.1.%1").arg(3 + i)).arg(i);
  auto terminals = Start(nine);
  const Ran listed = Cli({"discover", "--wait", "3", "--expect", "9", "--format", "csv"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  const auto lines = lab::Lines(listed.out);
  ASSERT_EQ(lines.size(), 10u);
  // The last three to answer, each with a new TCP port, and a bad row.
  std::string plan = lines[0] + "\n";
  for (std::size_t i = 7; i <= 9; ++i) {
    std::string line = lines[i];
    line.replace(line.find(",4001,"), 6, ",4100,");
    plan += line + "\n";
  }
  plan += "not-an-address,,,,,,,,,,,,,,\n";
  const Ran applied = CliFed({"apply", "--plan", "-", "--timeout", "2"}, plan);
  EXPECT_EQ(applied.status, 2) << applied.out << applied.err;
  EXPECT_EQ(std::count(applied.out.begin(), applied.out.end(), '\n'), 4) << applied.out;
  EXPECT_TRUE(Has(applied.out, "summary: 4 planned, 3 done, 0 refused, 0 not carried out, 0 unknown, 0 not sent, "
                               "0 not tried, 1 skipped as bad"))
      << applied.out;
  EXPECT_EQ(terminals->Received("90 03").size(), 3u);
}

// Output that goes away: no change goes out that cannot be reported.
TEST_F(CliLab, OutputThatGoesAwayStopsThePlan) {
  auto terminal = StartOne();
  QTemporaryFile plan;
  ASSERT_TRUE(plan.open());
  plan.write("target,tcp-port\n198.18.1.10,4101\n198.18.1.10,4102\n198.18.1.10,4103\n");
  plan.flush();
  // A reader that is gone before the first line: the first row is done, the others not tried.
  const QString piped = "exec 3>&1; { \"$0\" apply --plan \"$1\" 2>&3; echo $? >&3; } | true";
  const Ran ran = lab::Run("bash", {"-c", piped, lab::QEnv("OMBREL_CLI"), plan.fileName()});
  EXPECT_EQ(lab::Lines(ran.out).back(), "4") << ran.out;
  EXPECT_TRUE(Has(ran.out, "line 2 (198.18.1.10: parameters changed), 2 of its changes not tried: cannot write the "
                           "output: Broken pipe"))
      << ran.out;
  EXPECT_EQ(terminal->Received("90 03").size(), 1u);
  EXPECT_EQ(Discovered("198.18.1.10")["tcp_port"], "4101");

  // Standard output closed from the start: that is the cause named, and nothing is sent.
  const Ran closed = lab::Run("bash", {"-c", "\"$0\" apply --plan \"$1\" >&-", lab::QEnv("OMBREL_CLI"),
                                       plan.fileName()});
  EXPECT_EQ(closed.status, 4);
  EXPECT_TRUE(Has(closed.err, "standard output is closed; nothing was done")) << closed.err;
  EXPECT_EQ(terminal->Received("90 03").size(), 1u);

  // Messages that cannot be written (a bad line's): no change goes out either.
  QTemporaryFile bad;
  ASSERT_TRUE(bad.open());
  bad.write("target,tcp-port\n198.18.1.10,70000\n198.18.1.10,4104\n");
  bad.flush();
  const Ran mute = lab::Run("bash", {"-c", "\"$0\" apply --plan \"$1\" 2>&-", lab::QEnv("OMBREL_CLI"), bad.fileName()});
  EXPECT_EQ(mute.status, 4) << mute.out;
  EXPECT_TRUE(mute.out.empty()) << mute.out;
  EXPECT_EQ(terminal->Received("90 03").size(), 1u);
}

// Under lab-run --segments 2 --term-address 1=198.19.5.7/24 --term-address
// 2=198.19.6.8/24 (and with --tool-gateway, a default route that leads
// nowhere): terminals in subnets the tool is not on, each on its own segment.
class CliOffLink : public ::testing::Test {
 protected:
  // Beyond the lab itself, these tests need terminal addresses in 198.19.x.x on both segments.
  // Other ways of starting the lab skip them.
  void SetUp() override {
    if (lab::Env("OMBREL_LAB_TOOL_NS").empty()) GTEST_SKIP() << "needs the lab (tests/lab/lab-run)";
    for (int k = 1; k <= 2; ++k) {
      m_ip[k] = lab::Env(("OMBREL_LAB_TERM_ADDR_" + std::to_string(k)).c_str());
      if (m_ip[k].rfind("198.19.", 0) != 0) GTEST_SKIP() << "needs lab-run --term-address on both segments";
    }
  }
  std::unique_ptr<Terminal> StartAt(int k) {
    const std::string net = m_ip[k].substr(0, m_ip[k].rfind('.'));
    auto t = std::make_unique<Terminal>(
        Ns(k), QStringList{"--terminal", QString::fromStdString("ip=" + m_ip[k] + ",gw=" + net + ".1,hostip=" + net +
                                                                ".1,mac=0-26-255-1-2-" + std::to_string(k))});
    EXPECT_TRUE(t->Ready()) << "ombrel-terminal did not start";
    return t;
  }
  // Indexed by segment number, 1 or 2; element 0 stays empty.
  std::string m_ip[3];
};

TEST_F(CliOffLink, EachChangeReachesItsTerminalBySegmentOnly) {
  auto first = StartAt(1);
  auto second = StartAt(2);
  for (int k : {2, 1}) {
    SCOPED_TRACE("segment " + std::to_string(k));
    const QString target = QString::fromStdString(m_ip[k]);
    // The tool has no address in the target's subnet, so its routes do not lead there. The request
    // has to leave on the segment where the terminal's report was heard.
    const Ran params = Cli({"set-params", "--target", target, "--tcp-port", "4100", "--timeout", "2"});
    EXPECT_EQ(params.status, 0) << params.err;
    EXPECT_TRUE(Has(params.out, m_ip[k] + ": parameters changed")) << params.out;
    // A MAC address of its own: one that the other terminal reports already would be refused.
    const Ran mac = Cli({"set-mac", "--target", target, "--mac", QString("0-26-255-7-8-%1").arg(k), "--timeout", "2"});
    EXPECT_EQ(mac.status, 0) << mac.err;
    EXPECT_TRUE(Has(mac.out, "MAC address changed")) << mac.out;
  }
  // Each terminal got its own two requests and nothing meant for the other.
  for (Terminal* t : {first.get(), second.get()}) {
    EXPECT_EQ(t->Received("90 03").size(), 1u);
    EXPECT_EQ(t->Received("90 05").size(), 1u);
  }
  // Reads the value back through a new discovery, which also shows that reports from a foreign
  // subnet are still heard after the changes.
  EXPECT_EQ(Discovered(m_ip[2])["tcp_port"], "4100");
}

}  // namespace

// GoogleTest goes first because it takes its own --gtest options out of the arguments before Qt
// sees them. The application object then lives until the last test has ended, and the result of
// the run becomes the exit status.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
