#pragma once
// Reading a plan or a baseline whole, with a bound on its size.

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace ombrel::cli {

inline constexpr std::size_t kPlanLimit = 16 * 1024 * 1024;

// A plan's or a baseline's text (`what` names it in messages) from a file
// or, for "-", from `in`; refused beyond kPlanLimit. The message when it
// cannot be read, else nothing.
std::optional<std::string> ReadPlan(const std::string& path, std::FILE* in, std::string& text,
                                    std::string_view what = "plan");

}  // namespace ombrel::cli
