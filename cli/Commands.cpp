#include "cli/Commands.h"

#include <QCommandLineParser>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <map>
#include <optional>

#include "cli/Ranges.h"
#include "cli/Text.h"
#include "cli/Values.h"
#include "platform/Socket.h"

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
    "       terminals than --expect asked for, reports the system dropped,\n"
    "       unicast queries of --range that could not be sent, or differences\n"
    "       that diff found\n"
    "  4    a local failure: UDP port 5044 in use (for example by the Ombrel\n"
    "       window), a socket error, standard output closed, or output that\n"
    "       cannot be written (then no further change is sent)\n"
    "  130  interrupted by Ctrl+C\n";

const char* const kOverviewHead =
    "Usage: ombrel-cli COMMAND [OPTIONS]\n"
    "\n"
    "Finds the networked serial terminals on the attached Ethernet segments by a\n"
    "UDP broadcast on port 5044, and changes their parameters or MAC addresses,\n"
    "for scripts. It uses port 5044 itself, so it cannot run beside the window.\n"
    "\n"
    "Commands:\n";
const char* const kOverviewTail =
    "  --version      show the program's version\n"
    "\n"
    "Run \"ombrel-cli COMMAND --help\" for a command's options. Data goes to\n"
    "standard output, messages to standard error.\n"
    "\n";

std::string Overview() {
  std::string text = kOverviewHead;
  for (const auto& c : CommandTable()) {
    std::string shown(c.name);
    if (!c.positional.name.empty() && c.name == "help") shown += " [" + std::string(c.positional.name) + "]";
    shown.resize(std::max<std::size_t>(shown.size(), 14), ' ');
    text += "  " + shown + " " + std::string(c.summary) + "\n";
  }
  return text + kOverviewTail;
}

// The hand-written parts of a command's help. HelpOf puts the option list between `description`
// and `notes`; it adds the line breaks after the first two fields, while `notes` ends with its own
// newline.
struct CommandInfo {
  const char* usage;
  const char* description;
  const char* notes;
};

