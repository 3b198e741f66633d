// One change to one terminal: the query for its current values, the checks
// that need them, then the request and its outcome.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cli/Records.h"
#include "cli/Run.h"
#include "cli/Session.h"
#include "cli/Values.h"
#include "platform/PacketSend.h"
#include "protocol/StrictText.h"
#include "table/TextConv.h"

namespace ombrel::cli {
namespace {

int ErrnoOf(int code) {
  struct Pair {
    int code, err;
  };
  static constexpr Pair pairs[] = {
      {platform::WSAEINTR, EINTR},
      {platform::WSAEBADF, EBADF},
      {platform::WSAEACCES, EACCES},
      {platform::WSAEFAULT, EFAULT},
      {platform::WSAEINVAL, EINVAL},
      {platform::WSAEMFILE, EMFILE},
      {platform::WSAEWOULDBLOCK, EAGAIN},
      {platform::WSAENOTSOCK, ENOTSOCK},
      {platform::WSAEMSGSIZE, EMSGSIZE},
      {platform::WSAEPROTONOSUPPORT, EPROTONOSUPPORT},
      {platform::WSAEAFNOSUPPORT, EAFNOSUPPORT},
      {platform::WSAEADDRINUSE, EADDRINUSE},
      {platform::WSAEADDRNOTAVAIL, EADDRNOTAVAIL},
      {platform::WSAENETDOWN, ENETDOWN},
      {platform::WSAENETUNREACH, ENETUNREACH},
      {platform::WSAECONNRESET, ECONNRESET},
      {platform::WSAENOBUFS, ENOBUFS},
      {platform::WSAECONNREFUSED, ECONNREFUSED},
      {platform::WSAEHOSTUNREACH, EHOSTUNREACH},
  };
  for (const auto& p : pairs)
    if (p.code == code) return p.err;
  return code;  // the platform passes codes it does not know through as they came
}

// The report the terminal would send after taking `merged`.
DeviceReport Applied(DeviceReport report, const ParamSet& merged) {
  report.params = merged;
  return report;
}

// "  baud: 9600 → 19200" for each field that differs.
std::string Differences(const DeviceReport& before, const DeviceReport& after) {
  const auto old = RecordTexts({before})[0], now = RecordTexts({after})[0];
  std::string lines;
  for (std::size_t i = 0; i < old.size(); ++i)
    if (old[i] != now[i] && !ReadOnlyField(RecordFields()[i]))
      lines += "\n  " + std::string(RecordFields()[i]) + ": " + old[i] + " → " + now[i];
  return lines.empty() ? "\n  (no field changes)" : lines;
}

std::string MacsOf(const std::vector<DeviceReport>& reports) {
  std::string list;
  for (const auto& r : reports) list += (list.empty() ? "" : ", ") + FormatMac(r.mac);
  return list;
}

// Another terminal than `self` that reports `address` (or, for a MAC change, `mac`).
const DeviceReport* OtherTerminalWith(const Found& found, const DeviceReport& self, const std::optional<Ipv4>& address,
                           const std::optional<Mac>& mac) {
  for (const auto& r : found.heard) {
    if (r.mac == self.mac && r.params.address == self.params.address) continue;
    if ((address && r.params.address == *address) || (mac && r.mac == *mac)) return &r;
  }
  return nullptr;
}

struct Prepared {
  std::vector<std::uint8_t> frame;
  std::optional<Ipv4> alsoFrom;  // a new address the reply may come from
  std::uint16_t replyCommand = 0;
  const char* what = "";
  std::string success, changes;
};

std::optional<std::string> Prepare(const DeviceReport& current, const Change& change, Prepared& p) {
  if (change.mac) {
    if (auto problem = CheckMacChange(current.mac, *change.mac)) return problem;
    const auto frame = ComposeSetMac(*change.mac);
    p = {{frame.begin(), frame.end()}, std::nullopt, cmd::kSetMacReply, "MAC address",
         "MAC address changed from " + FormatMac(current.mac) + " to " + FormatMac(*change.mac),
         "\n  mac: " + FormatMac(current.mac) + " → " + FormatMac(*change.mac)};
    return std::nullopt;
  }
  const ParamSet merged = Merge(current, change.params);
  if (auto problem = CheckMerged(merged, change.params)) return problem;
  const auto frame = ComposeSetParams(merged);
  const bool moves = merged.address != current.params.address;
  p = {{frame.begin(), frame.end()},
       moves ? std::optional<Ipv4>(merged.address) : std::nullopt,
       cmd::kSetParamsReply,
       "parameters",
       std::string("parameters changed") +
           (moves ? "; the terminal's address is now " + FormatDottedAddress(merged.address) : ""),
       Differences(current, Applied(current, merged))};
  return std::nullopt;
}

// " through seg1, seg2" for the interfaces a change is limited to.
std::string Through(const std::vector<unsigned>& interfaces) {
  std::string names;
  for (const unsigned index : interfaces) names += (names.empty() ? "" : ", ") + platform::InterfaceName(index);
  return names.empty() ? "" : " through " + names + " (the interfaces named)";
}

// Why the channel would not send to a target, as the typed addresses' refusals say it.
std::string RefusalText(Refusal refusal) {
  return refusal == Refusal::kSubnetBroadcast ? "the broadcast address of a subnet here is no terminal's address"
                                              : "an address that names no single host is no terminal's address";
}

// The way to the terminal meant among those that report the target address in this query.
Route RouteTo(const Found& found, const Change& change) {
  std::vector<Mac> macs;
  for (const auto& r : found.heard)
    if (r.params.address == change.target) macs.push_back(r.mac);
  return ChooseRoute(macs, change.targetMac, platform::CanSendToMac());
}

// Why nothing goes to a target that several terminals report, and what to do.
std::string SharedText(Refusal refusal, const Found& found, const Change& change, const std::string& who) {
  const std::string several = std::to_string(found.target.size()) + " terminals report the address " + who +
                              " (MAC addresses " + MacsOf(found.target) + ")";
  switch (refusal) {
    case Refusal::kSharedUnknownMac:
      return several + ", so which one would take the change is unknown; give --target-mac MAC to name one";
    case Refusal::kSharedNeedsRight:
      return several + ": a change would reach an unknown one of them. To send it to " +
             FormatMac(*change.targetMac) +
             " alone by its MAC address, ombrel-cli needs the right to send raw packets: "
             "sudo setcap cap_net_raw+ep \"$(command -v ombrel-cli)\", or run it with sudo";
    case Refusal::kSameMacTwice:
      return "several terminals report the address " + who + " and the MAC address " +
             FormatMac(change.targetMac ? *change.targetMac : found.target.front().mac) +
             " as well, so no frame can tell them apart";
    default:
      return who + ": " + RefusalText(refusal);
  }
}

ChangeOutcome Outcome(const Reply& reply, const Prepared& p, const std::string& who, std::chrono::milliseconds timeout) {
  const std::string unknown = "; whether the new " + std::string(p.what) + " took effect is unknown";
  switch (reply.kind) {
    case ReplyKind::Succeeded: return {kExitOk, who + ": " + p.success};
    case ReplyKind::Refused:
      return {kExitRefused, who + " refused the new " + p.what + " (result " + std::to_string(reply.result) + ")"};
    case ReplyKind::BadChecksum: return {kExitUnknown, "the reply from " + who + " failed its checksum test" + unknown};
    case ReplyKind::None: return {kExitUnknown, "no reply from " + who + " within " + SecondsText(timeout) + unknown};
    case ReplyKind::Interrupted: return {kExitInterrupted, "interrupted while waiting for " + who + unknown};
    case ReplyKind::NotOneHost: return {kExitUsage, who + ": " + RefusalText(reply.refusal) + "; nothing was sent"};
    case ReplyKind::LocalError: break;
  }
  return {kExitLocal, "sending to " + who + " failed: " + SocketErrorText(reply.error) + unknown};
}

}  // namespace

std::string SocketErrorText(int code) {
  if (code == platform::WSANOTINITIALISED) return "the socket library is not started";
  const int err = ErrnoOf(code);
  return std::string(std::strerror(err)) + " (errno " + std::to_string(err) + ")";
}

ChangeOutcome CarryOut(Session& session, const Change& change, const ChangeOptions& options) {
  std::string who = FormatDottedAddress(change.target);
  const std::string nothing = "; nothing was sent";
  const Found found = session.Query(change.target, options.timeout);
  if (found.error == kInterrupted && found.target.empty())
    return {kExitInterrupted, "interrupted while querying " + who + nothing};
  if (found.error != 0 && found.error != kInterrupted)
    return {kExitLocal, "the query failed: " + SocketErrorText(found.error) + nothing};
  if (found.target.empty())
    return {kExitUnknown, "terminal " + who + " did not answer the query" + Through(options.interfaces) + " within " +
                              SecondsText(options.timeout) + nothing};
  const Route route = RouteTo(found, change);
  if (route.refusal != Refusal::kNone) return {kExitUsage, SharedText(route.refusal, found, change, who) + nothing};
  const auto meant = std::find_if(found.target.begin(), found.target.end(), [&](const DeviceReport& r) {
    return !change.targetMac || r.mac == *change.targetMac;
  });
  if (meant == found.target.end())
    return {kExitUnknown, "no terminal with the MAC address " + FormatMac(*change.targetMac) + " reports the address " +
                              who + " (it is " + MacsOf(found.target) + ")" + nothing};
  const DeviceReport& current = *meant;
  const bool byMac = route.way == Way::kByMac;
  // Each of the terminals on one address is told apart by its MAC in every message.
  if (byMac) who += " (" + FormatMac(current.mac) + ")";
  Prepared p;
  if (auto problem = Prepare(current, change, p)) return {kExitUsage, who + ": " + *problem + nothing};
  if (const DeviceReport* other = OtherTerminalWith(found, current, p.alsoFrom, change.mac); other && !options.force)
    return {kExitUsage, who + ": the terminal " + FormatMac(other->mac) + " at " +
                            FormatDottedAddress(other->params.address) + " already reports the new " + (change.mac ? "MAC address" : "address") +
                            "; give --force to take it anyway" + nothing};
  if (options.dryRun)
    return {kExitOk, "would send to " + who + (byMac ? " by its MAC address alone" : " (" + FormatMac(current.mac) + ")") +
                         ":" + p.changes + "\n  frame: " + strict::FormatHex(p.frame)};
  const Reply reply = session.Request(p.frame, change.target, p.alsoFrom, p.replyCommand, options.timeout,
                                      byMac ? std::optional<Mac>(current.mac) : std::nullopt);
  return Outcome(reply, p, who, options.timeout);
}

}  // namespace ombrel::cli
