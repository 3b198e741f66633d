#include "platform/InterfaceControl.h"

#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Socket.h"

namespace platform {
namespace {

// One request on a throwaway socket; keeps errno for the caller.
bool Ask(unsigned long request, ifreq& r) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = ::ioctl(fd, request, &r) == 0;
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return ok;
}

bool Named(const std::string& name, ifreq& r) {
  if (name.empty() || name.size() >= IFNAMSIZ) {
    errno = ENODEV;
    return false;
  }
  std::memset(&r, 0, sizeof r);
  std::memcpy(r.ifr_name, name.data(), name.size());
  return true;
}

int Failed() {
  WSASetLastError(ErrorFromErrno(errno));
  return SOCKET_ERROR;
}

void PutAddress(sockaddr& into, std::uint32_t address) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = address;
  std::memcpy(&into, &in, sizeof in);
}

}  // namespace

std::optional<MacAddress> InterfaceMac(const std::string& name) {
  ifreq r;
  if (!Named(name, r) || !Ask(SIOCGIFHWADDR, r)) return std::nullopt;
  MacAddress mac;
  std::memcpy(mac.data(), r.ifr_hwaddr.sa_data, mac.size());
  return mac;
}

int SetInterfaceMac(const std::string& name, const MacAddress& mac) {
  ifreq r;
  if (!Named(name, r)) return Failed();
  r.ifr_hwaddr.sa_family = ARPHRD_ETHER;
  std::memcpy(r.ifr_hwaddr.sa_data, mac.data(), mac.size());
  return Ask(SIOCSIFHWADDR, r) ? 0 : Failed();
}

int SetInterfaceAddress(const std::string& name, std::uint32_t address, std::uint32_t mask) {
  ifreq r;
  if (!Named(name, r)) return Failed();
  PutAddress(r.ifr_addr, address);
  if (!Ask(SIOCSIFADDR, r)) return Failed();
  PutAddress(r.ifr_netmask, mask);
  return Ask(SIOCSIFNETMASK, r) ? 0 : Failed();
}

}  // namespace platform
