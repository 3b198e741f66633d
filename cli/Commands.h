#pragma once
// The command line read into one command, before anything is opened or sent:
// a usage error or a bad value never reaches the network.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/Changes.h"
#include "cli/Records.h"

namespace ombrel::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitRefused = 1;      // a terminal answered with failure
inline constexpr int kExitUsage = 2;        // a usage error or an invalid value: nothing sent
inline constexpr int kExitUnknown = 3;      // incomplete, or the outcome of a request unknown
inline constexpr int kExitLocal = 4;        // port in use, socket error, output not writable
inline constexpr int kExitInterrupted = 130;  // Ctrl+C, as a shell reports SIGINT

// The indexes of the interfaces named by --interface: the queries go out of
// these only and only what arrives on them is heard. Empty: every interface.
using Interfaces = std::vector<unsigned>;
// The addresses of --range, once each in the order given, network byte order:
// each query goes to them by unicast too. Empty: broadcast alone.
using Ranges = std::vector<std::uint32_t>;

struct DiscoverCommand {
  std::chrono::milliseconds wait{2000};
  std::size_t expect = 0;  // 0: wait the whole time
  Format format = Format::Table;
  RecordOptions records;   // its interfaces are filled in as reports arrive
  Interfaces interfaces;
  Ranges ranges;
};

struct ChangeOptions {
  std::chrono::milliseconds timeout{3000};  // for each answer
  bool dryRun = false;  // print the requests instead of sending them
  bool force = false;   // take a new address that another terminal reports
  Interfaces interfaces;
  Ranges ranges;
  bool json = false;    // the outcomes as one JSON document instead of lines
};

// set-params and set-mac.
struct ChangeCommand {
  Change change;
  ChangeOptions options;
};

// The plan's name as given, byte for byte; "-" is standard input.
struct ApplyCommand {
  std::string planPath;
  ChangeOptions options;  // for each change
};

// The baseline's name as given, byte for byte; "-" is standard input.
struct DiffCommand {
  std::string baselinePath;
  std::chrono::milliseconds wait{2000};
  Format format = Format::Table;
  Interfaces interfaces;
  Ranges ranges;
};

struct HelpCommand {
  std::string text;
};

struct UsageError {
  std::string message;  // says what is wrong and where to find help
};

using Command = std::variant<UsageError, HelpCommand, DiscoverCommand, ChangeCommand, ApplyCommand, DiffCommand>;

// `args` are the arguments after the program's name, as the system gave them.
Command ParseCommandLine(const std::vector<std::string>& args);

// One option of a command, as the parser, the help and the shell completions
// know it.
struct OptionInfo {
  std::string_view name;         // without its dashes
  std::string_view valueName;    // empty for a flag
  std::string_view description;
  std::string_view values = {};  // the words a value may be, blank-separated; or one of the two below
};
inline constexpr std::string_view kFileValue = "<file>";
inline constexpr std::string_view kCommandValue = "<command>";
inline constexpr std::string_view kInterfaceValue = "<interface>";  // a name of a network interface
inline constexpr std::string_view kFieldValue = "<fields>";         // discover's field names, joined by commas

struct CommandEntry {
  std::string_view name;
  std::string_view summary;  // the overview's line
  std::vector<OptionInfo> options;
  OptionInfo positional = {};  // its name empty when the command takes none
};

// Every command in the overview's order, help last.
const std::vector<CommandEntry>& CommandTable();

// The one word of `known` that `typed` starts, else the one nearest to it
// within a slip or two (a letter wrong, missing, extra, or two swapped);
// nothing when no word is near or two are as near.
std::optional<std::string> Nearest(std::string_view typed, const std::vector<std::string_view>& known);

}  // namespace ombrel::cli
