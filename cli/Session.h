#pragma once
// The command line's own use of the terminals' port: one socket bound to port
// 5044, used by one thread for one exchange after another, each waiting with
// a bound. Terminals answer to port 5044, so it cannot share the port with a
// running window.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "channel/Destination.h"
#include "platform/DatagramReader.h"
#include "platform/Socket.h"
#include "protocol/Frames.h"

namespace ombrel::cli {

struct OpenFailure {
  std::string_view step;  // "bind", "broadcast option", ...
  int error = 0;          // the socket library's code; WSAEADDRINUSE when the port is taken
};

// The error of an exchange that the stop flag ended.
inline constexpr int kInterrupted = -1;

struct Collected {
  // One per terminal (by address and MAC) however often it answered, with the
  // values of its latest report, in the order each was first heard.
  std::vector<DeviceReport> reports;
  std::vector<unsigned> interfaces;   // the index of the interface each arrived on last; 0 unknown
  int error = 0;                      // a failed send or receive, kInterrupted, else 0
  long long dropped = 0;              // datagrams the kernel dropped meanwhile, for want of room
};

// The unicast queries of ranges that could not be sent (no route, say).
struct Unsent {
  long long count = 0;
  int error = 0;  // the socket library's code of the latest
};

struct Found {
  std::vector<DeviceReport> target;  // the reports of the target's address, one per MAC address
  int error = 0;
};

// The first report that a read-back wanted, if one came.
struct ReadBack {
  std::optional<DeviceReport> report;
  int error = 0;
};

// Terminals by address and MAC, each with its latest report, in the order
// they were first heard.
class Terminals {
 public:
  // True when `report`, arrived on `interface`, is a terminal not heard before.
  bool Add(const DeviceReport& report, unsigned interface);
  const std::vector<DeviceReport>& List() const { return m_list; }
  const std::vector<unsigned>& Interfaces() const { return m_interfaces; }  // of each one's latest report

 private:
  std::vector<DeviceReport> m_list;
  std::vector<unsigned> m_interfaces;
  std::map<std::pair<Ipv4, Mac>, std::size_t> m_index;
};

enum class ReplyKind {
  Succeeded,    // result 1
  Refused,      // any other result
  BadChecksum,  // only replies that failed the frame test came
  None,         // nothing came in time
  LocalError,   // the send or a receive failed
  NotOneHost,   // the target is no one host (`refusal`): nothing was sent
  Interrupted,  // the stop flag ended the wait after the request went out
};

struct Reply {
  ReplyKind kind = ReplyKind::None;
  std::uint8_t result = 0;
  int error = 0;
  Refusal refusal = Refusal::kNone;
};

class Session {
 public:
  using Clock = std::chrono::steady_clock;

  // A raised `stop` (set from a signal handler) ends any wait early. With
  // `interfaces` (their indexes), broadcasts go out of those only and only
  // what arrives on them is heard. Each query also goes by unicast, through
  // the routing table, to every address of `ranges` (network byte order),
  // kRangePerSecond at most.
  explicit Session(const platform::Interrupter* stop = nullptr, std::vector<unsigned> interfaces = {},
                   std::vector<std::uint32_t> ranges = {})
      : m_stop(stop), m_interfaces(std::move(interfaces)), m_ranges(std::move(ranges)) {}
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  std::optional<OpenFailure> Open(std::uint16_t port = DEVICE_PORT);

  using Enough = std::function<bool(const std::vector<DeviceReport>&)>;

  // Broadcasts the query, again now and then (Ask), and gathers the
  // terminals until `wait` has passed or, when `expect` is above 0, that many
  // have answered. `heard` is told each new one. With ranges, the wait
  // begins once the first unicast query has gone to each of their addresses.
  Collected Discover(std::chrono::milliseconds wait, std::size_t expect,
                     const std::function<void(std::size_t)>& heard = {});
  // The same, until `enough` says the terminals heard so far are enough.
  Collected Discover(std::chrono::milliseconds wait, const Enough& enough,
                     const std::function<void(std::size_t)>& heard = {});

  // Asks until a report whose address is `target` comes or `timeout` has
  // passed, then a little longer for the other terminals, so that a second
  // terminal on the same address, or one on a wanted new address, is seen too.
  // A target that no local subnet holds is also asked by unicast, first, and
  // once heard is asked on the link where it was heard: a terminal that does
  // not answer there is behind a router (Routed).
  Found Query(const Ipv4& target, std::chrono::milliseconds timeout);

  // Whether `address` was found behind a router: what goes to it then
  // follows the routing table instead of the link it was heard on.
  bool Routed(const Ipv4& address) const;

