#pragma once
// The command line read into one command, before anything is opened or sent:
// a usage error or a bad value never reaches the network.

#include <QStringList>
#include <chrono>
#include <string>
#include <variant>

#include "cli/Changes.h"
#include "cli/Records.h"

namespace ombrel::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitRefused = 1;  // a terminal answered with failure
inline constexpr int kExitFailed = 2;   // usage error, no answer, or a local error

struct DiscoverCommand {
  std::chrono::milliseconds wait{2000};
  std::size_t expect = 0;  // 0: wait the whole time
  Format format = Format::Table;
};

// set-params and set-mac.
struct ChangeCommand {
  Change change;
  std::chrono::milliseconds timeout{3000};
};

struct ApplyCommand {
  std::string planPath;
  std::chrono::milliseconds timeout{3000};  // for each change
};

struct HelpCommand {
  std::string text;
};

struct UsageError {
  std::string message;  // says what is wrong and where to find help
};

using Command = std::variant<UsageError, HelpCommand, DiscoverCommand, ChangeCommand, ApplyCommand>;

// `args` are the arguments after the program's name.
Command ParseCommandLine(const QStringList& args);

}  // namespace ombrel::cli
