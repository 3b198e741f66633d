#pragma once
// The one terminal the tests talk about: its report, its parameter set, a set
// that differs from it in every field, and its report frame written out byte
// by byte. Written as literals, so a test compares the code against values
// that were not computed by the code under test.

#include <string_view>
#include <tuple>

#include "protocol/Frames.h"

namespace ombrel::sample {

// The parameter set Report() carries: what a form filled from its row sends
// unchanged. Fields in order: address, gateway, mask, TCP port, UDP port,
// serial byte, work mode, host port, host address. Ports with two different
// bytes and an odd serial code, so that a swapped byte or a misread nibble shows.
inline ParamSet Params() {
  return {{198, 18, 1, 2}, {198, 18, 1, 1}, {255, 255, 255, 0}, 4001, 65535, 0x1B, 2, 5044, {10, 0, 0, 255}};
}

// The report that carries Params().
inline DeviceReport Report() {
  DeviceReport r;
  r.command = cmd::kReport;
  r.length = kReportSize;
  r.params = Params();
  r.version = {'V', '1', '.', '2'};
  r.mac = {0, 26, 255, 1, 2, 3};
  r.checksum = 0x99;
  return r;
}

// Report() as a terminal sends it.
inline constexpr std::string_view kReportHex =
    "90 02 26 c6 12 01 02 c6 12 01 01 ff ff ff 00 0f a1 ff ff 1b 02 13 b4 0a 00 00 ff 56 31 2e 32 00 1a ff 01 02 "
    "03 99";

// Report() from another address (its checksum field then no longer matches).
inline DeviceReport ReportAt(Ipv4 address) {
  DeviceReport r = Report();
  r.params.address = address;
  return r;
}

// Differs in every field from Report() and from the simulated terminal's default.
inline ParamSet OtherParams() {
  return {{198, 18, 1, 77}, {198, 18, 1, 254}, {255, 255, 0, 0}, 6001, 6002, 0x1A, 3, 7000, {198, 18, 1, 9}};
}

// OtherParams() as a set-parameters request.
inline constexpr std::string_view kOtherParamsHex =
    "90 03 1c c6 12 01 4d c6 12 01 fe ff ff 00 00 17 71 17 72 1a 03 1b 58 c6 12 01 09 13";

// The fields as tuples (copies), so that a test compares whole values and a failure prints them.
inline auto Fields(const ParamSet& v) {
  return std::tuple(v.address, v.gateway, v.subnetMask, v.tcpPort, v.udpPort, v.serialParam, v.workMode, v.hostPort,
                  v.hostAddress);
}
// What a terminal reports of itself: everything but the frame's command, length and checksum.
inline auto TerminalFields(const DeviceReport& r) {
  return std::tuple(Fields(r.params), r.version, r.mac);
}

}  // namespace ombrel::sample
