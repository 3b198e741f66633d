#include "platform/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Arrival.h"
#include "text/StrictText.h"

namespace platform {
namespace {

// Per thread, so a failure elsewhere cannot overwrite the code this thread is about to read. A
// socket call that succeeds leaves it as it was, so it tells something only right after a failure.
thread_local int t_lastError = 0;
std::atomic<int> g_startups{0};

int Fail(int err) {
  t_lastError = ErrorFromErrno(err);
  return SOCKET_ERROR;
}

sockaddr_in MakeAddress(std::uint32_t address, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = address;
  sa.sin_port = port;
  return sa;
}

// Indexes and addresses of the up, broadcast-capable IPv4 interfaces.
struct BroadcastInterface {
  unsigned index;
  in_addr local;
};

std::vector<BroadcastInterface> BroadcastInterfaces() {
  std::vector<BroadcastInterface> found;
  ifaddrs* list = nullptr;
  // On failure the list is empty, and sendto then falls back to one plain send.
  if (getifaddrs(&list) != 0) return found;
  std::set<unsigned> seen;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    if (!(i->ifa_flags & IFF_UP) || !(i->ifa_flags & IFF_BROADCAST) || (i->ifa_flags & IFF_LOOPBACK)) continue;
    const unsigned index = if_nametoindex(i->ifa_name);
    // An interface with two IPv4 addresses is listed twice; keeping only its first entry sends one
    // copy per segment instead of two. Index 0 means the name no longer resolves.
    if (index == 0 || !seen.insert(index).second) continue;
    found.push_back({index, reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr});
  }
  freeifaddrs(list);
  return found;
}

// `flags` beyond MSG_NOSIGNAL: MSG_DONTROUTE takes the destination as on the named interface's link.
ssize_t SendOne(SOCKET s, const void* data, std::size_t length, const sockaddr_in& to,
                const BroadcastInterface* via, int flags = 0) {
  iovec iov{const_cast<void*>(data), length};
  msghdr msg{};
  msg.msg_name = const_cast<sockaddr_in*>(&to);
  msg.msg_namelen = sizeof to;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  if (via) {
    // Without a default route the kernel finds no way to 255.255.255.255;
    // naming the interface sends the limited broadcast out of that one.
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_ifindex = static_cast<int>(via->index);
    info.ipi_spec_dst = via->local;  // 0 for an on-link send: the system takes the interface's own
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
  }
  ssize_t n;
  do {
    n = ::sendmsg(s, &msg, MSG_NOSIGNAL | flags);
  } while (n < 0 && errno == EINTR);
  return n;
}

ssize_t ReceiveOne(SOCKET s, void* buffer, std::size_t capacity, Endpoint* from) {
  sockaddr_in sa{};
  iovec iov{buffer, capacity};
  msghdr msg{};
  msg.msg_name = &sa;
  msg.msg_namelen = sizeof sa;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) unsigned char control[kArrivalControlBytes];
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  // MSG_DONTWAIT leaves all blocking to recvfrom's poll; a recvmsg that blocked here could not be
  // ended by a stop.
  const ssize_t n = ::recvmsg(s, &msg, MSG_DONTWAIT);
  if (n < 0) return n;
  // Filled before the truncation check, so the sender is known even for a datagram reported as too
  // long.
  if (from) *from = Endpoint{sa.sin_addr.s_addr, sa.sin_port, ArrivalInterface(msg)};
  // Linux would hand over the first `capacity` bytes silently.
  if (msg.msg_flags & MSG_TRUNC) {
    errno = EMSGSIZE;
    return -1;
  }
  return n;
}

}  // namespace

int ErrorFromErrno(int err) {
  switch (err) {
    case EINTR: return WSAEINTR;
    case EBADF: return WSAENOTSOCK;
    case EACCES: case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE: case ENFILE: return WSAEMFILE;
    case EAGAIN: return WSAEWOULDBLOCK;
    case ENOTSOCK: return WSAENOTSOCK;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ECONNRESET: return WSAECONNRESET;
    case ENOBUFS: case ENOMEM: return WSAENOBUFS;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return err;
  }
}

int WSAGetLastError() { return t_lastError; }
void WSASetLastError(int code) { t_lastError = code; }

int WSAStartup(std::uint16_t version) {
  // The major version is the low byte: 0x0202 gives 2 and passes, 0x0101 gives 1 and is refused.
  if ((version & 0xFF) < 2) return WSAEINVAL;  // only 2.x is offered
  ++g_startups;
  return 0;
}

