#pragma once
// The addresses a script names with --range: queried by unicast where a
// broadcast cannot reach, such as terminals behind a router.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/Socket.h"

namespace ombrel::cli {

// At most this many addresses in all the ranges of one command: a /16.
inline constexpr std::size_t kRangeLimit = 65536;
// Unicast queries a second at most, so that a /16 (about 33 s) floods no
// link and no router's neighbour table; a short run of them may go at once.
inline constexpr int kRangePerSecond = 2000;
inline constexpr int kRangeBurst = 20;  // 10 ms of the pace

// A block's host addresses, its first byte the highest, both ends included.
struct AddressRange {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  std::size_t Size() const { return std::size_t{last} - first + 1; }
};

// "ADDR" (a /32) or "ADDR/LEN", LEN 0 to 32; ADDR/LEN stands for the block
// that holds ADDR. A block's own network and broadcast address are no host's
// and are left out (a /31 or /32 has none). Refused: bad text, a block of
// more than kRangeLimit addresses, one that no single host may hold.
std::optional<std::string> ParseRange(std::string_view text, AddressRange& out);

// Every address of `ranges` once, in the order given, in network byte order;
// nothing when they hold more than kRangeLimit distinct addresses.
std::optional<std::vector<std::uint32_t>> RangeAddresses(std::span<const AddressRange> ranges);

// `addresses` without the network and broadcast addresses of `subnets`, the
// subnets configured here: neither names a terminal, and a broadcast there
// would be an answer from every terminal of the segment.
std::vector<std::uint32_t> WithoutSubnetEnds(std::vector<std::uint32_t> addresses,
                                             std::span<const platform::LocalSubnet> subnets);

// One round of unicast queries: one address after another at
// kRangePerSecond, skipping those heard from. A late caller gets at most
// kRangeBurst more at once, never the whole delay's worth.
class QueryRound {
 public:
  using Clock = std::chrono::steady_clock;
  explicit QueryRound(std::span<const std::uint32_t> addresses) : m_addresses(addresses) {}
  void Start(Clock::time_point now);
  bool Running() const { return m_at < m_addresses.size(); }
  // A report came from `from`: it is not asked again, in this round or the next.
  void Heard(std::uint32_t from) { m_heard.insert(from); }
  // Hands `send` each address due by `now`; answers when the next one is.
  Clock::time_point SendDue(Clock::time_point now, const std::function<void(std::uint32_t)>& send);

 private:
  std::span<const std::uint32_t> m_addresses;
  std::size_t m_at = 0;
  Clock::time_point m_due;
  std::unordered_set<std::uint32_t> m_heard;
};

}  // namespace ombrel::cli
