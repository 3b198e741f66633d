#include "cli/Completion.h"

#include <vector>

#include "cli/Commands.h"
#include "cli/Records.h"

namespace ombrel::cli {
namespace {

// A text in single quotes for bash and zsh.
std::string PosixQuoted(std::string_view text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A text in single quotes for fish, where a backslash escapes inside them too.
std::string FishQuoted(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string CommandWords() {
  std::string words;
  for (const auto& c : CommandTable()) words += (words.empty() ? "" : " ") + std::string(c.name);
  return words;
}

std::string FieldWords() {
  std::string words;
  for (const auto f : RecordFields()) words += (words.empty() ? "" : " ") + std::string(f);
  return words;
}

// The words a value or a positional argument completes to.
std::string ValueWords(const OptionInfo& o) {
  if (o.values == kCommandValue) return CommandWords();
  if (o.values == kFieldValue) return FieldWords();
  return std::string(o.values);
}

// The ways the parser takes an option: "--wait|-wait".
std::string BashPattern(const OptionInfo& o) { return "--" + std::string(o.name) + "|-" + std::string(o.name); }

// A completion of `words` (or of file names) for the word being typed.
std::string BashReply(const OptionInfo& o) {
  if (o.values == kFileValue) return "compopt -o filenames 2>/dev/null; mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")";
  if (o.values == kInterfaceValue)
    return "mapfile -t COMPREPLY < <(compgen -W \"$(command ls /sys/class/net 2>/dev/null)\" -- \"$cur\")";
  // A list joined by commas: the word after the last comma.
  if (o.values == kFieldValue)
    return "mapfile -t COMPREPLY < <(compgen -P \"${cur%\"${cur##*,}\"}\" -W " + PosixQuoted(FieldWords()) +
           " -- \"${cur##*,}\")";
  return "mapfile -t COMPREPLY < <(compgen -W " + PosixQuoted(ValueWords(o)) + " -- \"$cur\")";
}

std::string BashCommand(const CommandEntry& c) {
  std::string text = "    " + std::string(c.name) + ")\n      case \"$prev\" in\n";
  std::string options;
  for (const auto& o : c.options) {
    options += (options.empty() ? "" : " ") + std::string("--") + std::string(o.name);
    if (o.valueName.empty()) continue;
    text += "        " + BashPattern(o) + ") " + (o.values.empty() ? std::string(":") : BashReply(o)) + "; return ;;\n";
  }
  text += "      esac\n";
  if (!options.empty())
    text += "      if [[ $cur == -* ]]; then\n        mapfile -t COMPREPLY < <(compgen -W " + PosixQuoted(options) +
            " -- \"$cur\")\n        return\n      fi\n";
  if (!c.positional.name.empty()) text += "      " + BashReply(c.positional) + "\n";
  return text + "      ;;\n";
}

std::string Bash() {
  std::string text =
      "# bash completion for ombrel-cli, made from its option table\n"
      "_ombrel_cli() {\n"
      "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
      "  COMPREPLY=()\n"
      "  # --format=json: bash splits the word at \"=\".\n"
      "  if [[ $cur == = ]]; then\n"
      "    cur=\n"
      "  elif [[ $prev == = && COMP_CWORD -ge 2 ]]; then\n"
      "    prev=${COMP_WORDS[COMP_CWORD-2]}\n"
      "  fi\n"
      "  if ((COMP_CWORD == 1)); then\n"
      "    mapfile -t COMPREPLY < <(compgen -W " +
      PosixQuoted(CommandWords() + " --version --help") +
      " -- \"$cur\")\n"
      "    return\n"
      "  fi\n"
      "  case ${COMP_WORDS[1]} in\n";
  for (const auto& c : CommandTable()) text += BashCommand(c);
  return text + "  esac\n}\ncomplete -F _ombrel_cli ombrel-cli\n";
}

// An _arguments text: "[", "]", ":" and "\" are its own.
std::string ZshEscaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '[' || c == ']' || c == ':' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string ZshAction(const OptionInfo& o) {
  if (o.values == kFileValue) return "_files";
  if (o.values == kInterfaceValue) return "_net_interfaces";
  if (o.values == kFieldValue) return "_sequence compadd - " + FieldWords();
  if (o.values.empty()) return " ";
  return "(" + ValueWords(o) + ")";
}

std::string ZshSpec(const OptionInfo& o) {
  const std::string help = "[" + ZshEscaped(o.description) + "]";
  if (o.name == "help") return "'(- *)'{-h,--help}" + PosixQuoted(help);
  if (o.valueName.empty()) return PosixQuoted("--" + std::string(o.name) + help);
  return PosixQuoted("--" + std::string(o.name) + "=" + help + ":" + ZshEscaped(o.valueName) + ":" + ZshAction(o));
}

std::string Zsh() {
  std::string text =
      "#compdef ombrel-cli\n"
      "# zsh completion for ombrel-cli, made from its option table\n"
      "_ombrel-cli() {\n"
      "  local -a commands\n"
      "  commands=(\n";
  for (const auto& c : CommandTable())
    text += "    " + PosixQuoted(std::string(c.name) + ":" + std::string(c.summary)) + "\n";
  text +=
      "  )\n"
      "  if ((CURRENT == 2)); then\n"
      "    _describe -t commands 'ombrel-cli command' commands\n"
      "    compadd -- --version --help\n"
      "    return\n"
      "  fi\n"
      "  local command=$words[2]\n"
      "  shift words\n"
      "  ((CURRENT--))\n"
      "  case $command in\n";
  for (const auto& c : CommandTable()) {
    text += "    " + std::string(c.name) + ")\n      _arguments";
    for (const auto& o : c.options) text += " \\\n        " + ZshSpec(o);
    if (!c.positional.name.empty())
      text += " \\\n        " + PosixQuoted(":" + ZshEscaped(c.positional.name) + ":" + ZshAction(c.positional));
    text += "\n      ;;\n";
  }
  return text + "  esac\n}\n_ombrel-cli \"$@\"\n";
}

std::string Fish() {
  std::string text =
      "# fish completion for ombrel-cli, made from its option table\n"
      "complete -c ombrel-cli -f\n"
      "complete -c ombrel-cli -n __fish_use_subcommand -l version -d " +
      FishQuoted("show the program's version") + "\n";
  for (const auto& c : CommandTable())
    text += "complete -c ombrel-cli -n __fish_use_subcommand -a " + std::string(c.name) + " -d " +
            FishQuoted(c.summary) + "\n";
  for (const auto& c : CommandTable()) {
    const std::string when = "complete -c ombrel-cli -n " + FishQuoted("__fish_seen_subcommand_from " + std::string(c.name));
    for (const auto& o : c.options) {
      text += when + (o.name == "help" ? " -s h" : "") + " -l " + std::string(o.name);
      if (o.values == kFileValue)
        text += " -r -F";
      else if (o.values == kInterfaceValue)
        text += " -x -a '(__fish_print_interfaces)'";
      else if (!o.valueName.empty())
        text += " -x" + (o.values.empty() ? std::string() : " -a " + FishQuoted(ValueWords(o)));
      text += " -d " + FishQuoted(o.description) + "\n";
    }
    if (c.positional.values == kFileValue)
      text += when + " -F\n";
    else if (!c.positional.name.empty())
      text += when + " -a " + FishQuoted(ValueWords(c.positional)) + "\n";
  }
  return text;
}

}  // namespace

std::string CompletionScript(Shell shell) {
  switch (shell) {
    case Shell::Bash: return Bash();
    case Shell::Zsh: return Zsh();
    case Shell::Fish: break;
  }
  return Fish();
}

std::string_view CompletionFileName(Shell shell) {
  switch (shell) {
    case Shell::Bash: return "ombrel-cli";
    case Shell::Zsh: return "_ombrel-cli";
    case Shell::Fish: break;
  }
  return "ombrel-cli.fish";
}

}  // namespace ombrel::cli
