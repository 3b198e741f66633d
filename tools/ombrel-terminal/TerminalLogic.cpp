#include "tools/ombrel-terminal/TerminalLogic.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "table/TextConv.h"
#include "text/StrictText.h"

namespace ombrel::terminal {
namespace {

// Ten digits at most: long digit strings are refused before they can overflow.
constexpr std::size_t kMaxDigits = 10;

// A byte in decimal or as 0x followed by one or two hex digits.
std::optional<std::uint8_t> ParseByte(std::string_view text) {
  // A bare "0x" is too short to count as hex and goes to the decimal parser.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  if (hex) return strict::ParseHexByte(text.substr(2));
  const auto v = strict::ParseDigits(text, kMaxDigits, 255);
  if (!v) return std::nullopt;
  return static_cast<std::uint8_t>(*v);
}

std::string AddressAndPort(const Ipv4& address, std::uint16_t port) {
  return FormatDottedAddress(address) + ":" + std::to_string(port);
}

std::string HexByteText(unsigned value) {
  char text[8];
  // The mask keeps the text at four characters, within the buffer: 8 gives "0x08".
  std::snprintf(text, sizeof text, "0x%02x", value & 0xFF);
  return text;
}

// The first bytes of an ignored datagram, enough to recognise it in a log.
std::string Preview(std::span<const std::uint8_t> bytes) {
  constexpr std::size_t kShown = 12;
  // The minimum is needed because first() must not be asked for more bytes than there are. A
  // 13-byte datagram shows 12 and then " ...".
  std::string text = FormatHex(bytes.first(std::min(bytes.size(), kShown)));
  if (bytes.size() > kShown) text += " ...";
  return text;
}

std::string DescribeParams(const Terminal& t) {
  const ParamSet& p = t.params;
  return "ip " + FormatDottedAddress(p.address) + ", gw " + FormatDottedAddress(p.gateway) + ", mask " +
         FormatDottedAddress(p.subnetMask) + ", tcp " + std::to_string(p.tcpPort) + ", udp " + std::to_string(p.udpPort) +
         ", serial " + HexByteText(p.serialParam) + ", mode " + std::to_string(p.workMode) + ", host " +
         AddressAndPort(p.hostAddress, p.hostPort);
}

// Sets the one field that `key` names. A value is parsed completely before it is stored, so a
// refused one leaves the terminal as it was and explains itself in `error`.
bool SetField(Terminal& t, std::string_view key, std::string_view value, std::string* error) {
  // Returns false so that a helper can set the message and fail in one statement.
  auto bad = [&](const char* expected) {
    *error = "bad value '" + std::string(value) + "' for " + std::string(key) + ": expected " + expected;
    return false;
  };
  auto address = [&](Ipv4& field) {
    const auto a = strict::ParseAddress(value);
    if (!a) return bad("a dotted address such as 198.18.1.2");
    field = *a;
    return true;
  };
  auto port = [&](std::uint16_t& field) {
    const auto p = strict::ParseDigits(value, kMaxDigits, 65535);
    if (!p) return bad("a port number 0 to 65535");
    field = static_cast<std::uint16_t>(*p);
    return true;
  };
  auto byte = [&](std::uint8_t& field) {
    const auto b = ParseByte(value);
    if (!b) return bad("a byte, 0 to 255 or 0x00 to 0xff");
    field = *b;
    return true;
  };
  if (key == "ip") return address(t.params.address);
  if (key == "gw") return address(t.params.gateway);
  if (key == "mask") return address(t.params.subnetMask);
  if (key == "hostip") return address(t.params.hostAddress);
  if (key == "tcp") return port(t.params.tcpPort);
  if (key == "udp") return port(t.params.udpPort);
  if (key == "hostport") return port(t.params.hostPort);
  if (key == "serial") return byte(t.params.serialParam);
  if (key == "mode") return byte(t.params.workMode);
  // Two spellings of one field: "version" takes the characters as they are, "versionhex" takes hex
  // pairs, which also allows bytes that cannot be typed.
  if (key == "version" || key == "versionhex") {
    std::vector<std::uint8_t> bytes(value.begin(), value.end());
    if (key == "versionhex") {
      const auto hex = ParseHex(value);
      if (!hex) return bad("hex digit pairs such as 56310000");
      bytes = *hex;
    }
    // Must come before the copy, which would otherwise run past the four-byte array.
    if (bytes.size() > t.version.size()) return bad("at most 4 bytes");
    // Cleared first so that a short value leaves no old bytes behind: "V1" gives 'V', '1', 0, 0
    // and not "V1.2".
    t.version = {};
    std::copy(bytes.begin(), bytes.end(), t.version.begin());
    return true;
  }
  if (key == "mac") {
    const auto m = strict::ParseMac(value);
    if (!m) return bad("six numbers 0 to 255 joined by '-', such as 0-26-255-1-2-3");
    t.mac = *m;
    return true;
  }
  *error = "unknown key '" + std::string(key) +
           "' (known: ip, gw, mask, tcp, udp, serial, mode, hostport, hostip, version, versionhex, mac)";
  return false;
}

}  // namespace

Terminal DefaultTerminal() {
  Terminal t;
  t.command = cmd::kReport;
  t.length = static_cast<std::uint8_t>(kReportSize);
  t.params.address = {198, 18, 1, 2};
  t.params.gateway = {198, 18, 1, 1};
  t.params.subnetMask = {255, 255, 255, 0};
  t.params.tcpPort = 4001;
  t.params.udpPort = 4002;
  t.params.serialParam = 0x08;
  t.params.workMode = 0;
  t.params.hostPort = 5000;
  t.params.hostAddress = {198, 18, 1, 1};
  t.version = {'V', '1', '.', '2'};
  t.mac = {0, 26, 255, 1, 2, 3};
  return t;
}

// Cuts one item off the front of `spec` per round. An empty text gives the default terminal
// unchanged.
std::optional<Terminal> ParseTerminalSpec(std::string_view spec, std::string* error) {
  Terminal t = DefaultTerminal();
  // The views point into the caller's text or at a literal, so nothing is copied.
  std::set<std::string_view> seen;
  while (!spec.empty()) {
    const std::size_t comma = spec.find(',');
    const std::string_view item = spec.substr(0, comma);
    spec = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
    // The first '=' splits the item, so a value may itself contain one: "version=a=b" sets "a=b".
    const std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      *error = "'" + std::string(item) + "' is not key=value";
      return std::nullopt;
    }
    std::string_view key = item.substr(0, eq);
    // version and versionhex fill the same field.
    const std::string_view field = key == "versionhex" ? "version" : key;
    if (!seen.insert(field).second) {
      *error = "'" + std::string(key) + "' sets a field that is already given";
      return std::nullopt;
    }
    if (!SetField(t, key, item.substr(eq + 1), error)) return std::nullopt;
    // A comma with nothing after it would end the loop unnoticed, so it is caught here.
    if (comma != std::string_view::npos && spec.empty()) {
      *error = "trailing ',' in the terminal";
      return std::nullopt;
    }
  }
  return t;
}

