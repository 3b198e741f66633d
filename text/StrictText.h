#pragma once
// Values typed by a person or a script (command lines, plans, terminal
// specifications), read strictly: anything but exactly the form asked for is
// refused, so that a typing mistake never becomes some other address.
// The device table's conversions (table/TextConv.h) are a different kind on
// purpose: they read back only texts the table itself wrote, the loose way the
// window has always read them (missing parts are 0, each part's low eight bits).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel::strict {

// The C locale's white space. The strict forms refuse it; readers that allow
// blanks between their parts skip exactly these.
bool IsSpace(char c);

// 0..15 for a hexadecimal digit, -1 for anything else.
int HexDigitValue(char c);

// Decimal digits only (no sign, no blanks), at most `maxDigits` of them, a
// value at most `max`.
std::optional<unsigned long> ParseDigits(std::string_view text, std::size_t maxDigits, unsigned long max);

// 0..255 in decimal, without leading zeros: some readers take "010" as octal.
std::optional<std::uint8_t> ParseDecimalByte(std::string_view text);
// One or two hexadecimal digits, either case.
std::optional<std::uint8_t> ParseHexByte(std::string_view text);

// The byte arrays are the protocol's address and MAC types, which this layer
// below the protocol spells out.
// Four decimal bytes joined by ".", nothing else.
std::optional<std::array<std::uint8_t, 4>> ParseAddress(std::string_view text);
// Six decimal bytes joined by "-", as the window shows a MAC.
std::optional<std::array<std::uint8_t, 6>> ParseMac(std::string_view text);
// Six hexadecimal bytes joined by ":".
std::optional<std::array<std::uint8_t, 6>> ParseHexMac(std::string_view text);

// Bytes as hex digit pairs; white space may stand between bytes. "" is no bytes.
std::optional<std::vector<std::uint8_t>> ParseHex(std::string_view text);
// "90 01 04 3f": lowercase, one space between bytes, as frames are logged.
std::string FormatHex(std::span<const std::uint8_t> bytes);

}  // namespace ombrel::strict
