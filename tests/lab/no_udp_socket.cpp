// Preloaded into the program by a lab test: every IPv4 datagram socket fails
// to open as it does when the process has run out of descriptors, while every
// other descriptor (the toolkit's, the sanitizers') opens as usual.

#include <dlfcn.h>
#include <sys/socket.h>

#include <cerrno>

extern "C" int socket(int domain, int type, int protocol) {
  using Socket = int (*)(int, int, int);
  static const auto real = reinterpret_cast<Socket>(dlsym(RTLD_NEXT, "socket"));
  if (domain == AF_INET && (type & 0xF) == SOCK_DGRAM) {
    errno = EMFILE;
    return -1;
  }
  return real ? real(domain, type, protocol) : (errno = ENOSYS, -1);
}
