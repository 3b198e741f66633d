#pragma once
// The discovered terminals as data: one record of named fields per report,
// written as an aligned table, as CSV with a header, or as a JSON array.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/Frames.h"

namespace ombrel::cli {

enum class Format { Table, Csv, Json };
std::optional<Format> ParseFormat(std::string_view text);

// The version of the JSON documents' shape; a change that a reader written
// for it could misread raises it.
inline constexpr int kJsonFormatVersion = 1;

// The field names in record order: the report's fields, then duplicate_ip
// and duplicate_mac, which say that another terminal reports the same address
// or the same MAC address, then the interface the report arrived on.
const std::vector<std::string_view>& RecordFields();
// A field's place in RecordFields(), or nothing for a name that is none.
std::optional<std::size_t> FieldIndex(std::string_view name);
// The fields a plan cannot change.
bool ReadOnlyField(std::string_view name);

enum class Sort { Heard, Ip, Mac };
std::optional<Sort> ParseSort(std::string_view text);  // "ip", "mac"
// Decimal as the window shows a MAC address; hex as labels print it, with ":"
// so that no text reads back as the decimal form.
enum class MacFormat { Decimal, Hex };
std::optional<MacFormat> ParseMacFormat(std::string_view text);  // "decimal", "hex"

struct RecordOptions {
  std::vector<std::string> interfaces;  // each report's arrival interface, by its place; "" unknown
  Sort sort = Sort::Heard;
  std::vector<std::size_t> columns;  // the fields shown, as places in RecordFields(); empty: all
  MacFormat mac = MacFormat::Decimal;
};

// Each report's texts in the order of RecordFields(); a flag reads "yes" or "no".
std::vector<std::vector<std::string>> RecordTexts(const std::vector<DeviceReport>& reports,
                                                  const RecordOptions& options = {});

// One field as it was and as it is now, in the texts of the records.
struct FieldChange {
  std::string field, was, now;
  bool operator==(const FieldChange&) const = default;
};

// The fields a change may touch that differ between two reports of one terminal.
std::vector<FieldChange> FieldChanges(const DeviceReport& before, const DeviceReport& after);

// One terminal as a JSON object, from the texts of the fields it has, each
// typed as discover types it; its members indented by `indent` spaces (4 or more).
std::string TerminalJson(const std::map<std::string, std::string>& record, std::size_t indent);
// One field's text as a JSON value, typed the same way.
std::string JsonValue(std::string_view field, const std::string& text);

// One line per address and per MAC address that more than one terminal
// reports, naming them; a terminal that answers twice is no conflict.
std::vector<std::string> ConflictWarnings(const std::vector<DeviceReport>& reports);

// The whole output, ending with a line end; with no report: the table's and
// the CSV's header line, or a JSON document with no terminal.
std::string FormatRecords(const std::vector<DeviceReport>& reports, Format format, const RecordOptions& options = {});
// The same output handed to `write` piece by piece, each piece ending after a
// record, so that a large plant's output is never held whole.
using RecordWriter = std::function<void(std::string_view)>;
void WriteRecords(const std::vector<DeviceReport>& reports, Format format, const RecordWriter& write,
                  const RecordOptions& options = {});

// One CSV line's cell: quoted when it holds a separator, a quote or a control
// character, which it keeps exactly.
std::string CsvCell(std::string_view text);

}  // namespace ombrel::cli
