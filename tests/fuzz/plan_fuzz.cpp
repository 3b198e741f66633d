// A plan or a baseline on arbitrary text, in any of its separators: never
// reads outside the text, names at most the listed bad lines in order, echoes
// no control character, and keeps every line it takes in order.

#include <cstdint>
#include <string>
#include <string_view>

#include "cli/Diff.h"
#include "cli/Plan.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

bool NoControl(std::string_view s) {
  for (const char c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ombrel::cli::Plan plan = ombrel::cli::ParsePlan(text);
  FUZZ_CHECK(plan.badLines.size() <= ombrel::cli::kListedBadLines);
  FUZZ_CHECK(plan.badLines.size() <= plan.badCount);
  int last = 0;
  for (const auto& bad : plan.badLines) {
    FUZZ_CHECK(bad.line > last);
    FUZZ_CHECK(NoControl(bad.message));
    last = bad.line;
  }
  last = 0;
  for (const auto& entry : plan.entries) {
    FUZZ_CHECK(entry.line > last);
    FUZZ_CHECK(entry.inventory || entry.change.mac || !entry.change.params.Empty());
    last = entry.line;
  }
  if (plan.unusable) FUZZ_CHECK(NoControl(plan.unusable->message));

  const ombrel::cli::Baseline baseline = ombrel::cli::ParseBaseline(text);
  if (baseline.unusable) FUZZ_CHECK(NoControl(baseline.unusable->message));
  for (const auto& record : baseline.records) FUZZ_CHECK(record.count("mac") == 1);
  return 0;
}
