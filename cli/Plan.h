#pragma once
// A plan of changes read from CSV, in one of two forms the header tells apart.
// A change list: a header naming target, then any of the parameter names or
// mac, then one change per line. An inventory, as discover writes it: no
// target column; each row is the wanted state of the terminal with its mac
// (else its ip), read-only columns ignored. In both an empty cell keeps the
// terminal's current value. Blank lines and lines starting with "#" are
// skipped.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Changes.h"

namespace ombrel::cli {

struct PlanEntry {
  int line = 0;  // counted from 1, as an editor shows it
  // For an inventory row: the target is the ip cell (0.0.0.0 without one),
  // the parameters are every cell given and the MAC address is the mac cell.
  Change change;
  bool inventory = false;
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

// The changes an inventory row asks of the terminals heard: the terminal with
// its MAC address, else the one at its address; only the values that differ
// from that terminal's, so a row as it stands gives none. The parameters come
// before a new MAC address. Answers why
// the row cannot be carried out, or nothing.
std::optional<std::string> Resolve(const PlanEntry& row, const std::vector<DeviceReport>& heard,
                                   std::vector<Change>& changes);

// Hands each CSV row that is neither blank nor a "#" note to `handle` with
// the number of its first line, its cells unquoted (nothing when a quote
// does not end), until `handle` answers false; a quoted cell may span a few
// lines. The first row's separator holds for all (CsvSeparator). Answers the
// number of lines read.
using CsvRowHandler = std::function<bool(int line, const std::optional<std::vector<std::string>>& cells)>;
int ForEachCsvRow(std::string_view text, const CsvRowHandler& handle);

// The comma, semicolon or tab found most often outside quotes in a header
// line, the earlier of these on a tie; a comma when there is none.
char CsvSeparator(std::string_view header);

// The cells of one CSV line, unquoted; unquoted cells lose surrounding blanks.
// Nothing when a quoted cell does not end on the line.
std::optional<std::vector<std::string>> SplitCsvLine(std::string_view line, char separator = ',');

}  // namespace ombrel::cli
