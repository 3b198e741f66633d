#pragma once
// The frames exchanged with the terminals on UDP port 5044. Every field is
// written and read at its own offset; nothing is ever sent or read as a struct.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "protocol/Text.h"

namespace ombrel {

inline constexpr std::uint16_t DEVICE_PORT = 5044;

using Ipv4 = std::array<std::uint8_t, 4>;  // dotted order: byte 0 is the first number
using Mac = std::array<std::uint8_t, 6>;

// An address or MAC as one number, the first byte highest, for ordering,
// block arithmetic and keys.
constexpr std::uint32_t AddressNumber(const Ipv4& a) {
  return std::uint32_t{a[0]} << 24 | std::uint32_t{a[1]} << 16 | std::uint32_t{a[2]} << 8 | a[3];
}
constexpr Ipv4 AddressOfNumber(std::uint32_t n) {
  return {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
          static_cast<std::uint8_t>(n)};
}
constexpr std::uint64_t MacNumber(const Mac& mac) {
  std::uint64_t n = 0;
  for (const std::uint8_t b : mac) n = n << 8 | b;
  return n;
}

namespace cmd {
inline constexpr std::uint16_t kQuery = 0x9001;
inline constexpr std::uint16_t kReport = 0x9002;
inline constexpr std::uint16_t kSetParams = 0x9003;
inline constexpr std::uint16_t kSetParamsReply = 0x9004;
inline constexpr std::uint16_t kSetMac = 0x9005;
inline constexpr std::uint16_t kSetMacReply = 0x9006;
}  // namespace cmd

inline constexpr std::size_t kQuerySize = 4;
inline constexpr std::size_t kReportSize = 38;
inline constexpr std::size_t kSetParamsSize = 28;
inline constexpr std::size_t kReplySize = 5;
inline constexpr std::size_t kSetMacSize = 10;

// Offsets shared by every frame.
namespace off {
inline constexpr std::size_t kCommand = 0;  // 2 bytes, big-endian
inline constexpr std::size_t kLength = 2;
// Report and set-parameters request (bytes 3..26 are laid out alike).
inline constexpr std::size_t kAddress = 3;
inline constexpr std::size_t kGateway = 7;
inline constexpr std::size_t kSubnetMask = 11;
inline constexpr std::size_t kTcpPort = 15;
inline constexpr std::size_t kUdpPort = 17;
inline constexpr std::size_t kSerialParam = 19;
inline constexpr std::size_t kWorkMode = 20;
inline constexpr std::size_t kHostPort = 21;
inline constexpr std::size_t kHostAddress = 23;
// Report only.
inline constexpr std::size_t kVersion = 27;
inline constexpr std::size_t kMac = 31;
// Replies.
inline constexpr std::size_t kResult = 3;
// Set-MAC request.
inline constexpr std::size_t kNewMac = 3;
}  // namespace off

// The values a set-parameters request carries, and the same values as a
// report carries them.
struct ParamSet {
  Ipv4 address{};
  Ipv4 gateway{};
  Ipv4 subnetMask{};
  std::uint16_t tcpPort = 0;
  std::uint16_t udpPort = 0;
  std::uint8_t serialParam = 0;
  std::uint8_t workMode = 0;
  std::uint16_t hostPort = 0;
  Ipv4 hostAddress{};

  bool operator==(const ParamSet&) const = default;
};

struct DeviceReport {
  std::uint16_t command = 0;
  std::uint8_t length = 0;
  ParamSet params;
  std::array<std::uint8_t, 4> version{};
  Mac mac{};
  std::uint8_t checksum = 0;
};

// XOR of 0xAA and bytes 0..length-2; 0x01 when byte 2 differs from length.
// `frame` must hold at least `length` bytes (and at least 3).
std::uint8_t FrameChecksum(std::uint8_t length, const std::uint8_t* frame);

// The fixed frame size of a command code, or nothing for a code not in use.
std::optional<std::size_t> FrameSize(std::uint16_t command);

// Bytes 0 and 1, high byte first; 0 for a datagram shorter than two bytes.
std::uint16_t CommandOf(std::span<const std::uint8_t> datagram);

// A received frame passes when it holds at least `size` bytes, its length byte
// equals `size` and its checksum matches. The checksum alone would let a
// truncated or mis-sized frame pass.
bool TestFrame(std::size_t size, std::span<const std::uint8_t> datagram);

std::array<std::uint8_t, kQuerySize> ComposeQuery();
std::array<std::uint8_t, kSetParamsSize> ComposeSetParams(const ParamSet& values);
std::array<std::uint8_t, kSetMacSize> ComposeSetMac(const Mac& newMac);
// A parameter report as a terminal sends it (used by the simulated terminals and tests).
std::array<std::uint8_t, kReportSize> ComposeReport(const DeviceReport& report);
std::array<std::uint8_t, kReplySize> ComposeReply(std::uint16_t command, std::uint8_t result);

// `datagram` must hold at least kReportSize bytes.
DeviceReport DecodeReport(std::span<const std::uint8_t> datagram);
// `datagram` must hold at least kReplySize bytes.
bool ReplySucceeded(std::span<const std::uint8_t> datagram);
// The values of a set-parameters request; `datagram` must hold at least kSetParamsSize bytes.
ParamSet DecodeSetParams(std::span<const std::uint8_t> datagram);

// Serial parameter byte: parity in the high nibble, baud code 8..11 in the low one.
inline constexpr std::array<std::string_view, 2> kParityTexts{OMBREL_TEXT("Ombrel", "偶"), OMBREL_TEXT("Ombrel", "奇")};
inline constexpr std::array<std::string_view, 4> kBaudTexts{"9600", "19200", "38400", "57600"};
inline constexpr std::array<int, 4> kBaudRates{9600, 19200, 38400, 57600};
inline constexpr std::uint8_t kFirstBaudCode = 8;

int ParityPosition(std::uint8_t serialParam);  // 0 even, 1 odd
int BaudPosition(std::uint8_t serialParam);    // 0..3
std::uint8_t SerialParamFromPositions(int parityPos, int baudPos);
// Parity "偶" is even and any other text odd; a baud text outside the list reads as the last one.
std::uint8_t SerialParamFromTexts(std::string_view parity, std::string_view baud);
// The serial byte of a change: each half chosen anew comes from `chosen`, the
// other stays as `reported`, so a code that no choice can name reaches the
// terminal as it reported it.
struct SerialChoice {
  bool parity = false;
  bool baud = false;
};
std::uint8_t MergeSerialParam(std::uint8_t reported, std::uint8_t chosen, SerialChoice choice);

// Work mode: codes 0..3; every code above 3 reads as the last text.
inline constexpr std::array<std::string_view, 4> kWorkModeTexts{
    OMBREL_TEXT("Ombrel", "客户机UDP"), OMBREL_TEXT("Ombrel", "客户机TCP"), OMBREL_TEXT("Ombrel", "服务器UDP"),
    OMBREL_TEXT("Ombrel", "服务器TCP")};
std::string_view WorkModeText(std::uint8_t code);
// The code of one of the four texts, or nothing.
std::optional<std::uint8_t> WorkModeCode(std::string_view text);

}  // namespace ombrel
