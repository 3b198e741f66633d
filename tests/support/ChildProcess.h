#pragma once
// A program run by a test as a child process: arguments and environment of
// the test's choosing, standard output and error captured in files (so a
// chatty child never blocks on a full pipe), a bound on every wait, and an
// end on every path (the child and anything it started are killed when the
// object goes).

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ombrel::test {

using Clock = std::chrono::steady_clock;

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool FileExists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

// `argv` run in the network namespace `ns` (this one when `ns` is empty).
inline std::vector<std::string> InNetns(const std::string& ns, std::vector<std::string> argv) {
  if (ns.empty()) return argv;
  argv.insert(argv.begin(), {"ip", "netns", "exec", ns});
  return argv;
}

// A program name without a slash looked up in PATH, as a shell would; empty when not found.
inline std::string FindProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    const auto colon = dirs.find(':');
    const std::string candidate = std::string(dirs.substr(0, colon)) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    dirs = colon == std::string_view::npos ? std::string_view{} : dirs.substr(colon + 1);
  }
  return {};
}

class ChildProcess {
 public:
  // Where an output goes: "" captures it in a file of the child's own (removed
  // with it), "-" leaves it as this process's (it shows in the test's log),
  // anything else is a file to write it to.
  // `env` entries ("NAME=value") replace or add to this process's environment.
  // `fdLimit` > 0 lowers the child's descriptor limit before it starts.
  // Its standard input is the file `inPath`, or empty.
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
               const std::string& outPath = "", const std::string& errPath = "", long fdLimit = 0,
               const std::string& inPath = "/dev/null")
      : m_out(Capture(outPath, "out")), m_err(Capture(errPath, "err")) {
    const std::string program = argv.empty() ? std::string() : FindProgram(argv[0]);
    if (program.empty()) {
      m_startError = "cannot start " + (argv.empty() ? std::string("an empty command") : argv[0]) + ": not found";
      return;
    }
    // Everything the child needs is made before the fork: after it, only system calls.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const std::vector<char*> envp = Environment(env);
    const rlimit limit{static_cast<rlim_t>(fdLimit), static_cast<rlim_t>(fdLimit)};
    m_pid = ::fork();
    if (m_pid < 0) m_startError = "cannot fork for " + argv[0];
    if (m_pid != 0) return;
    ::setpgid(0, 0);  // its own group, so nothing it leaves behind outlives the test
    const int in = ::open(inPath.c_str(), O_RDONLY);
    if (in < 0 || !Redirect(m_out, STDOUT_FILENO) || !Redirect(m_err, STDERR_FILENO)) ::_exit(126);
    ::dup2(in, STDIN_FILENO);
    ::close(in);
    if (fdLimit > 0) ::setrlimit(RLIMIT_NOFILE, &limit);
    ::execve(program.c_str(), args.data(), envp.data());
    ::_exit(127);
  }
  ~ChildProcess() {
    if (m_pid > 0 && !m_status) {
      ::kill(-m_pid, SIGKILL);
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
    for (const Output* o : {&m_out, &m_err})
      if (o->owned) ::unlink(o->path.c_str());
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Whether it was started at all; StartError() says why not.
  bool Started() const { return m_pid > 0; }
  const std::string& StartError() const { return m_startError; }
  pid_t Pid() const { return m_pid; }
  bool Running() { return m_pid > 0 && !Poll(); }
  void Signal(int sig) const {
    if (m_pid > 0) ::kill(m_pid, sig);
  }

  // The wait status once it has ended within `bound`; nothing while it still runs.
  std::optional<int> WaitExit(std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    while (!Poll()) {
      if (m_pid <= 0 || Clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(kPoll);
    }
    return m_status;
  }
  // `sig`, then SIGKILL when it has not ended within `grace`; the wait status,
  // nothing when it never started or outlived even SIGKILL's bound.
  std::optional<int> Stop(int sig = SIGTERM, std::chrono::milliseconds grace = std::chrono::seconds(3)) {
    if (Running()) Signal(sig);
    if (const auto status = WaitExit(grace)) return status;
    Signal(SIGKILL);
    return WaitExit(std::chrono::seconds(2));
  }
  // Until `done` holds, within `bound`; false at once when the child ends first.
  bool WaitWhileRunning(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    while (!done()) {
      if (!Running()) return done();
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(kPoll);
    }
    return true;
  }
  // When the end was seen (within a poll of it).
  Clock::time_point EndedAt() const { return m_ended; }

  std::string Out() const { return m_out.path.empty() ? std::string() : ReadWholeFile(m_out.path); }
  std::string Err() const { return m_err.path.empty() ? std::string() : ReadWholeFile(m_err.path); }

  // "exit 0", "signal 11", ...: for messages.
  static std::string Describe(int status) {
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
  }
  // The exit code, or 128 + the signal that ended it, as a shell reports it.
  static int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

 private:
  static constexpr auto kPoll = std::chrono::milliseconds(2);

  struct Output {
    std::string path;  // empty: shared with this process
    bool owned = false;
  };

  static Output Capture(const std::string& path, const char* what) {
    if (path == "-") return {};
    if (!path.empty()) return {path, false};
    std::string pattern = std::string("/tmp/ombrel-child-") + what + "-XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return {"/dev/null", false};
    ::close(fd);
    return {pattern, true};
  }

  // In the child, after the fork: only system calls.
  static bool Redirect(const Output& o, int target) {
    if (o.path.empty()) return true;
    const int fd = ::open(o.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    ::dup2(fd, target);
    ::close(fd);
    return true;
  }

  static std::vector<char*> Environment(const std::vector<std::string>& env) {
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
    return envp;
  }

  bool Poll() {
    if (m_status) return true;
    int status = 0;
    if (m_pid <= 0 || ::waitpid(m_pid, &status, WNOHANG) != m_pid) return false;
    m_status = status;
    m_ended = Clock::now();
    ::kill(-m_pid, SIGKILL);  // anything it started
    return true;
  }

  Output m_out, m_err;
  std::string m_startError;
  pid_t m_pid = -1;
  std::optional<int> m_status;
  Clock::time_point m_ended;
};

// One program run to its end.
struct Ran {
  std::optional<int> status;  // the wait status; nothing: it did not start or did not end in time
  std::string out;
  std::string err;  // with the reason when it did not start
  double seconds = 0;
  // It ended by itself with `code`.
  bool Exited(int code) const { return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code; }
};

// Runs `argv` to its end within `bound` (killed when it overruns).
inline Ran RunToEnd(const std::vector<std::string>& argv, std::chrono::milliseconds bound,
                    const std::vector<std::string>& env = {}) {
  const auto started = Clock::now();
  ChildProcess child(argv, env);
  Ran ran;
  ran.status = child.WaitExit(bound);
  ran.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  if (!ran.status) child.Stop(SIGKILL, std::chrono::seconds(2));
  ran.out = child.Out();
  ran.err = child.Started() ? child.Err() : child.StartError();
  return ran;
}

}  // namespace ombrel::test