const std::map<QString, CommandInfo>& Commands() {
  static const std::map<QString, CommandInfo> commands{
      {"discover",
       {"ombrel-cli discover [--wait SECONDS] [--expect N] [--format table|csv|json]\n"
        "       [--sort ip|mac] [--columns LIST] [--mac-format decimal|hex]\n"
        "       [--interface NAME]... [--range ADDR[/LEN]]...",
        "Broadcasts the query, again while it waits once the reports are quiet, and\n"
        "lists every terminal that answers within the wait: one record per terminal\n"
        "however often it answered, its latest values, in the order first heard or\n"
        "sorted.",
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
        "  interface                 the interface the report arrived on (seg1, eth0)\n"
        "\n"
        "--columns names the fields to show, in that order (ip,mac,interface).\n"
        "--sort ip or mac orders the records by that number, reports of one key in\n"
        "the order heard; without it they come as heard. --mac-format hex shows MAC\n"
        "addresses as labels print them, with \":\" (00:1A:FF:01:02:63), which apply\n"
        "and diff read back. With --interface (repeatable) the query goes out of\n"
        "those interfaces only and only their answers are listed.\n"
        "\n"
        "--range (repeatable: 198.19.5.7, 198.19.5.0/24, 65536 addresses in all at\n"
        "most) also asks each host address of a block by unicast, through the\n"
        "routing table, for terminals behind a router that no broadcast reaches:\n"
        "2000 addresses a second at most, a /16 in about 33 s, and the wait begins\n"
        "once every address has been asked. A block's own network and broadcast\n"
        "address and those of the subnets here are left out.\n"
        "\n"
        "JSON is one object: \"format_version\" (1), and \"terminals\", an array of\n"
        "objects with the fields above; the ports, baud and serial_byte are numbers,\n"
        "the duplicate_ flags booleans, the rest strings. diff gives each terminal\n"
        "the same shape.\n"
        "\n"
        "The table escapes control characters as \\xNN; CSV and JSON keep them exactly.\n"
        "When no terminal answers, the list is empty (a table or CSV header, or no\n"
        "terminals in JSON) and the status is 3; a note on standard error names the\n"
        "usual causes. With --expect N and fewer answering, the status is 3. On a\n"
        "terminal, a live count of the terminals heard shows while it waits; Ctrl+C\n"
        "ends the wait and prints what was heard (status 130).\n"
        "\n"
        "Example:\n"
        "  ombrel-cli discover --wait 1 --format csv > terminals.csv\n"}},
      {"diff",
       {"ombrel-cli diff BASELINE.csv [--wait SECONDS] [--format table|json]\n"
        "       [--interface NAME]... [--range ADDR[/LEN]]...",
        "Queries like discover, then compares the terminals that answered with a\n"
        "CSV that discover wrote before, matching them by MAC address: it lists\n"
        "the terminals missing today, the new ones, and those changed, field by\n"
        "field (the baseline's columns only).",
        "BASELINE may be - for standard input. The status is 0 when nothing\n"
        "differs and 3 when something does. Its MAC addresses may be decimal or hex;\n"
        "the interface and the duplicate_ flags are not compared. JSON is one object:\n"
        "\"format_version\" (1), \"missing\" and \"new\" (arrays of terminals as\n"
        "discover shows them) and \"changed\" (objects of \"terminal\", today's, and\n"
        "\"fields\": each changed field's \"was\" and \"now\").\n"
        "\n"
        "Example:\n"
        "  ombrel-cli discover --format csv > hall2.csv\n"
        "  ombrel-cli diff hall2.csv\n"}},
      {"set-params",
       {"ombrel-cli set-params --target IP [--target-mac MAC] [--ip IP]\n"
        "       [--gateway IP] [--mask MASK] [--tcp-port PORT] [--udp-port PORT]\n"
        "       [--parity even|odd] [--baud 9600|19200|38400|57600]\n"
        "       [--mode udp-client|tcp-client|udp-server|tcp-server]\n"
        "       [--host-ip IP] [--host-port PORT] [--timeout SECONDS]\n"
        "       [--interface NAME]... [--range ADDR[/LEN]]... [--dry-run] [--force]",
        "Changes one terminal's parameters. It queries the terminals first and takes\n"
        "every value not given from the target's current report, then sends the\n"
        "request by unicast to the target, waits for its reply and reads its report\n"
        "back. Every value is checked before anything is sent; nothing is sent when\n"
        "the target does not answer the query.",
        "Addresses are dotted text (192.168.0.7); ports are 0 to 65535; parity and\n"
        "work mode are taken in any case (Odd, TCP-Server). A new address\n"
        "must not be the subnet's own or broadcast address. With --ip the reply may\n"
        "come from the old or the new address.\n"
        "\n"
        "When more than one terminal reports the target address (a batch fresh\n"
        "from the box), --target-mac names the one meant: the request goes in an\n"
        "Ethernet frame for that MAC address alone, which needs the right to send\n"
        "raw packets (sudo setcap cap_net_raw+ep \"$(command -v ombrel-cli)\", or\n"
        "sudo). Without --target-mac or without that right, nothing is sent\n"
        "(status 2), the MAC addresses are listed and the reason given. A new address that\n"
        "another terminal already reports, or that answers a query sent to it, is\n"
        "refused unless --force is given.\n"
        "\n"
        "A target in no subnet here is also queried by unicast, and once heard asked\n"
        "on the link it was heard on: a terminal on the segment at a foreign address\n"
        "answers there and is sent its requests on that link; one that does not\n"
        "answer within 1 s is behind a router, and its requests and read-backs\n"
        "follow the routing table (see \"TERMINALS BEHIND A ROUTER\" in ombrel-cli(1)).\n"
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
       {"ombrel-cli set-mac --target IP [--target-mac MAC] --mac A-B-C-D-E-F [--timeout SECONDS]\n"
        "       [--interface NAME]... [--range ADDR[/LEN]]... [--dry-run] [--force]",
        "Changes the MAC address of one terminal. Only the last three bytes may\n"
        "change: a MAC address whose first three bytes differ from the terminal's\n"
        "is refused, and nothing is sent.",
        "The MAC address is six decimal bytes joined by \"-\" as discover shows it\n"
        "(0-26-255-1-2-3), or six hexadecimal bytes joined by \":\" (00:1a:ff:01:02:03)\n"
        "or by \"-\" in groups of two digits, as labels print it (00-1A-FF-01-02-03).\n"
        "A text that reads both ways, such as 10-20-30-40-50-60, is taken as decimal;\n"
        "write it with \":\" to mean hexadecimal.\n"
        "A target that several terminals report is refused unless --target-mac\n"
        "names the one meant (see \"ombrel-cli help set-params\"); a MAC address\n"
        "that another terminal already has is refused unless --force. Nothing is\n"
        "sent then.\n"
        "\n"
        "Example:\n"
        "  ombrel-cli set-mac --target 192.168.0.7 --mac 0-26-255-1-2-99\n"}},
      {"apply",
       {"ombrel-cli apply --plan FILE.csv|- [--timeout SECONDS] [--interface NAME]...\n"
        "       [--range ADDR[/LEN]]... [--dry-run] [--force]",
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
        "that MAC address. A row found by its mac names its terminal as\n"
        "--target-mac does, so a batch of terminals on one address takes its\n"
        "rows' new addresses in one run. The terminals are listened for until\n"
        "every row's has answered (by its MAC address, else its ip) or the\n"
        "timeout has passed.\n"        "\n"
        "Blank lines and lines starting with \"#\" are skipped in both forms. Cells are\n"
        "separated by commas, semicolons or tabs, whichever the header line uses, and\n"
        "may be quoted. Names are taken in any case, and MAC addresses in the forms\n"
        "set-mac takes (see \"ombrel-cli help set-mac\").\n"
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
        "The status is the worst of the lines' (4, 3, 2, 1, then 0).\n"
        "\n"
        "Each line names the fields its change sets, as field old → new. With\n"
        "--format json (set-params and set-mac too) the output is one object:\n"
        "\"format_version\" (1), \"changes\" (each with its line, target, mac, change,\n"
        "verdict, status, message and fields, each field's \"was\" and \"now\") and,\n"
        "for apply, \"summary\"; man ombrel-cli tells each member.\n"}},
  };
  return commands;
}

constexpr OptionInfo kParamOptions[] = {
    {"ip", "IP", "New address of the terminal."},
    {"gateway", "IP", "New gateway address."},
    {"mask", "MASK", "New subnet mask, such as 255.255.255.0."},
    {"tcp-port", "PORT", "New TCP port of the terminal."},
    {"udp-port", "PORT", "New UDP port of the terminal."},
    {"parity", "even|odd", "New serial parity.", "even odd"},
    {"baud", "RATE", "New baud rate: 9600, 19200, 38400 or 57600.", "9600 19200 38400 57600"},
    {"mode", "MODE", "New work mode: udp-client, tcp-client, udp-server or tcp-server.",
     "udp-client tcp-client udp-server tcp-server"},
    {"host-ip", "IP", "New address of the host that acts as server for the terminal."},
    {"host-port", "PORT", "New port of that host."},
};

constexpr OptionInfo kWait{"wait", "SECONDS", "Seconds to collect reports (default 2)."};
constexpr OptionInfo kTargetOption{"target", "IP", "Current address of the terminal (required)."};
constexpr OptionInfo kTargetMacOption{"target-mac", "MAC",
                                      "Current MAC address of the terminal: the one meant where several report the target "
                                      "address."};
constexpr OptionInfo kTimeoutOption{"timeout", "SECONDS", "Seconds to wait for each answer (default 3)."};
constexpr OptionInfo kChangeFlags[] = {
    {"dry-run", "", "Print each request that would go out, with its changes and its frame; send none."},
    {"force", "", "Take a new address even when another terminal reports it."},
};
constexpr OptionInfo kHelpOption{"help", "", "Show this help."};
constexpr OptionInfo kChangeFormat{"format", "FORMAT", "Output as text (default) or json.", "text json"};
constexpr OptionInfo kInterfaceOption{"interface", "NAME",
                                      "Query and change only through this interface (repeatable; default: all).",
                                      kInterfaceValue};
constexpr OptionInfo kRangeOption{"range", "ADDR[/LEN]",
                                  "Query each host address of this block by unicast too, through routers "
                                  "(repeatable; 65536 addresses in all at most, 2000 a second)."};

std::vector<CommandEntry> BuildTable() {
  const auto change = [](std::vector<OptionInfo> options) {
    options.push_back(kTimeoutOption);
    options.push_back(kInterfaceOption);
    options.push_back(kRangeOption);
    options.push_back(kChangeFormat);
    options.insert(options.end(), std::begin(kChangeFlags), std::end(kChangeFlags));
    return options;
  };
  std::vector<OptionInfo> params{kTargetOption, kTargetMacOption};
  params.insert(params.end(), std::begin(kParamOptions), std::end(kParamOptions));
  std::vector<CommandEntry> table{
      {"discover", "list every terminal that answers the query",
       {kWait,
        {"expect", "N", "Stop as soon as N distinct terminals have answered; status 3 if fewer do."},
        {"format", "FORMAT", "Output as table (default), csv or json.", "table csv json"},
        {"sort", "KEY", "Order the records by ip or mac (default: as heard).", "ip mac"},
        {"columns", "LIST", "Show only these fields, in this order, joined by commas.", kFieldValue},
        {"mac-format", "FORM", "Show MAC addresses as decimal (default) or hex, as labels print them.",
         "decimal hex"},
        kInterfaceOption, kRangeOption}},
      {"set-params", "change one terminal's parameters", change(params)},
      {"set-mac", "change the last three bytes of one terminal's MAC address",
       change({kTargetOption, kTargetMacOption, {"mac", "MAC", "New MAC address (required)."}})},
      {"apply", "carry out a plan of changes read from a CSV file",
       {{"plan", "FILE", "The plan of changes, a CSV file, or - for standard input (required).", kFileValue},
        {"timeout", "SECONDS", "Seconds to wait for each answer of each change (default 3)."},
        kInterfaceOption, kRangeOption, kChangeFormat, kChangeFlags[0], kChangeFlags[1]}},
      {"diff", "compare today's terminals with a saved discover CSV",
       {kWait, {"format", "FORMAT", "Output as table (default) or json.", "table json"}, kInterfaceOption,
        kRangeOption},
       {"BASELINE", "", "A CSV that discover wrote, or - for standard input.", kFileValue}},
      {"help", "show this text, or a command's", {}, {"COMMAND", "", "", kCommandValue}},
  };
  for (auto& c : table)
    if (c.name != "help") c.options.push_back(kHelpOption);
  return table;
}

const QCommandLineOption kHelp({"h", "help"}, "Show this help.");

std::string StdString(const QString& s) { return s.toStdString(); }

// Builds the help from the table's texts and the option list that the parser formats, so the
// options shown are those AddOptions declared. The parser must therefore have its options before
// this is called.
std::string HelpOf(const QString& name, const QCommandLineParser& parser) {
  const CommandInfo& info = Commands().at(name);
  // The parser's own usage line names only the program; ours names the command too.
  const QString options = parser.helpText();
  // Everything from this heading on is kept, including the list of arguments that follows the
  // options for diff. If the heading is not found, the help goes out without an option list.
  const qsizetype at = options.indexOf("Options:");
  std::string text = std::string("Usage: ") + info.usage + "\n\n" + info.description + "\n\n";
  if (at >= 0) text += StdString(options.mid(at)) + "\n";
  return text + info.notes + "\n" + kExitStatusText;
}

QString QtText(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

const CommandEntry& EntryOf(const QString& name) {
  const auto& table = CommandTable();
  return *std::find_if(table.begin(), table.end(), [&](const CommandEntry& c) { return QtText(c.name) == name; });
}

bool TakesValue(const CommandEntry& entry, std::string_view option) {
  return std::any_of(entry.options.begin(), entry.options.end(),
                     [&](const OptionInfo& o) { return o.name == option && !o.valueName.empty(); });
}

// An argument's option name without its dashes and value ("--wait=2" gives
// "wait"), or nothing for an argument that is no option.
std::optional<std::string_view> OptionWord(std::string_view arg) {
  if (arg.size() < 2 || arg[0] != '-' || arg == "--") return std::nullopt;
  arg.remove_prefix(arg[1] == '-' ? 2 : 1);
  return arg.substr(0, arg.find('='));
}

// The command line as parsed, beside its words as the system gave them, so
// that a message names an option as it was typed ("-wait", "-f").
struct Given {
  const QCommandLineParser& p;
  QString name;
  const std::vector<std::string>& raw;

  // The last way `option` was typed, or "--OPTION" when it was not.
  std::string Typed(std::string_view option) const {
    std::string typed = "--" + std::string(option);
    for (std::size_t i = 1; i < raw.size() && raw[i] != "--"; ++i) {
      const auto word = OptionWord(raw[i]);
      if (word && *word == option) typed = raw[i].substr(0, raw[i].find('='));
      if (word && raw[i].find('=') == std::string::npos && TakesValue(EntryOf(name), *word)) ++i;
    }
    return typed;
  }
  bool Set(std::string_view option) const { return p.isSet(QtText(option)); }
  std::string Value(std::string_view option) const { return StdString(p.value(QtText(option))); }
  UsageError Usage(const std::string& what) const {
    return {"ombrel-cli " + StdString(name) + ": " + what + "\nRun \"ombrel-cli " + StdString(name) +
            " --help\" for its options."};
  }
};

// Reads a value of `option` that must be there.
template <typename Parse>
bool Required(const Given& g, std::string_view option, Parse parse, std::string& problem) {
  if (!g.Set(option)) {
    problem = g.Typed(option) + " is required";
    return false;
  }
  if (auto why = parse(g.Value(option))) {
    problem = g.Typed(option) + ": " + *why;
    return false;
  }
  return true;
}

bool ReadSeconds(const Given& g, std::string_view option, std::chrono::milliseconds& out, std::string& problem) {
  if (!g.Set(option)) return true;
  const auto v = ParseSeconds(g.Value(option));
  if (!v) {
    problem = g.Typed(option) + ": '" + Echoed(g.Value(option)) +
              "' is not a number of seconds (0 to 3600, up to three decimals)";
    return false;
  }
  out = *v;
  return true;
}

bool ReadFormat(const Given& g, Format& out, std::string& problem) {
  if (!g.Set("format")) return true;
  const auto f = ParseFormat(g.Value("format"));
  if (!f) {
    problem = g.Typed("format") + ": '" + Echoed(g.Value("format")) + "' is not one of table, csv, json";
    return false;
  }
  out = *f;
  return true;
}

// Each --interface by its index; a name that no interface has is refused with the names there are.
bool ReadInterfaces(const Given& g, Interfaces& out, std::string& problem) {
  for (const QString& value : g.p.values("interface")) {
    const std::string name = StdString(value);
    if (const unsigned index = platform::InterfaceIndex(name)) {
      out.push_back(index);
      continue;
    }
    const auto names = platform::InterfaceNames();
    std::string list;
    for (const auto& n : names) list += (list.empty() ? "" : ", ") + Echoed(n);
    const auto near = Nearest(name, std::vector<std::string_view>(names.begin(), names.end()));
    problem = g.Typed("interface") + ": no interface is called '" + Echoed(name) + "'" +
              (near ? "; did you mean " + Echoed(*near) + "?" : "") + " (the interfaces here: " + list + ")";
    return false;
  }
  return true;
}

// Every --range, their addresses once each.
bool ReadRanges(const Given& g, Ranges& out, std::string& problem) {
  std::vector<AddressRange> ranges;
  for (const QString& value : g.p.values("range")) {
    AddressRange r;
    if (auto why = ParseRange(StdString(value), r)) {
      problem = g.Typed("range") + ": " + *why;
      return false;
    }
    ranges.push_back(r);
  }
  auto addresses = RangeAddresses(ranges);
  if (!addresses) {
    problem = g.Typed("range") + ": the ranges hold more than " + std::to_string(kRangeLimit) + " addresses in all";
    return false;
  }
  out = std::move(*addresses);
  return true;
}

// --columns: field names joined by commas, each once.
bool ReadColumns(const Given& g, std::vector<std::size_t>& out, std::string& problem) {
  if (!g.Set("columns")) return true;
  const std::string list = g.Value("columns");
  for (std::size_t at = 0; at <= list.size();) {
    const std::size_t end = std::min(list.find(',', at), list.size());
    const std::string name = list.substr(at, end - at);
    at = end + 1;
    const auto field = FieldIndex(name);
    if (!field) {
      const auto near = Nearest(name, RecordFields());
      std::string all;
      for (const auto f : RecordFields()) all += (all.empty() ? "" : ", ") + std::string(f);
      problem = g.Typed("columns") + ": no field is called '" + Echoed(name) + "'" +
                (near ? "; did you mean " + *near + "?" : "") + " (the fields: " + all + ")";
      return false;
    }
    if (std::find(out.begin(), out.end(), *field) != out.end()) {
      problem = g.Typed("columns") + ": '" + name + "' is named twice";
      return false;
    }
    out.push_back(*field);
  }
  return true;
}

// An option whose value is one of a few words.
template <typename T, typename Parse>
bool ReadWord(const Given& g, std::string_view option, Parse parse, std::string_view words, T& out,
              std::string& problem) {
  if (!g.Set(option)) return true;
  const auto v = parse(g.Value(option));
  if (!v) {
    problem = g.Typed(option) + ": '" + Echoed(g.Value(option)) + "' is not one of " + std::string(words);
    return false;
  }
  out = *v;
  return true;
}

Command Discover(const Given& g) {
  DiscoverCommand c;
  std::string problem;
  if (!ReadSeconds(g, "wait", c.wait, problem) || !ReadInterfaces(g, c.interfaces, problem) ||
      !ReadRanges(g, c.ranges, problem) || !ReadColumns(g, c.records.columns, problem) ||
      !ReadWord(g, "sort", ParseSort, "ip, mac", c.records.sort, problem) ||
      !ReadWord(g, "mac-format", ParseMacFormat, "decimal, hex", c.records.mac, problem))
    return g.Usage(problem);
  if (g.Set("expect")) {
    const auto n = ParseCount(g.Value("expect"));
    if (!n)
      return g.Usage(g.Typed("expect") + ": '" + Echoed(g.Value("expect")) +
                     "' is not a number of terminals (1 or more)");
    c.expect = static_cast<std::size_t>(*n);
  }
  if (!ReadFormat(g, c.format, problem)) return g.Usage(problem);
  return c;
}

// The one argument that is no option nor an option's value, as the system
// gave it.
std::string RawPositional(const Given& g) {
  const auto& args = g.raw;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") return i + 1 < args.size() ? args[i + 1] : "";
    const auto word = OptionWord(a);
    if (!word) return a;
    if (a.find('=') == std::string::npos && TakesValue(EntryOf(g.name), *word)) ++i;
  }
  return "";
}

Command Diff(const Given& g) {
  if (g.p.positionalArguments().size() != 1) return g.Usage("give one baseline, a CSV that discover wrote");
  DiffCommand c;
  c.baselinePath = RawPositional(g);
  std::string problem;
  if (!ReadSeconds(g, "wait", c.wait, problem) || !ReadFormat(g, c.format, problem) ||
      !ReadInterfaces(g, c.interfaces, problem) || !ReadRanges(g, c.ranges, problem))
    return g.Usage(problem);
  if (c.format == Format::Csv) return g.Usage(g.Typed("format") + ": the differences are a table or json");
  return c;
}

std::optional<bool> ParseJsonOrText(std::string_view text) {
  if (text == "json") return true;
  if (text == "text") return false;
  return std::nullopt;
}

// --target and, when given, --target-mac.
bool ReadTarget(const Given& g, Change& change, std::string& problem) {
  if (!Required(g, "target", [&](const std::string& t) { return ParseTarget(t, change.target); }, problem))
    return false;
  if (!g.Set("target-mac")) return true;
  Mac m{};
  if (auto why = ParseNewMac(g.Value("target-mac"), m)) {
    problem = g.Typed("target-mac") + ": " + *why;
    return false;
  }
  change.targetMac = m;
  return true;
}

bool ReadChangeOptions(const Given& g, ChangeOptions& options, std::string& problem) {
  options.dryRun = g.Set("dry-run");
  options.force = g.Set("force");
  return ReadSeconds(g, "timeout", options.timeout, problem) && ReadInterfaces(g, options.interfaces, problem) &&
         ReadRanges(g, options.ranges, problem) && ReadWord(g, "format", ParseJsonOrText, "text, json", options.json, problem);
}

Command SetParams(const Given& g) {
  ChangeCommand c;
  std::string problem;
  if (!ReadTarget(g, c.change, problem)) return g.Usage(problem);
  for (const auto& o : kParamOptions) {
    if (!g.Set(o.name)) continue;
    if (auto why = SetParam(c.change.params, o.name, g.Value(o.name))) return g.Usage(g.Typed(o.name) + ": " + *why);
  }
  if (c.change.params.Empty()) return g.Usage("nothing to change: give at least one new value");
  if (!ReadChangeOptions(g, c.options, problem)) return g.Usage(problem);
  return c;
}

Command SetMac(const Given& g) {
  ChangeCommand c;
  std::string problem;
  Mac m{};
  if (!ReadTarget(g, c.change, problem) ||
      !Required(g, "mac", [&](const std::string& t) { return ParseNewMac(t, m); }, problem) ||
      !ReadChangeOptions(g, c.options, problem))
    return g.Usage(problem);
  c.change.mac = m;
  return c;
}

// The value of --plan as the system gave it: the parser's text has lost
// whatever bytes were not UTF-8, and a file name may hold any.
std::string RawPlanValue(const std::vector<std::string>& args) {
  // Overwritten at each occurrence, so the last --plan wins, as it does in the parser's own
  // value().
  std::string value;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // What follows "--" is no option, so a later "--plan" there is not read as one.
    if (a == "--") break;
    // Both spellings are needed because the parser is set to accept long options with a single
    // dash.
    for (const char* form : {"--plan", "-plan"}) {
      const std::string f(form);
      // Moving `i` on keeps the value from being examined as an option in the next round. `a`
      // still refers to the option itself, so the second spelling is not compared with the value
      // either. In the joined form, "--plan=hall2.csv" loses its first 7 characters, the 6 of
      // "--plan" and the "=", and gives "hall2.csv".
      if (a == f && i + 1 < args.size()) value = args[++i];
      else if (a.rfind(f + "=", 0) == 0) value = a.substr(f.size() + 1);
    }
  }
  return value;
}

