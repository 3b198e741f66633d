#pragma once
// Texts echoed to a terminal window: a version text or a plan's cell may hold
// anything, and neither may move the cursor, clear the screen or flood it.

#include <cstddef>
#include <string>
#include <string_view>

namespace ombrel::cli {

// Screen columns of UTF-8 text: East Asian wide and fullwidth characters take two.
std::size_t DisplayWidth(std::string_view utf8);

// Control characters (C0, DEL, C1) as \xNN; bytes that are not UTF-8 as U+FFFD.
std::string Escaped(std::string_view text);

// Escaped, and cut after `limit` characters with "…" to show the cut.
inline constexpr std::size_t kEchoLimit = 60;
std::string Echoed(std::string_view text, std::size_t limit = kEchoLimit);

}  // namespace ombrel::cli
