// Writes the shell completions into the folder given, at build time: a
// program of its own, since ombrel-cli itself is never run where it is built.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/Completion.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  using ombrel::cli::Shell;
  for (const Shell shell : {Shell::Bash, Shell::Zsh, Shell::Fish}) {
    const std::string path = std::string(argv[1]) + "/" + std::string(ombrel::cli::CompletionFileName(shell));
    const std::string text = ombrel::cli::CompletionScript(shell);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    const bool written = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (!f || std::fclose(f) != 0 || !written) {
      std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), std::strerror(errno));
      return 1;
    }
  }
  return 0;
}
