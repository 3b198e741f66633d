#include "cli/Changes.h"

#include <functional>

#include "channel/Destination.h"
#include "cli/Text.h"
#include "cli/Values.h"
#include "table/TextConv.h"
#include "text/StrictText.h"

namespace ombrel::cli {
namespace {

constexpr std::string_view kNotAMask = " is not a subnet mask (ones, then zeros)";

// Values come from plans of any size and content: echoed clipped and escaped.
std::string Quoted(std::string_view text) { return "'" + Echoed(text) + "'"; }

// Stores a parsed value, or explains with `wanted` why there is none. A refused text leaves the
// field as it was.
template <typename T>
std::optional<std::string> Put(std::optional<T>& field, std::optional<T> value, std::string_view text,
                               std::string_view wanted) {
  if (!value) return Quoted(text) + " is not " + std::string(wanted);
  field = value;
  return std::nullopt;
}

struct ParamField {
  std::string_view name;
  std::function<std::optional<std::string>(ParamChange&, std::string_view)> set;
};

const std::vector<ParamField>& ParamFields() {
  static const std::vector<ParamField> fields{
      {"ip",
       [](ParamChange& c, std::string_view t) {
         Ipv4 a{};
         if (auto problem = ParseTarget(t, a)) return problem;
         c.address = a;
         return std::optional<std::string>{};
       }},
      {"gateway", [](ParamChange& c, std::string_view t) {
         return Put(c.gateway, strict::ParseAddress(t), t, "a dotted address such as 192.168.0.1");
       }},
      {"mask",
       [](ParamChange& c, std::string_view t) -> std::optional<std::string> {
         const auto mask = strict::ParseAddress(t);
         if (mask && !ContiguousMask(*mask)) return Quoted(t) + std::string(kNotAMask);
         return Put(c.subnetMask, mask, t, "a dotted subnet mask such as 255.255.255.0");
       }},
      {"tcp-port", [](ParamChange& c, std::string_view t) {
         return Put(c.tcpPort, ParsePort(t), t, "a port (0 to 65535)");
       }},
      {"udp-port", [](ParamChange& c, std::string_view t) {
         return Put(c.udpPort, ParsePort(t), t, "a port (0 to 65535)");
       }},
      {"parity", [](ParamChange& c, std::string_view t) {
         return Put(c.parityCode, ParseParity(t), t, "a parity (even or odd)");
       }},
      {"baud", [](ParamChange& c, std::string_view t) {
         return Put(c.baudCode, ParseBaud(t), t, "a baud rate (9600, 19200, 38400 or 57600)");
       }},
      {"mode", [](ParamChange& c, std::string_view t) {
         return Put(c.workMode, ParseWorkMode(t), t,
                    "a work mode (udp-client, tcp-client, udp-server or tcp-server)");
       }},
      {"host-ip", [](ParamChange& c, std::string_view t) {
         return Put(c.hostAddress, strict::ParseAddress(t), t, "a dotted address such as 192.168.0.1");
       }},
      {"host-port", [](ParamChange& c, std::string_view t) {
         return Put(c.hostPort, ParsePort(t), t, "a port (0 to 65535)");
       }},
  };
  return fields;
}

}  // namespace

bool ParamChange::Empty() const {
  return !address && !gateway && !subnetMask && !tcpPort && !udpPort && !parityCode && !baudCode && !workMode &&
         !hostAddress && !hostPort;
}

const std::vector<std::string_view>& ParamNames() {
  // The views point at the string literals in the table, so they stay valid after the list is
  // built.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> n;
    for (const auto& f : ParamFields()) n.push_back(f.name);
    return n;
  }();
  return names;
}

// A name given twice keeps the later value, and a refusal leaves `change` untouched.
std::optional<std::string> SetParam(ParamChange& change, std::string_view name, std::string_view text) {
  for (const auto& f : ParamFields())
    if (f.name == name) return f.set(change, text);
  return "no value is called " + Quoted(name);
}

std::optional<std::string> ParseTarget(std::string_view text, Ipv4& out) {
  const auto a = strict::ParseAddress(text);
  if (!a) return Quoted(text) + " is not a dotted address such as 192.168.0.7";
  // `out` is written after this test, so a refused address never reaches the caller.
  if (auto problem = UnicastProblem(*a)) return Quoted(text) + ": " + *problem;
  out = *a;
  return std::nullopt;
}

std::optional<std::string> ParseNewMac(std::string_view text, Mac& out) {
  const auto m = ParseMacText(text);
  if (!m) return Quoted(text) + " is not a MAC address (six decimal bytes as 0-26-255-1-2-3, or hexadecimal as 00:1a:ff:01:02:03)";
  out = *m;
  return std::nullopt;
}

ParamSet Merge(const DeviceReport& current, const ParamChange& change) {
  ParamSet s;
  s.address = change.address.value_or(current.params.address);
  s.gateway = change.gateway.value_or(current.params.gateway);
  s.subnetMask = change.subnetMask.value_or(current.params.subnetMask);
  s.tcpPort = change.tcpPort.value_or(current.params.tcpPort);
  s.udpPort = change.udpPort.value_or(current.params.udpPort);
  const auto chosen = static_cast<std::uint8_t>(change.parityCode.value_or(0) << 4 | change.baudCode.value_or(0));
  s.serialParam = MergeSerialParam(current.params.serialParam, chosen,
                                   {change.parityCode.has_value(), change.baudCode.has_value()});
  s.workMode = change.workMode.value_or(current.params.workMode);
  s.hostPort = change.hostPort.value_or(current.params.hostPort);
  s.hostAddress = change.hostAddress.value_or(current.params.hostAddress);
  return s;
}

std::optional<std::string> CheckMerged(const ParamSet& merged, const ParamChange& change) {
  const std::string address = FormatDottedAddress(merged.address);
  const std::string mask = FormatDottedAddress(merged.subnetMask);
  const NewAddressChanges changed{change.address.has_value(), change.subnetMask.has_value()};
  switch (CheckNewAddress(merged.address, merged.subnetMask, changed)) {
    case NewAddressProblem::kNone: return std::nullopt;
    case NewAddressProblem::kNotOneHost: return address + ": " + UnicastProblem(merged.address).value_or("");
    case NewAddressProblem::kMaskNotContiguous: return Quoted(mask) + std::string(kNotAMask);
    case NewAddressProblem::kNetworkAddress:
      return address + " with mask " + mask + " is the subnet's own address, not a terminal's";
    case NewAddressProblem::kBroadcastAddress:
      return address + " with mask " + mask + " is the subnet's broadcast address, not a terminal's";
  }
  return std::nullopt;
}

std::optional<std::string> CheckMacChange(const Mac& current, const Mac& wanted) {
  // The last three bytes are not compared, so asking for the MAC address the terminal already has
  // is accepted.
  if (current[0] == wanted[0] && current[1] == wanted[1] && current[2] == wanted[2]) return std::nullopt;
  return "only the last three bytes of a MAC address may change: the terminal's MAC address is " +
         FormatMac(current) + ", so the new one must begin with " + std::to_string(current[0]) + "-" +
         std::to_string(current[1]) + "-" + std::to_string(current[2]);
}

}  // namespace ombrel::cli
