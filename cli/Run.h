#pragma once
// Carrying out a command on the network, with its output and exit status.

#include <cstddef>
#include <cstdio>

#include "cli/Commands.h"

namespace platform {
class Interrupter;
}

namespace ombrel::cli {

struct Streams {
  std::FILE* in = stdin;    // a plan given as "-"
  std::FILE* out = stdout;  // data
  std::FILE* err = stderr;  // messages
  const platform::Interrupter* stop = nullptr;  // raised by Ctrl+C
  bool outClosed = false;  // standard output was closed when the program started
};

// Every line is flushed at once; output that cannot be written is a failure.
int Execute(const Command& command, const Streams& streams);

// What a discover run heard against what it was asked for, and the exit status
// that follows: 0 only when the list is known to be whole.
struct DiscoverSummary {
  std::size_t heard = 0;   // terminals
  std::size_t expect = 0;  // --expect, 0 when not given
  long long dropped = 0;   // datagrams the system dropped for want of room
  bool interrupted = false;
  long long unsent = 0;    // unicast queries of --range that could not be sent
};
int DiscoverStatus(const DiscoverSummary& summary);

}  // namespace ombrel::cli
