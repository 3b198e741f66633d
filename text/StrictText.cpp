#include "text/StrictText.h"

#include <array>

namespace ombrel::strict {
namespace {

// Exactly N parts joined by `sep`, each read by `part`.
template <std::size_t N, typename ParsePart>
std::optional<std::array<std::uint8_t, N>> ParseJoined(std::string_view text, char sep, ParsePart part) {
  std::array<std::uint8_t, N> bytes{};
  for (std::size_t i = 0; i < N; ++i) {
    const bool last = i + 1 == N;
    const std::size_t at = last ? text.size() : text.find(sep);
    if (at == std::string_view::npos) return std::nullopt;
    const auto value = part(text.substr(0, at));
    if (!value) return std::nullopt;
    bytes[i] = *value;
    text.remove_prefix(last ? at : at + 1);
  }
  return bytes;
}

}  // namespace

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<unsigned long> ParseDigits(std::string_view text, std::size_t maxDigits, unsigned long max) {
  if (text.empty() || text.size() > maxDigits) return std::nullopt;
  unsigned long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  if (value > max) return std::nullopt;
  return value;
}

std::optional<std::uint8_t> ParseDecimalByte(std::string_view text) {
  if (text.size() > 1 && text[0] == '0') return std::nullopt;
  const auto v = ParseDigits(text, 3, 255);
  if (!v) return std::nullopt;
  return static_cast<std::uint8_t>(*v);
}

std::optional<std::uint8_t> ParseHexByte(std::string_view text) {
  if (text.empty() || text.size() > 2) return std::nullopt;
  int value = 0;
  for (char c : text) {
    const int h = HexDigitValue(c);
    if (h < 0) return std::nullopt;
    value = value * 16 + h;
  }
  return static_cast<std::uint8_t>(value);
}

std::optional<std::array<std::uint8_t, 4>> ParseAddress(std::string_view text) {
  return ParseJoined<4>(text, '.', ParseDecimalByte);
}
std::optional<std::array<std::uint8_t, 6>> ParseMac(std::string_view text) {
  return ParseJoined<6>(text, '-', ParseDecimalByte);
}
std::optional<std::array<std::uint8_t, 6>> ParseHexMac(std::string_view text) {
  return ParseJoined<6>(text, ':', ParseHexByte);
}

std::optional<std::vector<std::uint8_t>> ParseHex(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  std::size_t i = 0;
  while (i < text.size()) {
    if (IsSpace(text[i])) {
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) return std::nullopt;
    const int hi = HexDigitValue(text[i]);
    const int lo = HexDigitValue(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    i += 2;
  }
  return bytes;
}

std::string FormatHex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 3);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) text += ' ';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

}  // namespace ombrel::strict
