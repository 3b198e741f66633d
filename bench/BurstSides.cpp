#include "bench/BurstSides.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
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

// The file that the CLI's preload library writes its read times into at exit,
// whichever user it runs as.
class ReadTimesFile {
 public:
  struct Reads {
    long long reports = 0, others = 0;
    long long first = 0, last = 0, lastOther = 0;  // CLOCK_MONOTONIC, ns
  };

  ReadTimesFile() {
    char pattern[] = "/tmp/ombrel-bench-reads-XXXXXX";
    const int fd = ::mkstemp(pattern);
    if (fd < 0) return;
    ::fchmod(fd, 0602);  // written by uid 65534, read by this process alone
    ::close(fd);
    m_path = pattern;
  }
  ~ReadTimesFile() {
    if (!m_path.empty()) std::remove(m_path.c_str());
  }
  ReadTimesFile(const ReadTimesFile&) = delete;
  ReadTimesFile& operator=(const ReadTimesFile&) = delete;

  const std::string& Path() const { return m_path; }
  std::optional<Reads> Read() const {
    std::ifstream in(m_path);
    std::string line;
    Reads r;
    if (!std::getline(in, line) ||
        std::sscanf(line.c_str(), "reports %lld others %lld first %lld last %lld last-other %lld", &r.reports,
                    &r.others, &r.first, &r.last, &r.lastOther) != 5)
      return std::nullopt;
    return r;
  }

 private:
  std::string m_path;
};

std::vector<std::string> WithEnvironment(const std::vector<std::string>& environment,
                                         const std::vector<std::string>& command) {
  std::vector<std::string> all{"env"};
  all.insert(all.end(), environment.begin(), environment.end());
  all.insert(all.end(), command.begin(), command.end());
  return all;
}

// discover --expect n, with the preload library that notes the reads (and caps the receive buffer).
std::vector<std::string> CliCommand(std::size_t n, const CliSetup& setup, const std::string& timesPath) {
  const std::string preload = OwnFolder() + "/libcli_preload.so";
  std::vector<std::string> environment{"LD_PRELOAD=" + (setup.unprivileged ? Reachable(preload) : preload),
                                       "OMBREL_BENCH_READ_TIMES=" + timesPath};
  if (setup.bufferCap) environment.push_back("OMBREL_BENCH_RMEM_MAX=" + std::to_string(*setup.bufferCap));
  const std::vector<std::string> discover{setup.program, "discover", "--expect", std::to_string(n), "--wait",
                                          std::to_string(setup.wait.count() / 1000), "--format", "csv"};
  return setup.unprivileged ? UnprivilegedCommand(environment, discover) : WithEnvironment(environment, discover);
}

// The CLI's time from its reads: taken only when it read the n reports, so that the
// last one read is the n-th (its own query comes back to it before the first).
void TimeFromReads(const std::optional<ReadTimesFile::Reads>& reads, std::size_t n, Figures* f) {
  if (!reads) {
    f->untimed = true;
    std::fprintf(stderr, "burst: ombrel-cli left no read times (was the preload library loaded?)\n");
    return;
  }
  const auto expected = static_cast<long long>(n);
  const bool otherAmid = reads->reports > 0 && reads->lastOther > reads->first;
  if (reads->reports == expected) f->ms = static_cast<double>(reads->last - reads->first) / 1e6;
  if (reads->reports != expected || otherAmid)
    std::fprintf(stderr, "burst: ombrel-cli read %lld reports and %lld other datagrams%s\n", reads->reports,
                 reads->others, otherAmid ? ", one of them after the first report" : "");
  // Fewer reports read than records printed: a read the library did not see.
  f->untimed = reads->reports < static_cast<long long>(f->counted);
}

// A heading, then one record a line.
std::size_t CountRecords(const std::string& csv) {
  std::ifstream in(csv);
  std::size_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines > 0 ? lines - 1 : 0;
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
  const ReadTimesFile times;
  const auto errorsBefore = ReadUdpCounter("RcvbufErrors");
  const auto start = Clock::now();
  RunProgram(CliCommand(n, setup, times.Path()), out);
  f.runMs = Ms(Clock::now() - start);
  const auto errorsAfter = ReadUdpCounter("RcvbufErrors");
  if (errorsBefore && errorsAfter) f.dropped = *errorsAfter - *errorsBefore;
  f.counted = CountRecords(out);
  std::remove(out.c_str());
  TimeFromReads(times.Read(), n, &f);
  return f;
}

}  // namespace ombrel::bench