Terminal GeneratedTerminal(std::size_t index) {
  Terminal t = DefaultTerminal();
  const auto subnet = static_cast<std::uint8_t>(index / 250);
  t.params.address = {198, 19, subnet, static_cast<std::uint8_t>(2 + index % 250)};
  t.params.gateway = {198, 19, subnet, 1};
  // Vary the coded fields, so a table of generated terminals shows every text.
  t.params.serialParam = SerialParamFromPositions(static_cast<int>(index / 4 % 2), static_cast<int>(index % 4));
  // The serial positions repeat every 8 terminals and the mode steps once per 8, so all
  // combinations appear within 32. Index 14 gets positions 1 and 2 with mode 1.
  t.params.workMode = static_cast<std::uint8_t>(index / 8 % 4);
  // Starts at 1 and is spread over the last three bytes, high byte first: index 255 ends in 0, 1,
  // 0.
  const std::size_t n = index + 1;
  t.mac = {2, 0, 0, static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
           static_cast<std::uint8_t>(n)};
  return t;
}

// On an unknown or malformed mode `policy` is left untouched.
bool ParseReplyMode(std::string_view text, ReplyPolicy* policy, std::string* error) {
  const std::string_view resultKey = "result=";
  if (text == "success") {
    policy->kind = ReplyKind::Normal;
    policy->result = 1;
  } else if (text == "failure") {
    policy->kind = ReplyKind::Normal;
    // Any result other than 1 also means that the request is not applied, see
    // ReplyPolicy::Applies.
    policy->result = 0;
  } else if (text.substr(0, resultKey.size()) == resultKey) {
    const auto b = ParseByte(text.substr(resultKey.size()));
    if (!b) {
      *error = "bad reply mode '" + std::string(text) + "': result=N takes a byte, 0 to 255 or 0x00 to 0xff";
      return false;
    }
    policy->kind = ReplyKind::Normal;
    policy->result = *b;
  } else if (text == "bad-checksum" || text == "none" || text == "twice") {
    policy->kind = text == "none" ? ReplyKind::None : text == "twice" ? ReplyKind::Twice : ReplyKind::BadChecksum;
    // Result 1 means that the change is still made in these modes, even when no reply or a damaged
    // one goes out.
    policy->result = 1;
  } else {
    *error = "unknown reply mode '" + std::string(text) +
             "' (known: success, failure, result=N, bad-checksum, none, twice)";
    return false;
  }
  return true;
}

