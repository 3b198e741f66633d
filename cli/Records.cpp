#include "cli/Records.h"

#include <algorithm>
#include <array>
#include <compare>
#include <numeric>
#include <set>
#include <utility>

#include "cli/Text.h"
#include "cli/Values.h"
#include "table/TextConv.h"
#include "text/StrictText.h"

namespace ombrel::cli {
namespace {

// Matters to JSON alone: a Text is quoted and escaped, a Number goes out bare, and a Flag becomes
// true or false. The table and CSV write the text itself.
enum class Kind { Text, Number, Flag };

// The name is a view of a string literal, so it stays valid for the whole run and may be handed
// out by RecordFields().
struct Field {
  std::string_view name;
  Kind kind;
  std::string (*text)(const DeviceReport&);  // nothing for the flags, which need every report
};

constexpr std::size_t kFieldCount = 16;
// The fields that need more than the report: the flags need every report, the
// interface the arrival.
constexpr std::size_t kComputed = 3;
constexpr std::size_t kMacField = 11;

const std::array<Field, kFieldCount>& Fields() {
  static const std::array<Field, kFieldCount> fields{{
      {"ip", Kind::Text, [](const DeviceReport& r) { return FormatDottedAddress(r.params.address); }},
      {"gateway", Kind::Text, [](const DeviceReport& r) { return FormatDottedAddress(r.params.gateway); }},
      {"subnet_mask", Kind::Text, [](const DeviceReport& r) { return FormatDottedAddress(r.params.subnetMask); }},
      {"tcp_port", Kind::Number, [](const DeviceReport& r) { return std::to_string(r.params.tcpPort); }},
      {"udp_port", Kind::Number, [](const DeviceReport& r) { return std::to_string(r.params.udpPort); }},
      {"parity", Kind::Text, [](const DeviceReport& r) { return std::string(ParityName(r.params.serialParam)); }},
      {"baud", Kind::Number, [](const DeviceReport& r) { return std::to_string(BaudRate(r.params.serialParam)); }},
      {"work_mode", Kind::Text, [](const DeviceReport& r) { return std::string(WorkModeName(r.params.workMode)); }},
      {"host_port", Kind::Number, [](const DeviceReport& r) { return std::to_string(r.params.hostPort); }},
      {"host_ip", Kind::Text, [](const DeviceReport& r) { return FormatDottedAddress(r.params.hostAddress); }},
      {"version", Kind::Text, [](const DeviceReport& r) { return DecodeVersion(r.version); }},
      {"mac", Kind::Text, [](const DeviceReport& r) { return FormatMac(r.mac); }},
      {"serial_byte", Kind::Number, [](const DeviceReport& r) { return std::to_string(r.params.serialParam); }},
      {"duplicate_ip", Kind::Flag, nullptr},
      {"duplicate_mac", Kind::Flag, nullptr},
      {"interface", Kind::Text, nullptr},
  }};
  return fields;
}

// One record's texts in field order.
using Texts = std::array<std::string, kFieldCount>;

// Each report's key (its address or its MAC) with the other of the two and its
// index, sorted: the reports of one key are one run, ordered by the other.
struct Keyed {
  // The declaration order is the sort order, as the defaulted comparison goes member by member:
  // key, then other, then index.
  std::uint64_t key, other;
  // The place in the caller's vector, by which a sorted entry finds its report again. As the last
  // tie-break it makes the order of repeated answers definite.
  std::size_t index;
  auto operator<=>(const Keyed&) const = default;
};

enum class Key { Address, Mac };

std::vector<Keyed> SortedBy(const std::vector<DeviceReport>& reports, Key by) {
  std::vector<Keyed> keyed;
  keyed.reserve(reports.size());
  for (std::size_t i = 0; i < reports.size(); ++i) {
    const std::uint64_t address = AddressNumber(reports[i].params.address), mac = MacNumber(reports[i].mac);
    keyed.push_back(by == Key::Address ? Keyed{address, mac, i} : Keyed{mac, address, i});
  }
  std::sort(keyed.begin(), keyed.end());
  return keyed;
}

// Calls `shared(first, last)` for each run of one key with more than one other, in key order.
template <class Shared>
void ForEachConflict(const std::vector<Keyed>& sorted, Shared shared) {
  for (auto first = sorted.begin(); first != sorted.end();) {
    // The entry at `first` matches its own key, so `last` is at least one further on: the run is
    // never empty and the loop advances.
    const auto last = std::find_if(first, sorted.end(), [&](const Keyed& k) { return k.key != first->key; });
    // Within a run the others are sorted, so comparing the two ends is enough. Others 5, 5, 9
    // differ at the ends and are a conflict; 5, 5 is one terminal heard twice and is not.
    if (first->other != std::prev(last)->other) shared(first, last);
    first = last;
  }
}

// For each report: does a terminal of another MAC report its address (by
// Key::Address), or one of another address its MAC (by Key::Mac)?
std::vector<bool> Flagged(const std::vector<DeviceReport>& reports, Key by) {
  std::vector<bool> flagged(reports.size(), false);
  ForEachConflict(SortedBy(reports, by), [&](auto first, auto last) {
    // The run is in sorted order, while the flags are in report order, hence the way through
    // `index`. Every report of the run is flagged, repeats included.
    for (auto k = first; k != last; ++k) flagged[k->index] = true;
  });
  return flagged;
}

// Each text made in its place, not copied there: the copies cost more than the formatting.
template <std::size_t... I>
Texts TextsOf(const DeviceReport& r, bool duplicateIp, bool duplicateMac, const std::string& interface,
              std::index_sequence<I...>) {
  return {Fields()[I].text(r)..., duplicateIp ? "yes" : "no", duplicateMac ? "yes" : "no", interface};
}

// "00:1A:FF:01:02:63": a label's digits, with the colons that no decimal form has.
std::string HexMac(const Mac& mac) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (const auto b : mac) {
    if (!text.empty()) text += ':';
    text += kHex[b >> 4];
    text += kHex[b & 0xF];
  }
  return text;
}

// The reports' places in the order asked for; reports of one key keep the order they came in.
std::vector<std::size_t> Order(const std::vector<DeviceReport>& reports, Sort sort) {
  std::vector<std::size_t> order(reports.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (sort == Sort::Heard) return order;
  const auto key = [&](std::size_t i) {
    return sort == Sort::Ip ? std::uint64_t{AddressNumber(reports[i].params.address)} : MacNumber(reports[i].mac);
  };
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
  return order;
}

// Calls `record(texts)` for each report in the order asked for; the texts are the caller's to keep.
template <class Record>
void ForEachRecord(const std::vector<DeviceReport>& reports, const RecordOptions& options, Record record) {
  const std::vector<bool> ip = Flagged(reports, Key::Address), mac = Flagged(reports, Key::Mac);
  static const std::string kUnknown;
  for (const std::size_t r : Order(reports, options.sort)) {
    const std::string& interface = r < options.interfaces.size() ? options.interfaces[r] : kUnknown;
    Texts texts = TextsOf(reports[r], ip[r], mac[r], interface, std::make_index_sequence<kFieldCount - kComputed>());
    if (options.mac == MacFormat::Hex) texts[kMacField] = HexMac(reports[r].mac);
    record(texts);
  }
}

// The fields shown, as places in the record.
std::vector<std::size_t> Shown(const RecordOptions& options) {
  if (!options.columns.empty()) return options.columns;
  std::vector<std::size_t> all(kFieldCount);
  std::iota(all.begin(), all.end(), std::size_t{0});
  return all;
}

Texts Header() {
  Texts header;
  for (std::size_t i = 0; i < kFieldCount; ++i) header[i] = std::string(Fields()[i].name);
  return header;
}

// The output in pieces of about kPiece bytes: a large plant's is never held whole.
class Output {
 public:
  static constexpr std::size_t kPiece = 64 * 1024;
  // Twice the piece leaves room for the record that crosses the mark, so that the buffer seldom
  // has to grow.
  explicit Output(const RecordWriter& write) : m_write(write) { m_text.reserve(2 * kPiece); }
  std::string& text() { return m_text; }
  // After each record: passes a full piece on.
  void Next() {
    if (m_text.size() >= kPiece) Flush();
  }
  void Flush() {
    // An empty buffer is not passed on, so the writer never receives an empty piece.
    if (!m_text.empty()) m_write(m_text);
    m_text.clear();
  }

 private:
  // A reference, so the writer has to outlive the Output; in WriteRecords it is the caller's
  // argument and does.
  const RecordWriter& m_write;
  std::string m_text;
};

void AppendCsvCell(std::string& out, std::string_view text) {
  const bool plain = std::none_of(text.begin(), text.end(), [](char c) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass for control
    // characters without this cast.
    const auto b = static_cast<unsigned char>(c);
    return c == ',' || c == '"' || b < 0x20 || b == 0x7F;
  });
  if (plain) {
    out += text;
    return;
  }
  out += '"';
  for (char c : text) {
    // A quote inside a quoted cell is doubled: a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void AppendCsvLine(std::string& out, const Texts& texts, const std::vector<std::size_t>& shown) {
  for (std::size_t n = 0; n < shown.size(); ++n) {
    if (n) out += ',';
    AppendCsvCell(out, texts[shown[n]]);
  }
  out += '\n';
}

void Csv(const std::vector<DeviceReport>& reports, const RecordOptions& options, Output& out) {
  const auto shown = Shown(options);
  AppendCsvLine(out.text(), Header(), shown);
  ForEachRecord(reports, options, [&](const Texts& texts) {
    AppendCsvLine(out.text(), texts, shown);
    out.Next();
  });
}

// The columns are as wide as their widest cell, so every cell is kept until all are known.
void Table(const std::vector<DeviceReport>& reports, const RecordOptions& options, Output& out) {
  const auto shown = Shown(options);
  std::vector<Texts> rows;
  rows.reserve(reports.size() + 1);
  rows.push_back(Header());
  ForEachRecord(reports, options, [&](Texts& texts) {
    for (const std::size_t i : shown) texts[i] = Escaped(texts[i]);
    rows.push_back(std::move(texts));
  });
  std::array<std::size_t, kFieldCount> widths{};
  for (const auto& row : rows)
    for (const std::size_t i : shown) widths[i] = std::max(widths[i], DisplayWidth(row[i]));
  for (const auto& row : rows) {
    for (std::size_t n = 0; n < shown.size(); ++n) {
      const std::size_t i = shown[n];
      if (n) out.text() += "  ";
      out.text() += row[i];
      if (n + 1 < shown.size()) out.text().append(widths[i] - DisplayWidth(row[i]), ' ');
    }
    out.text() += '\n';
    out.Next();
  }
}

// A JSON string as Qt's writer has always put it: the quote, the backslash and
// C0 controls escaped, everything else (UTF-8 included) as it is.
void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (b < 0x20) {
          out += "\\u00";
          out += kHex[b >> 4];
          out += kHex[b & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// The fields in the order of their names, as JSON objects have always listed them.
const std::array<std::size_t, kFieldCount>& JsonOrder() {
  static const std::array<std::size_t, kFieldCount> order = [] {
    std::array<std::size_t, kFieldCount> o;
    std::iota(o.begin(), o.end(), std::size_t{0});
    // Sorts positions rather than fields, leaving the record order alone. "baud", at position 6,
    // comes first and "work_mode", at 7, last.
    std::sort(o.begin(), o.end(), [](std::size_t a, std::size_t b) { return Fields()[a].name < Fields()[b].name; });
    return o;
  }();
  return order;
}

// A field's value as JSON: a number or a flag typed, unless the text (from a
// hand-edited file) is none, which stays a string rather than become bad JSON.
void AppendJsonValue(std::string& out, std::size_t field, const std::string& text) {
  const Kind kind = Fields()[field].kind;
  if (kind == Kind::Number && strict::ParseDigits(text, 10, 0xFFFFFFFFul) && (text == "0" || text[0] != '0'))
    out += text;
  else if (kind == Kind::Flag && (text == "yes" || text == "no"))
    out += text == "yes" ? "true" : "false";
  else
    AppendJsonString(out, text);
}

// One terminal's object, its members indented by `indent` spaces and in the
// order of their names; `has(i)` tells which fields are there.
template <class Has>
void AppendJsonObject(std::string& out, const Texts& texts, std::size_t indent, Has has) {
  const std::string inner(indent, ' ');
  out += "{\n";
  bool first = true;
  for (const std::size_t i : JsonOrder()) {
    if (!has(i)) continue;
    out += first ? "" : ",\n";
    first = false;
    out += inner + "\"";
    out += Fields()[i].name;
    out += "\": ";
    AppendJsonValue(out, i, texts[i]);
  }
  out += "\n" + std::string(indent - 4, ' ') + "}";
}

void Json(const std::vector<DeviceReport>& reports, const RecordOptions& options, Output& out) {
  std::vector<bool> has(kFieldCount, false);
  for (const std::size_t i : Shown(options)) has[i] = true;
  out.text() += "{\n    \"format_version\": " + std::to_string(kJsonFormatVersion) + ",\n    \"terminals\": [";
  bool first = true;
  ForEachRecord(reports, options, [&](const Texts& texts) {
    out.text() += first ? "\n        " : ",\n        ";
    first = false;
    AppendJsonObject(out.text(), texts, 12, [&](std::size_t i) { return has[i]; });
    out.Next();
  });
  out.text() += first ? "]\n}\n" : "\n    ]\n}\n";
}

std::string Joined(const std::set<std::string>& texts) {
  std::string out;
  for (const auto& t : texts) out += (out.empty() ? "" : ", ") + t;
  return out;
}

}  // namespace

// The match is exact, so "CSV" or an empty text gives no format.
std::optional<Format> ParseFormat(std::string_view text) {
  if (text == "table") return Format::Table;
  if (text == "csv") return Format::Csv;
  if (text == "json") return Format::Json;
  return std::nullopt;
}

const std::vector<std::string_view>& RecordFields() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> n;
    for (const auto& f : Fields()) n.push_back(f.name);
    return n;
  }();
  return names;
}

bool ReadOnlyField(std::string_view name) {
  return name == "version" || name == "serial_byte" || name == "duplicate_ip" || name == "duplicate_mac" ||
         name == "interface";
}

std::optional<std::size_t> FieldIndex(std::string_view name) {
  const auto& names = RecordFields();
  const auto it = std::find(names.begin(), names.end(), name);
  if (it == names.end()) return std::nullopt;
  return static_cast<std::size_t>(it - names.begin());
}

std::optional<Sort> ParseSort(std::string_view text) {
  if (text == "ip") return Sort::Ip;
  if (text == "mac") return Sort::Mac;
  return std::nullopt;
}

std::optional<MacFormat> ParseMacFormat(std::string_view text) {
  if (text == "decimal") return MacFormat::Decimal;
  if (text == "hex") return MacFormat::Hex;
  return std::nullopt;
}

std::vector<std::vector<std::string>> RecordTexts(const std::vector<DeviceReport>& reports,
                                                  const RecordOptions& options) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(reports.size());
  ForEachRecord(reports, options, [&](const Texts& texts) { rows.emplace_back(texts.begin(), texts.end()); });
  return rows;
}

