#include "cli/Plan.h"

#include <algorithm>

#include "cli/Text.h"

namespace ombrel::cli {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Column names as options spell them; "tcp_port" reads as "tcp-port".
std::string ColumnName(std::string_view cell) {
  std::string name(cell);
  std::replace(name.begin(), name.end(), '_', '-');
  return name;
}

std::string KnownColumns() {
  std::string list(kTargetName);
  for (auto name : ParamNames()) list += ", " + std::string(name);
  return list + ", " + std::string(kMacName);
}

bool IsKnown(std::string_view name) {
  return name == kTargetName || name == kMacName ||
         std::find(ParamNames().begin(), ParamNames().end(), name) != ParamNames().end();
}

std::optional<std::string> ReadHeader(const std::vector<std::string>& cells, std::vector<std::string>& columns) {
  for (const auto& cell : cells) {
    const std::string name = ColumnName(cell);
    if (!IsKnown(name)) return "unknown column '" + Echoed(cell) + "' (the columns are " + KnownColumns() + ")";
    if (std::find(columns.begin(), columns.end(), name) != columns.end())
      return "the column '" + Echoed(name) + "' appears twice";
    columns.push_back(name);
  }
  if (std::find(columns.begin(), columns.end(), kTargetName) == columns.end())
    return "the header names no 'target' column";
  return std::nullopt;
}

std::optional<std::string> ReadChange(const std::vector<std::string>& columns, const std::vector<std::string>& cells,
                                      Change& change) {
  if (cells.size() > columns.size())
    return std::to_string(cells.size()) + " cells, but the header names " + std::to_string(columns.size()) +
           " columns";
  bool hasTarget = false;
  std::optional<std::string> macText;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (cells[i].empty()) continue;
    if (columns[i] == kTargetName) {
      if (auto problem = ParseTarget(cells[i], change.target)) return "target: " + *problem;
      hasTarget = true;
    } else if (columns[i] == kMacName) {
      macText = cells[i];
    } else if (auto problem = SetParam(change.params, columns[i], cells[i])) {
      return columns[i] + ": " + *problem;
    }
  }
  if (!hasTarget) return "no target address";
  if (macText) {
    if (!change.params.Empty()) return "a line changes either the parameters or the MAC address, not both";
    Mac mac{};
    if (auto problem = ParseNewMac(*macText, mac)) return "mac: " + *problem;
    change.mac = mac;
  } else if (change.params.Empty()) {
    return "nothing to change";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::string>> SplitCsvLine(std::string_view line) {
  std::vector<std::string> cells;
  std::size_t i = 0;
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::string cell;
    if (i < line.size() && line[i] == '"') {
      ++i;
      for (;;) {
        if (i >= line.size()) return std::nullopt;
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            cell += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        cell += line[i++];
      }
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      if (i < line.size() && line[i] != ',') return std::nullopt;
    } else {
      const std::size_t end = std::min(line.find(',', i), line.size());
      cell = std::string(Trim(line.substr(i, end - i)));
      i = end;
    }
    cells.push_back(std::move(cell));
    if (i >= line.size()) return cells;
    ++i;  // the comma
  }
}

Plan ParsePlan(std::string_view text) {
  Plan plan;
  std::vector<std::string> columns;
  bool haveHeader = false;
  int number = 0;
  // A spreadsheet may save its CSV with a byte order mark.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    ++number;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (Trim(line).empty() || Trim(line).starts_with('#')) continue;
    const auto cells = SplitCsvLine(line);
    if (!haveHeader) {
      if (!cells) {
        plan.unusable = PlanProblem{number, "a quoted cell does not end on the header line"};
        return plan;
      }
      if (auto problem = ReadHeader(*cells, columns)) {
        plan.unusable = PlanProblem{number, *problem};
        return plan;
      }
      haveHeader = true;
      continue;
    }
    Change change;
    auto problem = cells ? ReadChange(columns, *cells, change)
                         : std::optional<std::string>("a quoted cell does not end on its line");
    if (problem) {
      if (plan.badLines.size() < kListedBadLines) plan.badLines.push_back({number, *problem});
      ++plan.badCount;
    } else
      plan.entries.push_back({number, change});
  }
  if (!haveHeader)
    plan.unusable = PlanProblem{number, "the plan is empty: it needs a header line such as 'target,ip,baud'"};
  else if (plan.entries.empty() && plan.badCount == 0)
    plan.unusable = PlanProblem{number, "the plan holds no change"};
  return plan;
}

}  // namespace ombrel::cli
