#pragma once
// What a receive learns of the interface a datagram arrived on, for the
// receives of this folder only.

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstring>

namespace platform {

// Room for the IP_PKTINFO a receive may carry.
inline constexpr std::size_t kArrivalControlBytes = CMSG_SPACE(sizeof(in_pktinfo));

// The interface a received datagram arrived on, from its IP_PKTINFO; 0 without one.
inline unsigned ArrivalInterface(msghdr& msg) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
    in_pktinfo info{};
    std::memcpy(&info, CMSG_DATA(c), sizeof info);
    return static_cast<unsigned>(info.ipi_ifindex);
  }
  return 0;
}

}  // namespace platform
