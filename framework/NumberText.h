#pragma once
// The number rules of the data exchange, as pure functions (no widgets).

#include <cstdint>
#include <optional>
#include <string_view>

// Unsigned decimal text as the exchange reads it: the first 31 characters;
// leading blanks and tabs; a minus sign refuses; an optional plus sign, then
// digits, a number beyond 32 bits reading as 4294967295; zero only when the
// text begins with the digit 0 (so no digits at all refuses); then nothing
// but blanks and tabs.
std::optional<std::uint32_t> AfxParseUnsignedText(std::u16string_view text);