Command Apply(const Given& g) {
  ApplyCommand c;
  std::string problem;
  if (!g.Set("plan") || g.Value("plan").empty()) return g.Usage(g.Typed("plan") + " is required");
  c.planPath = RawPlanValue(g.raw);
  if (!ReadChangeOptions(g, c.options, problem)) return g.Usage(problem);
  return c;
}

void AddOptions(QCommandLineParser& p, const QString& name) {
  const CommandEntry& entry = EntryOf(name);
  for (const auto& o : entry.options) {
    if (o.name == kHelpOption.name)
      p.addOption(kHelp);
    else if (o.valueName.empty())
      p.addOption({QtText(o.name), QtText(o.description)});
    else
      p.addOption({QtText(o.name), QtText(o.description), QtText(o.valueName)});
  }
  if (!entry.positional.name.empty())
    p.addPositionalArgument(QtText(entry.positional.name), QtText(entry.positional.description));
}

// "; did you mean --format?" when `typed` is near one of the command's options.
std::string OptionHint(const CommandEntry& entry, std::string_view typed) {
  std::vector<std::string_view> names;
  for (const auto& o : entry.options) names.push_back(o.name);
  const auto near = Nearest(typed, names);
  return near ? "; did you mean --" + *near + "?" : "";
}

// The parser's own messages, in the words of the rest of this program, with
// each option as it was typed.
std::string ParserProblem(const QString& text, const Given& g) {
  const auto unknown = QRegularExpression("^Unknown options?:? '?(.*?)'?\\.$").match(text);
  if (unknown.hasMatch()) {
    const QStringList names = unknown.captured(1).split(", ");
    std::string list;
    for (const auto& n : names) list += (list.empty() ? "" : ", ") + g.Typed(StdString(n));
    const std::string hint = names.size() == 1 ? OptionHint(EntryOf(g.name), StdString(names.front())) : "";
    return (names.size() == 1 ? "unknown option " : "unknown options ") + list + hint;
  }
  struct Form {
    const char* pattern;
    const char* words;
  };
  static const Form forms[] = {
      {"^Missing value after '(.*)'\\.$", "%1 needs a value"},
      {"^Unexpected value after '(.*)'\\.$", "%1 takes no value"},
  };
  for (const auto& f : forms) {
    const auto match = QRegularExpression(f.pattern).match(text);
    if (match.hasMatch()) return StdString(QString(f.words).arg(match.captured(1)));
  }
  return StdString(text);
}

