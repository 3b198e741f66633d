// One datagram through the protocol's test and decode and the table's row
// building: no read outside the datagram for any size asked of the test, a
// report that passes decodes and re-encodes to its own bytes, and every text
// of its row is well-formed and reads back to the value it was made from.

#include <algorithm>
#include <cstdint>
#include <span>

#include "protocol/Frames.h"
#include "table/DeviceTable.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/fuzz/RowCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ombrel;
  const std::span<const std::uint8_t> datagram(data, size);
  if (size == 0) return 0;

  // Any size a caller might ask for, over the rest of the datagram.
  const std::span<const std::uint8_t> rest = datagram.subspan(1);
  if (TestFrame(data[0], rest)) {
    FUZZ_CHECK(rest.size() >= data[0] && rest[off::kLength] == data[0]);
  }

  if (!TestFrame(kReportSize, datagram)) return 0;
  FUZZ_CHECK(size >= kReportSize && data[off::kLength] == kReportSize);
  const DeviceReport r = DecodeReport(datagram);
  FUZZ_CHECK(r.command == CommandOf(datagram));
  if (r.command != cmd::kReport) return 0;
  const auto again = ComposeReport(r);
  FUZZ_CHECK(std::equal(again.begin(), again.end(), data));

  // The row as the table holds it, and through the table's own accessors.
  // A table of its own per input: rows kept across inputs would look like leaks to libFuzzer.
  DeviceTable table;
  table.AddReport(r);
  fuzz::CheckRow(r, table.GetRow(0));
  for (int c = 0; c < kColumnCount; ++c) FUZZ_CHECK(table.GetRowText(0, c) == table.GetRow(0).Text(c));
  return 0;
}
