#pragma once
// The row of a decoded report: every text well-formed, and each one reads back
// through the table's own conversions to the value it was made from.

#include <algorithm>

#include "protocol/Frames.h"
#include "table/DeviceTable.h"
#include "table/TextConv.h"
#include "tests/fuzz/FuzzCheck.h"

namespace fuzz {

inline void CheckRow(const ombrel::DeviceReport& r, const ombrel::DeviceRow& row) {
  using namespace ombrel;
  for (int c = 0; c < kColumnCount; ++c) FUZZ_CHECK(fuzz::IsUtf8(row.Text(c)));
  FUZZ_CHECK(row.Text(col::kCommand) == "9002");
  FUZZ_CHECK(ParseDecimal(row.Text(col::kLength)) == r.length);
  FUZZ_CHECK(ParseDottedAddress(row.Text(col::kAddress)) == r.params.address);
  FUZZ_CHECK(ParseDottedAddress(row.Text(col::kGateway)) == r.params.gateway);
  FUZZ_CHECK(ParseDottedAddress(row.Text(col::kSubnetMask)) == r.params.subnetMask);
  FUZZ_CHECK(ParseDottedAddress(row.Text(col::kHostAddress)) == r.params.hostAddress);
  FUZZ_CHECK(ParseDecimal(row.Text(col::kTcpPort)) == r.params.tcpPort);
  FUZZ_CHECK(ParseDecimal(row.Text(col::kUdpPort)) == r.params.udpPort);
  FUZZ_CHECK(ParseDecimal(row.Text(col::kHostPort)) == r.params.hostPort);
  FUZZ_CHECK(ParseDecimal(row.Text(col::kSerialParam)) == r.params.serialParam);
  FUZZ_CHECK(WorkModeCode(row.Text(col::kWorkMode)) == std::min<std::uint8_t>(r.params.workMode, 3));
  FUZZ_CHECK(row.Text(col::kVersion) == DecodeVersion(r.version));
  FUZZ_CHECK(ParseMac(row.Text(col::kMac)) == r.mac);
  FUZZ_CHECK(ParseDecimal(row.Text(col::kChecksum)) == r.checksum);
}

}  // namespace fuzz
