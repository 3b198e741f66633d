#pragma once
// SIGTERM and SIGINT for as long as this object lives. The first one is handed
// to the UI thread, which ends the program cleanly through its event loop. The
// UI thread may be stuck where no event loop runs (a file operation that
// hangs): a later signal then ends the process at once, by that signal, once
// the first has had its grace to end it; one that comes sooner ends it when
// the grace is over.

#include <chrono>
#include <functional>
#include <thread>

class AfxTerminationSignals {
 public:
  static constexpr std::chrono::milliseconds kGrace{2000};

  // `onFirst` runs on the thread of the application object, in its event loop.
  explicit AfxTerminationSignals(std::function<void()> onFirst);
  ~AfxTerminationSignals();
  AfxTerminationSignals(const AfxTerminationSignals&) = delete;
  AfxTerminationSignals& operator=(const AfxTerminationSignals&) = delete;

 private:
  void Watch();

  std::function<void()> m_onFirst;
  std::thread m_watcher;
};
