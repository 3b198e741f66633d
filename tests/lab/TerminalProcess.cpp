#include "tests/lab/TerminalProcess.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

extern char** environ;

namespace ombrel::lab {
namespace {

using namespace std::chrono_literals;
constexpr auto kPoll = 1ms;

pid_t Spawn(const std::string& program, const std::string& ns, const std::vector<std::string>& args) {
  std::vector<std::string> all{"ip", "netns", "exec", ns, program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, "ip", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// The exit status, or nothing when it is still running at `deadline`.
std::optional<int> WaitExit(pid_t pid, LabClock::time_point deadline) {
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r < 0) return -1;
    if (LabClock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kPoll);
  }
}

bool Exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::unique_ptr<TerminalProcess> TerminalProcess::Start(const std::string& program, const std::string& ns,
                                                        std::vector<std::string> args, std::string* error) {
  char dirTemplate[] = "/tmp/ombrel-term-XXXXXX";
  if (!::mkdtemp(dirTemplate)) {
    *error = "cannot make a temporary folder";
    return nullptr;
  }
  const std::string dir = dirTemplate;
  args.insert(args.end(), {"--log", dir + "/log", "--ready-file", dir + "/ready"});
  const pid_t pid = Spawn(program, ns, args);
  if (pid < 0) {
    *error = "cannot start " + program;
    return nullptr;
  }
  std::unique_ptr<TerminalProcess> p(new TerminalProcess(pid, dir));
  const auto deadline = LabClock::now() + 5s;
  while (!Exists(dir + "/ready")) {
    if (const auto status = WaitExit(pid, LabClock::now()); status) {
      p->m_pid = -1;
      *error = program + " ended with status " + std::to_string(*status) + " before it was ready";
      return nullptr;
    }
    if (LabClock::now() >= deadline) {
      *error = program + " was not ready within 5 s";
      return nullptr;
    }
    std::this_thread::sleep_for(kPoll);
  }
  return p;
}

TerminalProcess::~TerminalProcess() {
  if (m_pid > 0) {
    ::kill(m_pid, SIGTERM);
    if (!WaitExit(m_pid, LabClock::now() + 2s)) {
      ::kill(m_pid, SIGKILL);
      WaitExit(m_pid, LabClock::now() + 2s);
    }
  }
  std::remove((m_dir + "/log").c_str());
  std::remove((m_dir + "/ready").c_str());
  ::rmdir(m_dir.c_str());
}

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

std::optional<LabClock::time_point> TerminalProcess::WaitForLine(const std::string& text, std::size_t count,
                                                                 LabClock::time_point deadline) {
  for (;;) {
    std::unique_lock lock(m_mutex);
    ReadMoreLocked();
    std::size_t n = 0;
    for (const auto& line : m_lines)
      if (line.text == text && ++n == count) return line.seen;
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
  const pid_t pid = Spawn(program, ns, args);
  if (pid < 0) return -1;
  if (const auto status = WaitExit(pid, LabClock::now() + limit)) return *status;
  ::kill(pid, SIGKILL);
  WaitExit(pid, LabClock::now() + 2s);
  return -1;
}

std::string Hex(const unsigned char* bytes, std::size_t size) {
  std::string s;
  char two[4];
  for (std::size_t i = 0; i < size; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    if (i) s += ' ';
    s += two;
  }
  return s;
}

}  // namespace ombrel::lab
