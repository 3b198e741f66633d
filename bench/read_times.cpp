// Preloaded into ombrel-cli by the benchmark: notes when the program's socket
// handed over its first and its last report, at the read that returned it (where
// the bare loop takes its own times), and at exit writes them to the file that
// OMBREL_BENCH_READ_TIMES names, which the benchmark made and left writable:
//   reports R others O first NS last NS last-other NS
// (CLOCK_MONOTONIC). "Others" are the IPv4 datagrams read that are not reports,
// such as the program's own broadcast query coming back to it.

#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "protocol/Frames.h"

namespace {

struct Reads {
  std::atomic<long long> reports{0}, others{0};
  std::atomic<long long> firstReport{0}, lastReport{0}, lastOther{0};
};
Reads g_reads;

long long Now() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

bool FromIpv4(const void* name, socklen_t length) {
  return name && length >= sizeof(sa_family_t) && static_cast<const sockaddr*>(name)->sa_family == AF_INET;
}

bool IsReport(const void* data, std::size_t length) {
  const auto* b = static_cast<const std::uint8_t*>(data);
  return b && length == ombrel::kReportSize && ((b[0] << 8) | b[1]) == ombrel::cmd::kReport;
}

void Note(const void* data, std::size_t length, long long at) {
  if (IsReport(data, length)) {
    if (g_reads.reports++ == 0) g_reads.firstReport = at;
    g_reads.lastReport = at;
  } else {
    ++g_reads.others;
    g_reads.lastOther = at;
  }
}

void NoteMessage(const msghdr& m, std::size_t length, long long at) {
  if (!FromIpv4(m.msg_name, m.msg_namelen)) return;
  Note(m.msg_iovlen > 0 && m.msg_iov[0].iov_len >= length ? m.msg_iov[0].iov_base : nullptr, length, at);
}

template <typename F>
F Real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

__attribute__((destructor)) void WriteReads() {
  const char* path = std::getenv("OMBREL_BENCH_READ_TIMES");
  if (!path) return;
  const int fd = ::open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return;
  ::dprintf(fd, "reports %lld others %lld first %lld last %lld last-other %lld\n", g_reads.reports.load(),
            g_reads.others.load(), g_reads.firstReport.load(), g_reads.lastReport.load(), g_reads.lastOther.load());
  ::close(fd);
}

}  // namespace

extern "C" int recvmmsg(int fd, mmsghdr* msgs, unsigned int count, int flags, timespec* timeout) {
  using F = int (*)(int, mmsghdr*, unsigned int, int, timespec*);
  static const F real = Real<F>("recvmmsg");
  const int got = real(fd, msgs, count, flags, timeout);
  if (got > 0) {
    const long long at = Now();
    for (int i = 0; i < got; ++i) NoteMessage(msgs[i].msg_hdr, msgs[i].msg_len, at);
  }
  return got;
}

extern "C" ssize_t recvmsg(int fd, msghdr* message, int flags) {
  using F = ssize_t (*)(int, msghdr*, int);
  static const F real = Real<F>("recvmsg");
  const ssize_t got = real(fd, message, flags);
  if (got >= 0) NoteMessage(*message, static_cast<std::size_t>(got), Now());
  return got;
}

extern "C" ssize_t recvfrom(int fd, void* buffer, std::size_t capacity, int flags, sockaddr* from, socklen_t* length) {
  using F = ssize_t (*)(int, void*, std::size_t, int, sockaddr*, socklen_t*);
  static const F real = Real<F>("recvfrom");
  const ssize_t got = real(fd, buffer, capacity, flags, from, length);
  if (got >= 0 && length && FromIpv4(from, *length))
    Note(static_cast<std::size_t>(got) <= capacity ? buffer : nullptr, static_cast<std::size_t>(got), Now());
  return got;
}
