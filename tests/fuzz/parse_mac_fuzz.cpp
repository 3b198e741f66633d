// ParseMac on arbitrary text: never reads outside the text, reads plain
// dash-joined numbers as the C runtime does, and its bytes survive FormatMac
// and back.

#include <cstdint>
#include <cstdio>
#include <string>

#include "table/TextConv.h"
#include "tests/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const ombrel::Mac bytes = ombrel::ParseMac(text);

  const std::string formatted = ombrel::FormatMac(bytes);
  FUZZ_CHECK(formatted.find_first_not_of("0123456789-") == std::string::npos);
  FUZZ_CHECK(ombrel::ParseMac(formatted) == bytes);

  // Six plain numbers joined by single dashes: the C runtime reads the same low bits.
  const bool plain = !text.empty() && text.find_first_not_of("0123456789-") == std::string::npos &&
                     text.front() != '-' && text.back() != '-' && text.find("--") == std::string::npos;
  unsigned v[6];
  int used = -1;
  if (plain && std::sscanf(text.c_str(), "%9u-%9u-%9u-%9u-%9u-%9u%n", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                           &used) == 6 &&
      used == static_cast<int>(text.size())) {
    for (int k = 0; k < 6; ++k) FUZZ_CHECK(bytes[k] == static_cast<std::uint8_t>(v[k] & 0xFF));
  }
  return 0;
}
