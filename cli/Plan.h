#pragma once
// A plan of changes read from CSV: a header line naming the columns (target,
// then any of the parameter names or mac), then one change per line; an empty
// cell keeps the terminal's current value. Blank lines and lines starting
// with "#" are skipped.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Changes.h"

namespace ombrel::cli {

struct PlanEntry {
  int line = 0;  // counted from 1, as an editor shows it
  Change change;
};

struct PlanProblem {
  int line = 0;
  std::string message;
};

// A plan of a million bad lines must not make a million messages.
inline constexpr std::size_t kListedBadLines = 20;

struct Plan {
  std::vector<PlanEntry> entries;
  std::vector<PlanProblem> badLines;  // the first kListedBadLines; nothing of these is sent
  std::size_t badCount = 0;           // all of them
  // A header that cannot be read, or no change at all: nothing is sent.
  std::optional<PlanProblem> unusable;
};

Plan ParsePlan(std::string_view text);

// The cells of one CSV line, unquoted; unquoted cells lose surrounding blanks.
// Nothing when a quoted cell does not end on the line.
std::optional<std::vector<std::string>> SplitCsvLine(std::string_view line);

}  // namespace ombrel::cli
