#include "cli/Commands.h"

#include <QCommandLineParser>
#include <QRegularExpression>
#include <QStringList>

#include <map>

#include "cli/Text.h"
#include "cli/Values.h"

namespace ombrel::cli {
namespace {

const char* const kExitStatusText =
    "Exit status:\n"
    "  0    done: the terminal's report shows the new values\n"
    "  1    a terminal refused, or did not carry out the change: its report shows\n"
    "       the old values after the request was sent three times\n"
    "  2    a usage error or an invalid value; nothing was sent\n"
    "  3    incomplete or unknown: no terminal answered, the target did not\n"
    "       answer, neither a reply nor a report settled a request, fewer\n"
    "       terminals than --expect asked for, reports the system dropped, or\n"
    "       differences that diff found\n"
    "  4    a local failure: UDP port 5044 in use (for example by the Ombrel\n"
    "       window), a socket error, standard output closed, or output that\n"
    "       cannot be written (then no further change is sent)\n"
    "  130  interrupted by Ctrl+C\n";

const char* const kOverview =
    "Usage: ombrel-cli COMMAND [OPTIONS]\n"
    "\n"
    "Finds the networked serial terminals on the attached Ethernet segments by a\n"
    "UDP broadcast on port 5044, and changes their parameters or MAC addresses,\n"
    "for scripts. It uses port 5044 itself, so it cannot run beside the window.\n"
    "\n"
    "Commands:\n"
    "  discover       list every terminal that answers the query\n"
    "  set-params     change one terminal's parameters\n"
    "  set-mac        change the last three bytes of one terminal's MAC address\n"
    "  apply          carry out a plan of changes read from a CSV file\n"
    "  diff           compare today's terminals with a saved discover CSV\n"
    "  help [COMMAND] show this text, or a command's\n"
    "  --version      show the program's version\n"
    "\n"
    "Run \"ombrel-cli COMMAND --help\" for a command's options. Data goes to\n"
    "standard output, messages to standard error.\n"
    "\n";

struct CommandInfo {
  const char* usage;
  const char* description;
  const char* notes;
};

const std::map<QString, CommandInfo>& Commands() {
  static const std::map<QString, CommandInfo> commands{
      {"discover",
       {"ombrel-cli discover [--wait SECONDS] [--expect N] [--format table|csv|json]",
        "Broadcasts the query, again while it waits once the reports are quiet, and\n"
        "lists every terminal that answers within the wait: one record per terminal\n"
        "however often it answered, its latest values, in the order first heard.",
        "Fields of a record, in this order:\n"
        "  ip, gateway, subnet_mask  the terminal's address, gateway and subnet mask\n"
        "  tcp_port, udp_port        the terminal's own TCP and UDP ports\n"
        "  parity, baud              parity (even or odd) and baud rate, read from\n"
        "                            the serial byte\n"
        "  work_mode                 udp-client, tcp-client, udp-server or tcp-server\n"
        "  host_port, host_ip        the host that acts as server for the terminal\n"
        "  version                   the terminal's version text\n"
        "  mac                       MAC address, six decimal bytes joined by \"-\"\n"
        "  serial_byte               the serial byte as the terminal sent it, decimal\n"
        "  duplicate_ip              yes when another terminal reports the same address\n"
        "  duplicate_mac             yes when another terminal reports the same MAC\n"
        "                            (true or false in JSON); a warning on standard\n"
        "                            error names them\n"
        "\n"
        "The table escapes control characters as \\xNN; CSV and JSON keep them exactly.\n"
        "When no terminal answers, the list is empty (a table or CSV header, or [])\n"
        "and the status is 3; a note on standard error names the usual causes. With\n"
        "--expect N and fewer answering, the status is 3. On a terminal, a live count\n"
        "of the terminals heard shows while it waits; Ctrl+C ends the wait and prints\n"
        "what was heard (status 130).\n"
        "\n"
        "Example:\n"
        "  ombrel-cli discover --wait 1 --format csv > terminals.csv\n"}},
      {"diff",
       {"ombrel-cli diff BASELINE.csv [--wait SECONDS] [--format table|json]",
        "Queries like discover, then compares the terminals that answered with a\n"
        "CSV that discover wrote before, matching them by MAC address: it lists\n"
        "the terminals missing today, the new ones, and those changed, field by\n"
        "field (the baseline's columns only).",
        "BASELINE may be - for standard input. The status is 0 when nothing\n"
        "differs and 3 when something does.\n"
        "\n"
        "Example:\n"
        "  ombrel-cli discover --format csv > hall2.csv\n"
        "  ombrel-cli diff hall2.csv\n"}},
      {"set-params",
       {"ombrel-cli set-params --target IP [--ip IP] [--gateway IP] [--mask MASK]\n"
        "       [--tcp-port PORT] [--udp-port PORT] [--parity even|odd]\n"
        "       [--baud 9600|19200|38400|57600]\n"
        "       [--mode udp-client|tcp-client|udp-server|tcp-server]\n"
        "       [--host-ip IP] [--host-port PORT] [--timeout SECONDS]",
        "Changes one terminal's parameters. It queries the terminals first and takes\n"
        "every value not given from the target's current report, then sends the\n"
        "request by unicast to the target, waits for its reply and reads its report\n"
        "back. Every value is checked before anything is sent; nothing is sent when\n"
        "the target does not answer the query.",
        "Addresses are dotted text (192.168.0.7); ports are 0 to 65535. A new address\n"
        "must not be the subnet's own or broadcast address. With --ip the reply may\n"
        "come from the old or the new address.\n"
        "\n"
        "When more than one terminal reports the target address, nothing is sent\n"
        "(status 2) and their MAC addresses are listed: change them one at a time\n"
        "after giving each its own address by other means. A new address that\n"
        "another terminal already reports, or that answers a query sent to it, is\n"
        "refused unless --force is given.\n"
        "\n"
        "Verdicts, read from the terminal's report after the request (a request\n"
        "without a reply, or whose report shows the old values, goes again, three\n"
        "times in all):\n"
        "  done             the report shows the new values (status 0), also when\n"
        "                   the reply was lost, which the message says\n"
        "  refused          a failure reply, the report unchanged (status 1)\n"
        "  not carried out  the report still shows the old values (status 1)\n"
        "  unknown          neither a reply nor a report settles it (status 3)\n"
        "\n"
        "Example:\n"
        "  ombrel-cli set-params --target 192.168.0.7 --ip 192.168.0.20 --baud 9600\n"}},
      {"set-mac",
       {"ombrel-cli set-mac --target IP --mac A-B-C-D-E-F [--timeout SECONDS]",
        "Changes the MAC address of one terminal. Only the last three bytes may\n"
        "change: a MAC address whose first three bytes differ from the terminal's\n"
        "is refused, and nothing is sent.",
        "The MAC address is six decimal bytes joined by \"-\" as discover shows it\n"
        "(0-26-255-1-2-3), or six hexadecimal bytes joined by \":\" (00:1a:ff:01:02:03).\n"
        "A target that several terminals report, or a MAC address that another\n"
        "terminal already has (unless --force), is refused and nothing is sent.\n"
        "\n"
        "Example:\n"
        "  ombrel-cli set-mac --target 192.168.0.7 --mac 0-26-255-1-2-99\n"}},
      {"apply",
       {"ombrel-cli apply --plan FILE.csv|- [--timeout SECONDS] [--dry-run] [--force]",
        "Carries out a plan of changes one after another, prints each outcome and\n"
        "a summary of the changes done, refused, not carried out, unknown, not sent\n"
        "and not tried, and the bad lines. A bad line is reported with its line\n"
        "number and nothing of it is sent; the other lines are still carried out.\n"
        "When the output cannot be written, no further change is sent (status 4).",
        "The plan is CSV, from a file or (with -) from standard input, at most\n"
        "16 MiB. It comes in one of two forms, which its first line tells apart.\n"
        "\n"
        "A change list names the columns target (required), then any of ip,\n"
        "gateway, mask, tcp-port, udp-port, parity, baud, mode, host-ip, host-port,\n"
        "or mac (\"_\" may stand for \"-\"). Each further line is one change of the\n"
        "terminal at its target address; an empty cell keeps the current value. A\n"
        "line sets either parameters or the MAC address.\n"
        "\n"
        "An inventory is the CSV that discover writes, edited: no target column;\n"
        "each row is found among the terminals by its mac, else by its ip, and only\n"
        "the values that differ from the terminal's are sent, so a row left as it\n"
        "was sends nothing. version, serial_byte and the duplicate_ columns are\n"
        "ignored. A row whose MAC address no terminal has, found by its ip, gets\n"
        "that MAC address. The terminals are listened for until every row's has\n"
        "answered (by its MAC address, else its ip) or the timeout has passed.\n"
        "\n"
        "Blank lines and lines starting with \"#\" are skipped in both forms.\n"
        "\n"
        "Example plan:\n"
        "  target,ip,baud,mode,mac\n"
        "  192.168.0.7,192.168.0.20,9600,,\n"
        "  192.168.0.8,,,tcp-server,\n"
        "  192.168.0.9,,,,0-26-255-1-2-99\n"
        "\n"
        "Example round trip:\n"
        "  ombrel-cli discover --format csv > hall2.csv   # then edit hall2.csv\n"
        "  ombrel-cli apply --plan hall2.csv --dry-run\n"
        "  ombrel-cli apply --plan hall2.csv\n"
        "\n"
        "The status is the worst of the lines' (4, 3, 2, 1, then 0).\n"}},
  };
  return commands;
}

struct ParamOption {
  const char* name;
  const char* valueName;
  const char* description;
};

constexpr ParamOption kParamOptions[] = {
    {"ip", "IP", "New address of the terminal."},
    {"gateway", "IP", "New gateway address."},
    {"mask", "MASK", "New subnet mask, such as 255.255.255.0."},
    {"tcp-port", "PORT", "New TCP port of the terminal."},
    {"udp-port", "PORT", "New UDP port of the terminal."},
    {"parity", "even|odd", "New serial parity."},
    {"baud", "RATE", "New baud rate: 9600, 19200, 38400 or 57600."},
    {"mode", "MODE", "New work mode: udp-client, tcp-client, udp-server or tcp-server."},
    {"host-ip", "IP", "New address of the host that acts as server for the terminal."},
    {"host-port", "PORT", "New port of that host."},
};

const QCommandLineOption kHelp({"h", "help"}, "Show this help.");
const QCommandLineOption kTarget("target", "Current address of the terminal (required).", "IP");
const QCommandLineOption kTimeout("timeout", "Seconds to wait for each answer (default 3).", "SECONDS");

std::string StdString(const QString& s) { return s.toStdString(); }

std::string HelpOf(const QString& name, const QCommandLineParser& parser) {
  const CommandInfo& info = Commands().at(name);
  // The parser's own usage line names only the program; ours names the command too.
  const QString options = parser.helpText();
  const qsizetype at = options.indexOf("Options:");
  std::string text = std::string("Usage: ") + info.usage + "\n\n" + info.description + "\n\n";
  if (at >= 0) text += StdString(options.mid(at)) + "\n";
  return text + info.notes + "\n" + kExitStatusText;
}

UsageError Usage(const QString& command, const std::string& what) {
  return {"ombrel-cli " + StdString(command) + ": " + what + "\nRun \"ombrel-cli " + StdString(command) +
          " --help\" for its options."};
}

// Reads a value of `option` that must be there.
template <typename Parse>
bool Required(const QCommandLineParser& p, const QCommandLineOption& option, Parse parse, std::string& problem) {
  const QString name = option.names().constLast();
  if (!p.isSet(option)) {
    problem = "--" + StdString(name) + " is required";
    return false;
  }
  if (auto why = parse(StdString(p.value(option)))) {
    problem = "--" + StdString(name) + ": " + *why;
    return false;
  }
  return true;
}

bool ReadSeconds(const QCommandLineParser& p, const QCommandLineOption& option, std::chrono::milliseconds& out,
                 std::string& problem) {
  if (!p.isSet(option)) return true;
  const auto v = ParseSeconds(StdString(p.value(option)));
  if (!v) {
    problem = "--" + StdString(option.names().constLast()) + ": '" + Echoed(StdString(p.value(option))) +
              "' is not a number of seconds (0 to 3600, up to three decimals)";
    return false;
  }
  out = *v;
  return true;
}

bool ReadFormat(const QCommandLineParser& p, Format& out, std::string& problem) {
  if (!p.isSet("format")) return true;
  const auto f = ParseFormat(StdString(p.value("format")));
  if (!f) {
    problem = "--format: '" + Echoed(StdString(p.value("format"))) + "' is not one of table, csv, json";
    return false;
  }
  out = *f;
  return true;
}

Command Discover(const QCommandLineParser& p, const QString& name) {
  DiscoverCommand c;
  std::string problem;
  const QCommandLineOption wait("wait", "", "SECONDS"), expect("expect", "", "N");
  if (!ReadSeconds(p, wait, c.wait, problem)) return Usage(name, problem);
  if (p.isSet(expect)) {
    const auto n = ParseCount(StdString(p.value(expect)));
    if (!n) return Usage(name, "--expect: '" + Echoed(StdString(p.value(expect))) + "' is not a number of terminals (1 or more)");
    c.expect = static_cast<std::size_t>(*n);
  }
  if (!ReadFormat(p, c.format, problem)) return Usage(name, problem);
  return c;
}

// The one argument that is no option nor an option's value, as the system
// gave it.
std::string RawPositional(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") return i + 1 < args.size() ? args[i + 1] : "";
    if (a == "-" || a.empty() || a[0] != '-') return a;
    if (a.find('=') == std::string::npos && (a == "--wait" || a == "-wait" || a == "--format" || a == "-format")) ++i;
  }
  return "";
}

Command Diff(const QCommandLineParser& p, const QString& name, const std::vector<std::string>& args) {
  if (p.positionalArguments().size() != 1) return Usage(name, "give one baseline, a CSV that discover wrote");
  DiffCommand c{RawPositional(args)};
  std::string problem;
  if (!ReadSeconds(p, QCommandLineOption("wait", "", "SECONDS"), c.wait, problem) ||
      !ReadFormat(p, c.format, problem))
    return Usage(name, problem);
  if (c.format == Format::Csv) return Usage(name, "--format: the differences are a table or json");
  return c;
}

bool ReadChangeOptions(const QCommandLineParser& p, ChangeOptions& options, std::string& problem) {
  options.dryRun = p.isSet("dry-run");
  options.force = p.isSet("force");
  return ReadSeconds(p, kTimeout, options.timeout, problem);
}

Command SetParams(const QCommandLineParser& p, const QString& name) {
  ChangeCommand c;
  std::string problem;
  if (!Required(p, kTarget, [&](const std::string& t) { return ParseTarget(t, c.change.target); }, problem))
    return Usage(name, problem);
  for (const auto& o : kParamOptions) {
    if (!p.isSet(o.name)) continue;
    if (auto why = SetParam(c.change.params, o.name, StdString(p.value(o.name))))
      return Usage(name, std::string("--") + o.name + ": " + *why);
  }
  if (c.change.params.Empty()) return Usage(name, "nothing to change: give at least one new value");
  if (!ReadChangeOptions(p, c.options, problem)) return Usage(name, problem);
  return c;
}

Command SetMac(const QCommandLineParser& p, const QString& name) {
  ChangeCommand c;
  std::string problem;
  const QCommandLineOption mac("mac", "", "MAC");
  Mac m{};
  if (!Required(p, kTarget, [&](const std::string& t) { return ParseTarget(t, c.change.target); }, problem) ||
      !Required(p, mac, [&](const std::string& t) { return ParseNewMac(t, m); }, problem) ||
      !ReadChangeOptions(p, c.options, problem))
    return Usage(name, problem);
  c.change.mac = m;
  return c;
}

// The value of --plan as the system gave it: the parser's text has lost
// whatever bytes were not UTF-8, and a file name may hold any.
std::string RawPlanValue(const std::vector<std::string>& args) {
  std::string value;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") break;
    for (const char* form : {"--plan", "-plan"}) {
      const std::string f(form);
      if (a == f && i + 1 < args.size()) value = args[++i];
      else if (a.rfind(f + "=", 0) == 0) value = a.substr(f.size() + 1);
    }
  }
  return value;
}

