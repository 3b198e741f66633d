#pragma once
// What the simulated terminals do with one received datagram, with no I/O:
// the reports that answer a query, the change that a request makes and the
// replies that answer it. Any bytes at all may be handed in.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/Frames.h"
#include "text/StrictText.h"

namespace ombrel::terminal {

// A terminal is the report it would send.
using Terminal = DeviceReport;

Terminal DefaultTerminal();

// "ip=198.18.1.2,mode=3,..." over the default terminal; nothing, with `error` set, when a
// key is unknown or repeated or a value does not fit its field.
std::optional<Terminal> ParseTerminalSpec(std::string_view spec, std::string* error);

// The largest --count: generated terminals live in 198.19.0.0/16, 250 to a /24.
inline constexpr std::size_t kMaxGenerated = 64000;
// Terminal `index` (0-based) of a generated set: a distinct address and MAC.
Terminal GeneratedTerminal(std::size_t index);

enum class ReplyKind { Normal, BadChecksum, None, Twice };

struct ReplyPolicy {
  ReplyKind kind = ReplyKind::Normal;
  std::uint8_t result = 1;
  bool apply = true;  // false: answer as told but change nothing
  std::chrono::milliseconds delay{0};
  // A terminal that answers failure has not taken the change.
  bool Applies() const { return apply && result == 1; }
};

// success, failure, result=N, bad-checksum, none, twice; `policy` keeps its apply and delay.
bool ParseReplyMode(std::string_view text, ReplyPolicy* policy, std::string* error);

// The frames' hex text, as --send takes it and the log writes it.
using strict::FormatHex;
using strict::ParseHex;

struct Datagram {
  std::span<const std::uint8_t> bytes;
  Ipv4 source{};
  std::uint16_t sourcePort = 0;
  Ipv4 destination{};  // the address it was sent to; 0.0.0.0 when unknown
};

// What to send back, always to the datagram's sender.
struct Outcome {
  // Query: every terminal's report, back to back (a multiple of kReportSize bytes).
  std::vector<std::uint8_t> reports;
  // Request: the replies in order, each sent from `replyFrom` after `replyDelay`.
  std::vector<std::array<std::uint8_t, kReplySize>> replies;
  Ipv4 replyFrom{};
  std::chrono::milliseconds replyDelay{0};
  // For the diagnostic stream: why a datagram was ignored, or what a request changed.
  std::string note;
  // The terminal's values once it has applied a request; none when it changed nothing.
  std::optional<Terminal> took;
};

// The terminals that share one socket.
class TerminalSet {
 public:
  TerminalSet(std::vector<Terminal> terminals, ReplyPolicy policy);
  Outcome Handle(const Datagram& datagram);
  const std::vector<Terminal>& Terminals() const { return m_terminals; }

 private:
  Outcome HandleRequest(const Datagram& d, std::uint16_t command, std::size_t size);
  const std::vector<std::uint8_t>& Reports();

  std::vector<Terminal> m_terminals;
  ReplyPolicy m_policy;
  std::vector<std::uint8_t> m_reports;  // composed again only after a change
  bool m_reportsStale = true;
};

}  // namespace ombrel::terminal
