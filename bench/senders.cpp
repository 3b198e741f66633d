// A plant of several senders, each from a source address of its own, that
// answer one query together with N distinct reports at a set total rate, as
// many terminals of a large site answer at once. Runs on the terminal side of
// the lab (it sends); bench/burst starts it.
//
//   burst-senders --ready-file PATH --count N --from ADDR [--from ADDR]... [--port P]...
//                 [--rate REPORTS_PER_SECOND]
//
// Every --port is listened on for queries (5044 when none is given); each
// --from is one sender, bound to that address. Without --rate they send as
// fast as they can. After each burst it notes on standard error "answered a
// query from ADDR:PORT with N reports in T ms (R per second)".

#include <poll.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "platform/AddressedSocket.h"
#include "platform/Socket.h"

using namespace ombrel;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
  std::string readyFile;
  std::size_t count = 0;
  double rate = 0;  // reports a second of all senders together; 0: as fast as they can
  std::vector<std::uint32_t> from;
  std::vector<std::uint16_t> ports;
};

bool Parse(int argc, char** argv, Options* o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    std::vector<std::size_t> n;
    if (a == "--ready-file") {
      o->readyFile = v;
    } else if (a == "--count" && bench::ParseCounts(v, &n) && n.size() == 1) {
      o->count = n[0];
    } else if (a == "--rate" && bench::ParseCounts(v, &n) && n.size() == 1) {
      o->rate = static_cast<double>(n[0]);
    } else if (a == "--from" && platform::inet_addr(v.c_str()) != platform::kInaddrNone) {
      o->from.push_back(platform::inet_addr(v.c_str()));
    } else if (a == "--port" && bench::ParseCounts(v, &n) && n.size() == 1 && n[0] < 65536) {
      o->ports.push_back(static_cast<std::uint16_t>(n[0]));
    } else {
      return false;
    }
  }
  if (o->ports.empty()) o->ports.push_back(DEVICE_PORT);
  return argc % 2 == 1 && !o->readyFile.empty() && o->count > 0 && !o->from.empty();
}

// Sender `k` of `senders` sends reports k, k + senders, ... at its share of the rate; answers how many went out.
std::size_t SendShare(platform::SOCKET s, const std::vector<std::array<std::uint8_t, kReportSize>>& frames,
                      std::size_t k, std::size_t senders, double rate, platform::Endpoint to) {
  constexpr std::size_t kBatch = 32;
  const auto start = Clock::now();
  const double gapNs = rate > 0 ? 1e9 * static_cast<double>(senders) / rate : 0;
  std::vector<platform::OutgoingDatagram> batch;
  std::size_t sent = 0;
  for (std::size_t i = k; i < frames.size();) {
    batch.clear();
    for (; i < frames.size() && batch.size() < kBatch; i += senders) batch.push_back({frames[i].data(), kReportSize, to, 0});
    for (std::size_t done = 0; done < batch.size();) {
      const int n = platform::SendBatch(s, std::span(batch).subspan(done));
      if (n == platform::SOCKET_ERROR) {
        if (platform::WSAGetLastError() == platform::WSAENOBUFS || platform::WSAGetLastError() == platform::WSAEINTR)
          continue;
        return sent;
      }
      done += static_cast<std::size_t>(n);
      sent += static_cast<std::size_t>(n);
    }
    const auto due = start + std::chrono::nanoseconds(static_cast<long long>(gapNs * static_cast<double>(sent)));
    while (Clock::now() < due) {
    }
  }
  return sent;
}

void Burst(const Options& o, const std::vector<platform::SOCKET>& senders,
           const std::vector<std::array<std::uint8_t, kReportSize>>& frames, platform::Endpoint to) {
  const auto start = Clock::now();
  std::vector<std::size_t> sent(senders.size());
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < senders.size(); ++k)
    threads.emplace_back([&, k] { sent[k] = SendShare(senders[k], frames, k, senders.size(), o.rate, to); });
  for (auto& t : threads) t.join();
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::size_t total = 0;
  for (const std::size_t n : sent) total += n;
  std::uint8_t a[4];
  platform::AddressToBytes(to.address, a);
  std::fprintf(stderr, "answered a query from %u.%u.%u.%u:%u with %zu reports in %.3f ms (%.0f per second)\n", a[0],
               a[1], a[2], a[3], platform::NetToHost16(to.port), total, ms, ms > 0 ? total * 1000.0 / ms : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!Parse(argc, argv, &o)) {
    std::fprintf(stderr,
                 "usage: burst-senders --ready-file PATH --count N --from ADDR [--from ADDR]... [--port P]... "
                 "[--rate N]\n");
    return 2;
  }
  if (platform::WSAStartup(0x0202) != 0) return 1;
  std::vector<platform::SOCKET> listeners, senders;
  for (const std::uint16_t port : o.ports) {
    listeners.push_back(platform::OpenDatagramSocket());
    if (platform::bind(listeners.back(), platform::kInaddrAny, platform::HostToNet16(port)) != 0) {
      std::fprintf(stderr, "burst-senders: cannot listen on port %u\n", port);
      return 1;
    }
  }
  for (const std::uint32_t from : o.from) {
    senders.push_back(platform::OpenDatagramSocket());
    if (platform::bind(senders.back(), from, 0) != 0) {
      std::fprintf(stderr, "burst-senders: cannot bind a sender to its address\n");
      return 1;
    }
  }
  std::vector<std::array<std::uint8_t, kReportSize>> frames;
  for (std::size_t i = 0; i < o.count; ++i) frames.push_back(ComposeReport(bench::SyntheticReport(i)));
  std::ofstream(o.readyFile) << "ready\n";
  std::vector<pollfd> fds;
  for (const auto s : listeners) fds.push_back({s, POLLIN, 0});
  std::array<std::uint8_t, 2048> buffer;
  for (;;) {
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    for (const auto& f : fds) {
      if (!(f.revents & POLLIN)) continue;
      platform::Endpoint from;
      std::uint32_t to = 0;
      const int n = platform::ReceiveAddressed(f.fd, buffer.data(), buffer.size(), &from, &to);
      if (n > 0 && CommandOf(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n))) == cmd::kQuery)
        Burst(o, senders, frames, from);
    }
  }
}
