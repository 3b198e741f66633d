#include "cli/Run.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "cli/CarryOut.h"
#include "cli/ChangeReport.h"
#include "cli/Diff.h"
#include "cli/Plan.h"
#include "cli/Ranges.h"
#include "cli/ReadPlan.h"
#include "cli/Session.h"
#include "cli/Text.h"
#include "cli/Values.h"
#include "table/TextConv.h"

namespace ombrel::cli {
namespace {

// The streams with the first failure to write the data kept, so that a full
// disk is reported rather than passed over.
class CheckedStreams {
 public:
  explicit CheckedStreams(const Streams& s) : m_s(s) {}
  void WriteOut(std::string_view text) {
    if (std::fwrite(text.data(), 1, text.size(), m_s.out) != text.size() || std::fflush(m_s.out) != 0)
      if (m_outErrno == 0) m_outErrno = errno ? errno : EIO;
  }
  void Note(const std::string& text) { WriteErr("ombrel-cli: " + text + "\n"); }
  void WriteErr(const std::string& text) {
    if (std::fwrite(text.data(), 1, text.size(), m_s.err) != text.size() || std::fflush(m_s.err) != 0)
      m_errFailed = true;
  }
  // Output that went away: a reader that stopped reading, a full disk.
  bool Broken() const { return m_outErrno != 0 || m_errFailed; }
  // Says, if it can, where the work stopped; Finish then adds nothing.
  void Stopped(const std::string& where) {
    Note(where + (m_outErrno != 0 ? std::string(": cannot write the output: ") + std::strerror(m_outErrno)
                                  : std::string(": cannot write the messages")));
    m_stopReported = true;
  }
  bool ErrIsTerminal() const { return ::isatty(::fileno(m_s.err)) == 1; }
  // The status, or kExitLocal with a message when the data could not all be written.
  int Finish(int status) {
    if (m_outErrno == 0 && std::fflush(m_s.out) != 0) m_outErrno = errno ? errno : EIO;
    if (m_outErrno == 0 && !m_stopReported) return status;
    if (!m_stopReported) Note(std::string("cannot write the output: ") + std::strerror(m_outErrno));
    return kExitLocal;
  }
  const Streams& streams() const { return m_s; }

