/*
 * Makes arbitrary bytes printable on a terminal and measures how many columns a text takes. Both
 * jobs decode one code point at a time from a shrinking view, and both skip the decoding when the
 * whole text is printable ASCII. Malformed bytes travel through as a marker value outside the
 * Unicode range, which is measured and shown like one narrow character.
 */
#include "cli/Text.h"

#include <algorithm>
#include <cstdint>

namespace ombrel::cli {
namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;

// One code point from the front of `s`, which loses its bytes; kInvalid for a
// byte that starts no well-formed sequence (that byte alone is consumed).
char32_t NextCodePoint(std::string_view& s) {
  // `s` must not be empty; both callers test that before each call.
  const auto b0 = static_cast<unsigned char>(s[0]);
  // C0, C1, F5 to FF and the continuation bytes start no sequence and get length 0.
  std::size_t n = b0 < 0x80 ? 1 : b0 >= 0xC2 && b0 <= 0xDF ? 2 : b0 >= 0xE0 && b0 <= 0xEF ? 3
                                 : b0 >= 0xF0 && b0 <= 0xF4 ? 4 : 0;
  char32_t cp = n == 1 ? b0 : n == 2 ? b0 & 0x1F : n == 3 ? b0 & 0x0F : b0 & 0x07;
  bool ok = n != 0 && s.size() >= n;
  for (std::size_t i = 1; ok && i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    ok = (b & 0xC0) == 0x80;
    // C3 A9 starts as 0x03 and becomes (0x03 << 6) | 0x29 = 0xE9.
    cp = (cp << 6) | (b & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  ok = ok && !(n == 3 && cp < 0x800) && !(n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) &&
       !(cp >= 0xD800 && cp <= 0xDFFF);
  // Giving up one byte lets decoding pick up at the next: E4 B8 41 yields two kInvalid, then 'A'.
  s.remove_prefix(ok ? n : 1);
  return ok ? cp : kInvalid;
}

// kInvalid lies in none of these ranges, so a bad byte counts one column, as its U+FFFD does.
bool IsWide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
         (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
         (c >= 0x20000 && c <= 0x3FFFD);
}

bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void AppendShown(std::string& out, char32_t c) {
  static constexpr char kHex[] = "0123456789abcdef";
  if (c == kInvalid) {
    AppendUtf8(out, 0xFFFD);
  } else if (IsControl(c)) {
    // Two digits are enough, since IsControl accepts nothing above 0x9F.
    out += "\\x";
    out += kHex[(c >> 4) & 0xF];
    out += kHex[c & 0xF];
  } else {
    AppendUtf8(out, c);
  }
}

// Nearly every text is printable ASCII: one column a byte, shown as it is.
bool PrintableAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

}  // namespace

std::size_t DisplayWidth(std::string_view utf8) {
  if (PrintableAscii(utf8)) return utf8.size();
  std::size_t n = 0;
  while (!utf8.empty()) n += IsWide(NextCodePoint(utf8)) ? 2 : 1;
  return n;
}

std::string Escaped(std::string_view text) { return Echoed(text, std::string_view::npos); }

std::string Echoed(std::string_view text, std::size_t limit) {
  if (text.size() <= limit && PrintableAscii(text)) return std::string(text);
  std::string out;
  for (std::size_t shown = 0; !text.empty(); ++shown) {
    // Reached only while text remains, so exactly `limit` characters get no ellipsis. An escape
    // such as \x1b counts as one character, not four.
    if (shown == limit) return out + "…";
    AppendShown(out, NextCodePoint(text));
  }
  return out;
}

}  // namespace ombrel::cli
