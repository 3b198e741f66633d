#pragma once
// The socket interface the program is written against: datagram sockets with
// the classic socket-library calls, error codes in the socket library's own
// numbering on every platform, a receive that a stop can interrupt, and a
// limited broadcast that reaches every attached segment.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace platform {

using SOCKET = int;
inline constexpr SOCKET INVALID_SOCKET = -1;
inline constexpr int SOCKET_ERROR = -1;
inline constexpr std::uint32_t kInaddrAny = 0x00000000;
inline constexpr std::uint32_t kInaddrNone = 0xFFFFFFFF;  // also 255.255.255.255

// Error codes as the socket library numbers them.
enum : int {
  WSAEINTR = 10004,
  WSAEBADF = 10009,
  WSAEACCES = 10013,
  WSAEFAULT = 10014,
  WSAEINVAL = 10022,
  WSAEMFILE = 10024,
  WSAEWOULDBLOCK = 10035,
  WSAENOTSOCK = 10038,
  WSAEMSGSIZE = 10040,
  WSAEPROTONOSUPPORT = 10043,
  WSAEAFNOSUPPORT = 10047,
  WSAEADDRINUSE = 10048,
  WSAEADDRNOTAVAIL = 10049,
  WSAENETDOWN = 10050,
  WSAENETUNREACH = 10051,
  WSAECONNRESET = 10054,
  WSAENOBUFS = 10055,
  WSAECONNREFUSED = 10061,
  WSAEHOSTUNREACH = 10065,
  WSANOTINITIALISED = 10093,
};

// Maps an errno value into the numbering above (unknown values pass through unchanged).
int ErrorFromErrno(int err);

// The last error of a socket call on this thread, in the numbering above.
int WSAGetLastError();
void WSASetLastError(int code);

// Start and release of the socket library, reference counted. Startup answers
// 0 on success or an error code; version is (major | minor << 8), e.g. 0x0202.
int WSAStartup(std::uint16_t version);
int WSACleanup();

// An IPv4 datagram socket (close-on-exec), or INVALID_SOCKET.
SOCKET OpenDatagramSocket();
int closesocket(SOCKET s);

// 0 or SOCKET_ERROR.
int SetBroadcast(SOCKET s, bool on);
// Asks for `bytes` of receive buffer, past the system cap where the process may;
// answers the size the system granted, or SOCKET_ERROR.
int SetReceiveBuffer(SOCKET s, int bytes);
// Address and port in network byte order, as HostToNet16 and inet_addr give them.
int bind(SOCKET s, std::uint32_t address, std::uint16_t port);

// One datagram. A send to 255.255.255.255 goes out once on every up,
// broadcast-capable IPv4 interface and succeeds when any of them took it.
// Answers the bytes sent or SOCKET_ERROR.
int sendto(SOCKET s, const void* data, std::size_t length, std::uint32_t address, std::uint16_t port);
// The same broadcast to port `port`, out of only those interfaces whose
// indexes are in `only` (all of them when it is empty).
int BroadcastOn(SOCKET s, const void* data, std::size_t length, std::uint16_t port, std::span<const unsigned> only);

// An interface's index by its name, 0 when there is none; its name by its
// index, "" when there is none; and the names of all.
unsigned InterfaceIndex(const std::string& name);
std::string InterfaceName(unsigned index);
std::vector<std::string> InterfaceNames();

// Wakes every receive that waits with it; stays raised once raised.
class Interrupter {
 public:
  Interrupter();
  ~Interrupter();
  Interrupter(const Interrupter&) = delete;
  Interrupter& operator=(const Interrupter&) = delete;
  void Raise();
  bool IsRaised() const;
  int Descriptor() const { return m_fd; }

 private:
  int m_fd = -1;  // an eventfd; -1 when none could be made, then waits poll the flag
  std::atomic<bool> m_raised{false};
};

struct Endpoint {
  std::uint32_t address = 0;  // network byte order
  std::uint16_t port = 0;     // network byte order
  // The index of the interface a received datagram arrived on, when the
  // socket reports it (EnableDestinationAddress); 0 when unknown.
  unsigned interface = 0;
};

// One datagram straight to `address` out of interface `interface`, taken as
// on that link whatever the routes say: a host heard on a segment is reached
// there even when its address lies in no local subnet. Answers the bytes sent
// or SOCKET_ERROR.
int SendOnLink(SOCKET s, const void* data, std::size_t length, std::uint32_t address, std::uint16_t port,
               unsigned interface);

// The IPv4 addresses configured on the interfaces, up or down, with their masks.
struct LocalSubnet {
  std::uint32_t address = 0;  // network byte order
  std::uint32_t mask = 0;     // network byte order
  unsigned interface = 0;     // the index of the interface that holds it
};
std::vector<LocalSubnet> LocalSubnets();

// Blocks until one datagram arrives and answers its length. A datagram longer
// than `capacity` is consumed and reported as SOCKET_ERROR with WSAEMSGSIZE.
// When `stop` is raised (before or during the wait) answers SOCKET_ERROR with WSAEINTR.
// `beforeWaiting` runs each time the receive is about to wait, finding nothing there.
int recvfrom(SOCKET s, void* buffer, std::size_t capacity, Endpoint* from, const Interrupter* stop,
             const std::function<void()>& beforeWaiting = {});

// Datagrams the kernel dropped for this socket because its buffer was full,
// or -1 when the system does not say.
long long ReceiveDrops(SOCKET s);

// A port between host and network byte order.
std::uint16_t HostToNet16(std::uint16_t host);
std::uint16_t NetToHost16(std::uint16_t net);
// Strict dotted-quad text (no leading zeros) to a network-order address;
// kInaddrNone for anything else.
std::uint32_t inet_addr(const char* text);
// Four bytes in dotted order to a network-order address and back.
std::uint32_t AddressFromBytes(const std::uint8_t bytes[4]);
void AddressToBytes(std::uint32_t address, std::uint8_t bytes[4]);

}  // namespace platform
