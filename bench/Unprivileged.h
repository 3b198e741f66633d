#pragma once
// What the benchmark gives a side it measures as a user without privileges
// would run it: no capabilities in this process, and for a program it starts,
// uid and gid 65534 with none either.

#include <string>
#include <vector>

namespace ombrel::bench {

// Empties this thread's effective and permitted capability sets; call it
// before any thread starts, so that all of them run without. Programs it
// starts as root get theirs back when they execute. False, with `error` set,
// when the system refuses.
bool DropCapabilities(std::string* error);

// The command line that runs `command` with `environment` (NAME=VALUE) added,
// as uid 65534 with no capabilities, the program from a copy that user can reach.
std::vector<std::string> UnprivilegedCommand(const std::vector<std::string>& environment,
                                             const std::vector<std::string>& command);

// A copy of `file` in a folder that uid 65534 can enter, kept for this run;
// the file itself when no copy can be made.
std::string Reachable(const std::string& file);

// The folder of this program's own file, to find the benchmark's other files.
std::string OwnFolder();

}  // namespace ombrel::bench
