#pragma once
// The real program run in the lab's tool namespace, seen from outside: its
// rows (through its row dump), its socket's kernel counters, its memory, and
// how it ends.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/lab/LabChild.h"  // RunCommand, and the names its includers use
#include "tests/support/Environment.h"

namespace ombrel::lab {

using Clock = std::chrono::steady_clock;

using test::Env;

inline long EnvNumber(const char* name, long fallback) {
  const std::string v = Env(name);
  return v.empty() ? fallback : std::stol(v);
}

// What the kernel says about the UDP socket bound to `port` in this namespace.
struct UdpSocketState {
  bool found = false;
  long long rxQueue = 0;  // bytes waiting to be read
  long long drops = 0;    // datagrams dropped because the buffer was full
};

inline UdpSocketState ReadUdpSocket(std::uint16_t port) {
  std::ifstream udp("/proc/net/udp");
  std::string line;
  std::getline(udp, line);  // heading
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  while (std::getline(udp, line)) {
    // sl local rem st tx:rx tr:when retr uid timeout inode ref pointer drops
    std::istringstream f(line);
    std::string sl, local, remote, st, queues, timer, retr, uid, timeout, inode, ref, pointer, drops;
    if (!(f >> sl >> local >> remote >> st >> queues >> timer >> retr >> uid >> timeout >> inode >> ref >> pointer >>
          drops))
      continue;
    if (local.size() < 5 || local.substr(local.size() - 5) != wanted) continue;
    UdpSocketState s;
    s.found = true;
    s.rxQueue = std::stoll(queues.substr(queues.find(':') + 1), nullptr, 16);
    s.drops = std::stoll(drops);
    return s;
  }
  return {};
}

// One counter of the namespace's "Udp:" line in /proc/net/snmp (RcvbufErrors, InErrors, ...).
inline long long UdpCounter(const std::string& name) {
  std::ifstream snmp("/proc/net/snmp");
  std::string names, values;
  while (std::getline(snmp, names) && std::getline(snmp, values)) {
    if (names.rfind("Udp:", 0) != 0) continue;
    std::istringstream n(names), v(values);
    std::string key, value;
    while (n >> key && v >> value)
      if (key == name) return std::stoll(value);
  }
  return -1;
}

// The peak resident memory of a process, in KiB.
inline long PeakMemoryKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

struct RowDump {
  long number = 0;
  std::vector<std::vector<std::string>> rows;  // newest first, fourteen texts each
};

inline std::vector<std::string> SplitEscaped(const std::string& line) {
  std::vector<std::string> texts(1);
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\t') {
      texts.emplace_back();
    } else if (line[i] == '\\' && i + 1 < line.size()) {
      const char c = line[++i];
      texts.back() += c == 't' ? '\t' : c == 'n' ? '\n' : c;
    } else {
      texts.back() += line[i];
    }
  }
  return texts;
}

// `ombrel` as a child process, offscreen unless told otherwise, with a
// settings folder of its own and its row dump switched on.
class ProgramUnderTest {
 public:
  ProgramUnderTest(const std::string& program, const std::string& scratch, std::vector<std::string> env = {},
                   long fdLimit = 0, const std::vector<std::string>& arguments = {})
      : m_scratch(scratch), m_dumpPath(scratch + "/rows") {
    std::filesystem::create_directories(scratch + "/config");
    std::filesystem::create_directories(scratch + "/runtime");
    std::filesystem::permissions(scratch + "/runtime", std::filesystem::perms::owner_all);
    // The caller's entries win over these defaults.
    std::vector<std::string> all = env;
    for (const std::string& d : {std::string("QT_QPA_PLATFORM=offscreen"), "XDG_CONFIG_HOME=" + scratch + "/config",
                                 "XDG_RUNTIME_DIR=" + scratch + "/runtime", "OMBREL_ROW_DUMP=" + m_dumpPath}) {
      const std::string name = d.substr(0, d.find('=') + 1);
      if (std::none_of(env.begin(), env.end(), [&](const std::string& e) { return e.rfind(name, 0) == 0; }))
        all.push_back(d);
    }
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    m_child = std::make_unique<test::ChildProcess>(argv, all, scratch + "/stdout", scratch + "/stderr", fdLimit);
  }

  test::ChildProcess& Child() { return *m_child; }
  pid_t Pid() const { return m_child->Pid(); }

  // Until its socket is bound on the device port.
  bool WaitForSocket(std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    while (!ReadUdpSocket(5044).found) {
      if (Clock::now() >= deadline || !m_child->Running()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  // Asks for a dump and waits for it; `latency` gets the time the UI thread took to answer.
  std::optional<RowDump> Dump(std::chrono::milliseconds bound, std::chrono::milliseconds* latency = nullptr) {
    std::error_code ignored;
    std::filesystem::remove(m_dumpPath, ignored);
    const auto asked = Clock::now();
    const auto deadline = asked + bound;
    m_child->Signal(SIGUSR1);
    while (!std::filesystem::exists(m_dumpPath)) {
      if (Clock::now() >= deadline || !m_child->Running()) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (latency) *latency = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
    std::ifstream in(m_dumpPath);
    std::string line;
    RowDump dump;
    std::size_t count = 0;
    if (!std::getline(in, line) || std::sscanf(line.c_str(), "dump %ld rows %zu", &dump.number, &count) != 2)
      return std::nullopt;
    while (std::getline(in, line)) dump.rows.push_back(SplitEscaped(line));
    if (dump.rows.size() != count) return std::nullopt;
    return dump;
  }

  // Sanitizer findings on its standard error: none may appear, whatever the exit status.
  std::string SanitizerReport() const {
    const std::string err = m_child->Err();
    for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                             "WARNING: ThreadSanitizer", "ERROR: ThreadSanitizer"}) {
      const auto at = err.find(mark);
      if (at != std::string::npos) return err.substr(at, 2000);
    }
    return {};
  }

 private:
  std::string m_scratch;
  std::string m_dumpPath;
  std::unique_ptr<test::ChildProcess> m_child;
};

// A scratch folder for one test, removed at the end.
class Scratch {
 public:
  Scratch() {
    char pattern[] = "/tmp/ombrel-lab-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    m_path = made ? made : "/tmp";
  }
  ~Scratch() {
    std::error_code ignored;
    if (m_path != "/tmp") std::filesystem::remove_all(m_path, ignored);
  }
  const std::string& Path() const { return m_path; }
  std::string Sub(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

}  // namespace ombrel::lab
