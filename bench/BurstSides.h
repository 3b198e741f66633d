#pragma once
// The sides of bench/burst that read a burst without the program's window:
// the bare receive loop, the same loop reading through DatagramReader, and
// ombrel-cli's discover run as a process of its own.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ombrel::bench {

struct Figures {
  long long sent = 0;       // what the plant says it sent
  long long delivered = 0;  // the tool side's UDP InDatagrams
  long long dropped = 0;    // the receiving socket's drop counter
  std::size_t counted = 0;  // datagrams read (loops), rows shown (program), records printed (CLI)
  double ms = 0;            // first datagram (the CLI: report) to the last one read, or to the last row shown
  double runMs = 0;         // the CLI's run from start to exit
  bool untimed = false;     // it ran, but its reads went unseen: no times to take
  double waitUs = 0;        // the receiver's mean wait for the UI per report
  double longestMs = 0;     // and its longest
  std::vector<double> uiLatencyMs;  // each probe's wait for the UI thread (--latency)
};

struct LoopSetup {
  std::uint32_t terminal = 0;  // where the query goes, network order
  std::uint16_t port = 0;      // the plant's port, host order
  std::chrono::milliseconds settle{800};
  int receiveBuffer = 0;
  bool throughReader = false;  // read through DatagramReader instead of the socket itself
};

// One socket, read and count: the limit of this machine for one burst.
Figures BareLoop(std::size_t n, const LoopSetup& setup);

struct CliSetup {
  std::string program;             // ombrel-cli
  bool unprivileged = false;       // as uid 65534 with no capabilities
  std::optional<int> bufferCap;    // the rmem_max it is to meet
  std::chrono::milliseconds wait{3000};
};

// `discover --expect n --format csv`: records printed, the first report its
// socket handed over to the last (taken at the reads by a preloaded library;
// none unless it read n reports), the run from start to exit, and the
// namespace's UDP receive buffer errors meanwhile (its socket is the only one
// then listening).
Figures CliBurst(std::size_t n, const CliSetup& setup);

}  // namespace ombrel::bench
