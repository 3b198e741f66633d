#pragma once
// Where a change request may go and by which way: exactly one terminal, out
// of the segment where that terminal was last heard. Shared by every sender
// of change requests (the window's channel, the command line).

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>

#include "platform/Socket.h"
#include "protocol/Frames.h"

namespace ombrel {

enum class Refusal {
  kNone,
  kNotOneHost,       // 0.0.0.0/8, loopback, multicast, reserved, 255.255.255.255
  kSubnetBroadcast,  // the broadcast address of a subnet configured here
};

// Why `address` (network order) cannot be one terminal, given the subnets
// configured on the local interfaces; a /31 or /32 has no broadcast address.
Refusal RefusalOf(std::uint32_t address, std::span<const platform::LocalSubnet> subnets);

// What would strand a terminal given `address` with `mask`: an address that
// is no one host's, or the network or broadcast address under the mask (a /31
// or /32 has none), or a mask whose one-bits are not contiguous. Only what the
// operator changed is judged: a terminal that reports an odd mask or address
// can be sent its own values again.
enum class NewAddressProblem { kNone, kNotOneHost, kNetworkOrBroadcast, kMaskNotContiguous };
struct NewAddressChanges {
  bool address = true;
  bool mask = true;
};
NewAddressProblem CheckNewAddress(const Ipv4& address, const Ipv4& mask, NewAddressChanges changed = {});

// The interface each terminal was heard on, learned from what the receiver
// takes in; any thread may ask while the receiver notes.
class ArrivalBook {
 public:
  // One datagram from `from`; `reported`, the address a valid report in it carries.
  void Note(const platform::Endpoint& from, std::optional<std::uint32_t> reported);
  // The same, for a caller that has not tested `datagram` for a report.
  void Note(std::span<const std::uint8_t> datagram, const platform::Endpoint& from);
  // The interface of the latest report carrying `address`, else that of the
  // latest datagram from it; 0 when none came.
  unsigned InterfaceOf(std::uint32_t address) const;

 private:
  mutable std::mutex m_mutex;
  std::unordered_map<std::uint32_t, unsigned> m_reported;
  std::unordered_map<std::uint32_t, unsigned> m_heard;
};

struct SendOutcome {
  Refusal refusal = Refusal::kNone;
  int error = 0;  // the socket library's code of a failed send
  bool Sent() const { return refusal == Refusal::kNone && error == 0; }
};

// Sends `frame` to `address` port `port` (network order): refused before
// anything is sent when it is no one host; out of the interface it was heard
// on and never through a gateway when the book knows it; else routed.
SendOutcome SendToOneTerminal(platform::SOCKET s, std::span<const std::uint8_t> frame, std::uint32_t address,
                              std::uint16_t port, const ArrivalBook& book);

}  // namespace ombrel
