#pragma once
// Worker threads started with one argument, a manual-reset event, and a sleep
// that a stop can cut short.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform {

// Waits on the processor's pause hint, which sees another thread's write
// within tens of nanoseconds: the turn of a spin.
inline void Relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// An event that stays set until it is reset. Abandon() releases every waiter
// for good: a stopping program must not leave a thread waiting on it.
class ManualResetEvent {
 public:
  explicit ManualResetEvent(bool initiallySet) : m_set(initiallySet) {}
  void Set();
  void Reset();
  // True when the event is set, false when it was abandoned.
  bool Wait();
  // True when set within `timeout`; false on time-out or abandonment.
  bool WaitFor(std::chrono::milliseconds timeout);
  void Abandon();

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_set;
  bool m_abandoned = false;
};

// A sleep that Wake() ends at once, now and for every later sleep.
class StopSignal {
 public:
  // False when the sleep was cut short by Wake().
  bool SleepFor(std::chrono::milliseconds duration);
  void Wake();

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::atomic<bool> m_woken{false};
};

// Names the calling thread as the system lists it (at most 15 characters
// kept), so that a per-thread account of processor time tells the threads apart.
void NameThisThread(const char* name);

// The processor the calling thread runs on now, or -1 when the system does not say.
int CurrentProcessor();

// Moves the calling thread off `processor` onto another one it may run on,
// leaving it free to run anywhere afterwards (the system does not move it back
// at once). False when it could not move, e.g. when it may run on no other.
bool MoveOffProcessor(int processor);

// Work that a thread does while it waits for another thread to finish what it
// handed over, such as taking waiting datagrams off the network. It is told
// whether the wait has already been long, answers whether it did anything,
// and must not wait.
using WaitWork = std::function<bool(bool longWait)>;

// A worker thread with one argument; joined by Join() or by its destructor.
class WorkerThread {
 public:
  WorkerThread() = default;
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;
  ~WorkerThread() { Join(); }
  // False when one runs already or the system cannot make another thread.
  template <typename Arg>
  bool Start(void (*proc)(Arg), Arg arg) {
    if (m_thread.joinable()) return false;
    try {
      m_thread = std::thread(proc, arg);
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }
  void Join() {
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
  }
  bool Running() const { return m_thread.joinable(); }

 private:
  std::thread m_thread;
};

}  // namespace platform
