#pragma once
// Shell completions for ombrel-cli, written from the same option table the
// parser and the help read, so that a new option completes the day it exists.

#include <optional>
#include <string>
#include <string_view>

namespace ombrel::cli {

enum class Shell { Bash, Zsh, Fish };

// The completion script for `shell`, as its completion folder wants the file.
std::string CompletionScript(Shell shell);

// The file name each shell looks for: "ombrel-cli", "_ombrel-cli", "ombrel-cli.fish".
std::string_view CompletionFileName(Shell shell);

}  // namespace ombrel::cli
