#pragma once
// The discovered terminals as data: one record of named fields per report,
// written as an aligned table, as CSV with a header, or as a JSON array.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/Frames.h"

namespace ombrel::cli {

enum class Format { Table, Csv, Json };
std::optional<Format> ParseFormat(std::string_view text);

// The field names in record order: the report's fields, then duplicate_ip
// and duplicate_mac, which say that another terminal reports the same address
// or the same MAC address.
const std::vector<std::string_view>& RecordFields();
// The fields a plan cannot change.
bool ReadOnlyField(std::string_view name);

// Each report's texts in the order of RecordFields(); a flag reads "yes" or "no".
std::vector<std::vector<std::string>> RecordTexts(const std::vector<DeviceReport>& reports);

// One line per address and per MAC address that more than one terminal
// reports, naming them; a terminal that answers twice is no conflict.
std::vector<std::string> ConflictWarnings(const std::vector<DeviceReport>& reports);

// The whole output, ending with a line end; with no report: the table's and
// the CSV's header line, or an empty JSON array.
std::string FormatRecords(const std::vector<DeviceReport>& reports, Format format);
// The same output handed to `write` piece by piece, each piece ending after a
// record, so that a large plant's output is never held whole.
using RecordWriter = std::function<void(std::string_view)>;
void WriteRecords(const std::vector<DeviceReport>& reports, Format format, const RecordWriter& write);

// One CSV line's cell: quoted when it holds a separator, a quote or a control
// character, which it keeps exactly.
std::string CsvCell(std::string_view text);

}  // namespace ombrel::cli
