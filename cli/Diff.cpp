#include "cli/Diff.h"

#include <algorithm>

#include "cli/Text.h"
#include "cli/Values.h"
#include "table/TextConv.h"

namespace ombrel::cli {
namespace {

// The flags follow from the rest; the interface from the computer that asks.
bool IsCompared(std::string_view field) {
  return field != "duplicate_ip" && field != "duplicate_mac" && field != "interface";
}

std::optional<std::string> ReadHeader(const std::vector<std::string>& cells, std::vector<std::string>& columns) {
  for (const auto& cell : cells) {
    if (std::find(RecordFields().begin(), RecordFields().end(), cell) == RecordFields().end())
      return "unknown column '" + Echoed(cell) + "' (a baseline has the columns of discover's CSV)";
    if (std::find(columns.begin(), columns.end(), cell) != columns.end())
      return "the column '" + Echoed(cell) + "' appears twice";
    columns.push_back(cell);
  }
  // Compare and MacAndIp call at("mac") on every record and would throw without this column.
  if (std::find(columns.begin(), columns.end(), "mac") == columns.end())
    return "the header names no 'mac' column, by which terminals are matched";
  return std::nullopt;
}

// Relies on the texts standing in the order of RecordFields(), with no more texts than fields.
Record Today(const std::vector<std::string>& texts) {
  Record r;
  for (std::size_t i = 0; i < texts.size(); ++i) r[std::string(RecordFields()[i])] = texts[i];
  return r;
}

// `"name": [` the items `"\n]"`, at the document's first level.
template <class Items, class Item>
std::string JsonArray(std::string_view name, const Items& items, Item item) {
  std::string out = "    \"" + std::string(name) + "\": [";
  bool first = true;
  for (const auto& i : items) {
    out += first ? "\n        " : ",\n        ";
    first = false;
    out += item(i);
  }
  return out + (first ? "]" : "\n    ]");
}

// A changed terminal: its record today, and each field as it was and is, typed as the record's.
std::string ChangedJson(const Changed& c) {
  std::string fields;
  for (const auto& f : c.fields)
    fields += std::string(fields.empty() ? "" : ",\n") + "                \"" + f.field + "\": {\"was\": " +
              JsonValue(f.field, f.was) + ", \"now\": " + JsonValue(f.field, f.now) + "}";
  return "{\n            \"terminal\": " + TerminalJson(c.today, 16) + ",\n            \"fields\": {\n" + fields +
         "\n            }\n        }";
}

std::string Json(const Difference& d) {
  const auto record = [](const Record& r) { return TerminalJson(r, 12); };
  return "{\n    \"format_version\": " + std::to_string(kJsonFormatVersion) + ",\n" +
         JsonArray("missing", d.missing, record) + ",\n" + JsonArray("new", d.added, record) + ",\n" +
         JsonArray("changed", d.changed, ChangedJson) + "\n}\n";
}

// A baseline may lack the ip column; the line then shows the MAC address alone.
std::string MacAndIp(const Record& r) {
  const auto ip = r.find("ip");
  return Escaped(r.at("mac")) + (ip == r.end() ? "" : " " + Escaped(ip->second));
}

}  // namespace

Baseline ParseBaseline(std::string_view text) {
  Baseline b;
  std::vector<std::string> columns;
  ForEachCsvRow(text, [&](int line, const std::optional<std::vector<std::string>>& cells) {
    if (!cells) {
      b.unusable = PlanProblem{line, "a quoted cell does not end on its line"};
    } else if (columns.empty()) {
      if (auto problem = ReadHeader(*cells, columns)) b.unusable = PlanProblem{line, *problem};
    } else if (cells->size() != columns.size()) {
      b.unusable = PlanProblem{line, std::to_string(cells->size()) + " cells, but the header names " +
                                         std::to_string(columns.size()) + " columns"};
    } else {
      Record r;
      for (std::size_t i = 0; i < columns.size(); ++i) r[columns[i]] = (*cells)[i];
      // Saved with --mac-format hex, a MAC still matches today's.
      if (const auto mac = ParseMacText(r["mac"])) r["mac"] = FormatMac(*mac);
      b.records.push_back(std::move(r));
    }
    return !b.unusable;
  });
  if (!b.unusable && columns.empty()) b.unusable = PlanProblem{0, "the baseline is empty: it needs discover's header"};
  return b;
}

Difference Compare(const Baseline& baseline, const std::vector<DeviceReport>& today, const RecordOptions& options) {
  std::map<std::string, Record> now;
  for (const auto& texts : RecordTexts(today, options)) {
    Record r = Today(texts);
    now.emplace(r.at("mac"), std::move(r));  // the first report of a MAC address
  }
  Difference d;
  std::map<std::string, bool> seen;
  for (const auto& was : baseline.records) {
    const auto it = now.find(was.at("mac"));
    if (it == now.end()) {
      d.missing.push_back(was);
      continue;
    }
    seen[it->first] = true;
    Changed c{it->second, {}};
    for (const auto& [field, text] : was)
      if (IsCompared(field) && it->second.at(field) != text) c.fields.push_back({field, text, it->second.at(field)});
    if (!c.fields.empty()) d.changed.push_back(std::move(c));
  }
  for (const auto& [mac, record] : now)
    if (!seen.count(mac)) d.added.push_back(record);
  return d;
}

std::string FormatDifference(const Difference& d, Format format) {
  if (format == Format::Json) return Json(d);
  std::string out;
  for (const auto& r : d.missing) out += "missing " + MacAndIp(r) + "\n";
  for (const auto& r : d.added) out += "new " + MacAndIp(r) + "\n";
  for (const auto& c : d.changed) {
    out += "changed " + MacAndIp(c.today) + ":";
    for (std::size_t i = 0; i < c.fields.size(); ++i)
      out += (i ? ", " : " ") + c.fields[i].field + " " + Escaped(c.fields[i].was) + " → " + Escaped(c.fields[i].now);
    out += "\n";
  }
  return out;
}

}  // namespace ombrel::cli
