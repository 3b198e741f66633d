#pragma once
// A command a lab test runs for its output, with the child-process helper the tests share.

#include <optional>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace ombrel::lab {

using test::ReadWholeFile;

// Runs a command to its end within `bound`, its output kept in `scratch`.out
// and .err; its standard output, or nothing when it failed or overran.
inline std::optional<std::string> RunCommand(const std::vector<std::string>& argv, const std::string& scratch,
                                             std::chrono::milliseconds bound, std::string* err = nullptr) {
  test::ChildProcess c(argv, {}, scratch + ".out", scratch + ".err");
  const auto status = c.WaitExit(bound);
  if (err) *err = c.Started() ? c.Err() : c.StartError();
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
  return c.Out();
}

}  // namespace ombrel::lab
