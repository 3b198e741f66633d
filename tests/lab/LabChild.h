#pragma once
// The lab tests' names for the child-process helper they share with the others.

#include <optional>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace ombrel::lab {

using LabChild = test::ChildProcess;
using test::ReadWholeFile;

// Runs a command to its end within `bound`, its output kept in `scratch`.out
// and .err; its standard output, or nothing when it failed or overran.
inline std::optional<std::string> RunCommand(const std::vector<std::string>& argv, const std::string& scratch,
                                             std::chrono::milliseconds bound, std::string* err = nullptr) {
  LabChild c(argv, {}, scratch + ".out", scratch + ".err");
  const auto status = c.WaitExit(bound);
  if (err) *err = c.Started() ? c.Err() : c.StartError();
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
  return c.Out();
}

}  // namespace ombrel::lab
