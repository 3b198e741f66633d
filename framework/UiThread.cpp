#include "framework/UiThread.h"

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

enum class TaskState { Pending, Running, Done, Cancelled };

struct Task {
  std::function<void()> fn;
  std::mutex mutex;
  std::condition_variable cv;
  std::atomic<TaskState> state{TaskState::Pending};
};

constexpr auto kStopPoll = std::chrono::milliseconds(5);
// A worker spins this long before it sleeps: most hand-overs finish within it,
// and one that never sleeps skips two context switches.
constexpr auto kWorkerSpin = std::chrono::microseconds(500);
// After each hand-over the UI thread waits this long for the next one before
// it goes back to its event loop: a worker that hands over a burst then pays
// neither a posted event nor a repaint per item.
constexpr auto kUiSpin = std::chrono::microseconds(1000);
// The longest the UI thread stays in one drain, so that it repaints and takes
// input during a long burst.
constexpr auto kUiSlice = std::chrono::milliseconds(100);

void RunTask(const std::shared_ptr<Task>& task) {
  TaskState expected = TaskState::Pending;
  if (!task->state.compare_exchange_strong(expected, TaskState::Running)) return;  // cancelled
  task->fn();
  {
    std::lock_guard lock(task->mutex);
    task->state.store(TaskState::Done, std::memory_order_release);
  }
  task->cv.notify_one();
}

// Every worker's hand-overs in arrival order, run by one posted drain at a time.
// `m_listening` says a drain is between two tasks and will look at the queue
// again by itself; only when none is, a hand-over posts a new drain.
class Drain {
 public:
  void Push(QCoreApplication* app, std::shared_ptr<Task> task) {
    bool post = false;
    {
      std::lock_guard lock(m_mutex);
      m_queue.push_back(std::move(task));
      m_queued.fetch_add(1, std::memory_order_release);
      post = !m_listening && !m_posted;
      m_posted = m_posted || post;
    }
    if (post) QMetaObject::invokeMethod(app, [this] { Run(); }, Qt::QueuedConnection);
  }

 private:
  void Run() {
    const auto sliceEnd = Clock::now() + kUiSlice;
    std::unique_lock lock(m_mutex);
    m_posted = false;
    m_listening = true;
    while (Clock::now() < sliceEnd) {
      if (m_queue.empty()) {
        lock.unlock();
        const bool more = SpinForMore();
        lock.lock();
        if (!more && m_queue.empty()) break;
        continue;
      }
      std::shared_ptr<Task> task = std::move(m_queue.front());
      m_queue.pop_front();
      m_queued.fetch_sub(1, std::memory_order_relaxed);
      // The task may run a nested event loop (a message box): what is handed
      // over meanwhile needs a drain of its own.
      m_listening = false;
      lock.unlock();
      RunTask(task);
      lock.lock();
      m_listening = true;
    }
    m_listening = false;
    const bool post = !m_queue.empty() && !m_posted;
    m_posted = m_posted || post;
    lock.unlock();
    if (post) {
      if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [this] { Run(); }, Qt::QueuedConnection);
    }
  }

  bool SpinForMore() const {
    const auto end = Clock::now() + kUiSpin;
    while (Clock::now() < end) {
      if (m_queued.load(std::memory_order_acquire) != 0) return true;
      std::this_thread::yield();  // the worker may share this core
    }
    return false;
  }

  std::mutex m_mutex;
  std::deque<std::shared_ptr<Task>> m_queue;
  std::atomic<std::size_t> m_queued{0};
  bool m_listening = false;
  bool m_posted = false;
};

Drain& TheDrain() {
  static Drain drain;
  return drain;
}

bool Hand(std::function<void()> fn, const std::atomic<bool>* stopped) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return false;
  auto task = std::make_shared<Task>();
  task->fn = std::move(fn);
  TheDrain().Push(app, task);

  const auto isStopped = [stopped] { return stopped && stopped->load(std::memory_order_acquire); };
  const auto spinEnd = Clock::now() + kWorkerSpin;
  while (Clock::now() < spinEnd) {
    if (task->state.load(std::memory_order_acquire) == TaskState::Done) return true;
    std::this_thread::yield();  // the UI thread may share this core
  }
  std::unique_lock lock(task->mutex);
  while (task->state.load(std::memory_order_acquire) != TaskState::Done) {
    if (isStopped()) {
      TaskState expected = TaskState::Pending;
      task->state.compare_exchange_strong(expected, TaskState::Cancelled);
      return false;
    }
    task->cv.wait_for(lock, kStopPoll);
  }
  return true;
}

}  // namespace

bool AfxIsUiThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

bool CUiHandOver::Run(std::function<void()> fn) {
  if (IsStopped()) return false;
  if (AfxIsUiThread()) {
    fn();
    return true;
  }
  return Hand(std::move(fn), &m_stopped);
}

bool AfxRunOnUiThread(std::function<void()> fn) {
  if (AfxIsUiThread()) {
    fn();
    return true;
  }
  return Hand(std::move(fn), nullptr);
}
