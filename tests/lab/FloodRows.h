#pragma once
// The rows that identified reports (FloodMix.h) become in the real program's
// table, as its row dump shows them: which report a row came from, and
// whether it shows exactly that report's texts.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "table/DeviceTable.h"
#include "table/TextConv.h"
#include "tests/lab/FloodMix.h"

namespace ombrel::lab {

inline std::optional<std::uint32_t> RowIdentity(const std::vector<std::string>& row) {
  if (row.size() != static_cast<std::size_t>(kColumnCount)) return std::nullopt;
  return flood::IdentityOf(ParseMac(row[col::kMac]));
}

// Empty when the row holds exactly the texts of report `id`; else the first column that differs.
inline std::string RowMismatch(const std::vector<std::string>& row, std::uint32_t id) {
  const DeviceRow expected = BuildRow(DecodeReport(ComposeReport(flood::IdentifiedReport(id))));
  if (row.size() != static_cast<std::size_t>(kColumnCount)) return "a row of " + std::to_string(row.size()) + " texts";
  for (int c = 0; c < kColumnCount; ++c)
    if (row[c] != expected.Text(c))
      return "column " + std::to_string(c) + " '" + row[c] + "', not '" + std::string(expected.Text(c)) + "'";
  return {};
}

}  // namespace ombrel::lab
