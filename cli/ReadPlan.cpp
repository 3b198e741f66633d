#include "cli/ReadPlan.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "cli/Text.h"

namespace ombrel::cli {
namespace {

// Rounds down to whole mebibytes.
std::string Mebibytes(std::size_t bytes) { return std::to_string(bytes / (1024 * 1024)) + " MiB"; }

std::string TooLarge(const std::string& named, std::string_view what, std::FILE* f) {
  struct stat st {};
  const std::string limit = "more than the " + Mebibytes(kPlanLimit) + " a " + std::string(what) +
                            " may hold; nothing was sent";
  // Only a regular file has a size worth quoting; for a pipe the message names the limit alone.
  if (::fstat(::fileno(f), &st) == 0 && S_ISREG(st.st_mode))
    return named + " holds " + std::to_string(st.st_size) + " bytes (" +
           Mebibytes(static_cast<std::size_t>(st.st_size)) + "), " + limit;
  return named + " holds " + limit;
}

}  // namespace

std::optional<std::string> ReadPlan(const std::string& path, std::FILE* in, std::string& text,
                                    std::string_view what) {
  const bool standardInput = path == "-";
  const std::string named = "the " + std::string(what) + " " + (standardInput ? std::string("on standard input") : Escaped(path));
  // Stays null for standard input, so the caller's stream is not closed here.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(standardInput ? nullptr : std::fopen(path.c_str(), "rb"),
                                                      &std::fclose);
  std::FILE* f = standardInput ? in : file.get();
  if (!f) return "cannot read " + named + ": " + std::strerror(errno);
  text.clear();
  char chunk[64 * 1024];
  // One byte past the limit tells a plan that is too large, also from an endless source.
  while (text.size() <= kPlanLimit) {
    // The loop condition keeps the requested size at one byte or more, so 0 means the end or an
    // error; ferror below tells which.
    const std::size_t n = std::fread(chunk, 1, std::min(sizeof chunk, kPlanLimit + 1 - text.size()), f);
    text.append(chunk, n);
    if (n == 0) break;
  }
  if (std::ferror(f)) return "cannot read " + named + ": " + std::strerror(errno);
  if (text.size() > kPlanLimit) return TooLarge(named, what, f);
  return std::nullopt;
}

}  // namespace ombrel::cli
