#pragma once
// Text forms of addresses, MACs and numbers, both directions, as the device
// table writes and reads its own texts. The parse functions accept any text:
// missing parts read as 0, nothing is read out of bounds. Typed values are
// read by the strict forms of text/StrictText.h instead.

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/Frames.h"

namespace ombrel {

std::string FormatDottedAddress(const Ipv4& bytes);  // "192.168.1.20"
Ipv4 ParseDottedAddress(std::string_view text);      // each part's low eight bits
std::string FormatMac(const Mac& bytes);             // "0-26-255-1-2-3", decimal
Mac ParseMac(std::string_view text);
// Leading white space, an optional sign, digits up to the first non-digit; 0 without digits.
// Beyond 32 bits the low 32 bits are kept.
std::int32_t ParseDecimal(std::string_view text);

// The version bytes up to the first zero byte, decoded from GBK to UTF-8;
// each byte that is not valid GBK becomes U+FFFD.
std::string DecodeVersion(const std::array<std::uint8_t, 4>& bytes);
std::string GbkToUtf8(std::string_view gbk);

}  // namespace ombrel
