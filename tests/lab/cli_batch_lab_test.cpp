// Runs under lab-run --batch 5, with OMBREL_CLI and OMBREL_TERMINAL naming the
// programs: five terminals fresh from the box, all at 198.18.0.7 with MACs of
// their own, each in its own namespace on one bridge. The command line tells
// them apart by MAC; each terminal's log shows what reached it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryFile>
#include <set>

#include "LabProcess.h"
#include "bench/Unprivileged.h"

namespace {

using lab::Ran;
using lab::Terminal;

constexpr char kShared[] = "198.18.0.7";

int BatchSize() { return std::atoi(lab::Env("OMBREL_LAB_BATCH").c_str()); }
std::string BatchNs(int k) { return lab::Env(("OMBREL_LAB_BATCH_NS_" + std::to_string(k)).c_str()); }
std::string BatchMac(int k) { return lab::Env(("OMBREL_LAB_BATCH_MAC_" + std::to_string(k)).c_str()); }

Ran Cli(const QStringList& args) { return lab::Run(lab::QEnv("OMBREL_CLI"), args); }

// As a user without privileges: no capability at all, none to be regained.
Ran CliAsNobody(const QStringList& args) {
  QStringList command;
  for (const std::string& word : ombrel::bench::UnprivilegedCommand({}, {lab::Env("OMBREL_CLI")}))
    command << QString::fromStdString(word);
  const QString program = command.takeFirst();
  return lab::Run(program, command + args);
}

Ran CliFed(const QStringList& args, const std::string& input) {
  QTemporaryFile in;
  if (!in.open() || in.write(input.data(), static_cast<qint64>(input.size())) != static_cast<qint64>(input.size()) ||
      !in.flush())
    return {-1, "", "cannot write the input", 0};
  auto cli = lab::Start(lab::QEnv("OMBREL_CLI"), args, in.fileName().toStdString());
  return lab::Finish(*cli, 60000);
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

QJsonArray Discovered() {
  const Ran ran = Cli({"discover", "--format", "json", "--wait", "1", "--expect", QString::number(BatchSize())});
  EXPECT_EQ(ran.status, 0) << ran.err;
  return QJsonDocument::fromJson(QByteArray::fromStdString(ran.out)).object()["terminals"].toArray();
}

class CliBatchLab : public ::testing::Test {
 protected:
  void SetUp() override {
    if (BatchSize() < 2) GTEST_SKIP() << "needs a lab with a batch (tests/lab/lab-run --batch 5)";
    for (int k = 1; k <= BatchSize(); ++k) m_terminals.push_back(StartDevice(k));
  }

  // Terminal k as a device whose addresses are its interface's.
  static std::unique_ptr<Terminal> StartDevice(int k) {
    auto t = std::make_unique<Terminal>(
        BatchNs(k), QStringList{"--terminal", QStringLiteral("ip=%1,gw=198.18.0.1,hostip=198.18.0.1").arg(kShared),
                                "--interface", "eth0"});
    EXPECT_TRUE(t->Ready()) << "ombrel-terminal did not start in " << BatchNs(k);
    return t;
  }

  std::size_t ChangesReceived() const {
    std::size_t n = 0;
    for (const auto& t : m_terminals) n += t->Received("90 03").size() + t->Received("90 05").size();
    return n;
  }

  std::vector<std::unique_ptr<Terminal>> m_terminals;
};

// Every way to a shared address that cannot name one terminal is refused with status 2, and nothing goes out.
TEST_F(CliBatchLab, RefusedWhereTheTerminalMeantIsUnknownOrUnreachable) {
  const QStringList move{"--ip", "198.18.0.30"};
  const struct {
    const char* name;
    bool asNobody;
    QStringList args;
    const char* says;
  } cases[] = {
      {"no --target-mac", false, QStringList{"set-params", "--target", kShared} + move, "give --target-mac MAC"},
      {"no --target-mac, --force", false, QStringList{"set-params", "--target", kShared, "--force"} + move,
       "give --target-mac MAC"},
      {"set-mac without --target-mac", false, {"set-mac", "--target", kShared, "--mac", "2-24-0-0-0-99"},
       "give --target-mac MAC"},
      {"without the right", true,
       QStringList{"set-params", "--target", kShared, "--target-mac", QString::fromStdString(BatchMac(1))} + move,
       "sudo setcap cap_net_raw+ep"},
      {"set-mac without the right", true,
       {"set-mac", "--target", kShared, "--target-mac", QString::fromStdString(BatchMac(2)), "--mac", "2-24-0-0-0-99"},
       "sudo setcap cap_net_raw+ep"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Ran ran = c.asNobody ? CliAsNobody(c.args) : Cli(c.args);
    EXPECT_EQ(ran.status, 2) << ran.err;
    EXPECT_TRUE(Has(ran.err, c.says)) << ran.err;
    EXPECT_TRUE(Has(ran.err, "a change would reach an unknown one of them") || Has(ran.err, "which one would take"))
        << ran.err;
    EXPECT_TRUE(Has(ran.err, "nothing was sent")) << ran.err;
  }
  // Long past the time any request would have taken to be logged: one query and its answer took longer.
  EXPECT_FALSE(Discovered().isEmpty());
  EXPECT_EQ(ChangesReceived(), 0u);
}

// A report that arrives twice is one terminal's, not two that share a MAC: it is still reached by its MAC, alone.
TEST_F(CliBatchLab, ATerminalHeardTwiceIsStillReachedByItsMac) {
  m_terminals.front()->Stop();
  m_terminals.front() = std::make_unique<Terminal>(
      BatchNs(1), QStringList{"--terminal", QStringLiteral("ip=%1,gw=198.18.0.1,hostip=198.18.0.1").arg(kShared),
                              "--interface", "eth0", "--duplicate", "100"});
  ASSERT_TRUE(m_terminals.front()->Ready());
  const Ran ran = Cli({"set-params", "--target", kShared, "--target-mac", QString::fromStdString(BatchMac(1)),
                       "--tcp-port", "4100"});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_TRUE(Has(ran.out, BatchMac(1))) << ran.out;
  // Sent again only as the verdict asks: whatever arrived, arrived at terminal 1 alone.
  EXPECT_GE(m_terminals.front()->Received("90 03").size(), 1u);
  EXPECT_EQ(ChangesReceived(), m_terminals.front()->Received("90 03").size());
}

// One set-mac by --target-mac, then discover's CSV edited row by row, matched by mac: one run re-addresses the
// batch, each request reaching its own terminal only, and the terminals answer at five addresses of their own.
TEST_F(CliBatchLab, AnInventoryPlanReaddressesTheBatchInOneRun) {
  const std::string renamed = "2-24-0-0-0-102";
  const Ran mac = Cli({"set-mac", "--target", kShared, "--target-mac", QString::fromStdString(BatchMac(2)), "--mac",
                       QString::fromStdString(renamed)});
  ASSERT_EQ(mac.status, 0) << mac.err;
  EXPECT_TRUE(Has(mac.out, BatchMac(2))) << mac.out;
  for (int k = 1; k <= BatchSize(); ++k)
    EXPECT_EQ(m_terminals[k - 1]->Received("90 05").size(), k == 2 ? 1u : 0u) << "terminal " << k;

  const Ran listed = Cli({"discover", "--format", "csv", "--wait", "1", "--expect", QString::number(BatchSize())});
  ASSERT_EQ(listed.status, 0) << listed.err;
  auto lines = lab::Lines(listed.out);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(BatchSize()) + 1) << listed.out;
  const QStringList header = QString::fromStdString(lines[0]).split(',');
  const int ip = static_cast<int>(header.indexOf("ip")), macColumn = static_cast<int>(header.indexOf("mac"));
  ASSERT_GE(ip, 0);
  ASSERT_GE(macColumn, 0);
  std::map<std::string, std::string> wanted;  // MAC -> new address
  std::string plan = lines[0] + "\n";
  for (std::size_t i = 1; i < lines.size(); ++i) {
    QStringList cells = QString::fromStdString(lines[i]).split(',');
    EXPECT_EQ(cells[ip].toStdString(), kShared);
    const std::string to = "198.18.0." + std::to_string(20 + i);
    wanted[cells[macColumn].toStdString()] = to;
    cells[ip] = QString::fromStdString(to);
    plan += cells.join(',').toStdString() + "\n";
  }
  const Ran applied = CliFed({"apply", "--plan", "-"}, plan);
  EXPECT_EQ(applied.status, 0) << applied.out << applied.err;
  EXPECT_TRUE(Has(applied.out, std::to_string(BatchSize()) + " planned, " + std::to_string(BatchSize()) + " done"))
      << applied.out;

  // Each terminal got one set-parameters request, carrying its own row's new address.
  for (int k = 1; k <= BatchSize(); ++k) {
    const std::string its = k == 2 ? renamed : BatchMac(k);
    const auto got = m_terminals[k - 1]->Received("90 03");
    ASSERT_EQ(got.size(), 1u) << "terminal " << its;
    int a = 0, b = 0, c = 0, d = 0;
    ASSERT_EQ(std::sscanf(wanted[its].c_str(), "%d.%d.%d.%d", &a, &b, &c, &d), 4);
    char bytes[16];
    std::snprintf(bytes, sizeof bytes, "%02x %02x %02x %02x", a, b, c, d);
    EXPECT_EQ(got.front().substr(9, 11), bytes) << "terminal " << its << " got " << got.front();
  }

  const QJsonArray after = Discovered();
  std::set<std::string> addresses;
  for (const auto& v : after) {
    const QJsonObject o = v.toObject();
    addresses.insert(o["ip"].toString().toStdString());
    EXPECT_EQ(wanted[o["mac"].toString().toStdString()], o["ip"].toString().toStdString());
    EXPECT_FALSE(o["duplicate_ip"].toBool()) << o["ip"].toString().toStdString();
    EXPECT_FALSE(o["duplicate_mac"].toBool());
  }
  EXPECT_EQ(addresses.size(), static_cast<std::size_t>(BatchSize()));
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
