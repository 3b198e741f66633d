#include "cli/Run.h"

#include <fstream>
#include <sstream>

#include "cli/Plan.h"
#include "cli/Session.h"
#include "cli/Values.h"
#include "table/TextConv.h"

namespace ombrel::cli {
namespace {

void Write(std::FILE* f, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
}

void Note(std::FILE* err, const std::string& text) { Write(err, "ombrel-cli: " + text + "\n"); }

// Opens the session or says why not; the port taken is the usual case.
bool OpenSession(Session& session, std::FILE* err) {
  const auto failure = session.Open();
  if (!failure) return true;
  if (failure->error == platform::WSAEADDRINUSE)
    Note(err, "UDP port " + std::to_string(DEVICE_PORT) +
                  " is already in use, perhaps by the Ombrel window or another ombrel-cli; "
                  "close it and try again");
  else
    Note(err, "cannot open UDP port " + std::to_string(DEVICE_PORT) + ": " + std::string(failure->step) +
                  " failed with " + SocketErrorText(failure->error));
  return false;
}

int RunDiscover(const DiscoverCommand& c, std::FILE* out, std::FILE* err) {
  Session session;
  if (!OpenSession(session, err)) return kExitFailed;
  const Collected collected = session.Discover(c.wait, c.expect);
  if (collected.error != 0) {
    Note(err, "discovery failed: " + SocketErrorText(collected.error));
    return kExitFailed;
  }
  Write(out, FormatRecords(collected.reports, c.format));
  if (collected.reports.empty()) Note(err, "no terminal answered within " + SecondsText(c.wait));
  return kExitOk;
}

int RunChange(const ChangeCommand& c, std::FILE* out, std::FILE* err) {
  Session session;
  if (!OpenSession(session, err)) return kExitFailed;
  const ChangeOutcome outcome = CarryOut(session, c.change, c.timeout);
  if (outcome.status == kExitOk)
    Write(out, outcome.message + "\n");
  else
    Note(err, outcome.message);
  return outcome.status;
}

int RunApply(const ApplyCommand& c, std::FILE* out, std::FILE* err) {
  std::ifstream file(c.planPath, std::ios::binary);
  if (!file) {
    Note(err, "cannot read the plan " + c.planPath);
    return kExitFailed;
  }
  std::ostringstream text;
  text << file.rdbuf();
  const Plan plan = ParsePlan(text.str());
  if (plan.unusable) {
    Note(err, c.planPath + " line " + std::to_string(plan.unusable->line) + ": " + plan.unusable->message +
                  "; nothing was sent");
    return kExitFailed;
  }
  // Every bad line is named before the first change goes out.
  for (const auto& bad : plan.badLines)
    Note(err, c.planPath + " line " + std::to_string(bad.line) + ": " + bad.message + "; line skipped");
  Session session;
  if (!OpenSession(session, err)) return kExitFailed;
  int status = plan.badLines.empty() ? kExitOk : kExitFailed;
  int done = 0, refused = 0, failed = 0;
  for (const auto& entry : plan.entries) {
    const ChangeOutcome outcome = CarryOut(session, entry.change, c.timeout);
    Write(out, "line " + std::to_string(entry.line) + ": " + outcome.message + "\n");
    status = std::max(status, outcome.status);
    (outcome.status == kExitOk ? done : outcome.status == kExitRefused ? refused : failed)++;
  }
  // "failed" holds every change without an answer or stopped before its request went out.
  Write(out, "summary: " + std::to_string(plan.entries.size() + plan.badLines.size()) + " planned, " +
                 std::to_string(done) + " done, " + std::to_string(refused) + " refused, " +
                 std::to_string(failed) + " failed, " + std::to_string(plan.badLines.size()) +
                 " skipped as bad\n");
  return status;
}

std::string Refusal(const Reply& reply, const std::string& who, const char* what) {
  return who + " refused the new " + what + " (result " + std::to_string(reply.result) + ")";
}

}  // namespace

std::string SocketErrorText(int code) {
  struct Known {
    int code;
    const char* text;
  };
  static constexpr Known known[] = {
      {platform::WSAEACCES, "permission denied"},
      {platform::WSAEADDRINUSE, "address in use"},
      {platform::WSAEADDRNOTAVAIL, "address not available"},
      {platform::WSAENETDOWN, "network down"},
      {platform::WSAENETUNREACH, "network unreachable"},
      {platform::WSAEHOSTUNREACH, "host unreachable"},
      {platform::WSAENOBUFS, "no buffer space"},
      {platform::WSAEMFILE, "too many open files"},
  };
  std::string text = "socket error " + std::to_string(code);
  for (const auto& k : known)
    if (k.code == code) return text + " (" + k.text + ")";
  return text;
}

ChangeOutcome CarryOut(Session& session, const Change& change, std::chrono::milliseconds timeout) {
  const std::string who = FormatDottedAddress(change.target);
  const Found found = session.Query(change.target, timeout);
  if (found.error != 0) return {kExitFailed, "the query failed: " + SocketErrorText(found.error) + "; nothing was sent"};
  if (!found.report)
    return {kExitFailed, "terminal " + who + " did not answer the query within " + SecondsText(timeout) +
                             "; nothing was sent"};

  Reply reply;
  std::string success;
  const char* what;
  if (change.mac) {
    what = "MAC address";
    if (auto problem = CheckMacChange(found.report->mac, *change.mac))
      return {kExitFailed, who + ": " + *problem + "; nothing was sent"};
    const auto frame = ComposeSetMac(*change.mac);
    reply = session.Request(frame, change.target, std::nullopt, cmd::kSetMacReply, timeout);
    success = who + ": MAC address changed from " + FormatMac(found.report->mac) + " to " + FormatMac(*change.mac);
  } else {
    what = "parameters";
    const ParamSet merged = Merge(*found.report, change.params);
    if (auto problem = CheckMerged(merged, change.params))
      return {kExitFailed, who + ": " + *problem + "; nothing was sent"};
    const auto frame = ComposeSetParams(merged);
    const bool moves = merged.newAddress != change.target;
    reply = session.Request(frame, change.target, moves ? std::optional<Ipv4>(merged.newAddress) : std::nullopt,
                            cmd::kSetParamsReply, timeout);
    success = who + ": parameters changed" +
              (moves ? "; the terminal's address is now " + FormatDottedAddress(merged.newAddress) : "");
  }
  switch (reply.kind) {
    case ReplyKind::Succeeded: return {kExitOk, success};
    case ReplyKind::Refused: return {kExitRefused, Refusal(reply, who, what)};
    case ReplyKind::BadChecksum:
      return {kExitFailed, "the reply from " + who + " failed its checksum test; whether the new " + what +
                               " took effect is unknown"};
    case ReplyKind::None:
      return {kExitFailed, "no reply from " + who + " within " + SecondsText(timeout) + "; whether the new " +
                               what + " took effect is unknown"};
    case ReplyKind::LocalError: break;
  }
  return {kExitFailed, "sending to " + who + " failed: " + SocketErrorText(reply.error)};
}

int Execute(const Command& command, std::FILE* out, std::FILE* err) {
  if (const auto* usage = std::get_if<UsageError>(&command)) {
    Write(err, usage->message + "\n");
    return kExitFailed;
  }
  if (const auto* help = std::get_if<HelpCommand>(&command)) {
    Write(out, help->text);
    return kExitOk;
  }
  if (const auto* discover = std::get_if<DiscoverCommand>(&command)) return RunDiscover(*discover, out, err);
  if (const auto* change = std::get_if<ChangeCommand>(&command)) return RunChange(*change, out, err);
  return RunApply(std::get<ApplyCommand>(command), out, err);
}

}  // namespace ombrel::cli