std::vector<FieldChange> FieldChanges(const DeviceReport& before, const DeviceReport& after) {
  const auto old = RecordTexts({before})[0], now = RecordTexts({after})[0];
  std::vector<FieldChange> changes;
  for (std::size_t i = 0; i < old.size(); ++i)
    if (old[i] != now[i] && !ReadOnlyField(RecordFields()[i]))
      changes.push_back({std::string(RecordFields()[i]), old[i], now[i]});
  return changes;
}

std::string TerminalJson(const std::map<std::string, std::string>& record, std::size_t indent) {
  Texts texts;
  std::vector<bool> has(kFieldCount, false);
  for (const auto& [name, text] : record)
    if (const auto i = FieldIndex(name)) {
      texts[*i] = text;
      has[*i] = true;
    }
  std::string out;
  AppendJsonObject(out, texts, indent, [&](std::size_t i) { return has[i]; });
  return out;
}

std::string JsonValue(std::string_view field, const std::string& text) {
  std::string out;
  if (const auto i = FieldIndex(field))
    AppendJsonValue(out, *i, text);
  else
    AppendJsonString(out, text);
  return out;
}

// The address conflicts come first, then the MAC conflicts, each in numeric order of the shared
// value.
std::vector<std::string> ConflictWarnings(const std::vector<DeviceReport>& reports) {
  std::vector<std::string> lines;
  // The other side's texts in text order, each once, as the warnings have always named them.
  auto others = [&](auto first, auto last, auto text) {
    std::set<std::string> texts;
    for (auto k = first; k != last; ++k) texts.insert(text(reports[k->index]));
    return texts;
  };
  ForEachConflict(SortedBy(reports, Key::Address), [&](auto first, auto last) {
    const auto macs = others(first, last, [](const DeviceReport& r) { return FormatMac(r.mac); });
    lines.push_back(std::to_string(macs.size()) + " terminals report the address " +
                    FormatDottedAddress(reports[first->index].params.address) + " (MAC addresses " + Joined(macs) +
                    ")");
  });
  ForEachConflict(SortedBy(reports, Key::Mac), [&](auto first, auto last) {
    const auto addresses =
        others(first, last, [](const DeviceReport& r) { return FormatDottedAddress(r.params.address); });
    lines.push_back(std::to_string(addresses.size()) + " terminals report the MAC address " +
                    FormatMac(reports[first->index].mac) + " (addresses " + Joined(addresses) + ")");
  });
  return lines;
}

void WriteRecords(const std::vector<DeviceReport>& reports, Format format, const RecordWriter& write,
                  const RecordOptions& options) {
  Output out(write);
  if (format == Format::Json)
    Json(reports, options, out);
  else if (format == Format::Csv)
    Csv(reports, options, out);
  else
    Table(reports, options, out);
  out.Flush();
}

std::string FormatRecords(const std::vector<DeviceReport>& reports, Format format, const RecordOptions& options) {
  std::string text;
  WriteRecords(reports, format, [&](std::string_view piece) { text += piece; }, options);
  return text;
}

// Uses the quoting of the full CSV output, so a cell made here matches one written there: a,b
// becomes "a,b".
std::string CsvCell(std::string_view text) {
  std::string out;
  AppendCsvCell(out, text);
  return out;
}

}  // namespace ombrel::cli
