// One change to one terminal: the query for its current values, the checks
// that need them, then the request and its outcome.
#include "cli/CarryOut.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cli/Records.h"
#include "cli/Session.h"
#include "cli/Values.h"
#include "platform/PacketSend.h"
#include "table/TextConv.h"
#include "text/StrictText.h"

namespace ombrel::cli {
namespace {

// Finds the errno that the C library can describe by a linear search of the table; the first match
// wins, so a code needs one row.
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
  std::string lines;
  for (const auto& f : FieldChanges(before, after)) lines += "\n  " + f.field + ": " + f.was + " → " + f.now;
  return lines.empty() ? "\n  (no field changes)" : lines;
}

std::string MacsOf(const std::vector<DeviceReport>& reports) {
  std::string list;
  for (const auto& r : reports) list += (list.empty() ? "" : ", ") + FormatMac(r.mac);
  return list;
}

// Another terminal than `self`, among all heard, that reports `address` (or, for a MAC change, `mac`).
const DeviceReport* OtherTerminalWith(const std::vector<DeviceReport>& heard, const DeviceReport& self,
                                      const std::optional<Ipv4>& address, const std::optional<Mac>& mac) {
  for (const auto& r : heard) {
    if (r.mac == self.mac && r.params.address == self.params.address) continue;
    if ((address && r.params.address == *address) || (mac && r.mac == *mac)) return &r;
  }
  return nullptr;
}

struct Prepared {
  DeviceReport wanted;  // the terminal's report once it has taken the change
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
    DeviceReport wanted = current;
    wanted.mac = *change.mac;
    p = {wanted, {frame.begin(), frame.end()}, std::nullopt, cmd::kSetMacReply, "MAC address",
         "MAC address changed from " + FormatMac(current.mac) + " to " + FormatMac(*change.mac),
         "\n  mac: " + FormatMac(current.mac) + " → " + FormatMac(*change.mac)};
    return std::nullopt;
  }
  const ParamSet merged = Merge(current, change.params);
  if (auto problem = CheckMerged(merged, change.params)) return problem;
  const auto frame = ComposeSetParams(merged);
  const bool moves = merged.address != current.params.address;
  p = {Applied(current, merged),
       {frame.begin(), frame.end()},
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
Route RouteTo(const Session& session, const Found& found, const Change& change) {
  // One per MAC: a report heard twice is one terminal's, repeated or duplicated on the way.
  std::vector<Mac> macs;
  for (const auto& r : found.target) macs.push_back(r.mac);
  // Those that have moved away count too: the neighbour table may still send what goes to the address to one.
  for (const Mac& heard : session.MacsHeardAt(change.target))
    if (std::find(macs.begin(), macs.end(), heard) == macs.end()) macs.push_back(heard);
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

// What a read-back report says of a change.
enum class State { New, Old, Other, None };

State StateOf(const ReadBack& read, const DeviceReport& before, const DeviceReport& wanted) {
  if (!read.report) return State::None;
  const DeviceReport& r = *read.report;
  if (r.mac == wanted.mac && r.params == wanted.params) return State::New;
  if (r.mac == before.mac && r.params == before.params) return State::Old;
  return State::Other;
}

// A request is sent at most this often; requests are idempotent, so a lost
// one, or a lost reply, costs only another.
constexpr int kAttempts = 3;

// Outcomes that end the change before anything is known of the terminal.
std::optional<ChangeOutcome> LocalEnd(const Reply& reply, const std::string& who, const std::string& unknown) {
  switch (reply.kind) {
    case ReplyKind::Interrupted:
      return ChangeOutcome{kExitInterrupted, "interrupted while waiting for " + who + unknown, Verdict::Unknown};
    case ReplyKind::NotOneHost:
      return ChangeOutcome{kExitUsage, who + ": " + RefusalText(reply.refusal) + "; nothing was sent"};
    case ReplyKind::LocalError:
      return ChangeOutcome{kExitLocal, "sending to " + who + " failed: " + SocketErrorText(reply.error) + unknown,
                           Verdict::Unknown};
    default: return std::nullopt;
  }
}

// The words for the replies that came, for a verdict that the report settled.
std::string ReplyText(const Reply& reply, const std::string& who, std::chrono::milliseconds timeout) {
  switch (reply.kind) {
    case ReplyKind::Succeeded: return who + " replied success";
    case ReplyKind::Refused: return who + " replied failure (result " + std::to_string(reply.result) + ")";
    case ReplyKind::BadChecksum: return "the reply from " + who + " failed its checksum test";
    default: return "no reply from " + who + " within " + SecondsText(timeout);
  }
}

// Sends the request and reads the terminal's report back until one of them
// settles what became of it; the request goes again while the report shows
// the old values and no refusal came. With `viaMac`, to that MAC alone.
ChangeOutcome Settle(Session& session, const Prepared& p, const DeviceReport& current, const Ipv4& target,
                     const std::string& who, std::chrono::milliseconds timeout, const std::optional<Mac>& viaMac) {
  const std::string unknown = "; whether the new " + std::string(p.what) + " took effect is unknown";
  // Its report, by its MAC, at its old or new address (for a MAC change, by either MAC at its address).
  const auto itself = [&](const DeviceReport& r) {
    return (r.mac == current.mac || r.mac == p.wanted.mac) &&
           (r.params.address == current.params.address || r.params.address == p.wanted.params.address);
  };
  // No broadcast crosses a router: a terminal behind one is read back at its old and new address.
  std::vector<Ipv4> routedAt;
  if (session.Routed(target)) {
    routedAt.push_back(target);
    if (p.alsoFrom) routedAt.push_back(*p.alsoFrom);
  }
  bool succeeded = false;
  Reply reply;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    reply = session.Request(p.frame, target, p.alsoFrom, p.replyCommand, timeout, viaMac);
    if (auto end = LocalEnd(reply, who, unknown)) return *end;
    succeeded = succeeded || reply.kind == ReplyKind::Succeeded;
    const ReadBack read = session.ReadReport(itself, timeout, routedAt);
    if (read.error == kInterrupted)
      return {kExitInterrupted, "interrupted while waiting for " + who + unknown, Verdict::Unknown};
    if (read.error != 0)
      return {kExitLocal, "the query failed: " + SocketErrorText(read.error) + unknown, Verdict::Unknown};
    switch (StateOf(read, current, p.wanted)) {
      case State::New:
        if (succeeded) return {kExitOk, who + ": " + p.success, Verdict::Done};
        return {kExitOk,
                who + ": " + p.success + " (" + ReplyText(reply, who, timeout) + ", but its report shows the new " +
                    p.what + ")",
                Verdict::Done};
      case State::Other:
        return {kExitUnknown,
                ReplyText(reply, who, timeout) + ", and its report shows other " + p.what + " than were asked for" +
                    unknown,
                Verdict::Unknown};
      case State::None:
        return {kExitUnknown,
                ReplyText(reply, who, timeout) + ", and it sent no report within " + SecondsText(timeout) + unknown,
                Verdict::Unknown};
      case State::Old:
        if (reply.kind == ReplyKind::Refused)
          return {kExitRefused, who + " refused the new " + p.what + " (result " + std::to_string(reply.result) + ")",
                  Verdict::Refused};
        break;
    }
  }
  return {kExitRefused,
          who + " did not carry out the new " + p.what + ": " + std::to_string(kAttempts) + " requests sent, " +
              (succeeded ? "success replied" : ReplyText(reply, who, timeout)) + ", and its report still shows the old " +
              p.what,
          Verdict::NotCarriedOut};
}

// How long the address that a terminal is to take is itself asked for another terminal.
constexpr std::chrono::milliseconds kProbe{1000};

}  // namespace

std::string_view VerdictName(Verdict verdict, bool dryRun) {
  switch (verdict) {
    case Verdict::Done: return dryRun ? "shown" : "done";
    case Verdict::Refused: return "refused";
    case Verdict::NotCarriedOut: return "not carried out";
    case Verdict::Unknown: return "unknown";
    case Verdict::NotSent: break;
  }
  return "not sent";
}

std::string UnsentText(const Unsent& unsent) {
  if (unsent.count == 0) return "";
  return std::to_string(unsent.count) + " unicast quer" + (unsent.count == 1 ? "y" : "ies") +
         " could not be sent (" + SocketErrorText(unsent.error) + ")";
}

std::string SocketErrorText(int code) {
  // Tested first, because the table in ErrnoOf has no counterpart for it.
  if (code == platform::WSANOTINITIALISED) return "the socket library is not started";
  const int err = ErrnoOf(code);
  // The text is copied into a string at once, since strerror may reuse its buffer on a later call.
  return std::string(std::strerror(err)) + " (errno " + std::to_string(err) + ")";
}

namespace {

// CarryOut, but for the target and the kind of change, which every outcome names.
ChangeOutcome CarryOutTo(Session& session, const Change& change, const ChangeOptions& options) {
  std::string who = FormatDottedAddress(change.target);
  const std::string nothing = "; nothing was sent";
  const Found found = session.Query(change.target, options.timeout);
  if (found.error == kInterrupted && found.target.empty())
    return {kExitInterrupted, "interrupted while querying " + who + nothing};
  if (found.error != 0 && found.error != kInterrupted)
    return {kExitLocal, "the query failed: " + SocketErrorText(found.error) + nothing};
  if (found.target.empty())
    return {kExitUnknown, "terminal " + who + " did not answer the query" + Through(options.interfaces) + " within " +
                              SecondsText(options.timeout) +
                              (session.UnsentQueries().count ? "; " + UnsentText(session.UnsentQueries()) : "") +
                              nothing};
  const Route route = RouteTo(session, found, change);
  // A frame for one MAC goes no further than the link, and behind a router lies another.
  if (session.Routed(change.target) && (route.way == Way::kByMac || route.refusal == Refusal::kSharedNeedsRight ||
                                        route.refusal == Refusal::kSharedUnknownMac))
    return {kExitUsage, std::to_string(found.target.size()) + " terminals behind a router report the address " + who +
                            " (MAC addresses " + MacsOf(found.target) +
                            "), and a change through the router would reach an unknown one of them" + nothing};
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
  if (auto problem = Prepare(current, change, p))
    return {kExitUsage, who + ": " + *problem + nothing, Verdict::NotSent, {}, {}, FormatMac(current.mac)};
  // From here on every outcome says which terminal it was, and what was asked of it.
  const auto told = [&](ChangeOutcome outcome) {
    outcome.mac = FormatMac(current.mac);
    outcome.fields = FieldChanges(current, p.wanted);
    return outcome;
  };
  const DeviceReport* other = OtherTerminalWith(session.Heard(), current, p.alsoFrom, change.mac);
  // A report missed by loss must not let a taken address through: ask the address itself.
  std::optional<DeviceReport> answered;
  if (!other && p.alsoFrom && !options.force) {
    const ReadBack probe = session.AskAt(*p.alsoFrom, change.target, current.mac, kProbe);
    if (probe.error == kInterrupted)
      return {kExitInterrupted, "interrupted while querying " + FormatDottedAddress(*p.alsoFrom) + nothing};
    answered = probe.report;
    if (answered) other = &*answered;
  }
  if (other && !options.force)
    return told({kExitUsage, who + ": the terminal " + FormatMac(other->mac) + " at " +
                                 FormatDottedAddress(other->params.address) + " already reports the new " +
                                 (change.mac ? "MAC address" : "address") + "; give --force to take it anyway" + nothing});
  if (options.dryRun)
    return told({kExitOk,
                 "would send to " + who + (byMac ? " by its MAC address alone" : " (" + FormatMac(current.mac) + ")") +
                     ":" + p.changes + "\n  frame: " + strict::FormatHex(p.frame),
                 Verdict::Done});
  return told(Settle(session, p, current, change.target, who, options.timeout,
                     byMac ? std::optional<Mac>(current.mac) : std::nullopt));
}

}  // namespace

ChangeOutcome CarryOut(Session& session, const Change& change, const ChangeOptions& options) {
  ChangeOutcome outcome = CarryOutTo(session, change, options);
  outcome.target = FormatDottedAddress(change.target);
  outcome.kind = change.mac ? "mac" : "parameters";
  return outcome;
}

}  // namespace ombrel::cli