Command Apply(const QCommandLineParser& p, const QString& name, const std::vector<std::string>& args) {
  ApplyCommand c;
  std::string problem;
  if (!p.isSet("plan") || p.value("plan").isEmpty()) return Usage(name, "--plan is required");
  c.planPath = RawPlanValue(args);
  if (!ReadChangeOptions(p, c.options, problem)) return Usage(name, problem);
  return c;
}

void AddChangeOptions(QCommandLineParser& p) {
  p.addOption({"dry-run", "Print each request that would go out, with its changes and its frame; send none."});
  p.addOption({"force", "Take a new address even when another terminal reports it."});
}

void AddOptions(QCommandLineParser& p, const QString& name) {
  if (name == "diff") {
    p.addOption({"wait", "Seconds to collect reports (default 2).", "SECONDS"});
    p.addOption({"format", "Output as table (default) or json.", "FORMAT"});
    p.addPositionalArgument("BASELINE", "A CSV that discover wrote, or - for standard input.");
  } else if (name == "discover") {
    p.addOption({"wait", "Seconds to collect reports (default 2).", "SECONDS"});
    p.addOption({"expect", "Stop as soon as N distinct terminals have answered; status 3 if fewer do.", "N"});
    p.addOption({"format", "Output as table (default), csv or json.", "FORMAT"});
  } else if (name == "set-params") {
    p.addOption(kTarget);
    for (const auto& o : kParamOptions) p.addOption({o.name, o.description, o.valueName});
    p.addOption(kTimeout);
    AddChangeOptions(p);
  } else if (name == "set-mac") {
    p.addOption(kTarget);
    p.addOption({"mac", "New MAC address (required).", "MAC"});
    p.addOption(kTimeout);
    AddChangeOptions(p);
  } else if (name == "apply") {
    p.addOption({"plan", "The plan of changes, a CSV file, or - for standard input (required).", "FILE"});
    p.addOption({"timeout", "Seconds to wait for each answer of each change (default 3).", "SECONDS"});
    AddChangeOptions(p);
  }
  p.addOption(kHelp);
}

