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
  for (const auto& t : row.texts) FUZZ_CHECK(fuzz::IsUtf8(t));
  FUZZ_CHECK(row.texts[col::kCommand] == "9002");
  FUZZ_CHECK(ParseDecimal(row.texts[col::kLength]) == r.length);
  FUZZ_CHECK(ParseDottedAddress(row.texts[col::kAddress]) == r.params.address);
  FUZZ_CHECK(ParseDottedAddress(row.texts[col::kGateway]) == r.params.gateway);
  FUZZ_CHECK(ParseDottedAddress(row.texts[col::kSubnetMask]) == r.params.subnetMask);
  FUZZ_CHECK(ParseDottedAddress(row.texts[col::kHostAddress]) == r.params.hostAddress);
  FUZZ_CHECK(ParseDecimal(row.texts[col::kTcpPort]) == r.params.tcpPort);
  FUZZ_CHECK(ParseDecimal(row.texts[col::kUdpPort]) == r.params.udpPort);
  FUZZ_CHECK(ParseDecimal(row.texts[col::kHostPort]) == r.params.hostPort);
  FUZZ_CHECK(ParseDecimal(row.texts[col::kSerialParam]) == r.params.serialParam);
  FUZZ_CHECK(WorkModeCode(row.texts[col::kWorkMode]) == std::min<std::uint8_t>(r.params.workMode, 3));
  FUZZ_CHECK(row.texts[col::kVersion] == DecodeVersion(r.version));
  FUZZ_CHECK(ParseMac(row.texts[col::kMac]) == r.mac);
  FUZZ_CHECK(ParseDecimal(row.texts[col::kChecksum]) == r.checksum);
}

}  // namespace fuzz
