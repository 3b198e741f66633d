#pragma once
// The discovered terminals as data: one record of named fields per report,
// written as an aligned table, as CSV with a header, or as a JSON array.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/Frames.h"

namespace ombrel::cli {

enum class Format { Table, Csv, Json };
std::optional<Format> ParseFormat(std::string_view text);

// The field names in record order.
const std::vector<std::string_view>& RecordFields();

// The record's texts in the order of RecordFields().
std::vector<std::string> RecordTexts(const DeviceReport& report);

// The whole output, ending with a line end; with no report: the table's and
// the CSV's header line, or an empty JSON array.
std::string FormatRecords(const std::vector<DeviceReport>& reports, Format format);

// One CSV line's cell: quoted when it holds a separator, a quote or a line end.
std::string CsvCell(std::string_view text);

}  // namespace ombrel::cli
