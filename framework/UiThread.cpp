#include "framework/UiThread.h"

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

enum class TaskState { Pending, Running, Done, Cancelled };

struct Task {
  std::function<void()> fn;
  std::mutex mutex;
  std::condition_variable cv;
  std::atomic<TaskState> state{TaskState::Pending};
};

constexpr auto kStopPoll = std::chrono::milliseconds(5);
// A short spin before sleeping: most hand-overs finish within it, and a
// worker that never sleeps skips two context switches.
constexpr auto kSpin = std::chrono::microseconds(20);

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

bool Hand(std::function<void()> fn, const std::atomic<bool>* stopped) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return false;
  auto task = std::make_shared<Task>();
  task->fn = std::move(fn);
  QMetaObject::invokeMethod(app, [task] { RunTask(task); }, Qt::QueuedConnection);

  const auto isStopped = [stopped] { return stopped && stopped->load(std::memory_order_acquire); };
  const auto spinEnd = std::chrono::steady_clock::now() + kSpin;
  while (std::chrono::steady_clock::now() < spinEnd) {
    if (task->state.load(std::memory_order_acquire) == TaskState::Done) return true;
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
