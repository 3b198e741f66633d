#pragma once
// Carrying out a command on the network, with its output and exit status.

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>

#include "cli/Commands.h"

namespace platform {
class Interrupter;
}

namespace ombrel::cli {

class Session;

struct Streams {
  std::FILE* in = stdin;    // a plan given as "-"
  std::FILE* out = stdout;  // data
  std::FILE* err = stderr;  // messages
  const platform::Interrupter* stop = nullptr;  // raised by Ctrl+C
  bool outClosed = false;  // standard output was closed when the program started
};

// Every line is flushed at once; output that cannot be written is a failure.
int Execute(const Command& command, const Streams& streams);

// The outcome of one change: its exit status and its message, without the
// program's name. A dry run's report of the request is the message.
// What became of a change, as the terminal's report afterwards shows it.
enum class Verdict {
  Done,           // its report shows the new values (a dry run: shown)
  Refused,        // a failure reply, and the report unchanged
  NotCarriedOut,  // sent again and again, and the report still shows the old values
  Unknown,        // sent, but neither a reply nor a report settles it
  NotSent,        // stopped by a check or a failure before anything was sent
};

struct ChangeOutcome {
  int status = kExitOk;
  std::string message;
  Verdict verdict = Verdict::NotSent;
  std::string target = {};  // the address it went to
  std::string kind = {};    // "parameters", "mac", for an inventory row both or "none"
  std::string mac = {};     // the terminal's MAC address, once it answered the query
  std::vector<FieldChange> fields = {};  // what the change asked of it
};

// What a discover run heard against what it was asked for, and the exit status
// that follows: 0 only when the list is known to be whole.
struct DiscoverSummary {
  std::size_t heard = 0;   // terminals
  std::size_t expect = 0;  // --expect, 0 when not given
  long long dropped = 0;   // datagrams the system dropped for want of room
  bool interrupted = false;
};
int DiscoverStatus(const DiscoverSummary& summary);

// "done", "refused", "not carried out", "unknown", "not sent"; a dry run's is "shown".
std::string_view VerdictName(Verdict verdict, bool dryRun);

ChangeOutcome CarryOut(Session& session, const Change& change, const ChangeOptions& options);

// The system's own words for a socket library code, with the system's number:
// "Address already in use (errno 98)".
std::string SocketErrorText(int code);

// A plan's or a baseline's text (`what` names it in messages) from a file
// or, for "-", from `in`; refused beyond kPlanLimit.
inline constexpr std::size_t kPlanLimit = 16 * 1024 * 1024;
std::optional<std::string> ReadPlan(const std::string& path, std::FILE* in, std::string& text,
                                    std::string_view what = "plan");

}  // namespace ombrel::cli
