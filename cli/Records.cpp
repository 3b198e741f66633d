/*
 * Turns device reports into records of fifteen texts and writes them as an aligned table, CSV or
 * JSON, and words the warnings about addresses and MACs that several terminals share. One table of
 * fields supplies the names, the order and the formatting, except for the two duplicate flags,
 * which come from sorting the reports and comparing neighbours. ForEachRecord builds one record at
 * a time and gives it to the chosen format, which appends to an Output that hands pieces to the
 * caller's writer. The table is the exception: it gathers its rows first to learn the column
 * widths. WriteRecords has to flush at the end, since the last piece is usually below the size
 * that is passed on by itself.
 */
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

// Has to match the entries in Fields(): with fewer entries the rest would be filled with null
// functions, and TextsOf would call one.
constexpr std::size_t kFieldCount = 15;

// The order here is the column order of the table and CSV and the order of RecordTexts(). The two
// flags have to stay last, because TextsOf calls `text` on all but the last two.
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
  }};
  return fields;
}

// One record's texts in field order.
using Texts = std::array<std::string, kFieldCount>;

std::uint64_t MacBits(const Mac& mac) {
  std::uint64_t bits = 0;
  // The first byte ends up highest, so comparing the numbers orders MACs as comparing their bytes
  // would. A MAC of zeros ending in 01 02 gives 1 * 256 + 2 = 258.
  for (const auto b : mac) bits = bits << 8 | b;
  return bits;
}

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
    const std::uint64_t address = AddressBits(reports[i].params.address), mac = MacBits(reports[i].mac);
    // Both keys share one layout with the roles swapped, so the conflict search serves addresses
    // and MACs alike.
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
Texts TextsOf(const DeviceReport& r, bool duplicateIp, bool duplicateMac, std::index_sequence<I...>) {
  return {Fields()[I].text(r)..., duplicateIp ? "yes" : "no", duplicateMac ? "yes" : "no"};
}

// Calls `record(texts)` for each report in order; the texts are the caller's to keep.
template <class Record>
void ForEachRecord(const std::vector<DeviceReport>& reports, Record record) {
  // Both passes finish before the first record is made, since a report's duplicate may come
  // anywhere after it.
  const std::vector<bool> ip = Flagged(reports, Key::Address), mac = Flagged(reports, Key::Mac);
  for (std::size_t r = 0; r < reports.size(); ++r) {
    // Not const, so that Table can escape the cells in place and move them into its rows.
    Texts texts = TextsOf(reports[r], ip[r], mac[r], std::make_index_sequence<kFieldCount - 2>());
    record(texts);
  }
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

void AppendCsvLine(std::string& out, const Texts& texts) {
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (i) out += ',';
    AppendCsvCell(out, texts[i]);
  }
  out += '\n';
}

void Csv(const std::vector<DeviceReport>& reports, Output& out) {
  // Written before any report is looked at, so an empty list still gives the header line.
  AppendCsvLine(out.text(), Header());
  ForEachRecord(reports, [&](const Texts& texts) {
    AppendCsvLine(out.text(), texts);
    out.Next();
  });
}

// The columns are as wide as their widest cell, so every cell is kept until all are known.
void Table(const std::vector<DeviceReport>& reports, Output& out) {
  std::vector<Texts> rows;
  rows.reserve(reports.size() + 1);
  rows.push_back(Header());
  ForEachRecord(reports, [&](Texts& texts) {
    // Escaped before it is stored, so the widths are measured on the same text that is printed.
    for (auto& cell : texts) cell = Escaped(cell);
    rows.push_back(std::move(texts));
  });
  std::array<std::size_t, kFieldCount> widths{};
  for (const auto& row : rows)
    for (std::size_t i = 0; i < kFieldCount; ++i) widths[i] = std::max(widths[i], DisplayWidth(row[i]));
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < kFieldCount; ++i) {
      if (i) out.text() += "  ";
      out.text() += row[i];
      // The width is the maximum over these same rows, header included, so the unsigned
      // subtraction cannot wrap. A cell 2 wide in a column of 13 gets 11 spaces. The last column
      // is not padded, which keeps spaces off the line ends.
      if (i + 1 < kFieldCount) out.text().append(widths[i] - DisplayWidth(row[i]), ' ');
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

// Ends at the brace without a line end, because only Json knows whether a comma or the closing
// bracket follows.
void AppendJsonObject(std::string& out, const Texts& texts) {
  out += "    {\n";
  for (std::size_t n = 0; n < kFieldCount; ++n) {
    const std::size_t i = JsonOrder()[n];
    out += "        \"";
    out += Fields()[i].name;
    out += "\": ";
    if (Fields()[i].kind == Kind::Number)
      out += texts[i];
    else if (Fields()[i].kind == Kind::Flag)
      out += texts[i] == "yes" ? "true" : "false";
    else
      AppendJsonString(out, texts[i]);
    out += n + 1 < kFieldCount ? ",\n" : "\n";
  }
  out += "    }";
}

void Json(const std::vector<DeviceReport>& reports, Output& out) {
  out.text() += "[\n";
  bool first = true;
  ForEachRecord(reports, [&](const Texts& texts) {
    // The comma goes before each record but the first, as it is not known in advance which one is
    // last. A piece therefore ends at a brace, and the next begins with the comma.
    if (!first) out.text() += ",\n";
    first = false;
    AppendJsonObject(out.text(), texts);
    out.Next();
  });
  // With no record the opening line end is already there, so the result is "[", a line end and
  // "]"; otherwise the last object still needs its own.
  out.text() += first ? "]\n" : "\n]\n";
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

// A name that is no field at all also gives false, so false does not show that the field exists.
bool ReadOnlyField(std::string_view name) {
  return name == "version" || name == "serial_byte" || name == "duplicate_ip" || name == "duplicate_mac";
}

std::vector<std::vector<std::string>> RecordTexts(const std::vector<DeviceReport>& reports) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(reports.size());
  ForEachRecord(reports, [&](const Texts& texts) { rows.emplace_back(texts.begin(), texts.end()); });
  return rows;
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

void WriteRecords(const std::vector<DeviceReport>& reports, Format format, const RecordWriter& write) {
  Output out(write);
  if (format == Format::Json)
    Json(reports, out);
  else if (format == Format::Csv)
    Csv(reports, out);
  else
    Table(reports, out);
  // Hands over what stayed below kPiece; without it a short output would not be written at all.
  out.Flush();
}

std::string FormatRecords(const std::vector<DeviceReport>& reports, Format format) {
  std::string text;
  WriteRecords(reports, format, [&](std::string_view piece) { text += piece; });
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