// "no command is called 'discvoer'; did you mean discover?"
UsageError NoSuchCommand(const std::string& typed) {
  std::vector<std::string_view> names{"--help", "--version"};
  for (const auto& c : CommandTable()) names.push_back(c.name);
  const auto near = Nearest(typed, names);
  return {"ombrel-cli: no command is called '" + Echoed(typed) + "'" + (near ? "; did you mean " + *near + "?" : "") +
          "\nRun \"ombrel-cli help\"."};
}

std::string Version() {
  return std::string("ombrel-cli ") + OMBREL_VERSION + "\n";
}

}  // namespace

Command ParseCommandLine(const std::vector<std::string>& raw) {
  QStringList args;
  for (const auto& a : raw) args << QString::fromStdString(a);
  if (args.isEmpty()) return UsageError{"ombrel-cli: no command given\n\n" + Overview() + kExitStatusText};
  const QString name = args.first();
  if (name == "--version" || name == "-V") return HelpCommand{Version()};
  if (name == "help" || name == "--help" || name == "-h") {
    if (args.size() > 1 && Commands().count(args[1])) return ParseCommandLine({raw[1], "--help"});
    if (args.size() > 1) return NoSuchCommand(raw[1]);
    return HelpCommand{Overview() + kExitStatusText};
  }
  if (!Commands().count(name)) return NoSuchCommand(raw[0]);

  QCommandLineParser p;
  p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  AddOptions(p, name);
  args[0] = "ombrel-cli";  // the parser takes the first element for the program
  const Given g{p, name, raw};
  if (!p.parse(args)) return g.Usage(Echoed(ParserProblem(p.errorText(), g), 200));
  if (p.isSet(kHelp)) return HelpCommand{HelpOf(name, p)};
  if (name == "diff") return Diff(g);
  if (!p.positionalArguments().isEmpty())
    return g.Usage("unexpected argument '" + Echoed(StdString(p.positionalArguments().first())) + "'");
  if (name == "discover") return Discover(g);
  if (name == "set-params") return SetParams(g);
  if (name == "set-mac") return SetMac(g);
  return Apply(g);
}

const std::vector<CommandEntry>& CommandTable() {
  static const std::vector<CommandEntry> table = BuildTable();
  return table;
}

// Optimal string alignment distance: a swap of two neighbours is one slip.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i)
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

std::optional<std::string> Nearest(std::string_view typed, const std::vector<std::string_view>& known) {
  if (typed.empty()) return std::nullopt;
  // The start of exactly one word: "f" for --format.
  std::vector<std::string_view> starting;
  for (const auto k : known)
    if (k.starts_with(typed)) starting.push_back(k);
  if (starting.size() == 1) return std::string(starting.front());
  // Else a slip or two, fewer for a short word, where one word is nearest.
  const std::size_t allowed = typed.size() <= 4 ? 1 : 2;
  std::optional<std::string> best;
  std::size_t bestDistance = allowed + 1;
  bool tie = false;
  for (const auto k : known) {
    const std::size_t d = EditDistance(typed, k);
    if (d < bestDistance) {
      bestDistance = d;
      best = std::string(k);
      tie = false;
    } else if (d == bestDistance) {
      tie = true;
    }
  }
  return tie ? std::nullopt : best;
}

}  // namespace ombrel::cli
