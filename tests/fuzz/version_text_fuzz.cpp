// The terminals' version bytes, and any other GBK text, to UTF-8: the result
// is always well-formed, ASCII passes unchanged, each replacement stands for
// at least one input byte, and text decoded without a replacement encodes
// back to the very bytes it came from.

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "table/TextConv.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::size_t CountReplacements(std::string_view s) {
  std::size_t n = 0;
  for (auto at = s.find(kReplacement); at != std::string_view::npos; at = s.find(kReplacement, at + 1)) ++n;
  return n;
}

bool EncodesBackTo(std::string_view utf8, std::string_view gbk) {
  iconv_t cd = iconv_open("GBK", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return true;  // nothing to compare with
  std::string out(gbk.size() + 8, '\0');
  char* in = const_cast<char*>(utf8.data());
  std::size_t inLeft = utf8.size();
  char* outp = out.data();
  std::size_t outLeft = out.size();
  const bool ok = iconv(cd, &in, &inLeft, &outp, &outLeft) != static_cast<std::size_t>(-1);
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return ok && out == gbk;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view gbk(reinterpret_cast<const char*>(data), size);
  const bool hasNul = gbk.find('\0') != std::string_view::npos;
  const std::string text = ombrel::GbkToUtf8(gbk);

  if (!hasNul) FUZZ_CHECK(fuzz::IsUtf8(text));
  if (std::all_of(gbk.begin(), gbk.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    FUZZ_CHECK(text == gbk);
  const std::size_t replaced = CountReplacements(text);
  FUZZ_CHECK(replaced <= size);
  if (replaced == 0) FUZZ_CHECK(EncodesBackTo(text, gbk));

  // The version column: the first four bytes up to the first zero byte.
  std::array<std::uint8_t, 4> version{};
  std::copy_n(data, std::min<std::size_t>(size, 4), version.begin());
  const std::string shown = ombrel::DecodeVersion(version);
  FUZZ_CHECK(fuzz::IsUtf8(shown));
  const auto end = std::find(version.begin(), version.end(), std::uint8_t{0});
  FUZZ_CHECK(shown == ombrel::GbkToUtf8(std::string_view(reinterpret_cast<const char*>(version.data()),
                                                         static_cast<std::size_t>(end - version.begin()))));
  return 0;
}
