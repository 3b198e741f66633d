// ParseDottedAddress on arbitrary text: never reads outside the text, agrees
// with the strict address parser of the socket layer, and its bytes survive
// FormatDottedAddress and back.

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/Socket.h"
#include "table/TextConv.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

// Four decimal numbers without sign or leading zero, each at most 255, joined by dots.
bool IsCanonical(const std::string& s) {
  int parts = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t start = i;
    unsigned value = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') value = value * 10 + (s[i++] - '0');
    const std::size_t n = i - start;
    if (n == 0 || n > 3 || value > 255 || (n > 1 && s[start] == '0')) return false;
    if (++parts == 4) return i == s.size();
    if (i == s.size() || s[i++] != '.') return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const ombrel::Ipv4 bytes = ombrel::ParseDottedAddress(text);

  const std::string formatted = ombrel::FormatDottedAddress(bytes);
  FUZZ_CHECK(IsCanonical(formatted));
  FUZZ_CHECK(ombrel::ParseDottedAddress(formatted) == bytes);

  // The dialogs send to what one parser read and the socket layer reads the other way.
  const std::uint32_t strict = platform::inet_addr(text.c_str());
  if (strict != platform::kInaddrNone && text.size() == std::char_traits<char>::length(text.c_str()))
    FUZZ_CHECK(strict == platform::AddressFromBytes(bytes.data()));

  // Plain dotted numbers of any width: the C runtime reads the same low bits.
  int v[4];
  int used = -1;
  if (std::sscanf(text.c_str(), "%9d.%9d.%9d.%9d%n", &v[0], &v[1], &v[2], &v[3], &used) == 4 &&
      used == static_cast<int>(text.size()) && text.find_first_not_of("0123456789.") == std::string::npos) {
    for (int k = 0; k < 4; ++k) FUZZ_CHECK(bytes[k] == static_cast<std::uint8_t>(v[k] & 0xFF));
  }
  return 0;
}
