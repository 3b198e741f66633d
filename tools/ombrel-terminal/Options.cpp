#include "tools/ombrel-terminal/Options.h"

#include <algorithm>
#include <array>
#include <set>

#include "text/StrictText.h"

namespace ombrel::terminal {
namespace {

// 65535 less the 20-byte IPv4 header and the 8-byte UDP header. Both --send and --send-size are
// held to it.
constexpr std::size_t kMaxDatagram = 65507;  // the largest UDP payload over IPv4

// N bytes: a valid report cut to N, or followed by zero bytes up to N.
std::vector<std::uint8_t> SizedDatagram(std::size_t size) {
  const auto report = ComposeReport(DefaultTerminal());
  // The buffer starts as zeros and the report is copied over its front, at most size bytes of it.
  // Size 40 gives 38 report bytes and two zeros, size 3 the first three bytes, and size 0 an empty
  // datagram.
  std::vector<std::uint8_t> bytes(size, 0);
  std::copy_n(report.begin(), std::min(size, report.size()), bytes.begin());
  return bytes;
}

struct Parser {
  Options o;
  // Must point to a string, since Fail writes through it unconditionally.
  std::string* error;
  // Holds views, so the argument text must outlive the parser. RefuseConflicts also uses it to see
  // which options were given.
  std::set<std::string_view> once;  // options that may be given only once

  // Returns false so that a caller can store the message and leave in one statement.
  bool Fail(std::string message) {
    *error = std::move(message);
    return false;
  }

  // Accepts decimal digits from 0 to max inclusive. On failure *out is untouched, so callers must
  // check the result before using it.
  bool Number(std::string_view name, std::string_view value, unsigned long max, unsigned long* out) {
    const auto v = strict::ParseDigits(value, 10, max);
    if (!v) return Fail(std::string(name) + " takes a whole number 0 to " + std::to_string(max) + ", not '" +
                        std::string(value) + "'");
    *out = *v;
    return true;
  }

