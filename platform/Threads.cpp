#include "platform/Threads.h"

#include <pthread.h>
#include <sched.h>

namespace platform {

void ManualResetEvent::Set() {
  {
    std::lock_guard lock(m_mutex);
    m_set = true;
  }
  m_cv.notify_all();
}

void ManualResetEvent::Reset() {
  std::lock_guard lock(m_mutex);
  m_set = false;
}

bool ManualResetEvent::Wait() {
  std::unique_lock lock(m_mutex);
  m_cv.wait(lock, [this] { return m_set || m_abandoned; });
  // Abandonment wins even when the event is also set.
  return !m_abandoned;
}

bool ManualResetEvent::WaitFor(std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  m_cv.wait_for(lock, timeout, [this] { return m_set || m_abandoned; });
  return m_set && !m_abandoned;
}

void ManualResetEvent::Abandon() {
  {
    std::lock_guard lock(m_mutex);
    m_abandoned = true;
  }
  m_cv.notify_all();
}

bool StopSignal::SleepFor(std::chrono::milliseconds duration) {
  std::unique_lock lock(m_mutex);
  // wait_for answers the flag, so a sleep begun after Wake returns false at once.
  return !m_cv.wait_for(lock, duration, [this] { return m_woken.load(); });
}

void StopSignal::Wake() {
  {
    std::lock_guard lock(m_mutex);
    m_woken = true;
  }
  m_cv.notify_all();
}


void NameThisThread(const char* name) { ::pthread_setname_np(::pthread_self(), name); }

int CurrentProcessor() { return ::sched_getcpu(); }

bool MoveOffProcessor(int processor) {
  cpu_set_t allowed;
  if (processor < 0 || processor >= CPU_SETSIZE || ::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
  // With a single allowed processor the narrowed set would be empty, which the system refuses.
  if (!CPU_ISSET(processor, &allowed) || CPU_COUNT(&allowed) < 2) return false;
  cpu_set_t others = allowed;
  CPU_CLR(processor, &others);
  // Narrowing the set moves the thread now; widening it again keeps it where it went.
  const bool moved = ::sched_setaffinity(0, sizeof others, &others) == 0;
  ::sched_setaffinity(0, sizeof allowed, &allowed);
  return moved;
}

}  // namespace platform
