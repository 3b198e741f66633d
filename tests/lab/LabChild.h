#pragma once
// A child process of a lab test, with its standard output and error in files
// (so a chatty child never blocks on a full pipe) and a bound on every wait.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ombrel::lab {

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class LabChild {
 public:
  // `env` entries ("NAME=value") replace or add to this process's environment.
  // `fdLimit` > 0 lowers the child's descriptor limit before it starts.
  LabChild(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& outPath,
           const std::string& errPath, long fdLimit = 0)
      : m_out(outPath), m_err(errPath) {
    // Everything the child needs is made before the fork: after it, only system calls.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e) {
      const std::string_view inherited(*e);
      const auto name = inherited.substr(0, inherited.find('=') + 1);
      bool replaced = false;
      for (const auto& x : env) replaced = replaced || std::string_view(x).substr(0, name.size()) == name;
      if (!replaced) envp.push_back(*e);
    }
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const rlimit limit{static_cast<rlim_t>(fdLimit), static_cast<rlim_t>(fdLimit)};
    m_started = std::chrono::steady_clock::now();
    m_pid = ::fork();
    if (m_pid != 0) return;
    ::setpgid(0, 0);  // its own group, so nothing it leaves behind outlives the test
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = ::open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    for (int fd : {in, out, err}) ::close(fd);
    if (fdLimit > 0) ::setrlimit(RLIMIT_NOFILE, &limit);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ~LabChild() {
    if (m_pid > 0 && !m_status) {
      ::kill(-m_pid, SIGKILL);
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
  }
  LabChild(const LabChild&) = delete;
  LabChild& operator=(const LabChild&) = delete;

  pid_t Pid() const { return m_pid; }
  bool Running() { return m_pid > 0 && !Poll(); }
  void Signal(int sig) const {
    if (m_pid > 0) ::kill(m_pid, sig);
  }

  // The wait status once it has ended within `bound`; nothing while it still runs.
  std::optional<int> WaitExit(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!Poll()) {
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return m_status;
  }
  // When the end was seen (within 2 ms of it).
  std::chrono::steady_clock::time_point EndedAt() const { return m_ended; }

  std::string Out() const { return ReadWholeFile(m_out); }
  std::string Err() const { return ReadWholeFile(m_err); }

  // "exit 0", "signal 11", ...: for messages.
  static std::string Describe(int status) {
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
  }

 private:
  bool Poll() {
    if (m_status) return true;
    int status = 0;
    if (m_pid <= 0 || ::waitpid(m_pid, &status, WNOHANG) != m_pid) return false;
    m_status = status;
    m_ended = std::chrono::steady_clock::now();
    ::kill(-m_pid, SIGKILL);  // anything it started
    return true;
  }

  pid_t m_pid = -1;
  std::optional<int> m_status;
  std::chrono::steady_clock::time_point m_started, m_ended;
  std::string m_out, m_err;
};

// Runs a command to its end within `bound`; its standard output, or nothing
// when it failed or overran.
inline std::optional<std::string> RunCommand(const std::vector<std::string>& argv, const std::string& scratch,
                                             std::chrono::milliseconds bound, std::string* err = nullptr) {
  LabChild c(argv, {}, scratch + ".out", scratch + ".err");
  const auto status = c.WaitExit(bound);
  if (err) *err = c.Err();
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
  return c.Out();
}

}  // namespace ombrel::lab
