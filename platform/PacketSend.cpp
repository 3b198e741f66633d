#include "platform/PacketSend.h"

#include <arpa/inet.h>
#include <linux/capability.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/Socket.h"

namespace platform {
namespace {

// Offsets in the IPv4 header and in the UDP header after it.
namespace ip {
inline constexpr std::size_t kVersionAndLength = 0, kTotalLength = 2, kIdentification = 4, kFlags = 6, kTtl = 8,
                             kProtocol = 9, kChecksum = 10, kSource = 12, kDestination = 16;
}
namespace udp {
inline constexpr std::size_t kSourcePort = 0, kDestinationPort = 2, kLength = 4, kChecksum = 6;
}
constexpr std::uint8_t kVersion4Header20 = 0x45;
constexpr std::uint8_t kDontFragment = 0x40;
constexpr std::uint8_t kTtl = 64;
constexpr std::uint8_t kProtocolUdp = 17;

std::atomic<int> g_packetSocket{-1};
std::atomic<std::uint16_t> g_identification{0};

void Put16(std::uint8_t* at, std::uint16_t host) {
  at[0] = static_cast<std::uint8_t>(host >> 8);
  at[1] = static_cast<std::uint8_t>(host);
}

// The partial sum of a network-order value's two 16-bit halves.
std::uint32_t SumOf(std::uint32_t networkOrder) {
  std::uint8_t b[4];
  AddressToBytes(networkOrder, b);
  return (std::uint32_t{b[0]} << 8 | b[1]) + (std::uint32_t{b[2]} << 8 | b[3]);
}

bool DropEveryCapability() {
  // The bounding set first, while CAP_SETPCAP may still be held: EINVAL past
  // the last capability the kernel knows; EPERM for every one without it.
  constexpr int kMostCapabilities = 64;
  for (int cap = 0; cap < kMostCapabilities && prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) == 0; ++cap) {
  }
  prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
  const bool dropped = syscall(SYS_capset, &header, none) == 0;
  // Not even a program with file capabilities or set-user-ID, run from here, gains any.
  prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  return dropped;
}

}  // namespace

std::uint16_t InternetChecksum(std::span<const std::uint8_t> bytes, std::uint32_t seed) {
  std::uint64_t sum = seed;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) sum += std::uint32_t{bytes[i]} << 8 | bytes[i + 1];
  if (bytes.size() % 2) sum += std::uint32_t{bytes.back()} << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

std::vector<std::uint8_t> BuildUdpPacket(const UdpAddressing& a, std::span<const std::uint8_t> payload) {
  const std::size_t udpLength = kUdpHeaderSize + payload.size();
  std::vector<std::uint8_t> packet(kIpv4HeaderSize + udpLength, 0);
  std::uint8_t* h = packet.data();
  h[ip::kVersionAndLength] = kVersion4Header20;
  Put16(h + ip::kTotalLength, static_cast<std::uint16_t>(packet.size()));
  Put16(h + ip::kIdentification, a.identification);
  h[ip::kFlags] = kDontFragment;
  h[ip::kTtl] = kTtl;
  h[ip::kProtocol] = kProtocolUdp;
  AddressToBytes(a.source, h + ip::kSource);
  AddressToBytes(a.destination, h + ip::kDestination);
  Put16(h + ip::kChecksum, InternetChecksum({h, kIpv4HeaderSize}));

  std::uint8_t* u = h + kIpv4HeaderSize;
  Put16(u + udp::kSourcePort, NetToHost16(a.sourcePort));
  Put16(u + udp::kDestinationPort, NetToHost16(a.destinationPort));
  Put16(u + udp::kLength, static_cast<std::uint16_t>(udpLength));
  std::copy(payload.begin(), payload.end(), u + kUdpHeaderSize);
  // Over the pseudo-header (both addresses, the protocol, the UDP length), then the datagram.
  const std::uint32_t pseudo = SumOf(a.source) + SumOf(a.destination) + kProtocolUdp + udpLength;
  const std::uint16_t sum = InternetChecksum({u, udpLength}, pseudo);
  // 0 would say "no checksum": its other form goes instead.
  Put16(u + udp::kChecksum, sum == 0 ? 0xFFFF : sum);
  return packet;
}

bool TakePacketSocketAndDropCapabilities() {
  // Protocol 0: the socket receives nothing, so nothing queues on it all run.
  const int fd = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  DropEveryCapability();
  if (fd < 0) return false;
  g_packetSocket.store(fd);
  return true;
}

bool CanSendToMac() { return g_packetSocket.load() >= 0; }

std::uint32_t SourceAddressFor(unsigned interface, std::uint32_t destination) {
  std::uint32_t first = 0;
  for (const LocalSubnet& subnet : LocalSubnets()) {
    if (subnet.interface != interface) continue;
    if (((subnet.address ^ destination) & subnet.mask) == 0) return subnet.address;
    if (!first) first = subnet.address;
  }
  return first;
}

int SendToMac(const void* data, std::size_t length, std::uint32_t destination, std::uint16_t port,
              std::uint16_t sourcePort, const MacAddress& mac, unsigned interface) {
  const int fd = g_packetSocket.load();
  if (fd < 0) {
    WSASetLastError(WSAEACCES);
    return SOCKET_ERROR;
  }
  UdpAddressing a;
  a.source = SourceAddressFor(interface, destination);
  if (a.source == 0) {
    WSASetLastError(WSAEADDRNOTAVAIL);
    return SOCKET_ERROR;
  }
  a.destination = destination;
  a.sourcePort = sourcePort;
  a.destinationPort = port;
  a.identification = g_identification.fetch_add(1);
  const auto packet = BuildUdpPacket(a, {static_cast<const std::uint8_t*>(data), length});
  sockaddr_ll to{};
  to.sll_family = AF_PACKET;
  to.sll_protocol = htons(ETH_P_IP);
  to.sll_ifindex = static_cast<int>(interface);
  to.sll_halen = static_cast<unsigned char>(mac.size());
  std::memcpy(to.sll_addr, mac.data(), mac.size());
  ssize_t n;
  do {
    n = ::sendto(fd, packet.data(), packet.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    WSASetLastError(ErrorFromErrno(errno));
    return SOCKET_ERROR;
  }
  return static_cast<int>(length);
}

}  // namespace platform
