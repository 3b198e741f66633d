#pragma once
// One UDP datagram to one MAC address. Several hosts may answer at one IPv4
// address (terminals fresh from the box); an ordinary send goes to whichever
// of them the neighbour table resolved last. A frame addressed to the MAC
// reaches that host alone. It leaves through a packet socket, which needs
// CAP_NET_RAW: the program takes the socket first thing in main() and then
// gives up every capability, so nothing else in the run holds one.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace platform {

using MacAddress = std::array<std::uint8_t, 6>;

// The internet checksum (ones' complement of the ones' complement sum of
// 16-bit words, an odd last byte padded with zero), over `bytes` after the
// partial sum `seed`.
std::uint16_t InternetChecksum(std::span<const std::uint8_t> bytes, std::uint32_t seed = 0);

// Addresses and ports in network byte order, as Socket.h takes them.
struct UdpAddressing {
  std::uint32_t source = 0;
  std::uint32_t destination = 0;
  std::uint16_t sourcePort = 0;
  std::uint16_t destinationPort = 0;
  std::uint16_t identification = 0;  // host order
};

inline constexpr std::size_t kIpv4HeaderSize = 20;
inline constexpr std::size_t kUdpHeaderSize = 8;

// The IPv4 packet (no options, don't fragment, TTL 64) that carries `payload`
// as one UDP datagram, with both checksums set.
std::vector<std::uint8_t> BuildUdpPacket(const UdpAddressing& a, std::span<const std::uint8_t> payload);

// Opens the packet socket when the process may, then drops every capability
// (permitted, effective, inheritable, ambient, and the bounding set where it
// may) and forbids regaining any on exec. Call it first thing in main(), once.
// Answers whether the socket is held.
bool TakePacketSocketAndDropCapabilities();

// Whether the packet socket is held.
bool CanSendToMac();

// The local address to send from to `destination` out of interface
// `interface`: one whose subnet holds it, else the interface's first; 0 when
// the interface has no IPv4 address.
std::uint32_t SourceAddressFor(unsigned interface, std::uint32_t destination);

// Sends `data` as one UDP datagram from port `sourcePort` of this host's
// address on `interface` to `destination`:`port`, in an Ethernet frame for
// `mac` out of that interface. Answers the bytes of `data` sent or
// SOCKET_ERROR; WSAEACCES when the packet socket is not held, WSAEADDRNOTAVAIL
// when the interface has no address.
int SendToMac(const void* data, std::size_t length, std::uint32_t destination, std::uint16_t port,
              std::uint16_t sourcePort, const MacAddress& mac, unsigned interface);

}  // namespace platform
