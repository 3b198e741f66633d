#include "cli/Plan.h"

#include <algorithm>

#include "table/TextConv.h"

#include "cli/Records.h"
#include "cli/Text.h"
#include "cli/Values.h"

namespace ombrel::cli {
namespace {

// Strips spaces and tabs only, so a line of nothing else becomes empty, which is how ForEachCsvRow
// knows a blank line.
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

// Discover's names for the values a plan takes.
constexpr std::pair<std::string_view, std::string_view> kRecordNames[] = {{"subnet-mask", "mask"},
                                                                           {"work-mode", "mode"}};
// A column that only discover's own output holds; its cells are ignored.
constexpr std::string_view kIgnored = "";

std::string KnownColumns() {
  std::string list(kTargetName);
  for (auto name : ParamNames()) list += ", " + std::string(name);
  return list + ", " + std::string(kMacName) + ", or the columns of discover's CSV";
}

// The column's name as a plan reads it, or nothing when no form knows it.
std::optional<std::string> KnownColumn(std::string name) {
  // Discover's names are mapped first, so "subnet_mask" and "mask" end as the same column and a
  // header with both is refused as a repeat.
  for (const auto& [record, param] : kRecordNames)
    if (name == record) return std::string(param);
  // ReadOnlyField is asked with underscores, the spelling of discover's columns, so the change
  // made by ColumnName is undone here.
  std::string underscored = name;
  std::replace(underscored.begin(), underscored.end(), '-', '_');
  if (ReadOnlyField(underscored)) return std::string(kIgnored);
  if (name == kTargetName || name == kMacName ||
      std::find(ParamNames().begin(), ParamNames().end(), name) != ParamNames().end())
    return name;
  return std::nullopt;
}

bool Contains(const std::vector<std::string>& columns, std::string_view name) {
  return std::find(columns.begin(), columns.end(), name) != columns.end();
}

// Adds one entry to columns for each cell, ignored ones too, so that cell i of a later row belongs
// to columns[i].
std::optional<std::string> ReadHeader(const std::vector<std::string>& cells, std::vector<std::string>& columns) {
  std::vector<std::string> seen;
  for (const auto& cell : cells) {
    const auto name = KnownColumn(ColumnName(cell));
    if (!name) return "unknown column '" + Echoed(cell) + "' (the columns are " + KnownColumns() + ")";
    // Ignored columns share one marker in columns. They are told apart by their own names here, or
    // two different read-only columns would count as a repeat.
    const std::string key = name->empty() ? ColumnName(cell) : *name;
    if (Contains(seen, key)) return "the column '" + Echoed(cell) + "' appears twice";
    seen.push_back(key);
    columns.push_back(*name);
  }
  if (!Contains(columns, kTargetName) && !Contains(columns, kMacName) && !Contains(columns, "ip"))
    return "the header names no 'target' column, nor the 'mac' or 'ip' of an inventory";
  return std::nullopt;
}

// Reads an inventory row. ParsePlan has checked that there are no more cells than columns, so
// columns[i] exists; a shorter row leaves its last values as they are.
std::optional<std::string> ReadRow(const std::vector<std::string>& columns, const std::vector<std::string>& cells,
                                   Change& change) {
  bool found = false;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (cells[i].empty() || columns[i] == kIgnored) continue;
    if (columns[i] == kMacName) {
      Mac mac{};
      if (auto problem = ParseNewMac(cells[i], mac)) return "mac: " + *problem;
      change.mac = mac;
      found = true;
      continue;
    }
    if (auto problem = SetParam(change.params, columns[i], cells[i])) return columns[i] + ": " + *problem;
    // The ip cell has two uses: it is the address wanted for a terminal found by its MAC address,
    // and the address to look for when that MAC address is not heard.
    if (columns[i] == "ip") {
      change.target = *change.params.address;
      found = true;
    }
  }
  if (!found) return "no mac or ip to find the terminal by";
  return std::nullopt;
}

// The wanted values that differ from the terminal's. Codes are compared as
// discover shows them: an unknown work mode 7 reads as "tcp-server", so a
// cell "tcp-server" leaves it alone.
ParamChange WithoutUnchanged(const DeviceReport& terminal, ParamChange wanted) {
  // A reset field means "leave as it is", so Empty() on the result tells that the terminal already
  // matches the row.
  auto drop = [](auto& field, const auto& current) {
    if (field && *field == current) field.reset();
  };
  auto dropShown = [](auto& field, const auto& shown, const auto& current) {
    if (field && shown(*field) == current) field.reset();
  };
  drop(wanted.address, terminal.params.address);
  drop(wanted.gateway, terminal.params.gateway);
  drop(wanted.subnetMask, terminal.params.subnetMask);
  drop(wanted.tcpPort, terminal.params.tcpPort);
  drop(wanted.udpPort, terminal.params.udpPort);
  // The wanted parity code is moved up four bits, to where the serial byte on the other side
  // carries it: code 1 is passed as 0x10. The baud code needs no shift.
  dropShown(wanted.parityCode, [](std::uint8_t c) { return ParityName(static_cast<std::uint8_t>(c << 4)); },
            ParityName(terminal.params.serialParam));
  dropShown(wanted.baudCode, [](std::uint8_t c) { return BaudRate(c); }, BaudRate(terminal.params.serialParam));
  dropShown(wanted.workMode, [](std::uint8_t c) { return WorkModeName(c); }, WorkModeName(terminal.params.workMode));
  drop(wanted.hostAddress, terminal.params.hostAddress);
  drop(wanted.hostPort, terminal.params.hostPort);
  return wanted;
}

// Reads a line of a change list. Here the ip cell is a new address to set; the terminal is named
// by target alone.
std::optional<std::string> ReadChange(const std::vector<std::string>& columns, const std::vector<std::string>& cells,
                                      Change& change) {
  bool hasTarget = false;
  std::optional<std::string> macText;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (cells[i].empty()) continue;
    if (columns[i] == kTargetName) {
      if (auto problem = ParseTarget(cells[i], change.target)) return "target: " + *problem;
      hasTarget = true;
    } else if (columns[i] == kMacName) {
      // Kept as text until the whole line is read, since a parameter column may follow; a line
      // with both is refused before the MAC address is parsed.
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

char CsvSeparator(std::string_view header) {
  constexpr char kSeparators[] = {',', ';', '\t'};
  std::size_t counts[std::size(kSeparators)] = {};
  bool quoted = false;
  for (const char c : header) {
    if (c == '"') quoted = !quoted;
    for (std::size_t k = 0; k < std::size(kSeparators); ++k) counts[k] += !quoted && c == kSeparators[k];
  }
  // A stray blank tab beside the real separator must not outvote it.
  return kSeparators[std::max_element(std::begin(counts), std::end(counts)) - std::begin(counts)];
}

std::optional<std::vector<std::string>> SplitCsvLine(std::string_view line, char separator) {
  // A tab that separates cells is no blank around one.
  const auto blank = [&](char c) { return c == ' ' || (c == '\t' && separator != '\t'); };
  const auto trim = [&](std::string_view s) {
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
  };
  std::vector<std::string> cells;
  std::size_t i = 0;
  for (;;) {
    while (i < line.size() && blank(line[i])) ++i;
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
      while (i < line.size() && blank(line[i])) ++i;
      if (i < line.size() && line[i] != separator) return std::nullopt;
    } else {
      const std::size_t end = std::min(line.find(separator, i), line.size());
      cell = std::string(trim(line.substr(i, end - i)));
      i = end;
    }
    cells.push_back(std::move(cell));
    if (i >= line.size()) return cells;
    ++i;  // the separator
  }
}

int ForEachCsvRow(std::string_view text, const CsvRowHandler& handle) {
  int number = 0;
  std::optional<char> separator;
  // A spreadsheet may save its CSV with a byte order mark.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    ++number;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (Trim(line).empty() || Trim(line).starts_with('#')) continue;
    const int first = number;
    // The header tells how the file is separated: a spreadsheet saves with
    // its locale's list separator.
    if (!separator) separator = CsvSeparator(line);
    auto cells = SplitCsvLine(line, *separator);
    // A quoted cell may hold line ends, as discover writes a version text
    // with them; a version has four bytes, so a few lines are enough.
    std::string joined(line);
    std::string_view rest = text;
    for (int more = 1; !cells && more <= 4 && !rest.empty(); ++more) {
      const std::size_t next = std::min(rest.find('\n'), rest.size());
      std::string_view piece = rest.substr(0, next);
      rest.remove_prefix(std::min(next + 1, rest.size()));
      if (piece.ends_with('\r')) piece.remove_suffix(1);
      joined += "\n" + std::string(piece);
      if ((cells = SplitCsvLine(joined, *separator))) {
        text = rest;
        number += more;
      }
    }
    if (!handle(first, cells)) break;
  }
  return number;
}

Plan ParsePlan(std::string_view text) {
  Plan plan;
  std::vector<std::string> columns;
  bool haveHeader = false;
  const int number = ForEachCsvRow(text, [&](int first, const std::optional<std::vector<std::string>>& cells) {
    if (!haveHeader) {
      if (!cells)
        plan.unusable = PlanProblem{first, "a quoted cell does not end on the header line"};
      else if (auto problem = ReadHeader(*cells, columns))
        plan.unusable = PlanProblem{first, *problem};
      // Set after a bad header too, so that the check after the loop does not replace its message
      // with "the plan is empty".
      haveHeader = true;
      return !plan.unusable;
    }
    Change change;
    const bool inventory = !Contains(columns, kTargetName);
    // The order matters: cells is dereferenced only once it is known to hold a row, and the count
    // is checked before the readers index columns. Fewer cells than columns are accepted, unlike
    // in a baseline.
    auto problem = !cells                          ? std::optional<std::string>("a quoted cell does not end on its line")
                   : cells->size() > columns.size() ? std::to_string(cells->size()) + " cells, but the header names " +
                                                          std::to_string(columns.size()) + " columns"
                   : inventory                      ? ReadRow(columns, *cells, change)
                                                    : ReadChange(columns, *cells, change);
    if (problem) {
      // With 25 bad lines, 20 are listed and badCount is 25.
      if (plan.badLines.size() < kListedBadLines) plan.badLines.push_back({first, *problem});
      ++plan.badCount;
    } else {
      plan.entries.push_back({first, change, inventory});
    }
    // Goes on after a bad line, so that one run reports them all.
    return true;
  });
  if (plan.unusable) return plan;
  // A plan whose rows are all bad is not marked unusable; badCount tells of it.
  if (!haveHeader)
    plan.unusable = PlanProblem{number, "the plan is empty: it needs a header line such as 'target,ip,baud'"};
  else if (plan.entries.empty() && plan.badCount == 0)
    plan.unusable = PlanProblem{number, "the plan holds no change"};
  return plan;
}

std::optional<std::string> Resolve(const PlanEntry& row, const std::vector<DeviceReport>& heard,
                                   std::vector<Change>& changes) {
  const auto byMac = std::find_if(heard.begin(), heard.end(), [&](const auto& r) { return row.change.mac == r.mac; });
  const auto byIp = std::find_if(heard.begin(), heard.end(), [&](const auto& r) {
    return row.change.params.address && r.params.address == *row.change.params.address;
  });
  const auto terminal = byMac != heard.end() ? byMac : byIp;
  if (terminal == heard.end())
    return "no terminal with " +
           (row.change.mac ? "the MAC address " + FormatMac(*row.change.mac) + (row.change.params.address ? " or " : "")
                           : std::string()) +
           (row.change.params.address ? "the address " + FormatDottedAddress(*row.change.params.address) : "") +
           " answered";
  Change params{terminal->params.address, WithoutUnchanged(*terminal, row.change.params), std::nullopt, std::nullopt};
  // Found by its MAC, it is that terminal, also among others on its address.
  if (byMac != heard.end()) params.targetMac = terminal->mac;
  if (!params.params.Empty()) changes.push_back(params);
  if (row.change.mac && *row.change.mac != terminal->mac)
    changes.push_back({terminal->params.address, {}, row.change.mac, std::nullopt});  // found by its ip, so it stays there
  return std::nullopt;
}

}  // namespace ombrel::cli
