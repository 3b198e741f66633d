/*
 * Reads unsigned decimal text in one pass from left to right, with no value as the answer for
 * refused text.
 */
#include "framework/NumberText.h"

#include <limits>

namespace {
constexpr std::size_t kMaxChars = 31;
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
}  // namespace

std::optional<std::uint32_t> AfxParseUnsignedText(std::u16string_view text) {
  text = text.substr(0, kMaxChars);
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  if (i < text.size() && text[i] == u'-') return std::nullopt;
  // Noted before the plus sign is skipped, so "0" answers 0 while "+0" and "+" are refused.
  const bool leadingZero = i < text.size() && text[i] == u'0';
  if (i < text.size() && text[i] == u'+') ++i;

  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  std::uint64_t value = 0;
  while (i < text.size() && IsDigit(text[i])) {
    value = value * 10 + static_cast<std::uint64_t>(text[i] - u'0');
    // 42949672960 reaches 4294967296 at its tenth digit, and the next digit sets it there again.
    if (value > kMax) value = kMax + 1;  // saturate; keeps the product in range
    ++i;
  }
  if (value == 0 && !leadingZero) return std::nullopt;
  while (i < text.size()) {
    if (!IsBlank(text[i])) return std::nullopt;
    ++i;
  }
  return static_cast<std::uint32_t>(value > kMax ? kMax : value);
}
