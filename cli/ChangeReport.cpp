#include "cli/ChangeReport.h"

#include "cli/Text.h"

namespace ombrel::cli {
namespace {

std::string Member(std::string_view name, const std::string& value) {
  return "            \"" + std::string(name) + "\": " + value;
}

// A string as JSON, by the records' own writer: a field name no record has is a string.
std::string JsonText(const std::string& text) { return JsonValue("", text); }

std::string FieldsJson(const std::vector<FieldChange>& fields) {
  if (fields.empty()) return "{}";
  std::string out = "{";
  for (std::size_t i = 0; i < fields.size(); ++i)
    out += std::string(i ? "," : "") + "\n                " + JsonText(fields[i].field) + ": {\"was\": " +
           JsonValue(fields[i].field, fields[i].was) + ", \"now\": " + JsonValue(fields[i].field, fields[i].now) + "}";
  return out + "\n            }";
}

std::string ChangeJson(const ChangeReport& c) {
  std::vector<std::string> members;
  if (c.line) members.push_back(Member("line", std::to_string(*c.line)));
  members.push_back(Member("target", JsonText(c.target)));
  members.push_back(Member("mac", JsonText(c.mac)));
  members.push_back(Member("change", JsonText(c.kind)));
  members.push_back(Member("verdict", JsonText(c.verdict)));
  members.push_back(Member("status", std::to_string(c.status)));
  members.push_back(Member("message", JsonText(c.message)));
  members.push_back(Member("fields", FieldsJson(c.fields)));
  std::string out = "{";
  for (std::size_t i = 0; i < members.size(); ++i) out += std::string(i ? ",\n" : "\n") + members[i];
  return out + "\n        }";
}

}  // namespace

std::string FieldsText(const std::vector<FieldChange>& fields) {
  std::string text;
  for (const auto& f : fields)
    text += (text.empty() ? "" : ", ") + f.field + " " + Escaped(f.was) + " → " + Escaped(f.now);
  return text;
}

std::string ChangesJsonHead() {
  return "{\n    \"format_version\": " + std::to_string(kJsonFormatVersion) + ",\n    \"changes\": [";
}

std::string ChangesJsonItem(const ChangeReport& change, bool first) {
  return (first ? "\n        " : ",\n        ") + ChangeJson(change);
}

std::string ChangesJsonTail(bool any, const std::optional<Counts>& summary) {
  std::string out = any ? "\n    ]" : "]";
  if (summary) {
    out += ",\n    \"summary\": {";
    for (std::size_t i = 0; i < summary->size(); ++i)
      out += std::string(i ? ", " : "") + JsonText((*summary)[i].first) + ": " + std::to_string((*summary)[i].second);
    out += "}";
  }
  return out + "\n}\n";
}

std::string ChangesJson(const std::vector<ChangeReport>& changes, const std::optional<Counts>& summary) {
  std::string out = ChangesJsonHead();
  for (std::size_t i = 0; i < changes.size(); ++i) out += ChangesJsonItem(changes[i], i == 0);
  return out + ChangesJsonTail(!changes.empty(), summary);
}

}  // namespace ombrel::cli
