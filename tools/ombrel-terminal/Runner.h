#pragma once
// Runs ombrel-terminal on a real socket: plays the terminals, or sends the
// injected datagrams. Answers the process's exit status.

#include "platform/Socket.h"
#include "tools/ombrel-terminal/Options.h"

namespace ombrel::terminal {

// Returns once `stop` is raised, --exit-after-ms has passed, or (for --send) the datagrams are out.
int Run(const Options& options, const platform::Interrupter& stop);

}  // namespace ombrel::terminal
