#pragma once
// The program's own options, read before anything opens a window or a socket:
// --help and --version answer and end the run; --lang chooses the texts. The
// rest of the command line (a file to open) goes on to the framework as it is.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

struct ProgramOptions {
  std::optional<int> exitStatus;  // set: end now with it
  std::string language;           // "en", "zh", or empty for the user's locale
  std::vector<char*> arguments;   // argv without the program's own options, null-terminated
};

// Writes the usage or the version to `out`, a refused option to `err`.
ProgramOptions ReadProgramOptions(int argc, char** argv, std::FILE* out, std::FILE* err);
