#include "cli/Ranges.h"

#include <algorithm>
#include <unordered_set>

#include "channel/Destination.h"
#include "cli/Text.h"
#include "cli/Values.h"
#include "text/StrictText.h"

namespace ombrel::cli {
namespace {

std::uint32_t Network(std::uint32_t hostOrder) { return platform::AddressFromBytes(AddressOfNumber(hostOrder).data()); }

}  // namespace

std::optional<std::string> ParseRange(std::string_view text, AddressRange& out) {
  const std::string quoted = "'" + Echoed(text) + "'";
  const std::size_t slash = text.find('/');
  const auto address = strict::ParseAddress(text.substr(0, slash));
  const auto length = slash == std::string_view::npos ? std::optional<unsigned long>(32)
                                                      : strict::ParseDigits(text.substr(slash + 1), 2, 32);
  if (!address || !length) return quoted + " is not an address or a block such as 198.19.5.0/24";
  const unsigned long hostBits = 32 - *length;
  if ((std::uint64_t{1} << hostBits) > kRangeLimit)
    return quoted + " holds more than " + std::to_string(kRangeLimit) + " addresses (a /16 at most)";
  const std::uint32_t size = static_cast<std::uint32_t>(std::uint64_t{1} << hostBits);
  const std::uint32_t base = AddressNumber(*address) & ~(size - 1);
  // Below a /30 every address is a host's.
  const std::uint32_t ends = size > 2 ? 1 : 0;
  out = {base + ends, base + size - 1 - ends};
  // The blocks that name no host are /8 or larger: a block's two ends tell.
  for (const std::uint32_t a : {out.first, out.last})
    if (auto problem = UnicastProblem(AddressOfNumber(a))) return quoted + ": " + *problem;
  return std::nullopt;
}

std::optional<std::vector<std::uint32_t>> RangeAddresses(std::span<const AddressRange> ranges) {
  std::vector<std::uint32_t> addresses;
  std::unordered_set<std::uint32_t> seen;
  for (const AddressRange& r : ranges) {
    for (std::uint64_t a = r.first; a <= r.last; ++a) {
      if (!seen.insert(static_cast<std::uint32_t>(a)).second) continue;
      if (addresses.size() == kRangeLimit) return std::nullopt;
      addresses.push_back(Network(static_cast<std::uint32_t>(a)));
    }
  }
  return addresses;
}

std::vector<std::uint32_t> WithoutSubnetEnds(std::vector<std::uint32_t> addresses,
                                             std::span<const platform::LocalSubnet> subnets) {
  std::unordered_set<std::uint32_t> ends;
  for (const auto& net : subnets) {
    if (const auto e = EndsOf(net.address, net.mask)) ends.insert({e->network, e->broadcast});
  }
  std::erase_if(addresses, [&](std::uint32_t a) { return ends.count(a) > 0; });
  return addresses;
}

void QueryRound::Start(Clock::time_point now) {
  m_at = 0;
  m_due = now;
}

QueryRound::Clock::time_point QueryRound::SendDue(Clock::time_point now,
                                                  const std::function<void(std::uint32_t)>& send) {
  constexpr auto kGap = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) / kRangePerSecond;
  m_due = std::max(m_due, now - kRangeBurst * kGap);
  while (Running() && m_due <= now) {
    const std::uint32_t to = m_addresses[m_at++];
    if (m_heard.count(to)) continue;
    send(to);
    m_due += kGap;
  }
  return m_due;
}

}  // namespace ombrel::cli