int WSACleanup() {
  int n = g_startups.load();
  // Lowers the count but never below zero. A failed exchange reloads n, so when two threads
  // release a count of 1, one takes it to 0 and the other sees 0 and fails with WSANOTINITIALISED.
  while (n > 0 && !g_startups.compare_exchange_weak(n, n - 1)) {
  }
  if (n <= 0) {
    t_lastError = WSANOTINITIALISED;
    return SOCKET_ERROR;
  }
  return 0;
}

SOCKET OpenDatagramSocket() {
  if (g_startups.load() <= 0) {
    t_lastError = WSANOTINITIALISED;
    return INVALID_SOCKET;
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    Fail(errno);
    return INVALID_SOCKET;
  }
  return fd;
}

int closesocket(SOCKET s) {
  if (s < 0) return Fail(EBADF);
  return ::close(s) == 0 ? 0 : Fail(errno);
}

int SetBroadcast(SOCKET s, bool on) {
  const int value = on ? 1 : 0;
  return ::setsockopt(s, SOL_SOCKET, SO_BROADCAST, &value, sizeof value) == 0 ? 0 : Fail(errno);
}

int SetReceiveBuffer(SOCKET s, int bytes) {
  // The forced form passes net.core.rmem_max where the process may; else the capped one.
  if (::setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0 &&
      ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0)
    return Fail(errno);
  int granted = 0;
  socklen_t len = sizeof granted;
  // Linux doubles the requested size for its own bookkeeping and reports the doubled figure, so a
  // request for 65536 can answer 131072.
  if (::getsockopt(s, SOL_SOCKET, SO_RCVBUF, &granted, &len) != 0) return Fail(errno);
  return granted;
}

int bind(SOCKET s, std::uint32_t address, std::uint16_t port) {
  const sockaddr_in sa = MakeAddress(address, port);
  return ::bind(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0 ? 0 : Fail(errno);
}

namespace {

int BroadcastVia(SOCKET s, const void* data, std::size_t length, std::uint16_t port,
                 const std::vector<BroadcastInterface>& interfaces, std::span<const unsigned> only) {
  const sockaddr_in to = MakeAddress(kInaddrNone, port);
  int firstError = 0;
  bool sent = false;
  for (const auto& via : interfaces) {
    if (!only.empty() && std::find(only.begin(), only.end(), via.index) == only.end()) continue;
    if (SendOne(s, data, length, to, &via) >= 0)
      sent = true;
    else if (!firstError)
      firstError = errno;
  }
  if (sent) return static_cast<int>(length);
  // None of those named is up with an IPv4 broadcast address.
  return Fail(firstError ? firstError : ENETUNREACH);
}

}  // namespace

int sendto(SOCKET s, const void* data, std::size_t length, std::uint32_t address, std::uint16_t port) {
  if (address == kInaddrNone) {
    const auto interfaces = BroadcastInterfaces();
    if (!interfaces.empty()) return BroadcastVia(s, data, length, port, interfaces, {});
  }
  const ssize_t n = SendOne(s, data, length, MakeAddress(address, port), nullptr);
  return n < 0 ? Fail(errno) : static_cast<int>(n);
}

int BroadcastOn(SOCKET s, const void* data, std::size_t length, std::uint16_t port, std::span<const unsigned> only) {
  return BroadcastVia(s, data, length, port, BroadcastInterfaces(), only);
}

unsigned InterfaceIndex(const std::string& name) { return ::if_nametoindex(name.c_str()); }

std::string InterfaceName(unsigned index) {
  char name[IF_NAMESIZE] = {};
  return index != 0 && ::if_indextoname(index, name) ? std::string(name) : std::string();
}

std::vector<std::string> InterfaceNames() {
  std::vector<std::string> names;
  if (struct if_nameindex* list = ::if_nameindex()) {
    for (const struct if_nameindex* i = list; i->if_index != 0; ++i) names.emplace_back(i->if_name);
    ::if_freenameindex(list);
  }
  return names;
}

int SendOnLink(SOCKET s, const void* data, std::size_t length, std::uint32_t address, std::uint16_t port,
               unsigned interface) {
  // An interface index alone would still follow the default route, to a
  // gateway that never passes the datagram back onto the terminal's segment.
  const BroadcastInterface via{interface, in_addr{0}};
  const ssize_t n = SendOne(s, data, length, MakeAddress(address, port), &via, MSG_DONTROUTE);
  return n < 0 ? Fail(errno) : static_cast<int>(n);
}

std::vector<LocalSubnet> LocalSubnets() {
  std::vector<LocalSubnet> found;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return found;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    // Down ones too: what is routed around a link that is down may still be that subnet's broadcast.
    if (!i->ifa_addr || !i->ifa_netmask || i->ifa_addr->sa_family != AF_INET) continue;
    found.push_back({reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr,
                     reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr,
                     if_nametoindex(i->ifa_name)});
  }
  freeifaddrs(list);
  return found;
}

