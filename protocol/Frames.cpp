#include "protocol/Frames.h"

#include <algorithm>

namespace ombrel {
namespace {

void Put16(std::uint8_t* at, std::uint16_t v) {
  at[0] = static_cast<std::uint8_t>(v >> 8);
  at[1] = static_cast<std::uint8_t>(v & 0xFF);
}

std::uint16_t Get16(const std::uint8_t* at) {
  // High byte first whatever the host's own order: 0x12, 0x34 reads as 0x1234.
  return static_cast<std::uint16_t>((at[0] << 8) | at[1]);
}

template <std::size_t N>
void PutBytes(std::uint8_t* at, const std::array<std::uint8_t, N>& v) {
  std::copy(v.begin(), v.end(), at);
}

template <std::size_t N>
std::array<std::uint8_t, N> GetBytes(const std::uint8_t* at) {
  std::array<std::uint8_t, N> v{};
  std::copy(at, at + N, v.begin());
  return v;
}

// Header first: the checksum reads the length byte, so it must be in place.
template <std::size_t N>
void PutHeader(std::array<std::uint8_t, N>& frame, std::uint16_t command) {
  Put16(frame.data() + off::kCommand, command);
  // The length counts the whole frame, checksum included, and has one byte to fit in, so N may be
  // at most 255.
  frame[off::kLength] = static_cast<std::uint8_t>(N);
}

template <std::size_t N>
void Seal(std::array<std::uint8_t, N>& frame) {
  // Must be the last write to the frame: a byte changed afterwards no longer matches the checksum.
  frame[N - 1] = FrameChecksum(static_cast<std::uint8_t>(N), frame.data());
}

// Bytes 3..26 of a report and of a set-parameters request.
void PutParams(std::uint8_t* f, const ParamSet& v) {
  PutBytes(f + off::kAddress, v.address);
  PutBytes(f + off::kGateway, v.gateway);
  PutBytes(f + off::kSubnetMask, v.subnetMask);
  Put16(f + off::kTcpPort, v.tcpPort);
  Put16(f + off::kUdpPort, v.udpPort);
  f[off::kSerialParam] = v.serialParam;
  f[off::kWorkMode] = v.workMode;
  Put16(f + off::kHostPort, v.hostPort);
  PutBytes(f + off::kHostAddress, v.hostAddress);
}

ParamSet GetParams(const std::uint8_t* f) {
  ParamSet v;
  v.address = GetBytes<4>(f + off::kAddress);
  v.gateway = GetBytes<4>(f + off::kGateway);
  v.subnetMask = GetBytes<4>(f + off::kSubnetMask);
  v.tcpPort = Get16(f + off::kTcpPort);
  v.udpPort = Get16(f + off::kUdpPort);
  v.serialParam = f[off::kSerialParam];
  v.workMode = f[off::kWorkMode];
  v.hostPort = Get16(f + off::kHostPort);
  v.hostAddress = GetBytes<4>(f + off::kHostAddress);
  return v;
}

}  // namespace

std::uint8_t FrameChecksum(std::uint8_t length, const std::uint8_t* frame) {
  // A frame whose length byte disagrees gets the fixed value 0x01 instead of a computed checksum.
  if (frame[off::kLength] != length) return 0x01;
  std::uint8_t x = 0xAA;
  // Stops before the last byte, where the checksum itself lies. With length 4, the three bytes
  // 0x12, 0x34 and 0x04 take 0xAA to 0xB8, 0x8C and finally 0x88.
  for (int i = 0; i + 1 < length; ++i) x ^= frame[i];
  return x;
}

std::optional<std::size_t> FrameSize(std::uint16_t command) {
  switch (command) {
    case cmd::kQuery: return kQuerySize;
    case cmd::kReport: return kReportSize;
    case cmd::kSetParams: return kSetParamsSize;
    case cmd::kSetParamsReply: return kReplySize;
    case cmd::kSetMac: return kSetMacSize;
    case cmd::kSetMacReply: return kReplySize;
    default: return std::nullopt;
  }
}

std::uint16_t CommandOf(std::span<const std::uint8_t> datagram) {
  return datagram.size() < 2 ? 0 : Get16(datagram.data());
}

bool TestFrame(std::size_t size, std::span<const std::uint8_t> datagram) {
  // A longer datagram is accepted and its extra bytes are ignored; a shorter one is refused before
  // anything is read from it.
  if (size < 3 || size > 0xFF || datagram.size() < size) return false;
  // Without this check a wrong length byte would make FrameChecksum answer 0x01, and a frame that
  // happens to end in 0x01 would pass.
  if (datagram[off::kLength] != size) return false;
  return FrameChecksum(static_cast<std::uint8_t>(size), datagram.data()) == datagram[size - 1];
}

std::array<std::uint8_t, kQuerySize> ComposeQuery() {
  std::array<std::uint8_t, kQuerySize> f{};
  PutHeader(f, cmd::kQuery);
  Seal(f);
  return f;
}

std::array<std::uint8_t, kSetParamsSize> ComposeSetParams(const ParamSet& values) {
  std::array<std::uint8_t, kSetParamsSize> f{};
  PutHeader(f, cmd::kSetParams);
  PutParams(f.data(), values);
  Seal(f);
  return f;
}

std::array<std::uint8_t, kSetMacSize> ComposeSetMac(const Mac& newMac) {
  std::array<std::uint8_t, kSetMacSize> f{};
  PutHeader(f, cmd::kSetMac);
  PutBytes(f.data() + off::kNewMac, newMac);
  Seal(f);
  return f;
}

std::array<std::uint8_t, kReportSize> ComposeReport(const DeviceReport& r) {
  std::array<std::uint8_t, kReportSize> f{};
  PutHeader(f, cmd::kReport);
  PutParams(f.data(), r.params);
  PutBytes(f.data() + off::kVersion, r.version);
  PutBytes(f.data() + off::kMac, r.mac);
  Seal(f);
  return f;
}

std::array<std::uint8_t, kReplySize> ComposeReply(std::uint16_t command, std::uint8_t result) {
  std::array<std::uint8_t, kReplySize> f{};
  PutHeader(f, command);
  f[off::kResult] = result;
  Seal(f);
  return f;
}

// Needs at least kReportSize bytes. The length and checksum are copied as received and not
// compared with anything here.
DeviceReport DecodeReport(std::span<const std::uint8_t> d) {
  const std::uint8_t* f = d.data();
  DeviceReport r;
  r.command = Get16(f + off::kCommand);
  r.length = f[off::kLength];
  r.params = GetParams(f);
  r.version = GetBytes<4>(f + off::kVersion);
  r.mac = GetBytes<6>(f + off::kMac);
  r.checksum = f[kReportSize - 1];
  return r;
}

bool ReplySucceeded(std::span<const std::uint8_t> d) { return d[off::kResult] == 1; }

ParamSet DecodeSetParams(std::span<const std::uint8_t> d) { return GetParams(d.data()); }

int ParityPosition(std::uint8_t serialParam) { return (serialParam >> 4) == 0 ? 0 : 1; }

int BaudPosition(std::uint8_t serialParam) {
  const int code = serialParam & 0x0F;
  // Codes outside 8 to 10 all show as position 3: 0x1C has the low nibble 12 and answers 3, while
  // 0x19 has 9 and is counted from kFirstBaudCode.
  return (code >= 8 && code <= 10) ? code - kFirstBaudCode : 3;
}

std::uint8_t SerialParamFromPositions(int parityPos, int baudPos) {
  const int parity = parityPos == 0 ? 0 : 1;
  // Positions out of range go to the nearest end, so -1, as for no selection, counts as 0 and 7 as
  // 3. Parity then fills the high nibble: position 1 adds 16.
  const int baud = std::clamp(baudPos, 0, 3) + kFirstBaudCode;
  return static_cast<std::uint8_t>(parity * 16 + baud);
}

std::uint8_t SerialParamFromTexts(std::string_view parity, std::string_view baud) {
  const auto it = std::find(kBaudTexts.begin(), kBaudTexts.end(), baud);
  // A baud text not in the list takes position 3, and a parity text other than the first counts as
  // 1, so this always yields a byte.
  const int baudPos = it == kBaudTexts.end() ? 3 : static_cast<int>(it - kBaudTexts.begin());
  return SerialParamFromPositions(parity == kParityTexts[0] ? 0 : 1, baudPos);
}

std::uint8_t MergeSerialParam(std::uint8_t reported, std::uint8_t chosen, SerialChoice choice) {
  constexpr std::uint8_t kParityHalf = 0xF0;
  constexpr std::uint8_t kBaudHalf = 0x0F;
  const std::uint8_t parity = (choice.parity ? chosen : reported) & kParityHalf;
  const std::uint8_t baud = (choice.baud ? chosen : reported) & kBaudHalf;
  return static_cast<std::uint8_t>(parity | baud);
}

// Codes above 3 share the text of 3, so a code of 7 turned into text and back does not return as
// 7.
std::string_view WorkModeText(std::uint8_t code) { return kWorkModeTexts[std::min<std::uint8_t>(code, 3)]; }

std::optional<std::uint8_t> WorkModeCode(std::string_view text) {
  const auto it = std::find(kWorkModeTexts.begin(), kWorkModeTexts.end(), text);
  // Unlike the serial texts, an unknown mode gets no default; the caller has to handle the empty
  // answer.
  if (it == kWorkModeTexts.end()) return std::nullopt;
  return static_cast<std::uint8_t>(it - kWorkModeTexts.begin());
}

}  // namespace ombrel
