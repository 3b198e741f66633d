#pragma once
// Running the command line and the simulated terminals from a lab test: each
// program runs as a child process, with a bound on every wait.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/Environment.h"
#include "tests/support/Hex.h"

namespace lab {

using ombrel::test::Env;

inline QString QEnv(const char* name) { return QString::fromStdString(Env(name)); }

struct Ran {
  int status = -1;  // -1: did not start, did not finish in time, or ended by a signal
  std::string out;
  std::string err;
  double seconds = 0;
};

inline std::vector<std::string> Strings(const QString& program, const QStringList& args) {
  std::vector<std::string> argv{program.toStdString()};
  for (const QString& a : args) argv.push_back(a.toStdString());
  return argv;
}

inline Ran Run(const QString& program, const QStringList& args, int boundMs = 30000) {
  const ombrel::test::Ran ran = ombrel::test::RunToEnd(Strings(program, args), std::chrono::milliseconds(boundMs));
  return {ran.status && WIFEXITED(*ran.status) ? WEXITSTATUS(*ran.status) : -1, ran.out, ran.err, ran.seconds};
}

// `program` started with its output captured and the file `inPath` as its standard input.
inline std::unique_ptr<ombrel::test::ChildProcess> Start(const QString& program, const QStringList& args,
                                                         const std::string& inPath = "/dev/null") {
  return std::make_unique<ombrel::test::ChildProcess>(Strings(program, args), std::vector<std::string>{}, "", "", 0,
                                                      inPath);
}

// What a started program said once it ended within `boundMs` (status -1 when it did not).
inline Ran Finish(ombrel::test::ChildProcess& process, int boundMs = 30000) {
  const auto status = process.WaitExit(std::chrono::milliseconds(boundMs));
  return {status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, process.Out(),
          process.Started() ? process.Err() : process.StartError(), 0};
}

// Polls `done` until it holds or `boundMs` has passed.
inline bool WaitUntil(const std::function<bool()>& done, int boundMs = 5000) {
  QDeadlineTimer deadline(boundMs);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QThread::msleep(10);
  }
  return true;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// One ombrel-terminal process on the terminal side of a segment, logging
// what it receives. Stopped (SIGTERM) when it goes out of scope.
class Terminal {
 public:
  Terminal(const std::string& ns, const QStringList& args) {
    m_log = m_dir.filePath("log");
    const QString ready = m_dir.filePath("ready");
    const QStringList all = QStringList{"--log", m_log, "--ready-file", ready} + args;
    const std::vector<std::string> argv = ombrel::test::InNetns(ns, Strings(QEnv("OMBREL_TERMINAL"), all));
    // Its output stays the test's own, so what it says shows in the test's log.
    m_process = std::make_unique<ombrel::test::ChildProcess>(argv, std::vector<std::string>{}, "-", "-");
    m_ready = m_process->WaitWhileRunning([&] { return QFile::exists(ready); }, std::chrono::seconds(5));
  }
  ~Terminal() { Stop(); }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool Ready() const { return m_ready; }
  pid_t Pid() const { return m_process->Pid(); }

  // Every datagram it received so far, as lowercase hex.
  std::vector<std::string> Log() const {
    QFile f(m_log);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return Lines(f.readAll().toStdString());
  }

  // The received datagrams that start with `prefix` ("90 03").
  std::vector<std::string> Received(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const auto& line : Log())
      if (line.rfind(prefix, 0) == 0) found.push_back(line);
    return found;
  }

  // Its exit code; -1 when a signal ended it or it did not end.
  int Stop() {
    const auto status = m_process->Stop(SIGTERM, std::chrono::seconds(5));
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  }

 private:
  QTemporaryDir m_dir;
  QString m_log;
  std::unique_ptr<ombrel::test::ChildProcess> m_process;
  bool m_ready = false;
};

// Gives the terminal side of a segment one more address; an address it
// already has is fine.
inline void AddTerminalAddress(const std::string& ns, const std::string& address) {
  ombrel::test::RunToEnd({"ip", "-n", ns, "addr", "replace", address + "/24", "dev", "eth0"}, std::chrono::seconds(10));
}

using ombrel::test::Hex;  // "90 01 04 3f", as the terminal logs them

}  // namespace lab
