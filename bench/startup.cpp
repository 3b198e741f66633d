// From process start to the first query on the wire, as the terminal side of
// the lab sees it, and the program's resident memory once it is idle.
//
//   startup --program PATH --terminal PATH [--runs 10] [--idle-ms 1000]
//
// Runs inside tests/lab/lab-run (the program broadcasts).

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "bench/BenchSupport.h"
#include "tests/lab/TerminalProcess.h"
#include "tests/support/ChildProcess.h"

using namespace ombrel;
using namespace ombrel::bench;
using namespace std::chrono_literals;

namespace {

// Starts the program under test several times against one listening terminal process, timing each
// start up to the moment the terminal sees the query, then prints the spread of those times and
// one memory reading. The options are checked first, then the lab's presence, and only then is
// anything launched. The terminal outlives all the runs, while each run has a program process of
// its own. A run without a query ends the whole measurement, so figures are printed only when
// every run gave one.
struct Options {
  std::string program, terminal;
  int runs = 10;
  std::chrono::milliseconds idle{1000};
};

bool Parse(int argc, char** argv, Options* o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--program") {
      o->program = v;
    } else if (a == "--terminal") {
      o->terminal = v;
    } else if (a == "--runs" && std::atoi(v.c_str()) > 0) {
      o->runs = std::atoi(v.c_str());
    } else if (a == "--idle-ms" && std::atoi(v.c_str()) >= 0) {
      o->idle = std::chrono::milliseconds(std::atoi(v.c_str()));
    } else {
      return false;
    }
  }
  // Arguments go in pairs after the program name, so a full set makes argc odd. With argc 4 the
  // loop reads one pair and leaves the last flag unread; this test refuses it.
  return argc % 2 == 1 && !o->program.empty() && !o->terminal.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!Parse(argc, argv, &o)) {
    std::fprintf(stderr, "usage: startup --program PATH --terminal PATH [--runs N] [--idle-ms N]\n");
    return 2;
  }
  const auto termNs = LabVariable("OMBREL_LAB_TERM_NS_1");
  if (!termNs) {
    std::fprintf(stderr, "SKIP: startup runs the program, which broadcasts, only inside tests/lab/lab-run\n");
    return 77;
  }
  // The program keeps its settings in a folder of this run, and shows its window offscreen.
  char configTemplate[] = "/tmp/ombrel-startup-XXXXXX";
  // mkdtemp writes the final name into the array itself, so configTemplate holds the real path
  // from here on.
  if (!::mkdtemp(configTemplate)) return 1;
  setenv("XDG_CONFIG_HOME", configTemplate, 1);
  struct RemoveAtEnd {
    std::string path;
    ~RemoveAtEnd() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } configDir{configTemplate};
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);

  std::string error;
  auto terminal = lab::TerminalProcess::Start(o.terminal, *termNs, {}, &error);
  if (!terminal) {
    std::fprintf(stderr, "startup: %s\n", error.c_str());
    return 1;
  }
  const std::string query = "90 01 04 3f";
  std::vector<double> ms;
  long idleKiB = -1;
  for (int run = 0; run < o.runs; ++run) {
    // Taken before the process is created, so the cost of launching it counts too.
    const auto started = Clock::now();
    test::ChildProcess program({o.program}, {}, "-", "-");
    if (!program.Started()) {
      std::fprintf(stderr, "startup: %s\n", program.StartError().c_str());
      return 1;
    }
    // The terminal's lines add up over the runs: run 0 waits for the first match, run 2 for the
    // third.
    const auto seen = terminal->WaitForLine(query, static_cast<std::size_t>(run) + 1, Clock::now() + 10s);
    if (seen) ms.push_back(Ms(*seen - started));
    if (run == o.runs - 1) {
      std::this_thread::sleep_for(o.idle);
      idleKiB = ResidentKiB(program.Pid());
    }
    // Stopped before `seen` is tested, so a failed run ends its program too.
    program.Stop(SIGTERM, 3s);
    if (!seen) {
      std::fprintf(stderr, "startup: no query within 10 s in run %d\n", run + 1);
      return 1;
    }
  }
  std::vector<double> sorted = ms;
  std::sort(sorted.begin(), sorted.end());
  std::printf("first query on the wire after start: median %.1f ms, fastest %.1f ms, slowest %.1f ms (%d runs)\n",
              Median(ms), sorted.front(), sorted.back(), o.runs);
  std::printf("resident memory when idle: %ld KiB\n", idleKiB);
  return 0;
}