 private:
  Streams m_s;
  int m_outErrno = 0;
  bool m_errFailed = false;
  bool m_stopReported = false;
};

// Opens the session or says why not; the port taken is the usual case.
bool OpenSession(Session& session, CheckedStreams& io) {
  // An empty result means success; otherwise it holds the step that failed and the socket
  // library's code.
  const auto failure = session.Open();
  if (!failure) return true;
  if (failure->error == platform::WSAEADDRINUSE)
    io.Note("UDP port " + std::to_string(DEVICE_PORT) +
            " is already in use, perhaps by the Ombrel window or another ombrel-cli; close it and try again");
  else
    io.Note("cannot open UDP port " + std::to_string(DEVICE_PORT) + ": " + std::string(failure->step) + " failed: " +
            SocketErrorText(failure->error));
  return false;
}

// The ranges' addresses that may be asked: no local subnet's network or broadcast address.
std::vector<std::uint32_t> Unicast(const Ranges& ranges) {
  return ranges.empty() ? Ranges{} : WithoutSubnetEnds(ranges, platform::LocalSubnets());
}

// Only 1 takes the singular, so zero reads "0 terminals".
std::string Terminals(std::size_t n) { return std::to_string(n) + (n == 1 ? " terminal" : " terminals"); }

// Each report's interface by name; a plant's reports come in on few, so each is asked for once.
std::vector<std::string> ArrivalNames(const std::vector<unsigned>& indexes) {
  std::map<unsigned, std::string> known;
  std::vector<std::string> names;
  names.reserve(indexes.size());
  for (const unsigned index : indexes) {
    auto it = known.find(index);
    if (it == known.end()) it = known.emplace(index, platform::InterfaceName(index)).first;
    names.push_back(it->second);
  }
  return names;
}

int RunDiscover(const DiscoverCommand& c, CheckedStreams& io) {
  Session session(io.streams().stop, c.interfaces, Unicast(c.ranges));
  if (!OpenSession(session, io)) return kExitLocal;
  // A live count only for a person watching; a log file gets none.
  const bool live = io.ErrIsTerminal();
  const Collected collected = session.Discover(c.wait, c.expect, [&](std::size_t n) {
    if (live) io.WriteErr("\rheard " + Terminals(n));
  });
  if (live) io.WriteErr("\r\x1b[K");
  if (collected.error != 0 && collected.error != kInterrupted) {
    io.Note("discovery failed: " + SocketErrorText(collected.error));
    return kExitLocal;
  }
  RecordOptions records = c.records;
  records.interfaces = ArrivalNames(collected.interfaces);
  WriteRecords(collected.reports, c.format, [&](std::string_view piece) { io.WriteOut(piece); }, records);
  for (const auto& line : ConflictWarnings(collected.reports)) io.Note("warning: " + line);
  const std::size_t heard = collected.reports.size();
  const bool expected = c.expect > 0 && heard >= c.expect;
  // The queries asked again meanwhile, so a drop need not have cost a terminal.
  if (collected.dropped > 0 && !expected)
    io.Note("the system dropped " + std::to_string(collected.dropped) +
            " datagrams for want of buffer room while reports came in: the list " +
            (c.expect > 0 ? "is" : "may be") + " incomplete");
  // An address not asked may hide a terminal as a drop may.
  const Unsent unsent = session.UnsentQueries();
  if (unsent.count > 0 && !expected) io.Note(UnsentText(unsent) + ": the list may be incomplete");
  const bool interrupted = collected.error == kInterrupted;
  if (interrupted)
    io.Note("interrupted; " + Terminals(heard) + " heard so far");
  else if (heard == 0)
    io.Note("no terminal answered within " + SecondsText(c.wait) +
            "; the usual causes are a firewall dropping UDP port 5044, the wrong interface or cable, "
            "or the terminal switched off");
  else if (c.expect > heard)
    io.Note("only " + std::to_string(heard) + " of the " + Terminals(c.expect) + " expected answered within " +
            SecondsText(c.wait));
  return DiscoverStatus({heard, c.expect, collected.dropped, interrupted, unsent.count});
}

// The outcome's line: its words, then the fields asked for as old → new (a
// dry run's words list them already).
std::string Told(const ChangeOutcome& outcome, bool dryRun) {
  if (outcome.fields.empty() || dryRun) return outcome.message;
  return outcome.message + " (" + FieldsText(outcome.fields) + ")";
}

ChangeReport ReportOf(const ChangeOutcome& outcome, std::optional<int> line, bool dryRun) {
  return {line,           outcome.target,  outcome.mac,          outcome.kind, std::string(VerdictName(outcome.verdict, dryRun)),
          outcome.status, outcome.message, outcome.fields};
}

int RunChange(const ChangeCommand& c, CheckedStreams& io) {
  Session session(io.streams().stop, c.options.interfaces, Unicast(c.options.ranges));
  if (!OpenSession(session, io)) return kExitLocal;
  const ChangeOutcome outcome = CarryOut(session, c.change, c.options);
  if (c.options.json) io.WriteOut(ChangesJson({ReportOf(outcome, std::nullopt, c.options.dryRun)}, std::nullopt));
  if (outcome.status == kExitOk && !c.options.json)
    io.WriteOut(Told(outcome, c.options.dryRun) + "\n");
  else if (outcome.status != kExitOk)
    io.Note(Told(outcome, c.options.dryRun));
  return outcome.status;
}

// An inventory row: nothing, one change or two (parameters, then the MAC address).
ChangeOutcome CarryOutRow(Session& session, const PlanEntry& row, const std::vector<DeviceReport>& heard,
                          const ChangeOptions& options) {
  std::vector<Change> changes;
  const std::string address = row.change.params.address ? FormatDottedAddress(*row.change.params.address) : "";
  if (auto problem = Resolve(row, heard, changes))
    return {kExitUnknown, *problem + "; nothing was sent", Verdict::NotSent, address, "none"};
  if (changes.empty()) return {kExitOk, "as planned already; nothing was sent", Verdict::Done, address, "none"};
  ChangeOutcome outcome;
  for (const auto& change : changes) {
    const ChangeOutcome one = CarryOut(session, change, options);
    outcome.message += (outcome.message.empty() ? "" : "; then ") + one.message;
    outcome.status = std::max(outcome.status, one.status);
    outcome.verdict = one.verdict;
    outcome.kind += (outcome.kind.empty() ? "" : " and ") + one.kind;
    if (outcome.target.empty()) outcome.target = one.target;
    if (outcome.mac.empty()) outcome.mac = one.mac;
    outcome.fields.insert(outcome.fields.end(), one.fields.begin(), one.fields.end());
    if (one.status != kExitOk) break;
  }
  return outcome;
}

// Whether every row's terminal has answered: by its MAC address, else (a row
// without one) by its address. A row found only by its address may name a
// terminal that has moved, so its MAC address is waited for to the end.
bool EveryRowHeard(const std::vector<PlanEntry>& rows, const std::vector<DeviceReport>& heard) {
  return std::all_of(rows.begin(), rows.end(), [&](const PlanEntry& row) {
    return std::any_of(heard.begin(), heard.end(), [&](const DeviceReport& r) {
      return row.change.mac ? r.mac == *row.change.mac
                            : row.change.params.address && r.params.address == *row.change.params.address;
    });
  });
}

// An inventory's rows are found among the terminals that answer; answers 0,
// or the status of a failure already reported.
int FindTerminals(Session& session, const std::vector<PlanEntry>& rows, std::chrono::milliseconds wait,
                  CheckedStreams& io, std::vector<DeviceReport>& heard) {
  const Collected collected =
      session.Discover(wait, [&](const std::vector<DeviceReport>& terminals) { return EveryRowHeard(rows, terminals); });
  if (collected.error == kInterrupted) {
    io.Note("interrupted while finding the terminals; nothing was sent");
    return kExitInterrupted;
  }
  if (collected.error != 0) {
    io.Note("the query failed: " + SocketErrorText(collected.error) + "; nothing was sent");
    return kExitLocal;
  }
  heard = collected.reports;
  return 0;
}

int RunApply(const ApplyCommand& c, CheckedStreams& io) {
  const std::string shown = c.planPath == "-" ? std::string("standard input") : Escaped(c.planPath);
  std::string text;
  if (auto problem = ReadPlan(c.planPath, io.streams().in, text)) {
    io.Note(*problem);
    return kExitUsage;
  }
  const Plan plan = ParsePlan(text);
  if (plan.unusable) {
    io.Note(shown + " line " + std::to_string(plan.unusable->line) + ": " + plan.unusable->message +
            "; nothing was sent");
    return kExitUsage;
  }
  // Every bad line is named before the first change goes out.
  for (const auto& bad : plan.badLines)
    io.Note(shown + " line " + std::to_string(bad.line) + ": " + bad.message + "; line skipped");
  if (plan.badCount > plan.badLines.size())
    io.Note(shown + ": " + std::to_string(plan.badCount - plan.badLines.size()) + " more bad lines skipped");
  if (io.Broken()) {
    io.Stopped("stopped before " + shown + "'s first change, " + std::to_string(plan.entries.size()) +
               " changes not tried");
    return kExitLocal;
  }
  Session session(io.streams().stop, c.options.interfaces, Unicast(c.options.ranges));
  if (!OpenSession(session, io)) return kExitLocal;
  int status = plan.badCount == 0 ? kExitOk : kExitUsage;
  std::vector<DeviceReport> heard;
  if (!plan.entries.empty() && plan.entries.front().inventory)
    if (const int failure = FindTerminals(session, plan.entries, c.options.timeout, io, heard)) return failure;
  std::map<Verdict, std::size_t> counted;
  std::size_t tried = 0;
  if (c.options.json) io.WriteOut(ChangesJsonHead());
  for (const auto& entry : plan.entries) {
    const ChangeOutcome outcome =
        entry.inventory ? CarryOutRow(session, entry, heard, c.options) : CarryOut(session, entry.change, c.options);
    ++tried;
    if (c.options.json)
      io.WriteOut(ChangesJsonItem(ReportOf(outcome, entry.line, c.options.dryRun), tried == 1));
    else
      io.WriteOut("line " + std::to_string(entry.line) + ": " + Told(outcome, c.options.dryRun) + "\n");
    status = std::max(status, outcome.status);
    ++counted[outcome.verdict];
    // No change goes out that could not be reported.
    if (io.Broken()) {
      io.Stopped("stopped after " + shown + " line " + std::to_string(entry.line) + " (" + outcome.message + "), " +
                 std::to_string(plan.entries.size() - tried) + " of its changes not tried");
      return kExitLocal;
    }
    if (outcome.status == kExitInterrupted) break;
  }
  const auto count = [&](Verdict v, const char* what) { return std::to_string(counted[v]) + what; };
  if (c.options.json) {
    const std::size_t planned = plan.entries.size() + plan.badCount, notTried = plan.entries.size() - tried;
    Counts summary{{"planned", planned}};
    for (const Verdict v : {Verdict::Done, Verdict::Refused, Verdict::NotCarriedOut, Verdict::Unknown, Verdict::NotSent})
      summary.emplace_back(VerdictName(v, c.options.dryRun), counted[v]);
    summary.insert(summary.end(), {{"not tried", notTried}, {"bad", plan.badCount}});
    io.WriteOut(ChangesJsonTail(tried > 0, summary));
    return status;
  }
  io.WriteOut("summary: " + std::to_string(plan.entries.size() + plan.badCount) + " planned, " +
              count(Verdict::Done, c.options.dryRun ? " shown, " : " done, ") + count(Verdict::Refused, " refused, ") +
              count(Verdict::NotCarriedOut, " not carried out, ") + count(Verdict::Unknown, " unknown, ") +
              count(Verdict::NotSent, " not sent, ") + std::to_string(plan.entries.size() - tried) +
              " not tried, " + std::to_string(plan.badCount) + " skipped as bad\n");
  return status;
}

int RunDiff(const DiffCommand& c, CheckedStreams& io) {
  std::string text;
  if (auto problem = ReadPlan(c.baselinePath, io.streams().in, text, "baseline")) {
    io.Note(*problem);
    return kExitUsage;
  }
  const Baseline baseline = ParseBaseline(text);
  if (baseline.unusable) {
    io.Note((c.baselinePath == "-" ? std::string("standard input") : Escaped(c.baselinePath)) + " line " +
            std::to_string(baseline.unusable->line) + ": " + baseline.unusable->message);
    return kExitUsage;
  }
  Session session(io.streams().stop, c.interfaces, Unicast(c.ranges));
  if (!OpenSession(session, io)) return kExitLocal;
  const Collected collected = session.Discover(c.wait, 0);
  if (collected.error == kInterrupted) {
    io.Note("interrupted before every terminal could answer; nothing was compared");
    return kExitInterrupted;
  }
  if (collected.error != 0) {
    io.Note("discovery failed: " + SocketErrorText(collected.error));
    return kExitLocal;
  }
  RecordOptions records;
  records.interfaces = ArrivalNames(collected.interfaces);
  const Difference difference = Compare(baseline, collected.reports, records);
  io.WriteOut(FormatDifference(difference, c.format));
  const Unsent unsent = session.UnsentQueries();
  if (unsent.count > 0) io.Note(UnsentText(unsent) + ": what answers there is unknown");
  if (!difference.Empty() || unsent.count > 0) return kExitUnknown;
  io.Note("no difference: the baseline's " + Terminals(baseline.records.size()) + " answered unchanged, and no other");
  return kExitOk;
}

}  // namespace

int DiscoverStatus(const DiscoverSummary& s) {
  if (s.interrupted) return kExitInterrupted;
  // Hearing nothing cannot tell an empty segment from one that lost every answer.
  if (s.heard == 0 || s.expect > s.heard) return kExitUnknown;
  // The queries asked again meanwhile, so a drop need not have cost a terminal,
  // but only a met --expect shows that it did not.
  const bool expectMet = s.expect > 0;
  return (s.dropped > 0 || s.unsent > 0) && !expectMet ? kExitUnknown : kExitOk;
}

namespace {

int Run(const Command& command, CheckedStreams& io) {
  if (const auto* usage = std::get_if<UsageError>(&command)) {
    // Goes out as it stands, without the program's name that Note would put before it.
    io.WriteErr(usage->message + "\n");
    return kExitUsage;
  }
  if (const auto* help = std::get_if<HelpCommand>(&command)) {
    io.WriteOut(help->text);
    return kExitOk;
  }
  if (const auto* discover = std::get_if<DiscoverCommand>(&command)) return RunDiscover(*discover, io);
  if (const auto* change = std::get_if<ChangeCommand>(&command)) return RunChange(*change, io);
  if (const auto* diff = std::get_if<DiffCommand>(&command)) return RunDiff(*diff, io);
  // The last alternative is taken without a test: a new command type with no branch above would
  // make std::get throw.
  return RunApply(std::get<ApplyCommand>(command), io);
}

}  // namespace

int Execute(const Command& command, const Streams& streams) {
  CheckedStreams io(streams);
  // Nothing done could be reported; and the descriptor the socket would take is no cause to name.
  if (streams.outClosed && !std::holds_alternative<UsageError>(command)) {
    io.Note("standard output is closed; nothing was done");
    return kExitLocal;
  }
  return io.Finish(Run(command, io));
}

}  // namespace ombrel::cli