TerminalSet::TerminalSet(std::vector<Terminal> terminals, ReplyPolicy policy)
    : m_terminals(std::move(terminals)), m_policy(policy) {}

// The cache starts stale, so the first query fills it. The reference is to the cache itself;
// Handle copies from it, and the caller may move its copy away.
const std::vector<std::uint8_t>& TerminalSet::Reports() {
  if (m_reportsStale) {
    m_reports.clear();
    m_reports.reserve(m_terminals.size() * kReportSize);
    for (const Terminal& t : m_terminals) {
      const auto frame = ComposeReport(t);
      m_reports.insert(m_reports.end(), frame.begin(), frame.end());
    }
    m_reportsStale = false;
  }
  return m_reports;
}

// A request is recognised by its command alone, so that a damaged one gets its own note in
// HandleRequest. A query that fails its frame test falls through to the last branch.
Outcome TerminalSet::Handle(const Datagram& d) {
  const std::string from = AddressAndPort(d.source, d.sourcePort);
  const std::uint16_t command = CommandOf(d.bytes);
  Outcome out;
  if (d.bytes.empty()) {
    out.note = "ignored an empty datagram from " + from;
  } else if (command == cmd::kQuery && TestFrame(kQuerySize, d.bytes)) {
    out.reports = Reports();
  } else if (command == cmd::kSetParams) {
    out = HandleRequest(d, command, kSetParamsSize);
  } else if (command == cmd::kSetMac) {
    out = HandleRequest(d, command, kSetMacSize);
  } else {
    out.note = "ignored a " + std::to_string(d.bytes.size()) + "-byte datagram from " + from + ": " + Preview(d.bytes);
  }
  return out;
}

Outcome TerminalSet::HandleRequest(const Datagram& d, std::uint16_t command, std::size_t size) {
  const bool params = command == cmd::kSetParams;
  const std::string what = params ? "set-parameters request" : "set-MAC request";
  const std::string to = FormatDottedAddress(d.destination);
  Outcome out;
  if (!TestFrame(size, d.bytes)) {
    out.note = "ignored a " + what + " to " + to + " from " + AddressAndPort(d.source, d.sourcePort) +
               ": its length byte or checksum is wrong: " + Preview(d.bytes);
    return out;
  }
  const auto it = std::find_if(m_terminals.begin(), m_terminals.end(),
                               [&](const Terminal& t) { return t.params.address == d.destination; });
  if (it == m_terminals.end()) {
    out.note = "ignored a " + what + " to " + to + ": no terminal has that address";
    return out;
  }
  if (!m_policy.Applies()) {
    out.note = to + " answered a " + what + " without applying it";
  } else if (params) {
    it->params = DecodeSetParams(d.bytes);
    out.note = to + " took new parameters: " + DescribeParams(*it);
  } else {
    std::copy_n(d.bytes.begin() + off::kNewMac, it->mac.size(), it->mac.begin());
    out.note = to + " took MAC " + FormatMac(it->mac);
  }
  m_reportsStale = m_reportsStale || m_policy.Applies();
  if (m_policy.Applies()) out.took = *it;

  auto reply = ComposeReply(static_cast<std::uint16_t>(command + 1), m_policy.result);
  switch (m_policy.kind) {
    case ReplyKind::Normal: out.replies = {reply}; break;
    case ReplyKind::Twice: out.replies = {reply, reply}; break;
    case ReplyKind::BadChecksum:
      reply[kReplySize - 1] ^= 0x01;
      out.replies = {reply};
      break;
    case ReplyKind::None: break;
  }
  out.replyFrom = d.destination;
  out.replyDelay = m_policy.delay;
  out.note += out.replies.empty() ? "; no reply"
                                  : "; replying " + FormatHex(out.replies.front()) +
                                        (out.replies.size() > 1 ? " twice" : "");
  return out;
}

}  // namespace ombrel::terminal
