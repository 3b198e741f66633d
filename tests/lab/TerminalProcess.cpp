/*
 * Launches a terminal program inside a network namespace and follows the log file it writes, so a
 * test can wait for what that program received. Start hands out an object only after the ready
 * file exists; the destructor ends the child and clears its folder. Both log readers pull new
 * bytes through ReadMoreLocked into one shared list of lines, under the mutex. RunToEnd is
 * separate: it keeps no log and just waits for an exit status.
 */
#include "tests/lab/TerminalProcess.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <thread>

namespace ombrel::lab {
namespace {

using namespace std::chrono_literals;
constexpr auto kPoll = 1ms;

}  // namespace

std::unique_ptr<TerminalProcess> TerminalProcess::Start(const std::string& program, const std::string& ns,
                                                        std::vector<std::string> args, std::string* error) {
  char dirTemplate[] = "/tmp/ombrel-term-XXXXXX";
  if (!::mkdtemp(dirTemplate)) {
    *error = "cannot make a temporary folder";
    return nullptr;
  }
  // From here each early return destroys p, which stops the child and removes the folder.
  std::unique_ptr<TerminalProcess> p(new TerminalProcess(dirTemplate));
  args.insert(args.begin(), program);
  args.insert(args.end(), {"--log", p->m_dir + "/log", "--ready-file", p->m_dir + "/ready"});
  // Its output stays the test's own, so what it says shows in the test's log.
  p->m_child = std::make_unique<test::ChildProcess>(test::InNetns(ns, args), std::vector<std::string>{}, "-", "-");
  if (!p->m_child->Started()) {
    *error = p->m_child->StartError();
    return nullptr;
  }
  const std::string ready = p->m_dir + "/ready";
  if (!p->m_child->WaitWhileRunning([&] { return test::FileExists(ready); }, 5s)) {
    // A zero wait only asks whether the child has already ended, which tells an early exit from a
    // timeout.
    const auto status = p->m_child->WaitExit(0ms);
    *error = status ? program + " ended with status " + std::to_string(test::ChildProcess::ExitCode(*status)) +
                          " before it was ready"
                    : program + " was not ready within 5 s";
    return nullptr;
  }
  return p;
}

TerminalProcess::~TerminalProcess() {
  // The child goes first, as rmdir needs a folder that nothing refills.
  if (m_child) m_child->Stop(SIGTERM, 2s);
  std::remove((m_dir + "/log").c_str());
  std::remove((m_dir + "/ready").c_str());
  ::rmdir(m_dir.c_str());
}

// The caller holds m_mutex. Having read "90 01 04 3f\n90 0", it stores one line, keeps "90 0" in
// m_partial and moves m_offset to 16, so the next read completes the second line.
void TerminalProcess::ReadMoreLocked() {
  std::ifstream in(m_dir + "/log", std::ios::binary);
  if (!in) return;
  in.seekg(static_cast<std::streamoff>(m_offset));
  std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  m_offset += chunk.size();
  const auto now = LabClock::now();
  m_partial += chunk;
  for (std::size_t nl; (nl = m_partial.find('\n')) != std::string::npos;) {
    m_lines.push_back({m_partial.substr(0, nl), now});
    m_partial.erase(0, nl + 1);
  }
}

// Counts from the start of the log, so a line already there answers at once with its earlier time.
// Even a past deadline gets one read.
std::optional<LabClock::time_point> TerminalProcess::WaitForLine(const std::string& text, std::size_t count,
                                                                 LabClock::time_point deadline) {
  for (;;) {
    std::unique_lock lock(m_mutex);
    ReadMoreLocked();
    std::size_t n = 0;
    for (const auto& line : m_lines)
      if (line.text == text && ++n == count) return line.seen;
    // Unlocked before the sleep so other threads can read meanwhile.
    lock.unlock();
    if (LabClock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kPoll);
  }
}

std::vector<TerminalProcess::Line> TerminalProcess::Lines() {
  std::lock_guard lock(m_mutex);
  ReadMoreLocked();
  return m_lines;
}

int RunToEnd(const std::string& program, const std::string& ns, const std::vector<std::string>& args,
             std::chrono::milliseconds limit) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  test::ChildProcess child(test::InNetns(ns, argv), {}, "-", "-");
  if (const auto status = child.WaitExit(limit)) return test::ChildProcess::ExitCode(*status);
  child.Stop(SIGKILL, 2s);
  return -1;
}

}  // namespace ombrel::lab
