#include "table/TextConv.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "text/StrictText.h"

namespace ombrel {
namespace {

// The parts of `text` split at the first `N - 1` separators; absent parts are empty.
template <std::size_t N>
std::array<std::string_view, N> SplitParts(std::string_view text, char sep) {
  std::array<std::string_view, N> parts{};
  std::size_t start = 0;
  for (std::size_t i = 0; i + 1 < N; ++i) {
    const std::size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      parts[i] = text.substr(start);
      return parts;
    }
    parts[i] = text.substr(start, at - start);
    start = at + 1;
  }
  parts[N - 1] = text.substr(start);
  return parts;
}

template <std::size_t N>
std::array<std::uint8_t, N> ParseBytes(std::string_view text, char sep) {
  const auto parts = SplitParts<N>(text, sep);
  std::array<std::uint8_t, N> bytes{};
  for (std::size_t i = 0; i < N; ++i) bytes[i] = static_cast<std::uint8_t>(ParseDecimal(parts[i]) & 0xFF);
  return bytes;
}

// Written into a buffer of the longest form first: every row formats several of these.
template <std::size_t N>
std::string JoinBytes(const std::array<std::uint8_t, N>& bytes, char sep) {
  char buffer[N * 4];
  char* out = buffer;
  for (std::size_t i = 0; i < N; ++i) {
    if (i) *out++ = sep;
    const unsigned v = bytes[i];
    if (v >= 100) *out++ = static_cast<char>('0' + v / 100);
    if (v >= 10) *out++ = static_cast<char>('0' + v / 10 % 10);
    *out++ = static_cast<char>('0' + v % 10);
  }
  return std::string(buffer, static_cast<std::size_t>(out - buffer));
}

}  // namespace

std::string FormatDottedAddress(const Ipv4& bytes) { return JoinBytes(bytes, '.'); }
Ipv4 ParseDottedAddress(std::string_view text) { return ParseBytes<4>(text, '.'); }
std::string FormatMac(const Mac& bytes) { return JoinBytes(bytes, '-'); }
Mac ParseMac(std::string_view text) { return ParseBytes<6>(text, '-'); }

std::int32_t ParseDecimal(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && strict::IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::uint32_t value = 0;  // unsigned, so overflow wraps instead of being undefined
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10u + (text[i] - '0');
  if (negative) value = 0u - value;
  return static_cast<std::int32_t>(value);
}

std::string GbkToUtf8(std::string_view gbk) {
  // GBK keeps ASCII as it is, and nearly every version text is ASCII: no converter for those.
  if (std::all_of(gbk.begin(), gbk.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::string(gbk);
  }
  std::string out;
  iconv_t cd = iconv_open("UTF-8", "GBK");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    // No converter: keep ASCII, mark the rest, so nothing is shown as mojibake.
    for (char c : gbk) out += (static_cast<unsigned char>(c) < 0x80) ? std::string(1, c) : std::string("\xEF\xBF\xBD");
    return out;
  }
  char* in = const_cast<char*>(gbk.data());
  std::size_t inLeft = gbk.size();
  char buffer[64];
  while (inLeft > 0) {
    char* outp = buffer;
    std::size_t outLeft = sizeof buffer;
    const std::size_t rc = iconv(cd, &in, &inLeft, &outp, &outLeft);
    out.append(buffer, static_cast<std::size_t>(outp - buffer));
    if (rc != static_cast<std::size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    // EILSEQ, or EINVAL for a lead byte cut off at the end: one replacement per bad byte.
    out += "\xEF\xBF\xBD";
    ++in;
    --inLeft;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(cd);
  return out;
}

std::string DecodeVersion(const std::array<std::uint8_t, 4>& bytes) {
  std::size_t n = 0;
  while (n < bytes.size() && bytes[n] != 0) ++n;
  return GbkToUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), n));
}

}  // namespace ombrel