  // The ranges' unicast queries that could not be sent so far.
  Unsent UnsentQueries() const { return m_unsent; }

  // Every MAC a report carrying `address` came with in this session's queries,
  // once each, a terminal that has moved away since among them.
  std::vector<Mac> MacsHeardAt(const Ipv4& address) const;

  // Every terminal heard in this session, its latest report each.
  const std::vector<DeviceReport>& Heard() const { return m_heard.List(); }

  // Queries `address` itself by unicast, again and again for `wait`, out of
  // the interface where `near` was heard: the report of a terminal there
  // other than `self`, if one answers.
  ReadBack AskAt(const Ipv4& address, const Ipv4& near, const Mac& self, std::chrono::milliseconds wait);

  // Asks until a report that `wanted` accepts comes (after this call began)
  // or `timeout` has passed; by unicast to `routedAt` too.
  ReadBack ReadReport(const std::function<bool(const DeviceReport&)>& wanted, std::chrono::milliseconds timeout,
                      const std::vector<Ipv4>& routedAt = {});

  // Sends one change request by unicast to `target`, out of the interface
  // where it was heard (SendToOneTerminal), or routed when it is Routed, and waits up to
  // `timeout` for its reply (`replyCommand`) from `target` or `alsoFrom`.
  // With `viaMac` it goes in an Ethernet frame for that MAC alone (SendToOneMac).
  Reply Request(std::span<const std::uint8_t> frame, const Ipv4& target, const std::optional<Ipv4>& alsoFrom,
                std::uint16_t replyCommand, std::chrono::milliseconds timeout,
                const std::optional<Mac>& viaMac = std::nullopt);

 private:
  using Take = std::function<bool(std::span<const std::uint8_t>, const platform::Endpoint&)>;
  // Hands every datagram to `take` until it answers true or `deadline`
  // passes (`take` may bring it nearer), noting in m_arrivals where each came
  // from unless `noteArrivals` is false. Answers 0, the receive's error or
  // kInterrupted.
  int ReceiveUntil(const Clock::time_point& deadline, const Take& take, bool noteArrivals = true);
  // Reads what waits in the socket, so a late answer to an earlier exchange
  // is not taken for this one's.
  void Drain();
  // The query, broadcast or to one address out of one interface (0: routed).
  int SendQuery(std::uint32_t to, unsigned via = 0);
  // The query to `to` through the routing table; a failure is counted in
  // m_unsent, no route noted in m_noRoute.
  void SendRouted(std::uint32_t to);
  // Where a query goes and how often.
  struct Asking {
    std::uint32_t to = platform::kInaddrNone;  // broadcast, or one address
    unsigned via = 0;                           // out of this interface; 0: routed
    std::span<const std::uint32_t> unicast;     // and after it to each of these, routed and paced
    bool noteArrivals = true;
    const bool* enough = nullptr;  // while it is true, no further query goes out
    std::chrono::milliseconds again{250};
  };
  // Sends the query, and again while it waits, until `deadline` (which
  // `report` may bring nearer) or until `report` answers true. A repeat comes
  // `again` after the last query, and only once the reports have been quiet
  // for a while, and after a long burst twice its length: a large plant's
  // answers are not cut off, and cost little more. The unicast queries of
  // one round go out at the ranges' pace, to the addresses not heard from
  // yet; `deadline` moves back by the first round's length.
  int Ask(Clock::time_point& deadline, const std::function<bool(const DeviceReport&, unsigned interface)>& report,
          const Asking& asking);
  // Asks as `asking` says for `wait` and answers the first report that is `wanted`.
  ReadBack FirstReport(const std::function<bool(const DeviceReport&)>& wanted, std::chrono::milliseconds wait,
                       const Asking& asking);
  // Whether `address`, heard outside every local subnet, answers a query on its link.
  ReadBack AskOnLink(const Ipv4& address);
  const platform::Interrupter* m_stop;
  std::vector<unsigned> m_interfaces;
  std::vector<std::uint32_t> m_ranges;
  std::set<std::uint32_t> m_routed;
  std::set<std::uint32_t> m_noRoute;  // addresses whose routed query found no route
  Unsent m_unsent;
  platform::SOCKET m_socket = platform::INVALID_SOCKET;
  // Empties the kernel's queue, small without privileges, while a burst is sorted.
  std::unique_ptr<platform::DatagramReader> m_reader;
  bool m_started = false;
  bool m_exchanged = false;  // an exchange has begun: its late answers may still come
  ArrivalBook m_arrivals;
  Terminals m_heard;
};

}  // namespace ombrel::cli
