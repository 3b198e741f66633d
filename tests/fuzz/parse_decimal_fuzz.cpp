// ParseDecimal on arbitrary text, checked against the C runtime's conversion
// wherever that one cannot overflow.

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "table/TextConv.h"
#include "tests/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::int32_t got = ombrel::ParseDecimal(text);

  // The number's digits, located independently of the code under test.
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i + digits < text.size() && std::isdigit(static_cast<unsigned char>(text[i + digits]))) ++digits;

  if (digits <= 18) {
    const long long reference = std::strtoll(text.c_str(), nullptr, 10);
    FUZZ_CHECK(got == static_cast<std::int32_t>(static_cast<std::uint32_t>(reference)));
  }
  // A field that keeps the low bits must see the same bits through a longer prefix of zeros.
  const std::string padded = text.substr(0, i) + "000" + text.substr(i);
  FUZZ_CHECK(ombrel::ParseDecimal(padded) == got);
  return 0;
}
