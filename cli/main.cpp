#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Run.h"
#include "platform/PacketSend.h"
#include "platform/Socket.h"

namespace {

// Raised from a signal handler: a flag and an eventfd write, both safe there.
// Made in main, after the standard descriptors are reserved, so that its
// eventfd cannot take one of their numbers; never freed, since the handler
// may run until the process has ended.
platform::Interrupter* g_stop = nullptr;

// Ctrl+C ends the wait in progress; what was heard is still printed.
void OnInterrupt(int) {
  const int saved = errno;
  g_stop->Raise();
  errno = saved;
}

// A closed standard descriptor gets one that refuses writes, so the socket
// opened later cannot take its number and receive the data. True when it was closed.
bool Reserve(int fd) {
  if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) return false;
  const int held = ::open("/dev/null", O_RDONLY);
  if (held >= 0 && held != fd) {
    ::dup2(held, fd);
    ::close(held);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any socket is opened, so none takes a standard descriptor's number.
  Reserve(STDIN_FILENO);
  const bool outClosed = Reserve(STDOUT_FILENO);
  Reserve(STDERR_FILENO);
  // Before anything else runs: nothing else in the run may hold a capability.
  platform::TakePacketSocketAndDropCapabilities();
  // The arguments as bytes: a file name need not be valid in any encoding.
  const std::vector<std::string> args(argv + 1, argv + argc);
  // A reader that goes away is a write error, reported and ended with status 4, not a silent death.
  std::signal(SIGPIPE, SIG_IGN);
  auto* stop = new platform::Interrupter;
  g_stop = stop;
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  ombrel::cli::Streams streams;
  streams.stop = stop;
  streams.outClosed = outClosed;
  return ombrel::cli::Execute(ombrel::cli::ParseCommandLine(args), streams);
}
