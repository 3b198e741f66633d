#pragma once
// Bytes as lowercase hex, two digits each: "90 01 04 3f" as the simulated
// terminal logs them, or with no separator ("9001043f") as a byte dump has them.

#include <string>
#include <string_view>

namespace ombrel::test {

template <typename Bytes>
std::string Hex(const Bytes& bytes, std::string_view separator = " ") {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const auto b : bytes) {
    if (!text.empty()) text += separator;
    const auto v = static_cast<unsigned char>(b);
    text += kDigits[v >> 4];
    text += kDigits[v & 15];
  }
  return text;
}

}  // namespace ombrel::test
