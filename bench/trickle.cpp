// What an open window costs while little happens: processor time per lone
// report (reports coming one by one, a gap apart) and while idle, with the
// wake-ups of the program's threads; and ombrel-cli's idle wait for answers.
//
//   trickle --program PATH --terminal PATH [--cli PATH] [--rounds 3] [--reports 50]
//           [--gap-ms 200] [--idle-s 10]
//
// Processor time and wake-ups are each thread's own (/proc/PID/task/*/schedstat:
// time on a processor and the number of times it was put on one), summed over
// the program's threads. Runs inside tests/lab/lab-run (the program broadcasts).

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "bench/BenchSupport.h"
#include "tests/lab/TerminalProcess.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Hex.h"

using namespace ombrel;
using namespace ombrel::bench;
using namespace std::chrono_literals;

namespace {

struct Options {
  std::string program, terminal, cli;
  std::size_t rounds = 3, reports = 50;
  std::chrono::milliseconds gap{200};
  std::chrono::seconds idle{10};
};

bool Parse(int argc, char** argv, Options* o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    std::vector<std::size_t> one;
    const bool number = ParseCounts(v, &one) && one.size() == 1;
    if (a == "--program") o->program = v;
    else if (a == "--terminal") o->terminal = v;
    else if (a == "--cli") o->cli = v;
    else if (a == "--rounds" && number) o->rounds = one[0];
    else if (a == "--reports" && number) o->reports = one[0];
    else if (a == "--gap-ms" && number) o->gap = std::chrono::milliseconds(one[0]);
    else if (a == "--idle-s" && number) o->idle = std::chrono::seconds(one[0]);
    else return false;
  }
  return argc % 2 == 1 && !o->program.empty() && !o->terminal.empty();
}

// Processor time (ns) and times put on a processor, summed over a process's threads.
// Also by thread name, for where the time goes.
struct Usage {
  double ms = 0;
  long long runs = 0;
  std::map<std::string, std::pair<double, long long>> byName;
  Usage operator-(const Usage& o) const {
    Usage d{ms - o.ms, runs - o.runs, byName};
    for (const auto& [name, use] : o.byName) {
      d.byName[name].first -= use.first;
      d.byName[name].second -= use.second;
    }
    return d;
  }
};

Usage ThreadsUsage(pid_t pid) {
  Usage u;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "schedstat"), comm(task.path() / "comm");
    long long ns = 0, waited = 0, runs = 0;
    std::string name;
    if (!(in >> ns >> waited >> runs)) continue;
    std::getline(comm, name);
    u.ms += static_cast<double>(ns) / 1e6;
    u.runs += runs;
    u.byName[name].first += static_cast<double>(ns) / 1e6;
    u.byName[name].second += runs;
  }
  return u;
}

void PrintWhere(const char* what, const Usage& u) {
  for (const auto& [name, use] : u.byName)
    if (use.second > 0) std::fprintf(stderr, "trickle: %s: thread %s: %.3f ms, %lld wake-ups\n", what, name.c_str(), use.first, use.second);
}

// The rows the program's table holds, through its row dump (OMBREL_ROW_DUMP).
std::size_t DumpedRows(test::ChildProcess& program) {
  const char* path = std::getenv("OMBREL_ROW_DUMP");
  std::filesystem::remove(path);
  program.Signal(SIGUSR1);
  for (const auto end = Clock::now() + 3s; Clock::now() < end; std::this_thread::sleep_for(10ms)) {
    std::ifstream in(path);
    std::string dump, rows;
    long long k = 0, n = -1;
    if (in >> dump >> k >> rows >> n) return static_cast<std::size_t>(n);
  }
  return 0;
}

struct Round {
  double perReportMs = 0, idleMs = 0;
  long long perReportRuns = 0, idleRuns = 0;
};

// One run of the window: started, settled, idle for a while, then the reports one by one.
std::optional<Round> WindowRound(const Options& o, const std::string& termNs, const std::string& toolAddr,
                                 lab::TerminalProcess& listener, std::size_t run, std::size_t* firstReport) {
  test::ChildProcess program({o.program}, {}, "/dev/null", "/dev/null");
  if (!program.Started()) return std::nullopt;
  if (!listener.WaitForLine("90 01 04 3f", run + 1, lab::LabClock::now() + 10s)) return std::nullopt;
  std::this_thread::sleep_for(3s);  // past the start-up's own work
  Round r;
  const Usage idleStart = ThreadsUsage(program.Pid());
  std::this_thread::sleep_for(o.idle);
  const Usage idle = ThreadsUsage(program.Pid()) - idleStart;
  const Usage trickleStart = ThreadsUsage(program.Pid());
  const auto started = Clock::now();
  for (std::size_t i = 0; i < o.reports; ++i) {
    std::this_thread::sleep_until(started + o.gap * static_cast<long>(i));
    const std::string hex = test::Hex(ComposeReport(SyntheticReport((*firstReport)++)));
    if (RunProgram({"ip", "netns", "exec", termNs, o.terminal, "--send", hex, "--to", toolAddr + ":5044"},
                   "/dev/null") != 0)
      return std::nullopt;
  }
  std::this_thread::sleep_until(started + o.gap * static_cast<long>(o.reports));
  const Usage trickle = ThreadsUsage(program.Pid()) - trickleStart;
  PrintWhere("idle", idle);
  PrintWhere("trickle", trickle);
  const std::size_t rows = DumpedRows(program);
  program.Stop(SIGTERM, 3s);
  if (rows != o.reports) {
    std::fprintf(stderr, "trickle: the window shows %zu rows of %zu reports\n", rows, o.reports);
    return std::nullopt;
  }
  // The idle time the trickle lasted is no part of a report's cost.
  const double idleShare = Ms(o.gap * static_cast<long>(o.reports)) / Ms(o.idle);
  const auto n = static_cast<double>(o.reports);
  r.perReportMs = std::max(0.0, trickle.ms - idle.ms * idleShare) / n;
  r.perReportRuns = static_cast<long long>(static_cast<double>(trickle.runs) / n);
  r.idleMs = idle.ms;
  r.idleRuns = idle.runs;
  return r;
}

