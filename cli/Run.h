#pragma once
// Carrying out a command on the network, with its output and exit status.

#include <chrono>
#include <cstdio>
#include <string>

#include "cli/Commands.h"

namespace ombrel::cli {

class Session;

// Data goes to `out`, messages to `err`; both are flushed after every line.
int Execute(const Command& command, std::FILE* out, std::FILE* err);

// The outcome of one change: its exit status and its message, without the
// program's name.
struct ChangeOutcome {
  int status = kExitOk;
  std::string message;
};

ChangeOutcome CarryOut(Session& session, const Change& change, std::chrono::milliseconds timeout);

// "socket error 10048 (address in use)".
std::string SocketErrorText(int code);

}  // namespace ombrel::cli