// Non-blocking, so that the write in Raise cannot stall the thread that asks for the stop.
Interrupter::Interrupter() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Interrupter::~Interrupter() {
  if (m_fd >= 0) ::close(m_fd);
}

void Interrupter::Raise() {
  // The flag goes first: a receive woken by the descriptor goes back to check the flag, and if it
  // were still false it would poll again at once, spinning until it was set.
  m_raised = true;
  if (m_fd >= 0) {
    const std::uint64_t one = 1;
    // Never read back: the descriptor stays readable, so every later wait ends too.
    [[maybe_unused]] const ssize_t n = ::write(m_fd, &one, sizeof one);
  }
}

bool Interrupter::IsRaised() const { return m_raised.load(); }

int recvfrom(SOCKET s, void* buffer, std::size_t capacity, Endpoint* from, const Interrupter* stop,
             const std::function<void()>& beforeWaiting) {
  if (stop && stop->IsRaised()) {
    t_lastError = WSAEINTR;
    return SOCKET_ERROR;
  }
  // In a burst the next datagram is already there: the wait is made only when the socket is empty.
  for (bool wait = false;; wait = true) {
    if (wait) {
      if (stop && stop->IsRaised()) {
        t_lastError = WSAEINTR;
        return SOCKET_ERROR;
      }
      if (beforeWaiting) beforeWaiting();
      // poll skips an entry whose descriptor is negative, so without a stop only the socket is
      // watched. A stop raised after the check above still ends the wait, because its descriptor
      // is readable by then.
      pollfd fds[2] = {{s, POLLIN, 0}, {stop ? stop->Descriptor() : -1, POLLIN, 0}};
      // Without a wake-up descriptor, look at the flag now and then instead.
      const int timeout = (stop && stop->Descriptor() < 0) ? 50 : -1;
      const int ready = ::poll(fds, 2, timeout);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return Fail(errno);
      }
      // A time-out and a wake-up both go round to the flag check at the top, so a stop wins over a
      // datagram that arrived together with it.
      if (ready == 0 || (fds[1].revents & POLLIN)) continue;
      // Other events, such as POLLERR, go on to ReceiveOne, where recvmsg hands over the socket's
      // pending error as the receive's own.
      if (fds[0].revents & POLLNVAL) return Fail(ENOTSOCK);
    }
    const ssize_t n = ReceiveOne(s, buffer, capacity, from);
    if (n >= 0) return static_cast<int>(n);
    // poll can announce a datagram that is then gone, for example one discarded for a bad
    // checksum; the receive waits again instead of failing.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
    return Fail(errno);
  }
}

// Finds the socket's row in the kernel's UDP table by inode number, which fstat gives for the
// descriptor and the row holds in f[9]; the drop count is the last field, f[12].
long long ReceiveDrops(SOCKET s) {
  struct stat st{};
  if (::fstat(s, &st) != 0) return -1;
  std::ifstream udp("/proc/net/udp");
  std::string line;
  std::getline(udp, line);  // heading
  while (std::getline(udp, line)) {
    // sl local rem st tx:rx tr:when retr uid timeout inode ref pointer drops
    std::istringstream fields(line);
    std::string f[13];
    for (auto& x : f) fields >> x;
    if (fields.fail()) continue;
    if (std::stoull(f[9]) == static_cast<unsigned long long>(st.st_ino)) return std::stoll(f[12]);
  }
  return -1;
}

// Swaps only on a little-endian host, where port 80, 0x0050, becomes 0x5000. The cast cuts off the
// high bits that the shift leaves in the int.
std::uint16_t HostToNet16(std::uint16_t host) {
  if constexpr (std::endian::native == std::endian::little)
    return static_cast<std::uint16_t>((host << 8) | (host >> 8));
  else
    return host;
}

std::uint16_t NetToHost16(std::uint16_t net) { return HostToNet16(net); }

std::uint32_t inet_addr(const char* text) {
  if (!text) return kInaddrNone;
  const auto bytes = ombrel::strict::ParseAddress(text);
  return bytes ? AddressFromBytes(bytes->data()) : kInaddrNone;
}

std::uint32_t AddressFromBytes(const std::uint8_t bytes[4]) {
  std::uint32_t address;
  std::memcpy(&address, bytes, 4);  // network order is the dotted order in memory
  return address;
}

void AddressToBytes(std::uint32_t address, std::uint8_t bytes[4]) { std::memcpy(bytes, &address, 4); }

}  // namespace platform
