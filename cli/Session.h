#pragma once
// The command line's own use of the terminals' port: one socket bound to port
// 5044, used by one thread for one exchange after another, each waiting with
// a bound. Terminals answer to port 5044, so it cannot share the port with a
// running window.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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
  std::vector<DeviceReport> reports;  // in order of arrival
  std::vector<unsigned> interfaces;   // the index of the interface each report arrived on; 0 unknown
  std::size_t distinct = 0;           // terminals among them, by address and MAC
  int error = 0;                      // a failed send or receive, kInterrupted, else 0
  long long dropped = 0;              // datagrams the kernel dropped meanwhile, for want of room
};

struct Found {
  std::vector<DeviceReport> target;  // the reports of the target's address, one per MAC address
  std::vector<DeviceReport> heard;   // every valid report, the target's included
  int error = 0;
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
  // `interfaces` (their indexes), queries go out of those only and only what
  // arrives on them is heard, so no request goes anywhere else.
  explicit Session(const std::atomic<bool>* stop = nullptr, std::vector<unsigned> interfaces = {})
      : m_stop(stop), m_interfaces(std::move(interfaces)) {}
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  std::optional<OpenFailure> Open(std::uint16_t port = DEVICE_PORT);

  // Broadcasts one query and gathers the valid reports until `wait` has
  // passed or, when `expect` is above 0, that many distinct terminals (by
  // address and MAC) have answered. `heard` is told each new distinct one.
  Collected Discover(std::chrono::milliseconds wait, std::size_t expect,
                     const std::function<void(std::size_t)>& heard = {});

  // Broadcasts one query and waits up to `timeout` for a report whose address
  // is `target`, then a little longer for the other terminals, so that a
  // second terminal on the same address, or one on a wanted new address, is
  // seen too.
  Found Query(const Ipv4& target, std::chrono::milliseconds timeout);

  // Sends one change request by unicast to `target`, out of the interface
  // where it was heard (SendToOneTerminal), and waits up to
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
  int SendQuery();

  const std::atomic<bool>* m_stop;
  std::vector<unsigned> m_interfaces;
  platform::SOCKET m_socket = platform::INVALID_SOCKET;
  // Empties the kernel's queue, small without privileges, while a burst is sorted.
  std::unique_ptr<platform::DatagramReader> m_reader;
  bool m_started = false;
  bool m_exchanged = false;  // an exchange has begun: its late answers may still come
  ArrivalBook m_arrivals;
};

}  // namespace ombrel::cli
