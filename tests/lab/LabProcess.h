#pragma once
// Running the command line and the simulated terminals from a lab test: each
// program runs as a child process, with a bound on every wait.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lab {

inline std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

inline QString QEnv(const char* name) { return QString::fromStdString(Env(name)); }

struct Ran {
  int status = -1;  // -1: did not finish in time
  std::string out;
  std::string err;
  double seconds = 0;
};

inline Ran Run(const QString& program, const QStringList& args, int boundMs = 30000) {
  QProcess p;
  QElapsedTimer clock;
  clock.start();
  p.start(program, args);
  Ran ran;
  if (!p.waitForStarted(5000)) {
    ran.err = "cannot start " + program.toStdString();
    return ran;
  }
  if (!p.waitForFinished(boundMs)) {
    p.kill();
    p.waitForFinished(5000);
  } else if (p.exitStatus() == QProcess::NormalExit) {
    ran.status = p.exitCode();
  }
  ran.seconds = static_cast<double>(clock.elapsed()) / 1000.0;
  ran.out = p.readAllStandardOutput().toStdString();
  ran.err = p.readAllStandardError().toStdString();
  return ran;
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
    QStringList all{"netns", "exec", QString::fromStdString(ns), QEnv("OMBREL_TERMINAL"), "--log", m_log,
                    "--ready-file", ready};
    all += args;
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::ForwardedChannels);
    m_process->start("ip", all);
    m_ready = m_process->waitForStarted(5000) && WaitUntil([&] { return QFile::exists(ready); });
  }
  ~Terminal() { Stop(); }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool Ready() const { return m_ready; }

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

  int Stop() {
    if (!m_process || m_process->state() == QProcess::NotRunning) return m_status;
    m_process->terminate();
    if (!m_process->waitForFinished(5000)) {
      m_process->kill();
      m_process->waitForFinished(5000);
    }
    m_status = m_process->exitStatus() == QProcess::NormalExit ? m_process->exitCode() : -1;
    return m_status;
  }

 private:
  QTemporaryDir m_dir;
  QString m_log;
  std::unique_ptr<QProcess> m_process;
  bool m_ready = false;
  int m_status = -1;
};

// Gives the terminal side of a segment one more address; an address it
// already has is fine.
inline void AddTerminalAddress(const std::string& ns, const std::string& address) {
  QProcess::execute("ip", {"-n", QString::fromStdString(ns), "addr", "replace",
                           QString::fromStdString(address) + "/24", "dev", "eth0"});
}

// Hex bytes as the terminal logs them: "90 01 04 3f".
template <typename Bytes>
std::string Hex(const Bytes& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (auto b : bytes) {
    if (!text.empty()) text += ' ';
    const auto v = static_cast<unsigned char>(b);
    text += digits[v >> 4];
    text += digits[v & 15];
  }
  return text;
}

}  // namespace lab