// ombrel-cli waiting for answers that never come: its whole run's processor time and context switches.
std::optional<Round> CliRound(const Options& o) {
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  const std::string wait = std::to_string(o.idle.count());
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    ::execl(o.cli.c_str(), o.cli.c_str(), "discover", "--wait", wait.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  rusage use{};
  if (::wait4(pid, &status, 0, &use) != pid) return std::nullopt;
  const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + t.tv_usec / 1e3; };
  Round r;
  r.idleMs = ms(use.ru_utime) + ms(use.ru_stime);
  r.idleRuns = use.ru_nvcsw + use.ru_nivcsw;
  return r;
}

template <typename Field>
std::vector<double> Column(const std::vector<Round>& rounds, Field field) {
  std::vector<double> v;
  for (const Round& r : rounds) v.push_back(static_cast<double>(r.*field));
  std::sort(v.begin(), v.end());
  return v;
}

void PrintFigure(const char* name, const std::vector<double>& v, const char* target) {
  std::printf("%-52s %9.3f %9.3f %9.3f   %s\n", name, v.front(), Median(v), v.back(), target);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!Parse(argc, argv, &o)) {
    std::fprintf(stderr,
                 "usage: trickle --program PATH --terminal PATH [--cli PATH] [--rounds N] [--reports N]\n"
                 "               [--gap-ms N] [--idle-s N]\n");
    return 2;
  }
  const auto termNs = LabVariable("OMBREL_LAB_TERM_NS_1");
  const auto toolAddr = LabVariable("OMBREL_LAB_TOOL_ADDR_1");
  if (!termNs || !toolAddr) {
    std::fprintf(stderr, "SKIP: trickle runs the program, which broadcasts, only inside tests/lab/lab-run\n");
    return 77;
  }
  char configTemplate[] = "/tmp/ombrel-trickle-XXXXXX";
  if (!::mkdtemp(configTemplate)) return 1;
  setenv("XDG_CONFIG_HOME", configTemplate, 1);
  setenv("OMBREL_ROW_DUMP", (std::string(configTemplate) + "/rows").c_str(), 1);
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  std::string error;
  // Sees each query and answers none: the reports come one by one, from the injections.
  auto listener = lab::TerminalProcess::Start(o.terminal, *termNs, {"--count", "0"}, &error);
  if (!listener) {
    std::fprintf(stderr, "trickle: %s\n", error.c_str());
    return 1;
  }
  std::vector<Round> window, cli;
  std::size_t next = 0;
  for (std::size_t run = 0; run < o.rounds; ++run) {
    const auto r = WindowRound(o, *termNs, *toolAddr, *listener, run, &next);
    if (!r) {
      std::fprintf(stderr, "trickle: the window's round %zu did not run\n", run + 1);
      return 1;
    }
    window.push_back(*r);
    std::fprintf(stderr, "trickle: round %zu: %.3f ms and %lld wake-ups a report, idle %.3f ms and %lld wake-ups\n",
                 run + 1, r->perReportMs, r->perReportRuns, r->idleMs, r->idleRuns);
  }
  listener.reset();  // the CLI needs port 5044 free of nothing but itself
  for (std::size_t run = 0; !o.cli.empty() && run < o.rounds; ++run) {
    const auto r = CliRound(o);
    if (!r) return 1;
    cli.push_back(*r);
  }
  std::filesystem::remove_all(configTemplate);
  std::printf("%zu reports %lld ms apart; idle over %lld s; %zu rounds: fastest, median, slowest\n", o.reports,
              static_cast<long long>(o.gap.count()), static_cast<long long>(o.idle.count()), o.rounds);
  PrintFigure("window: processor ms per lone report", Column(window, &Round::perReportMs), "target <= 0.2 (median)");
  PrintFigure("window: wake-ups per lone report", Column(window, &Round::perReportRuns), "");
  PrintFigure("window: processor ms while idle", Column(window, &Round::idleMs), "target 0");
  PrintFigure("window: wake-ups while idle", Column(window, &Round::idleRuns), "target 0");
  if (!cli.empty()) {
    PrintFigure("ombrel-cli discover --wait: processor ms, whole run", Column(cli, &Round::idleMs), "");
    PrintFigure("ombrel-cli discover --wait: context switches", Column(cli, &Round::idleRuns), "");
  }
  return 0;
}
