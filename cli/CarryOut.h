#pragma once
// One change carried out on one terminal, and what became of it.

#include <string>
#include <string_view>
#include <vector>

#include "cli/Commands.h"
#include "cli/Records.h"

namespace ombrel::cli {

class Session;
struct Unsent;

// What became of a change, as the terminal's report afterwards shows it.
enum class Verdict {
  Done,           // its report shows the new values (a dry run: shown)
  Refused,        // a failure reply, and the report unchanged
  NotCarriedOut,  // sent again and again, and the report still shows the old values
  Unknown,        // sent, but neither a reply nor a report settles it
  NotSent,        // stopped by a check or a failure before anything was sent
};

// "done", "refused", "not carried out", "unknown", "not sent"; a dry run's is "shown".
std::string_view VerdictName(Verdict verdict, bool dryRun);

// The outcome of one change: its exit status and its message, without the
// program's name. A dry run's report of the request is the message.
struct ChangeOutcome {
  int status = kExitOk;
  std::string message;
  Verdict verdict = Verdict::NotSent;
  std::string target = {};  // the address it went to
  std::string kind = {};    // "parameters", "mac", for an inventory row both or "none"
  std::string mac = {};     // the terminal's MAC address, once it answered the query
  std::vector<FieldChange> fields = {};  // what the change asked of it
};

ChangeOutcome CarryOut(Session& session, const Change& change, const ChangeOptions& options);

// The system's own words for a socket library code, with the system's number:
// "Address already in use (errno 98)".
std::string SocketErrorText(int code);

// "3 unicast queries could not be sent (Network is unreachable (errno 101))";
// empty when every one went out.
std::string UnsentText(const Unsent& unsent);

}  // namespace ombrel::cli
