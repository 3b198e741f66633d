// A batch of terminals fresh from the box, all at 198.18.0.7 with MACs of
// their own, re-addressed from one inventory plan in one run of ombrel-cli:
// how many took their row's address, how many requests reached a terminal
// they were not meant for, and how long the run took. None is unplugged.
//
//   commission --cli PATH --terminal PATH
//
// Runs inside tests/lab/lab-run --batch N (the program broadcasts).

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "tests/lab/TerminalProcess.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Environment.h"

using namespace ombrel;
using namespace std::chrono_literals;

namespace {

std::vector<std::string> Split(const std::string& line, char by) {
  std::vector<std::string> cells;
  std::stringstream in(line);
  for (std::string cell; std::getline(in, cell, by);) cells.push_back(cell);
  return cells;
}

std::vector<std::string> Lines(const std::string& text) { return Split(text, '\n'); }

std::string Join(const std::vector<std::string>& cells) {
  std::string line;
  for (const auto& c : cells) line += (line.empty() ? "" : ",") + c;
  return line;
}

// The new address a set-parameters request carries, dotted, from its logged hex.
std::string CarriedAddress(const std::string& logged) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (std::sscanf(logged.c_str() + 9, "%x %x %x %x", &a, &b, &c, &d) != 4) return "?";
  return std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c) + "." + std::to_string(d);
}

// The CLI's discovery of `n` terminals as CSV lines, the header first.
std::vector<std::string> Discover(const std::string& cli, int n) {
  const auto ran = test::RunToEnd({cli, "discover", "--format", "csv", "--wait", "10", "--expect", std::to_string(n)},
                                  60s);
  if (!ran.Exited(0)) std::fprintf(stderr, "commission: discover failed: %s", ran.err.c_str());
  return Lines(ran.out);
}

}  // namespace

int main(int argc, char** argv) {
  std::string cli, terminal;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--cli") cli = argv[i + 1];
    if (a == "--terminal") terminal = argv[i + 1];
  }
  const int n = std::atoi(test::Env("OMBREL_LAB_BATCH").c_str());
  if (cli.empty() || terminal.empty() || n < 1) {
    std::fprintf(stderr, "usage: lab-run --batch N -- commission --cli PATH --terminal PATH\n");
    return 2;
  }
  std::vector<std::unique_ptr<lab::TerminalProcess>> terminals;
  std::vector<std::string> macs;
  for (int k = 1; k <= n; ++k) {
    std::string error;
    auto t = lab::TerminalProcess::Start(terminal, test::Env("OMBREL_LAB_BATCH_NS_" + std::to_string(k)),
                                         {"--terminal", "ip=198.18.0.7,gw=198.18.0.1,hostip=198.18.0.1", "--interface",
                                          "eth0"},
                                         &error);
    if (!t) {
      std::fprintf(stderr, "commission: %s\n", error.c_str());
      return 1;
    }
    terminals.push_back(std::move(t));
    macs.push_back(test::Env("OMBREL_LAB_BATCH_MAC_" + std::to_string(k)));
  }

  // The inventory as discover wrote it, each row's ip edited: 198.18.0.10 upwards, in the rows' order.
  const auto listed = Discover(cli, n);
  if (listed.size() != static_cast<std::size_t>(n) + 1) {
    std::fprintf(stderr, "commission: discover listed %zu terminals of %d\n", listed.size() - 1, n);
    return 1;
  }
  const auto header = Split(listed[0], ',');
  const auto column = [&](const std::string& name) {
    return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
  };
  const std::size_t ip = column("ip"), mac = column("mac");
  std::map<std::string, std::string> wanted;  // MAC -> planned address
  std::string plan = listed[0] + "\n";
  for (std::size_t i = 1; i < listed.size(); ++i) {
    auto cells = Split(listed[i], ',');
    cells[ip] = "198.18.0." + std::to_string(9 + i);
    wanted[cells[mac]] = cells[ip];
    plan += Join(cells) + "\n";
  }
  const std::string planPath = test::Env("TMPDIR").empty() ? "/tmp/ombrel-commission.csv"
                                                           : test::Env("TMPDIR") + "/ombrel-commission.csv";
  std::ofstream(planPath) << plan;
  const auto applied = test::RunToEnd({cli, "apply", "--plan", planPath}, 600s);
  std::remove(planPath.c_str());

  // Every set-parameters request that reached a terminal, against the address planned for that terminal.
  int right = 0, wrong = 0, missing = 0;
  for (int k = 0; k < n; ++k) {
    int got = 0;
    for (const auto& line : terminals[static_cast<std::size_t>(k)]->Lines()) {
      if (line.text.rfind("90 03", 0) != 0) continue;
      ++got;
      (CarriedAddress(line.text) == wanted[macs[static_cast<std::size_t>(k)]] ? right : wrong)++;
    }
    missing += got == 0;
  }
  std::set<std::string> addresses;
  int shared = 0;
  const auto after = Discover(cli, n);
  for (std::size_t i = 1; i < after.size(); ++i) {
    const auto cells = Split(after[i], ',');
    shared += !addresses.insert(cells[ip]).second;
  }
  std::printf("terminals %d  done %d  unplugged 0  wrong-terminal %d  missing %d  distinct-after %zu  "
              "shared-after %d  apply-seconds %.2f  status %d\n",
              n, right, wrong, missing, addresses.size(), shared, applied.seconds,
              applied.status && WIFEXITED(*applied.status) ? WEXITSTATUS(*applied.status) : -1);
  return right == n && wrong == 0 && static_cast<int>(addresses.size()) == n ? 0 : 1;
}
