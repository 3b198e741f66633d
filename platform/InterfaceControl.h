#pragma once
// A network interface's own MAC address and IPv4 address, read and set by
// name. For the simulated terminals, which play a device whose addresses are
// its interface's; setting needs CAP_NET_ADMIN.

#include <optional>
#include <string>

#include "platform/PacketSend.h"

namespace platform {

std::optional<MacAddress> InterfaceMac(const std::string& name);
// 0 or SOCKET_ERROR.
int SetInterfaceMac(const std::string& name, const MacAddress& mac);
// Replaces the interface's first IPv4 address with `address` under `mask` (network order). 0 or SOCKET_ERROR.
int SetInterfaceAddress(const std::string& name, std::uint32_t address, std::uint32_t mask);

}  // namespace platform
