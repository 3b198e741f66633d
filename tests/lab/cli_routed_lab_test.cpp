// Runs under lab-run --router --segments 2 --term-address 2=198.19.6.8/24
// --tool-gateway 198.18.250.254, with OMBREL_CLI and OMBREL_TERMINAL naming
// the programs: terminals of a hall behind a router, found and changed by
// unicast, beside terminals on the tool's own segments.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <fstream>
#include <map>

#include "LabProcess.h"

namespace {

using lab::Ran;
using lab::Terminal;

Ran Cli(const QStringList& args) { return lab::Run(lab::QEnv("OMBREL_CLI"), args); }

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// ip -> the record's fields, of a discover run's JSON.
std::map<std::string, QJsonObject> ByIp(const std::string& json) {
  std::map<std::string, QJsonObject> records;
  for (const auto& v : QJsonDocument::fromJson(QByteArray::fromStdString(json)).object()["terminals"].toArray())
    records[v.toObject()["ip"].toString().toStdString()] = v.toObject();
  return records;
}

// The hall's terminals in one ombrel-terminal, at addresses the hall holds.
const char* const kHallA = "198.19.5.7";
const char* const kHallB = "198.19.5.8";
const char* const kHallMoved = "198.19.5.9";

class CliRouted : public ::testing::Test {
 protected:
  void SetUp() override {
    if (lab::Env("OMBREL_LAB_HALL_NS").empty()) GTEST_SKIP() << "needs lab-run --router";
    if (lab::Env("OMBREL_LAB_TERM_ADDR_2") != "198.19.6.8") GTEST_SKIP() << "needs --term-address 2=198.19.6.8/24";
    for (const char* a : {kHallA, kHallB, kHallMoved}) lab::AddTerminalAddress(lab::Env("OMBREL_LAB_HALL_NS"), a);
    m_hall = Started(lab::Env("OMBREL_LAB_HALL_NS"),
                     {"--terminal", Values(kHallA, "198.19.5.1", "0-26-255-5-0-7"), "--terminal",
                      Values(kHallB, "198.19.5.1", "0-26-255-5-0-8")});
    m_segment = Started(lab::Env("OMBREL_LAB_TERM_NS_1"),
                        {"--terminal", Values("198.18.1.2", "198.18.1.1", "0-26-255-1-0-2")});
    m_foreign = Started(lab::Env("OMBREL_LAB_TERM_NS_2"),
                        {"--terminal", Values("198.19.6.8", "198.19.6.1", "0-26-255-6-0-8")});
  }
  static QString Values(const char* ip, const char* gateway, const char* mac) {
    return QString("ip=%1,gw=%2,mask=255.255.255.0,hostip=%2,mac=%3").arg(ip, gateway, mac);
  }
  static std::unique_ptr<Terminal> Started(const std::string& ns, const QStringList& args) {
    auto t = std::make_unique<Terminal>(ns, args);
    EXPECT_TRUE(t->Ready()) << "ombrel-terminal did not start in " << ns;
    return t;
  }
  std::unique_ptr<Terminal> m_hall, m_segment, m_foreign;
};

TEST_F(CliRouted, DiscoverByRangeFindsTheHallAndNothingOnTheWay) {
  // The broadcast alone stays on the segments.
  const Ran plain = Cli({"discover", "--format", "json", "--wait", "0.5"});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(ByIp(plain.out).count(kHallA), 0u) << plain.out;

  // The router (198.19.5.1) and the hall's own address (198.19.5.2) are in the range and answer nothing.
  const Ran ranged = Cli({"discover", "--format", "json", "--wait", "0.5", "--range", "198.19.5.0/24"});
  EXPECT_EQ(ranged.status, 0) << ranged.err;
  auto records = ByIp(ranged.out);
  std::vector<std::string> ips;
  for (const auto& [ip, record] : records) ips.push_back(ip);
  EXPECT_EQ(ips, (std::vector<std::string>{"198.18.1.2", kHallA, kHallB, "198.19.6.8"})) << ranged.out;
  EXPECT_EQ(records[kHallA]["interface"].toString(), "rtr");
  EXPECT_EQ(records[kHallB]["mac"].toString(), "0-26-255-5-0-8");

  // --expect ends the wait once both are heard, a single address is a range too.
  const Ran expected = Cli({"discover", "--format", "csv", "--expect", "4", "--wait", "20", "--range", kHallA, "--range",
                            "198.19.5.8/32"});
  EXPECT_EQ(expected.status, 0) << expected.err;
  EXPECT_LT(expected.seconds, 10) << "the wait did not end once 4 terminals were heard";
  const Ran short_ = Cli({"discover", "--expect", "5", "--wait", "0.5", "--range", kHallA});
  EXPECT_EQ(short_.status, 3) << short_.err;
}

TEST_F(CliRouted, ARangeSkipsTheLocalSubnetsEnds) {
  // What the tool sends to seg1's subnet: its broadcast address must never be among it.
  ombrel::test::ChildProcess capture({"tshark", "-n", "-l", "-i", "seg1", "-f",
                                      "udp dst port 5044 and not dst host 255.255.255.255", "-T", "fields", "-e",
                                      "ip.dst"});
  ASSERT_TRUE(capture.Started()) << capture.StartError();
  ASSERT_TRUE(capture.WaitWhileRunning([&] { return Has(capture.Err(), "Capturing on"); }, std::chrono::seconds(15)))
      << capture.Err();
  // "Capturing on" comes a little before the capture runs: until the segment's terminal is seen asked by unicast.
  const auto sweep = [] { return Cli({"discover", "--wait", "0.2", "--range", "198.18.0.0/23"}); };
  ASSERT_TRUE(lab::WaitUntil([&] { return sweep(), Has(capture.Out(), "198.18.1.2\n"); }, 20000)) << capture.Out();
  const Ran whole = sweep();
  EXPECT_EQ(whole.status, 0) << whole.err;
  capture.Stop(SIGTERM, std::chrono::seconds(5));
  EXPECT_FALSE(Has(capture.Out(), "198.18.1.255")) << capture.Out();
}

TEST_F(CliRouted, ChangesReachAHallTerminalThroughTheRouter) {
  // No --range: a target in no local subnet is asked by unicast.
  const Ran params = Cli({"set-params", "--target", kHallA, "--tcp-port", "4100", "--timeout", "2"});
  EXPECT_EQ(params.status, 0) << params.err;
  EXPECT_TRUE(Has(params.out, std::string(kHallA) + ": parameters changed")) << params.out;
  const Ran mac = Cli({"set-mac", "--target", kHallA, "--mac", "0-26-255-5-1-7", "--timeout", "2", "--format", "json"});
  EXPECT_EQ(mac.status, 0) << mac.err;
  EXPECT_TRUE(Has(mac.out, "\"verdict\": \"done\"")) << mac.out;
  // A new address: the reply and the read-back come from there, through the router.
  const Ran moved = Cli({"set-params", "--target", kHallB, "--ip", kHallMoved, "--timeout", "2", "--range",
                         "198.19.5.0/24"});
  EXPECT_EQ(moved.status, 0) << moved.err;
  EXPECT_TRUE(Has(moved.out, std::string("address is now ") + kHallMoved)) << moved.out;
  EXPECT_EQ(m_hall->Received("90 03").size(), 2u);
  EXPECT_EQ(m_hall->Received("90 05").size(), 1u);
  auto records = ByIp(Cli({"discover", "--format", "json", "--wait", "0.5", "--range", "198.19.5.0/24"}).out);
  EXPECT_EQ(records[kHallA]["tcp_port"].toInt(), 4100);
  EXPECT_EQ(records[kHallA]["mac"].toString(), "0-26-255-5-1-7");
  EXPECT_EQ(records.count(kHallMoved), 1u);
  EXPECT_EQ(records.count(kHallB), 0u);
}

TEST_F(CliRouted, ApplyAndDiffTakeTheRanges) {
  QTemporaryDir dir;
  const std::string baseline = dir.filePath("hall.csv").toStdString(), plan = dir.filePath("plan.csv").toStdString();
  const Ran listed = Cli({"discover", "--format", "csv", "--wait", "0.5", "--range", "198.19.5.0/24"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  std::ofstream(baseline) << listed.out;
  const QString base = QString::fromStdString(baseline);
  const Ran same = Cli({"diff", base, "--wait", "0.5", "--range", "198.19.5.0/24"});
  EXPECT_EQ(same.status, 0) << same.out << same.err;
  // Without the range the hall is missing.
  const Ran missing = Cli({"diff", base, "--wait", "0.5", "--format", "json"});
  EXPECT_EQ(missing.status, 3) << missing.out;
  EXPECT_TRUE(Has(missing.out, kHallA)) << missing.out;

  std::ofstream(plan) << "target,tcp-port\n" << kHallA << ",4300\n";
  const Ran applied = Cli({"apply", "--plan", QString::fromStdString(plan), "--timeout", "2", "--range",
                           "198.19.5.0/24"});
  EXPECT_EQ(applied.status, 0) << applied.out << applied.err;
  EXPECT_TRUE(Has(applied.out, "1 done")) << applied.out;
  EXPECT_EQ(ByIp(Cli({"discover", "--format", "json", "--wait", "0.5", "--range", kHallA}).out)[kHallA]["tcp_port"]
                .toInt(),
            4300);
}

TEST_F(CliRouted, TerminalsOnTheSegmentsAreStillReachedOnTheirLink) {
  // 198.19.6.8 lies in no local subnet either, but sits on seg2: the default
  // route leads to the router, which has no way there.
  for (const char* target : {"198.19.6.8", "198.18.1.2"}) {
    SCOPED_TRACE(target);
    const Ran params = Cli({"set-params", "--target", target, "--udp-port", "4200", "--timeout", "2"});
    EXPECT_EQ(params.status, 0) << params.err;
    EXPECT_TRUE(Has(params.out, "parameters changed")) << params.out;
  }
  EXPECT_EQ(m_foreign->Received("90 03").size(), 1u);
  EXPECT_EQ(m_segment->Received("90 03").size(), 1u);
  EXPECT_EQ(m_hall->Received("90 03").size(), 0u);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
