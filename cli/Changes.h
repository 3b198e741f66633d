#pragma once
// One change to one terminal: new parameters, of which only the given ones
// differ from the terminal's current report, or a new MAC address.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/Frames.h"

namespace ombrel::cli {

struct ParamChange {
  std::optional<Ipv4> address;
  std::optional<Ipv4> gateway;
  std::optional<Ipv4> subnetMask;
  std::optional<std::uint16_t> tcpPort;
  std::optional<std::uint16_t> udpPort;
  std::optional<std::uint8_t> parityCode;
  std::optional<std::uint8_t> baudCode;
  std::optional<std::uint8_t> workMode;
  std::optional<Ipv4> hostAddress;
  std::optional<std::uint16_t> hostPort;

  bool Empty() const;
};

struct Change {
  Ipv4 target{};
  ParamChange params;    // used when `mac` is empty
  std::optional<Mac> mac;
  // The terminal's current MAC address, when it is known: where several
  // terminals report the target address, the request goes to this one alone.
  std::optional<Mac> targetMac;
};

// The names of the values, as options take them ("--tcp-port") and plans
// head their columns ("tcp-port").
const std::vector<std::string_view>& ParamNames();
inline constexpr std::string_view kTargetName = "target";
inline constexpr std::string_view kMacName = "mac";

// Reads one value into `change`; answers why the text is refused, or nothing.
std::optional<std::string> SetParam(ParamChange& change, std::string_view name, std::string_view text);
// Reads a target or a new address: a dotted address that can be a terminal's own.
std::optional<std::string> ParseTarget(std::string_view text, Ipv4& out);
std::optional<std::string> ParseNewMac(std::string_view text, Mac& out);

// The request's values: the terminal's current ones with the given ones in
// their place. Parity and baud replace their own half of the serial byte, so
// an unknown code in the other half is kept as the terminal reported it.
ParamSet Merge(const DeviceReport& current, const ParamChange& change);

// Why the merged values must not be sent (a new address that is the subnet's
// own or broadcast address), or nothing.
std::optional<std::string> CheckMerged(const ParamSet& merged, const ParamChange& change);

// The window lets only the last three bytes of a MAC address change.
std::optional<std::string> CheckMacChange(const Mac& current, const Mac& wanted);

}  // namespace ombrel::cli
