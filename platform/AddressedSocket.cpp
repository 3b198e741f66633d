/*
 * Sends and receives IPv4 datagrams through message headers whose control data carries the local
 * address. A caller turns on destination reporting once per socket, waits with WaitForDatagram,
 * then takes one datagram with ReceiveAddressed. Single and batched sends share PrepareSend, while
 * SendEqualDatagrams first tries segmented sends and passes what is left to SendBatch. Failures go
 * through the last error, set from errno, and the one state shared between calls is the flag that
 * allows segmented sends.
 */
#include "platform/AddressedSocket.h"

#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

namespace platform {
namespace {

// Returns SOCKET_ERROR so that a caller can record the error and return in one statement.
int Fail(int err) {
  WSASetLastError(ErrorFromErrno(err));
  return SOCKET_ERROR;
}

sockaddr_in MakeAddress(Endpoint e) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  // Address and port are copied without swapping, so an Endpoint holds both in network byte order.
  sa.sin_addr.s_addr = e.address;
  sa.sin_port = e.port;
  return sa;
}

// Room for one IP_PKTINFO control message.
struct PacketInfoControl {
  alignas(cmsghdr) unsigned char bytes[CMSG_SPACE(sizeof(in_pktinfo))];
};

// Fills `msg` for one datagram; the source address travels as IP_PKTINFO.
void PrepareSend(msghdr& msg, sockaddr_in& to, iovec& iov, PacketInfoControl& control,
                 const OutgoingDatagram& d) {
  // The header stores pointers to `to`, `iov` and `control`, so these must stay alive and in place
  // until the send call returns.
  to = MakeAddress(d.to);
  iov = {const_cast<void*>(d.data), d.length};
  msg = {};
  msg.msg_name = &to;
  msg.msg_namelen = sizeof to;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  // The header was zeroed above, so it carries no control data here and the system picks the
  // source address.
  if (d.from == 0) return;
  std::memset(control.bytes, 0, sizeof control.bytes);
  msg.msg_control = control.bytes;
  msg.msg_controllen = sizeof control.bytes;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = IPPROTO_IP;
  c->cmsg_type = IP_PKTINFO;
  c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
  in_pktinfo info{};
  // On a send, ipi_spec_dst is the source address. The interface index stays 0, which leaves the
  // choice of interface to routing.
  info.ipi_spec_dst.s_addr = d.from;
  std::memcpy(CMSG_DATA(c), &info, sizeof info);
}

// Cleared for good once the system refuses a segmented send.
std::atomic<bool> g_segmentedSends{true};

// Tells errors that mean segmenting itself is unavailable, where plain sends may still work, from
// errors that end the send.
bool RefusesSegmenting(int err) {
  return err == EIO || err == EINVAL || err == ENOPROTOOPT || err == EOPNOTSUPP;
}

// One send that the system splits into `count` datagrams of `size` bytes.
ssize_t SendSegmented(SOCKET s, const void* data, std::size_t size, std::size_t count, const sockaddr_in& to) {
  iovec iov{const_cast<void*>(data), size * count};
  msghdr msg{};
  msg.msg_name = const_cast<sockaddr_in*>(&to);
  msg.msg_namelen = sizeof to;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(std::uint16_t))] = {};
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_UDP;
  c->cmsg_type = UDP_SEGMENT;
  c->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
  // The field is 16 bits wide; the caller admits sizes from 1 to 1400 only, so nothing is cut off.
  const auto segment = static_cast<std::uint16_t>(size);
  std::memcpy(CMSG_DATA(c), &segment, sizeof segment);
  return ::sendmsg(s, &msg, MSG_NOSIGNAL);
}

}  // namespace

int EnableDestinationAddress(SOCKET s) {
  const int on = 1;
  return ::setsockopt(s, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) == 0 ? 0 : Fail(errno);
}

WaitResult WaitForDatagram(SOCKET s, const Interrupter* stop, std::chrono::microseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const bool forever = timeout.count() < 0;
  const auto deadline = Clock::now() + (forever ? Clock::duration::zero() : timeout);
  for (;;) {
    if (stop && stop->IsRaised()) return WaitResult::Interrupted;
    // poll skips an entry whose descriptor is negative, so the second slot is harmless without
    // `stop` or its descriptor.
    pollfd fds[2] = {{s, POLLIN, 0}, {stop ? stop->Descriptor() : -1, POLLIN, 0}};
    timespec limit{};
    timespec* limitPtr = nullptr;
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
    // Without a wake-up descriptor the flag is looked at now and then instead.
    if (stop && stop->Descriptor() < 0 && (forever || left > std::chrono::milliseconds(50))) {
      // Sleeps in slices so that the flag is checked again at the top. With a timeout of 120 ms
      // the waits are about 50, 50 and 20 ms.
      left = std::chrono::milliseconds(50);
      limitPtr = &limit;
    } else if (!forever) {
      limitPtr = &limit;
    }
    if (limitPtr) {
      // The deadline may already have passed, and ppoll rejects a negative time. Zero still polls
      // once, so a datagram that is already waiting is found even with a timeout of 0.
      left = std::max(left, std::chrono::nanoseconds::zero());
      // For example, 1,500,000 microseconds left become 1 second and 500,000,000 nanoseconds.
      limit.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000);
      limit.tv_nsec = static_cast<long>(left.count() % 1'000'000'000);
    }
    const int ready = ::ppoll(fds, 2, limitPtr, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;  // a signal that raised `stop` is seen at the top
      Fail(errno);
      return WaitResult::Failed;
    }
    if (fds[0].revents & POLLNVAL) {
      Fail(ENOTSOCK);
      return WaitResult::Failed;
    }
    // A pending socket error also counts as readable, so that the following receive collects and
    // reports it. When a datagram and the interrupt arrive in the same poll, the datagram wins.
    if (fds[0].revents & (POLLIN | POLLERR)) return WaitResult::Readable;
    if (fds[1].revents & POLLIN) return WaitResult::Interrupted;
    // The end of a 50 ms slice is not a timeout; only the deadline is, and otherwise the loop goes
    // round again.
    if (!forever && Clock::now() >= deadline) return WaitResult::TimedOut;
  }
}