// The parser's own messages, in the words of the rest of this program.
std::string ParserProblem(const QString& text) {
  struct Form {
    const char* pattern;
    const char* words;
  };
  static const Form forms[] = {
      {"^Unknown option '(.*)'\\.$", "unknown option --%1"},
      {"^Unknown options: (.*)\\.$", "unknown options %1"},
      {"^Missing value after '(.*)'\\.$", "%1 needs a value"},
      {"^Unexpected value after '(.*)'\\.$", "%1 takes no value"},
  };
  for (const auto& f : forms) {
    const auto match = QRegularExpression(f.pattern).match(text);
    if (match.hasMatch()) return StdString(QString(f.words).arg(match.captured(1)));
  }
  return StdString(text);
}

std::string Version() {
  return std::string("ombrel-cli ") + OMBREL_VERSION + "\n";
}

}  // namespace

Command ParseCommandLine(const std::vector<std::string>& raw) {
  QStringList args;
  for (const auto& a : raw) args << QString::fromStdString(a);
  if (args.isEmpty()) return UsageError{std::string("ombrel-cli: no command given\n\n") + kOverview + kExitStatusText};
  const QString name = args.first();
  if (name == "--version" || name == "-V") return HelpCommand{Version()};
  if (name == "help" || name == "--help" || name == "-h") {
    if (args.size() > 1 && Commands().count(args[1])) return ParseCommandLine({raw[1], "--help"});
    if (args.size() > 1)
      return UsageError{"ombrel-cli: no command is called '" + Echoed(raw[1]) + "'\nRun \"ombrel-cli help\"."};
    return HelpCommand{std::string(kOverview) + kExitStatusText};
  }
  if (!Commands().count(name))
    return UsageError{"ombrel-cli: no command is called '" + Echoed(raw[0]) + "'\nRun \"ombrel-cli help\"."};

  QCommandLineParser p;
  p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  AddOptions(p, name);
  args[0] = "ombrel-cli";  // the parser takes the first element for the program
  if (!p.parse(args)) return Usage(name, Echoed(ParserProblem(p.errorText()), 200));
  if (p.isSet(kHelp)) return HelpCommand{HelpOf(name, p)};
  if (name == "diff") return Diff(p, name, raw);
  if (!p.positionalArguments().isEmpty())
    return Usage(name, "unexpected argument '" + Echoed(StdString(p.positionalArguments().first())) + "'");
  if (name == "discover") return Discover(p, name);
  if (name == "set-params") return SetParams(p, name);
  if (name == "set-mac") return SetMac(p, name);
  return Apply(p, name, raw);
}

}  // namespace ombrel::cli