  bool Apply(std::string_view name, std::string_view value) {
    static constexpr std::array kRepeatable{"--terminal", "--send", "--send-size", "--drop-request"};
    if (std::find(kRepeatable.begin(), kRepeatable.end(), name) == kRepeatable.end() && !once.insert(name).second)
      return Fail(std::string(name) + " is given more than once");
    unsigned long n = 0;
    if (name == "--port") {
      if (!Number(name, value, 65535, &n)) return false;
      if (n == 0) return Fail("--port takes 1 to 65535");
      o.port = static_cast<std::uint16_t>(n);
      o.portGiven = true;
    } else if (name == "--terminal") {
      std::string why;
      const auto t = ParseTerminalSpec(value, &why);
      if (!t) return Fail("--terminal '" + std::string(value) + "': " + why);
      o.terminals.push_back(*t);
    } else if (name == "--count") {
      if (!Number(name, value, kMaxGenerated, &n)) return false;
      o.count = n;
    } else if (name == "--report-gap-us") {
      if (!Number(name, value, 10'000'000, &n)) return false;
      o.reportGap = std::chrono::microseconds(n);
    } else if (name == "--reply") {
      std::string why;
      if (!ParseReplyMode(value, &o.reply, &why)) return Fail("--reply: " + why);
    } else if (name == "--reply-delay-ms") {
      if (!Number(name, value, 3'600'000, &n)) return false;
      o.reply.delay = std::chrono::milliseconds(n);
    } else if (name == "--loss-in" || name == "--loss-out" || name == "--duplicate") {
      if (!Number(name, value, 100, &n)) return false;
      (name == "--loss-in" ? o.impair.lossIn : name == "--loss-out" ? o.impair.lossOut : o.impair.duplicate) =
          static_cast<unsigned>(n);
    } else if (name == "--seed") {
      if (!Number(name, value, 4'000'000'000, &n)) return false;
      o.impair.seed = n;
    } else if (name == "--drop-request") {
      if (!Number(name, value, 1'000'000, &n)) return false;
      if (n == 0) return Fail("--drop-request counts from 1");
      o.impair.dropRequests.insert(n);
    } else if (name == "--log") {
      if (value.empty()) return Fail("--log needs a file name, or - for standard output");
      o.logPath = value;
    } else if (name == "--ready-file") {
      if (value.empty()) return Fail("--ready-file needs a file name");
      o.readyPath = value;
    } else if (name == "--exit-after-ms") {
      if (!Number(name, value, 2'000'000'000, &n)) return false;
      o.exitAfter = std::chrono::milliseconds(n);
    } else if (name == "--interface") {
      if (value.empty()) return Fail("--interface needs an interface name");
      o.interfaceName = value;
    } else if (name == "--send") {
      const auto bytes = ParseHex(value);
      if (!bytes) return Fail("--send takes hex digit pairs such as '90 01 04 3f', not '" + std::string(value) + "'");
      if (bytes->size() > kMaxDatagram) return Fail("--send: at most " + std::to_string(kMaxDatagram) + " bytes");
      o.sends.push_back(*bytes);
    } else if (name == "--send-size") {
      if (!Number(name, value, kMaxDatagram, &n)) return false;
      o.sends.push_back(SizedDatagram(n));
    } else if (name == "--to") {
      const std::size_t colon = value.find(':');
      const auto address = strict::ParseAddress(value.substr(0, colon));
      if (!address) return Fail("--to takes ADDR[:PORT] such as 198.18.1.2:5044, not '" + std::string(value) + "'");
      o.to = *address;
      o.toGiven = true;
      if (colon != std::string_view::npos) {
        const auto port = strict::ParseDigits(value.substr(colon + 1), 10, 65535);
        if (!port || *port == 0) return Fail("--to: the port must be 1 to 65535, not '" + std::string(value) + "'");
        o.toPort = static_cast<std::uint16_t>(*port);
      }
    } else if (name == "--from") {
      const auto address = strict::ParseAddress(value);
      if (!address) return Fail("--from takes a local dotted address, not '" + std::string(value) + "'");
      o.from = *address;
    } else {
      return Fail("unknown option " + std::string(name));
    }
    return true;
  }

  // Options that make no sense together.
  bool RefuseConflicts() {
    if (o.help) return true;
    if (o.SendMode()) {
      static constexpr std::array kTerminalOnly{"--terminal",  "--count",        "--report-gap-us", "--reply",
                                                "--reply-delay-ms", "--no-apply", "--interface", "--loss-in",
                                                "--loss-out",  "--duplicate",    "--drop-request"};
      for (std::string_view name : kTerminalOnly)
        if (once.count(name) || (name == "--terminal" && !o.terminals.empty()) ||
            (name == "--drop-request" && !o.impair.dropRequests.empty()))
          return Fail(std::string(name) + " plays terminals and cannot be combined with --send");
      if (!o.toGiven) return Fail("--send needs --to ADDR[:PORT]");
    } else {
      if (o.toGiven) return Fail("--to is only used with --send or --send-size");
      if (o.from) return Fail("--from is only used with --send or --send-size");
      if (!o.interfaceName.empty() && o.AllTerminals().size() != 1)
        return Fail("--interface plays one terminal: give at most one --terminal and no --count");
    }
    return true;
  }
};

}  // namespace

// Explicit terminals come first in the order given, then the generated ones, numbered from 0
// however many explicit ones there are.
std::vector<Terminal> Options::AllTerminals() const {
  std::vector<Terminal> all = terminals;
  for (std::size_t i = 0; i < count.value_or(0); ++i) all.push_back(GeneratedTerminal(i));
  // The default terminal appears only if neither option was used, so --count 0 alone yields an
  // empty list.
  if (terminals.empty() && !count) all.push_back(DefaultTerminal());
  return all;
}

// args must not include the program name, as a leading word without a dash is refused. On failure
// *error holds the message and no options are returned.
std::optional<Options> ParseCommandLine(std::span<const std::string_view> args, std::string* error) {
  // These take no value, so they must be recognised before the code below would consume the next
  // argument as one.
  static constexpr std::array kFlags{"--help", "-h", "--no-apply"};
  Parser p{Options{}, error, {}};
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view name = args[i];
    std::optional<std::string_view> value;
    if (const std::size_t eq = name.find('='); name.substr(0, 2) == "--" && eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (std::find(kFlags.begin(), kFlags.end(), name) != kFlags.end()) {
      // Even "--no-apply=" is refused, since an empty value still counts as given.
      if (value) {
        *error = std::string(name) + " takes no value";
        return std::nullopt;
      }
      if (name == "--no-apply") {
        // Flags bypass Apply, so this one is entered by hand for RefuseConflicts to find. The
        // insert result is not examined, so repeating the flag is allowed.
        p.once.insert("--no-apply");
        p.o.reply.apply = false;
      } else {
        p.o.help = true;
      }
      continue;
    }
    // Catches stray words and also an empty argument, whose first character is an empty view.
    if (name.substr(0, 1) != "-") {
      *error = "unexpected argument '" + std::string(name) + "' (options start with --)";
      return std::nullopt;
    }
    if (!value) {
      if (i + 1 >= args.size()) {
        *error = std::string(name) + " needs a value";
        return std::nullopt;
      }
      // The next argument is taken whatever it looks like, which lets "--log -" work, and the
      // increment keeps the loop from reading it again as an option.
      value = args[++i];
    }
    if (!p.Apply(name, *value)) return std::nullopt;
  }
  if (!p.RefuseConflicts()) return std::nullopt;
  return p.o;
}

// Returns the help text without printing it. The defaults and limits in it, such as 64000
// terminals and port 5044, are plain text and must be updated by hand when the code changes. The
// raw string ends at the first closing parenthesis followed directly by a double quote, so the
// text must not contain that pair.
std::string UsageText() {
  return R"(Usage: ombrel-terminal [OPTION]...
       ombrel-terminal --send HEX [--send HEX]... --to ADDR[:PORT] [OPTION]...

Plays simulated serial terminals on UDP port 5044, for tests, demos and
benchmarks. All the terminals share one socket bound to 0.0.0.0. It runs until
SIGTERM or SIGINT (exit status 0), or until --exit-after-ms has passed.

Terminals:
  --terminal SPEC      one terminal; repeatable. SPEC is comma-separated
                       key=value, every key optional; the defaults are
                         ip=198.18.1.2, gw=198.18.1.1, mask=255.255.255.0,
                         tcp=4001, udp=4002, hostport=5000, hostip=198.18.1.1,
                         serial=8, mode=0   (bytes, decimal or 0x hex),
                         version=V1.2       (up to 4 bytes of text; or
                                             versionhex=56310000),
                         mac=0-26-255-1-2-3 (six decimal numbers)
  --count N            N generated terminals (at most 64000) with distinct
                       addresses 198.19.A.B and MACs 2-0-0-X-Y-Z; they follow
                       the --terminal ones. With neither option there is one
                       default terminal; --count 0 alone plays none, which
                       makes a listener that only logs.

Answers:
  A query (90 01 04 3f, sent to any address) is answered by every terminal
  with its 38-byte report, sent to the querier's address and port as fast as
  the socket takes them.
  --report-gap-us N    space the reports N microseconds apart instead
  A set-parameters (0x9003) or set-MAC (0x9005) request is applied by the
  terminal whose ip is the address the request was sent to, and answered from
  that address. A request that fails its checksum, or goes to an address that
  no terminal has, is reported on standard error and ignored.
  --reply MODE         success (the default: result 1), failure (result 0),
                       result=N, bad-checksum (result 1, checksum off by one
                       bit), none (applied, never answered), twice (the same
                       reply sent two times). A terminal that answers with a
                       result other than 1 keeps its old values.
  --reply-delay-ms N   send the reply N ms after the request arrived
  --no-apply           answer as told, but change nothing
  --interface IFACE    play a device whose addresses are IFACE's: the one
                       terminal reports IFACE's MAC address, and once it has
                       replied to a change of its address, mask or MAC address
                       it gives IFACE the same (so it answers at its new
                       address); needs CAP_NET_ADMIN

Impairments (a lossy segment, the same for the same seed):
  --loss-in PCT        lose PCT % of the datagrams received, before the
                       terminals see or log them
  --loss-out PCT       lose PCT % of the datagrams sent: each report and
                       each reply on its own
  --duplicate PCT      send PCT % of the datagrams sent twice
  --drop-request N     lose the Nth change request received (counting
                       set-parameters and set-MAC requests from 1);
                       repeatable
  --seed N             seed of the random choices (default 1)

Injection:
  --send HEX           one datagram of these hex bytes (spaces optional; ''
                       is an empty datagram); repeatable, sent in order
  --send-size N        one datagram of N bytes: a valid report, cut short or
                       followed by zero bytes (for oversize tests)
  --to ADDR[:PORT]     where the datagrams go (port 5044 unless given)
  --from ADDR          send them from this local address
  The datagrams leave from an ephemeral port, or from --port when it is given,
  and the program exits once they are sent; with --exit-after-ms it first goes
  on receiving (and logging) for that long.

Common:
  --port N             the UDP port to bind (default 5044)
  --log FILE           write every datagram received, one line each, as
                       lowercase hex bytes separated by single spaces
                       ("90 01 04 3f"), flushed at once; '-' is standard output
  --ready-file FILE    create FILE, holding the process id, once the socket
                       is bound
  --exit-after-ms N    stop after N milliseconds
  --help               show this text

Options take their value as the next argument or after '='. Diagnostics go to
standard error: each ignored datagram, each request and what it changed, and
each answered query with the time its reports took (for benchmarks). Exit
status: 0 after a clean stop, 1 when the socket cannot be set up or a datagram
cannot be sent, 2 on a usage error.
)";
}

}  // namespace ombrel::terminal
