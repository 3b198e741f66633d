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

}  // namespace fuzz
