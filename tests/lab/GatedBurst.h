#pragma once
// A burst of identified reports (FloodMix.h) from the terminal side, far
// larger than the capped receive buffer holds, that the kernel never has to
// drop: it goes out at full speed in chunks of at most a quarter of the
// buffer, each only once the tool has read everything sent before it. So the
// machine's scheduling cannot lose a report; yet the next chunk goes only
// while the tool reads on, so a tool whose consumer is held still passes only
// with a reader of its own behind it. Run in the lab's tool namespace.

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/AddressedSocket.h"
#include "platform/Socket.h"
#include "tests/lab/FloodMix.h"
#include "tests/lab/ProgramProbe.h"

namespace ombrel::lab {

// What a process without CAP_NET_ADMIN gets on a default system (net.core.rmem_max),
// which the kernel doubles: about 500 reports.
inline constexpr int kCappedRequest = 212992;
inline constexpr long long kCappedBuffer = 2LL * kCappedRequest;
// More than the kernel charges a small datagram (about 830 bytes), so a chunk
// is surely no more than a quarter of the buffer.
inline constexpr long long kChargePerReport = 1024;
// A tool that reads on has each chunk read within milliseconds, on a busy machine well within this.
inline constexpr std::chrono::milliseconds kChunkBound = std::chrono::seconds(20);

inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The terminal side's socket on port 5044, made in the terminal namespace
// `ns`: it hears the tool's query and sends the burst to the tool.
class TerminalSide {
 public:
  explicit TerminalSide(const std::string& ns) {
    platform::WSAStartup(0x0202);
    // A thread of its own enters the namespace; the socket stays there when it ends.
    std::thread([&] {
      const int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
        m_error = "cannot enter " + ns + ": " + std::strerror(errno);
      } else if ((m_socket = platform::OpenDatagramSocket()) == platform::INVALID_SOCKET ||
                 platform::bind(m_socket, platform::kInaddrAny, platform::HostToNet16(DEVICE_PORT)) != 0) {
        m_error = "no socket on port 5044 there: " + std::to_string(platform::WSAGetLastError());
      }
      if (fd >= 0) ::close(fd);
    }).join();
    m_tool = {platform::inet_addr(test::Env("OMBREL_LAB_TOOL_ADDR_1").c_str()), platform::HostToNet16(DEVICE_PORT)};
  }
  ~TerminalSide() {
    if (m_socket != platform::INVALID_SOCKET) platform::closesocket(m_socket);
    platform::WSACleanup();
  }
  TerminalSide(const TerminalSide&) = delete;
  TerminalSide& operator=(const TerminalSide&) = delete;

  // Empty once the socket is there.
  const std::string& Error() const { return m_error; }

  // Until the tool's query has come, within `bound`.
  bool WaitForQuery(std::chrono::milliseconds bound) {
    const auto query = ComposeQuery();
    const auto deadline = Clock::now() + bound;
    while (Clock::now() < deadline) {
      if (platform::WaitForDatagram(m_socket, nullptr, std::chrono::milliseconds(100)) !=
          platform::WaitResult::Readable)
        continue;
      std::uint8_t bytes[64];
      platform::Endpoint from;
      const int n = platform::recvfrom(m_socket, bytes, sizeof bytes, &from, nullptr);
      if (n == static_cast<int>(query.size()) && std::equal(query.begin(), query.end(), bytes)) return true;
    }
    return false;
  }

  // Sends `frames` back to back, as many per system call as the system takes.
  bool Send(std::span<const std::vector<std::uint8_t>> frames) {
    std::vector<platform::OutgoingDatagram> batch;
    for (const auto& f : frames) batch.push_back({f.data(), f.size(), m_tool, 0});
    for (std::size_t done = 0; done < batch.size();) {
      const int n = platform::SendBatch(m_socket, std::span(batch).subspan(done));
      if (n == platform::SOCKET_ERROR) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  platform::SOCKET m_socket = platform::INVALID_SOCKET;
  platform::Endpoint m_tool;
  std::string m_error;
};

// Reports 0 to count - 1, each with its own identity.
inline std::vector<std::vector<std::uint8_t>> BurstFrames(std::uint32_t count) {
  std::vector<std::vector<std::uint8_t>> frames;
  for (std::uint32_t id = 0; id < count; ++id) {
    const auto f = ComposeReport(flood::IdentifiedReport(id));
    frames.emplace_back(f.begin(), f.end());
  }
  return frames;
}

// Sends `frames` in chunks of `chunk`, each once the tool has read all before
// it (this namespace's count of datagrams read, past `base`). Empty when all
// went and were read; else what went wrong.
inline std::string SendGated(TerminalSide& side, const std::vector<std::vector<std::uint8_t>>& frames,
                             std::size_t chunk, long long base) {
  for (std::size_t sent = 0; sent < frames.size();) {
    const std::size_t n = std::min(chunk, frames.size() - sent);
    if (!side.Send(std::span(frames).subspan(sent, n)))
      return "the send failed: " + std::to_string(platform::WSAGetLastError());
    sent += n;
    long long read = 0;
    const bool allRead = WaitFor([&] {
      read = UdpCounter("InDatagrams") - base;
      return read >= static_cast<long long>(sent) || ReadUdpSocket(DEVICE_PORT).drops > 0;
    }, kChunkBound);
    const UdpSocketState socket = ReadUdpSocket(DEVICE_PORT);
    if (!socket.found) return "the tool's socket is gone after " + std::to_string(read) + " reports";
    if (socket.drops > 0) return "the kernel dropped " + std::to_string(socket.drops) + " with a chunk in the queue";
    if (!allRead)
      return "only " + std::to_string(read) + " of the " + std::to_string(sent) + " reports sent were read within " +
             std::to_string(kChunkBound.count() / 1000) + " s: nothing read the socket while the consumer was held";
  }
  return {};
}

// The whole burst through a receive buffer of `granted` bytes, once the
// tool's socket has nothing waiting. Empty when it all went and was read.
inline std::string SendThroughTheBuffer(TerminalSide& side, const std::vector<std::vector<std::uint8_t>>& frames,
                                        long long granted) {
  if (!WaitFor([] { return ReadUdpSocket(DEVICE_PORT).rxQueue == 0; }, kChunkBound))
    return "the tool's socket never emptied before the burst";
  const auto chunk = static_cast<std::size_t>(granted / kChargePerReport / 4);
  const auto start = Clock::now();
  const std::string failure = SendGated(side, frames, chunk, UdpCounter("InDatagrams"));
  std::printf("burst: %zu reports through a receive buffer of %lld bytes (about %lld reports) in chunks of %zu: "
              "%lld ms\n", frames.size(), granted, granted / 830, chunk,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()));
  return failure;
}

}  // namespace ombrel::lab
