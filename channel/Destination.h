#pragma once
// Where a change request may go and by which way: exactly one terminal, out
// of the segment where that terminal was last heard. Shared by every sender
// of change requests (the window's channel, the command line).

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "platform/Socket.h"
#include "protocol/Frames.h"

namespace ombrel {

// What an address is whatever the subnets here: only a host address can be
// one terminal's.
enum class AddressClass {
  kHost,
  kThisNetwork,       // 0.0.0.0/8: a source before it knows its address, never a destination
  kLoopback,          // 127.0.0.0/8
  kMulticast,         // 224.0.0.0/4
  kLimitedBroadcast,  // 255.255.255.255
  kReserved,          // the rest of 240.0.0.0/4
};
AddressClass ClassOf(const Ipv4& address);

// A mask whose one-bits are contiguous from the top (0.0.0.0 and 255.255.255.255 included).
bool ContiguousMask(const Ipv4& mask);

// The network and the broadcast address of the subnet of `address` under
// `mask` (all network order): no host's. Nothing for a /31 or /32, whose
// addresses all are hosts'.
struct SubnetEnds {
  std::uint32_t network = 0;
  std::uint32_t broadcast = 0;
};
std::optional<SubnetEnds> EndsOf(std::uint32_t address, std::uint32_t mask);

enum class Refusal {
  kNone,
  kNotOneHost,       // any class but AddressClass::kHost
  kSubnetBroadcast,  // the broadcast address of a subnet configured here
  // Several terminals (distinct MACs) answer at the address:
  kSharedNeedsRight,  // the one meant is known, but this process may not address it by its MAC
  kSharedUnknownMac,  // which one is meant is not known
  kSameMacTwice,      // the one meant shares its MAC too: no frame can tell them apart
};

// How a change request reaches the terminal meant.
enum class Way { kByAddress, kByMac };
struct Route {
  Refusal refusal = Refusal::kNone;
  Way way = Way::kByAddress;
};

// The way to the terminal `meant` (its MAC, when the operator chose it by
// its row or by its MAC) at an address where `macs` reported, one entry per
// report heard since the list or the query began: by address while at most
// one report carries it; by MAC when several terminals do and the one meant
// is known and alone with its MAC there, if `canSendByMac`; else refused.
Route ChooseRoute(std::span<const Mac> macs, const std::optional<Mac>& meant, bool canSendByMac);

// Why `address` (network order) cannot be one terminal, given the subnets
// configured on the local interfaces; a /31 or /32 has no broadcast address.
Refusal RefusalOf(std::uint32_t address, std::span<const platform::LocalSubnet> subnets);

// What would strand a terminal given `address` with `mask`: an address that
// is no one host's, or the network or broadcast address under the mask (a /31
// or /32 has none), or a mask whose one-bits are not contiguous. Only what the
// operator changed is judged: a terminal that reports an odd mask or address
// can be sent its own values again.
enum class NewAddressProblem { kNone, kNotOneHost, kNetworkAddress, kBroadcastAddress, kMaskNotContiguous };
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
  // The same, for a report already decoded.
  void Note(const platform::Endpoint& from, const DeviceReport& report);
  // The interface of the latest report carrying `address`, else that of the
  // latest datagram from it; 0 when none came.
  unsigned InterfaceOf(std::uint32_t address) const;
  // The interface of the latest report carrying `mac`, else InterfaceOf(address).
  unsigned InterfaceOf(const Mac& mac, std::uint32_t address) const;
  // Every MAC that a report carrying `address` came with, once each. A
  // terminal that has moved away still counts: the neighbour table may still
  // send what goes to the address to it.
  std::vector<Mac> MacsHeardAt(std::uint32_t address) const;

 private:
  // An address that reports carried. The receiver notes one for every
  // terminal, so it is kept to one small allocation: the first MAC inline,
  // the rare others (several terminals at one address) aside.
  struct Reported {
    unsigned interface = 0;
    Mac firstMac{};
    bool hasMac = false;
  };
  Reported* NoteLocked(const platform::Endpoint& from, std::optional<std::uint32_t> reported);

  mutable std::mutex m_mutex;
  std::unordered_map<std::uint32_t, Reported> m_reported;
  std::unordered_map<std::uint32_t, std::vector<Mac>> m_otherMacsAt;
  std::unordered_map<std::uint64_t, unsigned> m_byMac;  // the MAC's six bytes as a number
  // Senders whose datagrams carried no report of their own address.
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

// Sends `frame` to `address` port `port` (network order) in an Ethernet frame
// for `mac` alone, out of the interface where it was heard, from port `port`
// of this host's address there: one of several terminals at one address.
// Refused as SendToOneTerminal refuses; WSAEACCES without the packet socket,
// WSAEHOSTUNREACH when it was heard on no known interface.
SendOutcome SendToOneMac(std::span<const std::uint8_t> frame, std::uint32_t address, std::uint16_t port,
                         const Mac& mac, const ArrivalBook& book);

}  // namespace ombrel
