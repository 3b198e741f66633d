#include "app/ProgramOptions.h"

#include <cerrno>
#include <cstring>
#include <string_view>

namespace {

constexpr std::string_view kUsage =
    "Usage: ombrel [--lang en|zh] [FILE]\n"
    "       ombrel --help | --version\n"
    "\n"
    "Finds the networked serial terminals on the local Ethernet segment by a UDP\n"
    "broadcast on port 5044, lists their parameters in one window, and sends one\n"
    "terminal new parameters or a new MAC address. The query goes out as soon as\n"
    "the window opens.\n"
    "\n"
    "  --lang en   the window in English\n"
    "  --lang zh   the window in its original Chinese texts\n"
    "              Without --lang the locale chooses (LANGUAGE, LC_ALL, LC_MESSAGES,\n"
    "              LANG): Chinese for a Chinese locale and for C and POSIX,\n"
    "              English for every other locale.\n"
    "  FILE        opened as the document instead of a new one: the window opens\n"
    "              with the channel closed, so no query goes out until Ctrl+N\n"
    "              (new document)\n"
    "  --help      print this text and exit\n"
    "  --version   print the version and exit\n";

constexpr int kUsageError = 2;

bool IsLanguage(std::string_view value) { return value == "en" || value == "zh"; }

int Refuse(std::FILE* err, std::string_view why) {
  // The length goes along as an int because a string_view need not end in a null.
  std::fprintf(err, "ombrel: %.*s\nTry 'ombrel --help'.\n", static_cast<int>(why.size()), why.data());
  return kUsageError;
}

}  // namespace

ProgramOptions ReadProgramOptions(int argc, char** argv, std::FILE* out, std::FILE* err) {
  ProgramOptions options;
  if (argc > 0) options.arguments.push_back(argv[0]);
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help") {
      // fputs needs a closing null, which data() has here because kUsage views a whole string
      // literal.
      std::fputs(kUsage.data(), out);
      options.exitStatus = 0;
    } else if (argument == "--version") {
      std::fputs("Ombrel " OMBREL_VERSION "\n", out);
      options.exitStatus = 0;
    } else if (argument == "--lang" || argument.starts_with("--lang=")) {
      const bool joined = argument != "--lang";
      if (!joined && i + 1 == argc) {
        options.exitStatus = Refuse(err, "--lang needs a language: en or zh");
      } else if (const std::string_view value = joined ? argument.substr(7) : argv[++i]; IsLanguage(value)) {
        options.language = value;
        continue;
      } else {
        options.exitStatus = Refuse(err, "--lang takes en or zh, not '" + std::string(value) + "'");
      }
    } else {
      options.arguments.push_back(argv[i]);
      continue;
    }
    // Flushing here brings out a failed write, for instance to a full disk, while the status can
    // still change from 0 to 1. A refusal keeps its 2.
    if (std::fflush(out) != 0 && options.exitStatus == 0) {
      std::fprintf(err, "ombrel: cannot write the output: %s\n", std::strerror(errno));
      options.exitStatus = 1;
    }
    return options;
  }
  options.arguments.push_back(nullptr);
  return options;
}
