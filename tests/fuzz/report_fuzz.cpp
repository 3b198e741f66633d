// One datagram through the protocol's test and decode and the table's row
// building: no read outside the datagram for any size asked of the test, a
// report that passes decodes and re-encodes to its own bytes, and every text
// of its row is well-formed and reads back to the value it was made from.

#include <algorithm>
#include <cstdint>
#include <span>

#include "protocol/Frames.h"
#include "table/DeviceTable.h"
#include "table/TextConv.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

void CheckRow(const ombrel::DeviceReport& r, const ombrel::DeviceRow& row) {
  using namespace ombrel;
  for (const auto& t : row.texts) FUZZ_CHECK(fuzz::IsUtf8(t));
  FUZZ_CHECK(row.texts[col::kCommand] == "9002");
  FUZZ_CHECK(ParseDecimal(row.texts[col::kLength]) == r.length);
  FUZZ_CHECK(ParseDottedAddress(row.texts[col::kAddress]) == r.address);
  FUZZ_CHECK(ParseDottedAddress(row.texts[col::kGateway]) == r.gateway);
  FUZZ_CHECK(ParseDottedAddress(row.texts[col::kSubnetMask]) == r.subnetMask);
  FUZZ_CHECK(ParseDottedAddress(row.texts[col::kHostAddress]) == r.hostAddress);
  FUZZ_CHECK(ParseDecimal(row.texts[col::kTcpPort]) == r.tcpPort);
  FUZZ_CHECK(ParseDecimal(row.texts[col::kUdpPort]) == r.udpPort);
  FUZZ_CHECK(ParseDecimal(row.texts[col::kHostPort]) == r.hostPort);
  FUZZ_CHECK(ParseDecimal(row.texts[col::kSerialParam]) == r.serialParam);
  FUZZ_CHECK(WorkModeCode(row.texts[col::kWorkMode]) == std::min<std::uint8_t>(r.workMode, 3));
  FUZZ_CHECK(row.texts[col::kVersion] == DecodeVersion(r.version));
  FUZZ_CHECK(ParseMac(row.texts[col::kMac]) == r.mac);
  FUZZ_CHECK(ParseDecimal(row.texts[col::kChecksum]) == r.checksum);
}

}  // namespace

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
  static DeviceTable table;
  if (table.GetRowCount() >= 64) table.Clear();
  table.AddReport(r);
  CheckRow(r, table.GetRow(0));
  for (int c = 0; c < kColumnCount; ++c) FUZZ_CHECK(table.GetRowText(0, c) == table.GetRow(0).texts[c]);
  return 0;
}
