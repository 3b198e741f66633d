/*
 * Turns SIGTERM and SIGINT into bytes on a pipe that a watcher thread reads, so the real work is
 * done outside the signal handler. The constructor makes the pipe, starts Watch and then installs
 * the handlers; the destructor restores the default actions, sends a stop byte, joins the thread
 * and closes the pipe. The pipe is global because a handler is given no object, so only one
 * instance may live at a time.
 */
#include "framework/TerminationSignals.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <optional>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT};
constexpr unsigned char kStop = 0;  // no signal has this number
int g_pipe[2] = {-1, -1};

void OnSignal(int signal) {
  // The interrupted code may be about to read errno, so a failed write must not change it.
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signal);
  // Only an async-signal-safe write here; the watcher does the rest.
  if (::write(g_pipe[1], &byte, 1) < 0) {
  }
  errno = saved;
}

void SetHandler(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal, &action, nullptr);
}

[[noreturn]] void EndAtOnce(int signal) {
  SetHandler(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  // A thread inherits its creator's signal mask; were the signal blocked here, raise() would only
  // leave it pending.
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);  // only if the signal did not end it
}

}  // namespace

AfxTerminationSignals::AfxTerminationSignals(std::function<void()> onFirst) : m_onFirst(std::move(onFirst)) {
  // Never blocking: a handler must not wait for the watcher, nor the watcher for more.
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  m_watcher = std::thread([this] { Watch(); });
  for (const int signal : kSignals) SetHandler(signal, OnSignal);
}

AfxTerminationSignals::~AfxTerminationSignals() {
  if (!m_watcher.joinable()) return;
  for (const int signal : kSignals) SetHandler(signal, SIG_DFL);
  // A full pipe gives EAGAIN, and poll then waits for room. The byte must get through, because
  // Watch returns only on it and join() waits for that.
  while (::write(g_pipe[1], &kStop, 1) != 1 && (errno == EAGAIN || errno == EINTR)) {
    pollfd room{g_pipe[1], POLLOUT, 0};
    ::poll(&room, 1, -1);
  }
  m_watcher.join();
  for (int& fd : g_pipe) {
    ::close(fd);
    fd = -1;
  }
}

void AfxTerminationSignals::Watch() {
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> first;
  int waiting = 0;  // a later signal that came within the grace
  for (;;) {
    int timeout = -1;
    if (waiting) {
      // With the first signal at 0 ms and a later one at 500 ms, the wait is 1500 ms. Rounding up
      // makes 0.4 ms into 1, so poll does not time out early.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*first + kGrace - Clock::now());
      timeout = static_cast<int>(std::max<long long>(0, left.count()));
    }
    pollfd watched{g_pipe[0], POLLIN, 0};
    const int ready = ::poll(&watched, 1, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0 && waiting) EndAtOnce(waiting);
    unsigned char numbers[16];
    const ssize_t count = ready > 0 ? ::read(g_pipe[0], numbers, sizeof numbers) : 0;
    for (ssize_t i = 0; i < count; ++i) {
      if (numbers[i] == kStop) return;
      if (!first) {
        first = Clock::now();
        QMetaObject::invokeMethod(QCoreApplication::instance(), m_onFirst, Qt::QueuedConnection);
      } else if (Clock::now() - *first >= kGrace) {
        EndAtOnce(numbers[i]);
      } else {
        waiting = numbers[i];
      }
    }
  }
}
