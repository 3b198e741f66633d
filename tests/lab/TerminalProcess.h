#pragma once
// ombrel-terminal run on the terminal side of the lab, from a test in the
// tool's namespace: started and ended by the test, its log read as it grows.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/Hex.h"

namespace ombrel::lab {

using LabClock = std::chrono::steady_clock;

// The log may be waited on from several threads at once.
class TerminalProcess {
 public:
  // Starts `program` in namespace `ns` with `args`, a log and a ready file, and
  // waits until its socket is bound. Nothing (with `error` set) when it fails.
  static std::unique_ptr<TerminalProcess> Start(const std::string& program, const std::string& ns,
                                                std::vector<std::string> args, std::string* error);
  ~TerminalProcess();  // SIGTERM, then SIGKILL if it lingers
  TerminalProcess(const TerminalProcess&) = delete;
  TerminalProcess& operator=(const TerminalProcess&) = delete;

  // The log lines read so far and when the test first saw each.
  struct Line {
    std::string text;
    LabClock::time_point seen;
  };
  // Reads on until the lines equal to `text` number `count` or `deadline` passes;
  // answers the time the count-th was seen.
  std::optional<LabClock::time_point> WaitForLine(const std::string& text, std::size_t count,
                                                  LabClock::time_point deadline);
  std::vector<Line> Lines();

 private:
  explicit TerminalProcess(std::string dir) : m_dir(std::move(dir)) {}
  void ReadMoreLocked();

  std::string m_dir;
  std::unique_ptr<test::ChildProcess> m_child;
  std::mutex m_mutex;  // guards the reading state below
  std::string m_partial;
  std::size_t m_offset = 0;
  std::vector<Line> m_lines;
};

// Runs `program` in `ns` to its end (bounded by `limit`); answers its exit status, -1 on failure.
int RunToEnd(const std::string& program, const std::string& ns, const std::vector<std::string>& args,
             std::chrono::milliseconds limit);

using test::Hex;  // "90 01 04 3f", the form the terminal logs in

}  // namespace ombrel::lab
