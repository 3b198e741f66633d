// The dialogs' unsigned decimal text on arbitrary input, against a reference
// built from the C runtime: what it accepts and the value it reads; and every
// value a field can hold comes back unchanged from the text the exchange
// writes for it. The first byte chooses how the rest becomes UTF-16: one byte
// per character, or byte pairs.

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "framework/NumberText.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

constexpr std::size_t kMaxChars = 31;
constexpr std::uint32_t kMaxValue = 0xFFFFFFFFu;

std::u16string ToUtf16(const std::uint8_t* data, std::size_t size, bool pairs) {
  std::u16string text;
  if (!pairs) return std::u16string(data, data + size);
  for (std::size_t i = 0; i + 1 < size; i += 2) text += static_cast<char16_t>(data[i] | data[i + 1] << 8);
  return text;
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// Blanks, an optional plus, digits, blanks; the number through strtoull.
std::optional<std::uint32_t> Reference(std::u16string_view text) {
  text = text.substr(0, std::min(text.size(), kMaxChars));
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  const bool plus = i < text.size() && text[i] == u'+';
  if (plus) ++i;
  std::string digits;
  while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') digits += static_cast<char>(text[i++]);
  while (i < text.size() && IsBlank(text[i])) ++i;
  if (i != text.size() || digits.empty()) return std::nullopt;
  errno = 0;
  const unsigned long long value = std::strtoull(digits.c_str(), nullptr, 10);
  if (value == 0) {
    if (plus) return std::nullopt;  // a zero counts only when the text starts with the digit 0
    return 0;
  }
  return errno == ERANGE || value > kMaxValue ? kMaxValue : static_cast<std::uint32_t>(value);
}

std::u16string Decimal(std::uint32_t value) {
  const std::string s = std::to_string(value);
  return std::u16string(s.begin(), s.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::u16string text = ToUtf16(data + 1, size - 1, data[0] & 1);
  const auto got = AfxParseUnsignedText(text);
  FUZZ_CHECK(got == Reference(text));

  // Field to control and back: the written text reads as the same value.
  std::uint32_t field = 0;
  for (std::size_t i = 0; i < std::min<std::size_t>(size, 4); ++i) field = field << 8 | data[i];
  FUZZ_CHECK(AfxParseUnsignedText(Decimal(field)) == field);
  if (got) FUZZ_CHECK(AfxParseUnsignedText(u"\t " + Decimal(*got) + u" ") == got);
  return 0;
}
