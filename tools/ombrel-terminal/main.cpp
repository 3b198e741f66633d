// ombrel-terminal: simulated serial terminals for tests, demos and benchmarks.
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tools/ombrel-terminal/Options.h"
#include "tools/ombrel-terminal/Runner.h"

namespace {

platform::Interrupter* g_stop = nullptr;

// Raising only stores a flag and writes an eventfd, both safe in a signal handler.
extern "C" void OnStopSignal(int) {
  const int saved = errno;
  if (g_stop) g_stop->Raise();
  errno = saved;
}

void InstallStopSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocked send returns, and the loop sees the stop
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a log on a closed pipe fails its write instead of ending the run
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  std::string error;
  const auto options = ombrel::terminal::ParseCommandLine(args, &error);
  if (!options) {
    std::fprintf(stderr, "ombrel-terminal: %s\nTry 'ombrel-terminal --help' for the options.\n", error.c_str());
    return 2;
  }
  if (options->help) {
    std::fputs(ombrel::terminal::UsageText().c_str(), stdout);
    return 0;
  }
  static platform::Interrupter stop;
  g_stop = &stop;
  InstallStopSignals();
  return ombrel::terminal::Run(*options, stop);
}
