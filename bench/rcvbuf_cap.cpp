// Preloaded into a program the benchmark runs without privileges: receive
// buffer requests above OMBREL_BENCH_RMEM_MAX are granted only that much, as
// on a system whose net.core.rmem_max is that value, and the forced form fails
// as it does without CAP_NET_ADMIN. The machine's own setting, which other
// users share, stays as it is.

#include <dlfcn.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>

extern "C" int setsockopt(int fd, int level, int name, const void* value, socklen_t length) {
  using Real = int (*)(int, int, int, const void*, socklen_t);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "setsockopt"));
  static const char* const cap = std::getenv("OMBREL_BENCH_RMEM_MAX");
  if (cap && level == SOL_SOCKET && length == sizeof(int) && (name == SO_RCVBUF || name == SO_RCVBUFFORCE)) {
    if (name == SO_RCVBUFFORCE) {
      errno = EPERM;
      return -1;
    }
    const int most = std::atoi(cap);
    int asked = *static_cast<const int*>(value);
    if (asked > most) asked = most;
    return real(fd, level, name, &asked, sizeof asked);
  }
  return real(fd, level, name, value, length);
}
