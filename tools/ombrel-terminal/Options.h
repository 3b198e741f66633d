#pragma once
// The command line of ombrel-terminal.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/ombrel-terminal/Impairment.h"
#include "tools/ombrel-terminal/TerminalLogic.h"

namespace ombrel::terminal {

struct Options {
  bool help = false;
  std::uint16_t port = DEVICE_PORT;
  bool portGiven = false;
  std::vector<Terminal> terminals;    // from --terminal, in order
  std::optional<std::size_t> count;   // --count
  std::chrono::microseconds reportGap{0};
  ReplyPolicy reply;
  ImpairmentSettings impair;
  std::string logPath;    // empty: no log
  std::string readyPath;  // empty: no ready file
  std::optional<std::chrono::milliseconds> exitAfter;
  // --interface: the one terminal's MAC and address are this interface's.
  std::string interfaceName;
  // Injection: the datagrams in order, where to and from which local address.
  std::vector<std::vector<std::uint8_t>> sends;
  Ipv4 to{};
  std::uint16_t toPort = DEVICE_PORT;
  bool toGiven = false;
  std::optional<Ipv4> from;

  bool SendMode() const { return !sends.empty(); }
  // The explicit terminals, then the generated ones; one default terminal when neither was asked for.
  std::vector<Terminal> AllTerminals() const;
};

// `args` without the program name. Nothing, with `error` set, on a usage error.
std::optional<Options> ParseCommandLine(std::span<const std::string_view> args, std::string* error);

std::string UsageText();

}  // namespace ombrel::terminal
