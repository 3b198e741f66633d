#include "bench/BurstSides.h"

#include <unistd.h>

#include <array>
#include <fstream>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/Unprivileged.h"
#include "platform/AddressedSocket.h"
#include "platform/DatagramReader.h"
#include "platform/Socket.h"
#include "protocol/Frames.h"

namespace ombrel::bench {
namespace {

using namespace std::chrono_literals;
using namespace platform;

// Reads until `n` datagrams came or the wait for the next one ran out; `read`
// answers false when none came within its wait.
template <typename Read>
void Count(std::size_t n, std::chrono::milliseconds settle, Figures* f, Read read) {
  Clock::time_point first{}, last{};
  while (f->counted < n && read(f->counted == 0 ? 3000ms : settle)) {
    last = Clock::now();
    if (f->counted++ == 0) first = last;
  }
  f->ms = f->counted ? Ms(last - first) : 0;
}

void ReadSocket(SOCKET s, std::size_t n, std::chrono::milliseconds settle, Figures* f) {
  std::array<std::uint8_t, 1024> buffer;
  Count(n, settle, f, [&](std::chrono::milliseconds wait) {
    // In a burst the next datagram is already there: wait only when the socket is empty.
    for (bool waited = false;; waited = true) {
      Endpoint from;
      std::uint32_t to = 0;
      if (ReceiveAddressed(s, buffer.data(), buffer.size(), &from, &to) != SOCKET_ERROR) return true;
      if (waited || WaitForDatagram(s, nullptr, wait) != WaitResult::Readable) return false;
    }
  });
}

}  // namespace

Figures BareLoop(std::size_t n, const LoopSetup& setup) {
  Figures f;
  const SOCKET s = OpenDatagramSocket();
  if (s == INVALID_SOCKET) return f;
  SetReceiveBuffer(s, setup.receiveBuffer);
  if (platform::bind(s, kInaddrAny, 0) != 0) {
    platform::closesocket(s);
    return f;
  }
  const long long dropsBefore = ReceiveDrops(s);
  const auto query = ComposeQuery();
  if (setup.throughReader) {
    // The reader runs before the query goes, as it would in the program.
    DatagramReader reader(s);
    platform::sendto(s, query.data(), query.size(), setup.terminal, platform::HostToNet16(setup.port));
    ReadDatagram d;
    Count(n, setup.settle, &f,
          [&](std::chrono::milliseconds wait) { return reader.Take(&d, nullptr, wait) == TakeResult::Taken; });
    f.dropped = reader.KernelDrops() - dropsBefore;
  } else {
    platform::sendto(s, query.data(), query.size(), setup.terminal, platform::HostToNet16(setup.port));
    ReadSocket(s, n, setup.settle, &f);
    f.dropped = ReceiveDrops(s) - dropsBefore;
  }
  platform::closesocket(s);
  return f;
}

Figures CliBurst(std::size_t n, const CliSetup& setup) {
  Figures f;
  const std::string out = "/tmp/ombrel-bench-cli-" + std::to_string(::getpid()) + ".csv";
  std::vector<std::string> command{setup.program, "discover", "--expect", std::to_string(n), "--wait",
                                   std::to_string(setup.wait.count() / 1000), "--format", "csv"};
  if (setup.unprivileged) command = UnprivilegedCommand(command, setup.bufferCap, OwnFolder() + "/librcvbuf_cap.so");
  const auto errorsBefore = ReadUdpCounter("RcvbufErrors");
  const auto start = Clock::now();
  RunProgram(command, out);
  f.ms = Ms(Clock::now() - start);
  const auto errorsAfter = ReadUdpCounter("RcvbufErrors");
  if (errorsBefore && errorsAfter) f.dropped = *errorsAfter - *errorsBefore;
  std::ifstream in(out);
  std::size_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  f.counted = lines > 0 ? lines - 1 : 0;  // a heading, then one record a line
  std::remove(out.c_str());
  return f;
}

}  // namespace ombrel::bench
