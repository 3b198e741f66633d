#include "channel/Destination.h"

#include <algorithm>

#include "platform/PacketSend.h"

namespace ombrel {
namespace {

using namespace platform;

// A socket-order address as a number, the first dotted part highest.
std::uint32_t HostOrder(std::uint32_t address) {
  Ipv4 b;
  AddressToBytes(address, b.data());
  return AddressNumber(b);
}

}  // namespace

AddressClass ClassOf(const Ipv4& a) {
  if (a[0] == 0) return AddressClass::kThisNetwork;
  if (a[0] == 127) return AddressClass::kLoopback;
  if (a[0] >= 224 && a[0] <= 239) return AddressClass::kMulticast;
  if (a == Ipv4{255, 255, 255, 255}) return AddressClass::kLimitedBroadcast;
  if (a[0] >= 240) return AddressClass::kReserved;
  return AddressClass::kHost;
}

bool ContiguousMask(const Ipv4& mask) {
  // The zero bits below the ones form a run up from bit 0.
  const std::uint32_t zeros = ~AddressNumber(mask);
  return (zeros & (zeros + 1)) == 0;
}

std::optional<SubnetEnds> EndsOf(std::uint32_t address, std::uint32_t mask) {
  // Fewer than two host bits: a /31 or /32. The rest holds in either byte order.
  if (~HostOrder(mask) < 3) return std::nullopt;
  return SubnetEnds{address & mask, address | ~mask};
}

Refusal RefusalOf(std::uint32_t address, std::span<const LocalSubnet> subnets) {
  Ipv4 bytes;
  AddressToBytes(address, bytes.data());
  if (ClassOf(bytes) != AddressClass::kHost) return Refusal::kNotOneHost;
  for (const LocalSubnet& net : subnets) {
    const auto ends = EndsOf(net.address, net.mask);
    if (ends && address == ends->broadcast) return Refusal::kSubnetBroadcast;
  }
  return Refusal::kNone;
}

NewAddressProblem CheckNewAddress(const Ipv4& address, const Ipv4& mask, NewAddressChanges changed) {
  if (changed.address && ClassOf(address) != AddressClass::kHost) return NewAddressProblem::kNotOneHost;
  if (!ContiguousMask(mask)) return changed.mask ? NewAddressProblem::kMaskNotContiguous : NewAddressProblem::kNone;
  if (!changed.address && !changed.mask) return NewAddressProblem::kNone;
  const std::uint32_t a = AddressFromBytes(address.data());
  const auto ends = EndsOf(a, AddressFromBytes(mask.data()));
  if (ends && a == ends->network) return NewAddressProblem::kNetworkAddress;
  if (ends && a == ends->broadcast) return NewAddressProblem::kBroadcastAddress;
  return NewAddressProblem::kNone;
}

ArrivalBook::Reported* ArrivalBook::NoteLocked(const Endpoint& from, std::optional<std::uint32_t> reported) {
  Reported* entry = nullptr;
  if (reported) {
    entry = &m_reported[*reported];
    entry->interface = from.interface;
    // The usual report, from the address it carries: the entry above already outranks this one.
    if (*reported == from.address) return entry;
  }
  m_heard[from.address] = from.interface;
  return entry;
}

void ArrivalBook::Note(const Endpoint& from, std::optional<std::uint32_t> reported) {
  if (from.interface == 0) return;
  std::lock_guard lock(m_mutex);
  NoteLocked(from, reported);
}

void ArrivalBook::Note(const Endpoint& from, const DeviceReport& report) {
  if (from.interface == 0) return;
  const std::uint32_t address = AddressFromBytes(report.params.address.data());
  std::lock_guard lock(m_mutex);
  Reported& entry = *NoteLocked(from, address);
  m_byMac[MacNumber(report.mac)] = from.interface;
  if (!entry.hasMac) {
    entry.firstMac = report.mac;
    entry.hasMac = true;
  } else if (entry.firstMac != report.mac) {
    std::vector<Mac>& others = m_otherMacsAt[address];
    if (std::find(others.begin(), others.end(), report.mac) == others.end()) others.push_back(report.mac);
  }
}

std::vector<Mac> ArrivalBook::MacsHeardAt(std::uint32_t address) const {
  std::lock_guard lock(m_mutex);
  const auto it = m_reported.find(address);
  if (it == m_reported.end() || !it->second.hasMac) return {};
  std::vector<Mac> macs{it->second.firstMac};
  if (const auto others = m_otherMacsAt.find(address); others != m_otherMacsAt.end())
    macs.insert(macs.end(), others->second.begin(), others->second.end());
  return macs;
}

void ArrivalBook::Note(std::span<const std::uint8_t> datagram, const Endpoint& from) {
  if (CommandOf(datagram) == cmd::kReport && TestFrame(kReportSize, datagram))
    Note(from, DecodeReport(datagram));
  else
    Note(from, std::nullopt);
}

unsigned ArrivalBook::InterfaceOf(std::uint32_t address) const {
  std::lock_guard lock(m_mutex);
  if (const auto r = m_reported.find(address); r != m_reported.end()) return r->second.interface;
  if (const auto h = m_heard.find(address); h != m_heard.end()) return h->second;
  return 0;
}

unsigned ArrivalBook::InterfaceOf(const Mac& mac, std::uint32_t address) const {
  {
    std::lock_guard lock(m_mutex);
    if (const auto m = m_byMac.find(MacNumber(mac)); m != m_byMac.end()) return m->second;
  }
  return InterfaceOf(address);
}

Route ChooseRoute(std::span<const Mac> macs, const std::optional<Mac>& meant, bool canSendByMac) {
  if (macs.size() <= 1) return {};
  const bool shared = std::any_of(macs.begin(), macs.end(), [&](const Mac& m) { return m != macs.front(); });
  // Two reports with one MAC at one address: two terminals no frame tells apart (or one heard twice).
  const bool twins = meant ? std::count(macs.begin(), macs.end(), *meant) > 1 : !shared;
  if (twins) return {Refusal::kSameMacTwice};
  if (!meant) return {Refusal::kSharedUnknownMac};
  if (!canSendByMac) return {Refusal::kSharedNeedsRight};
  return {Refusal::kNone, Way::kByMac};
}

SendOutcome SendToOneTerminal(SOCKET s, std::span<const std::uint8_t> frame, std::uint32_t address,
                              std::uint16_t port, const ArrivalBook& book) {
  SendOutcome outcome;
  // The subnets as they are now: an interface may have come or gone since the start.
  outcome.refusal = RefusalOf(address, LocalSubnets());
  if (outcome.refusal != Refusal::kNone) return outcome;
  const unsigned via = book.InterfaceOf(address);
  const int n = via ? SendOnLink(s, frame.data(), frame.size(), address, port, via)
                    : platform::sendto(s, frame.data(), frame.size(), address, port);
  if (n == SOCKET_ERROR) outcome.error = WSAGetLastError();
  return outcome;
}

SendOutcome SendToOneMac(std::span<const std::uint8_t> frame, std::uint32_t address, std::uint16_t port,
                         const Mac& mac, const ArrivalBook& book) {
  SendOutcome outcome;
  outcome.refusal = RefusalOf(address, LocalSubnets());
  if (outcome.refusal != Refusal::kNone) return outcome;
  const unsigned via = book.InterfaceOf(mac, address);
  if (via == 0) {
    outcome.error = WSAEHOSTUNREACH;
    return outcome;
  }
  if (platform::SendToMac(frame.data(), frame.size(), address, port, port, mac, via) == SOCKET_ERROR)
    outcome.error = WSAGetLastError();
  return outcome;
}

}  // namespace ombrel
