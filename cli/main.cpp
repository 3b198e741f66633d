#include <csignal>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Run.h"
#include "platform/PacketSend.h"

namespace {

std::atomic<bool> g_stop{false};

// Ctrl+C ends the wait in progress; what was heard is still printed.
void OnInterrupt(int) { g_stop.store(true); }

}  // namespace

int main(int argc, char** argv) {
  // Before anything else runs: nothing else in the run may hold a capability.
  platform::TakePacketSocketAndDropCapabilities();
  // The arguments as bytes: a file name need not be valid in any encoding.
  const std::vector<std::string> args(argv + 1, argv + argc);
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  ombrel::cli::Streams streams;
  streams.stop = &g_stop;
  return ombrel::cli::Execute(ombrel::cli::ParseCommandLine(args), streams);
}