int ReceiveAddressed(SOCKET s, void* buffer, std::size_t capacity, Endpoint* from, std::uint32_t* to) {
  sockaddr_in sa{};
  iovec iov{buffer, capacity};
  PacketInfoControl control{};
  msghdr msg{};
  msg.msg_name = &sa;
  msg.msg_namelen = sizeof sa;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control.bytes;
  msg.msg_controllen = sizeof control.bytes;
  const ssize_t n = ::recvmsg(s, &msg, MSG_DONTWAIT);
  if (n < 0) return Fail(errno);
  // Replaces the whole Endpoint, interface included, so it has to come before the loop below that
  // fills in the interface.
  if (from) *from = Endpoint{sa.sin_addr.s_addr, sa.sin_port};
  if (to) {
    *to = 0;
    // recvmsg sets msg_controllen to what it delivered. Without a control message the loop body
    // does not run and `to` keeps its 0.
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
      in_pktinfo info{};
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      *to = info.ipi_addr.s_addr;  // the header's destination, not the local address that took it
      if (from) from->interface = static_cast<unsigned>(info.ipi_ifindex);
    }
  }
  // Linux would hand over the first `capacity` bytes silently.
  if (msg.msg_flags & MSG_TRUNC) return Fail(EMSGSIZE);
  return static_cast<int>(n);
}

int SendFrom(SOCKET s, const void* data, std::size_t length, Endpoint to, std::uint32_t from) {
  msghdr msg;
  sockaddr_in sa;
  iovec iov;
  PacketInfoControl control;
  PrepareSend(msg, sa, iov, control, OutgoingDatagram{data, length, to, from});
  const ssize_t n = ::sendmsg(s, &msg, MSG_NOSIGNAL);
  return n < 0 ? Fail(errno) : static_cast<int>(n);
}

int SendBatch(SOCKET s, std::span<const OutgoingDatagram> datagrams) {
  // The four arrays run in parallel: header i points into entry i of the others. 600 datagrams go
  // out in calls of 256, 256 and 88.
  constexpr std::size_t kPerCall = 256;
  mmsghdr msgs[kPerCall];
  sockaddr_in addresses[kPerCall];
  iovec iovs[kPerCall];
  PacketInfoControl controls[kPerCall];
  std::size_t sent = 0;
  while (sent < datagrams.size()) {
    const std::size_t count = std::min(kPerCall, datagrams.size() - sent);
    for (std::size_t i = 0; i < count; ++i) {
      PrepareSend(msgs[i].msg_hdr, addresses[i], iovs[i], controls[i], datagrams[sent + i]);
      msgs[i].msg_len = 0;
    }
    const int n = ::sendmmsg(s, msgs, static_cast<unsigned>(count), MSG_NOSIGNAL);
    if (n < 0) {
      // Once something has gone out, the count is returned instead of SOCKET_ERROR, and the last
      // error tells why the rest stayed behind.
      if (sent == 0) return Fail(errno);
      WSASetLastError(ErrorFromErrno(errno));
      break;
    }
    sent += static_cast<std::size_t>(n);
    if (static_cast<std::size_t>(n) < count) break;  // the kernel stopped early; the caller decides
  }
  return static_cast<int>(sent);
}

int SendEqualDatagrams(SOCKET s, const void* data, std::size_t size, std::size_t count, Endpoint to) {
  constexpr std::size_t kSegmentsPerSend = 64;  // the system's limit for one segmented send
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  const sockaddr_in address = MakeAddress(to);
  std::size_t sent = 0;
  // A single datagram gains nothing, and a segment must fit one datagram.
  while (g_segmentedSends.load() && count - sent > 1 && size > 0 && size <= 1400) {
    const std::size_t n = std::min(kSegmentsPerSend, count - sent);
    if (SendSegmented(s, bytes + sent * size, size, n, address) >= 0) {
      // A segmented send that succeeds counts as all `n` datagrams, and `sent` gives the byte
      // offset of the next one.
      sent += n;
      if (sent == count) return static_cast<int>(sent);
      continue;
    }
    // errno is read straight after the failed send, before another call can change it.
    if (!RefusesSegmenting(errno)) return sent ? static_cast<int>(sent) : Fail(errno);
    // Ends the loop here and turns segmenting off for later calls on other sockets too. Nothing of
    // the refused group was counted, so it is sent again below.
    g_segmentedSends = false;
  }
  // Takes whatever is left: a last single datagram, empty ones, those over 1400 bytes, or the
  // remainder after a refusal. With a count of 0 the list is empty and the answer is 0.
  std::vector<OutgoingDatagram> rest;
  rest.reserve(count - sent);
  for (std::size_t i = sent; i < count; ++i) rest.push_back({bytes + i * size, size, to, 0});
  const int n = SendBatch(s, rest);
  // Datagrams that already went out in segmented sends must still be reported, so the error is
  // returned only when there were none.
  if (n == SOCKET_ERROR) return sent ? static_cast<int>(sent) : SOCKET_ERROR;
  return static_cast<int>(sent) + n;
}

}  // namespace platform
