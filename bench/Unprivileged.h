#pragma once
// What the benchmark gives a side it measures as a user without privileges
// would run it: no capabilities in this process, and for a program it starts,
// uid and gid 65534 with none either. A receive buffer cap stands in for a
// default system's net.core.rmem_max where this machine's is larger.

#include <optional>
#include <string>
#include <vector>

namespace ombrel::bench {

// Empties this thread's effective and permitted capability sets; call it
// before any thread starts, so that all of them run without. Programs it
// starts as root get theirs back when they execute. False, with `error` set,
// when the system refuses.
bool DropCapabilities(std::string* error);

// The command line that runs `command` as uid 65534 with no capabilities;
// with a `bufferCap`, no receive buffer above it is granted (the preload
// library `capLibrary` caps the requests, as net.core.rmem_max would).
std::vector<std::string> UnprivilegedCommand(const std::vector<std::string>& command,
                                             const std::optional<int>& bufferCap, const std::string& capLibrary);

// The folder of this program's own file, to find the benchmark's other files.
std::string OwnFolder();

}  // namespace ombrel::bench
