#pragma once
// Today's terminals against a saved discover CSV, matched by MAC address:
// those gone, those new, and those whose fields changed.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Plan.h"
#include "cli/Records.h"

namespace ombrel::cli {

using Record = std::map<std::string, std::string>;  // field name to text

struct Baseline {
  std::vector<Record> records;
  std::optional<PlanProblem> unusable;  // the first line that cannot be read: nothing is compared
};

// A CSV with discover's columns (mac among them, any subset and order).
Baseline ParseBaseline(std::string_view text);

struct Changed {
  Record today;
  std::vector<FieldChange> fields;
};

struct Difference {
  std::vector<Record> missing, added;
  std::vector<Changed> changed;
  bool Empty() const { return missing.empty() && added.empty() && changed.empty(); }
};

// Compares the baseline's columns only, apart from the duplicate flags,
// which follow from the rest.
// `today`'s records are made with `options` (their interfaces).
Difference Compare(const Baseline& baseline, const std::vector<DeviceReport>& today, const RecordOptions& options = {});

// Lines "missing MAC ip", "new MAC ip", "changed MAC ip: field was → now, ...",
// texts escaped; or, for Format::Json, an object of three arrays.
std::string FormatDifference(const Difference& difference, Format format);

}  // namespace ombrel::cli
