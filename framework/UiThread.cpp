#include "framework/UiThread.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Threads.h"

namespace {

using Clock = std::chrono::steady_clock;

enum class TaskState { Pending, Running, Cancelled };

// How a hand-over ends: the UI thread sets kDone, a waiter that gives up sets
// kAbandoned; whoever of the two comes second deletes the task. kAsleep says
// the waiter sleeps on the task's condition and wants a notice.
enum End : int { kWaiting, kAsleep, kDone, kAbandoned };

// A handed-over change. The UI thread claims it through `state` (a waiter
// cancels it there while it is pending) and ends it through `end`. What a
// hand-over touches (both words, the link and a small function) lies on the
// task's first two cache lines, and a worker reuses its task for the next
// hand-over, so that a hand-over moves few lines between the threads.
struct alignas(64) Task {
  std::atomic<int> end{kWaiting};
  std::atomic<TaskState> state{TaskState::Pending};
  int processor = -1;  // the waiter's when it handed the task over
  Task* next = nullptr;  // below it among the handed-over tasks
  std::optional<CUiCall> fn;
  std::mutex mutex;
  std::condition_variable cv;
};

constexpr auto kStopPoll = std::chrono::milliseconds(5);
// A wait longer than this is a long one (a change takes a few microseconds).
constexpr auto kLongWait = std::chrono::microseconds(20);
// How often a worker that waits long (a message box) does its work for the
// wait, while that work finds something to do.
constexpr auto kWorkPoll = std::chrono::milliseconds(1);
// A worker spins this long before it sleeps: most hand-overs finish within it,
// and one that never sleeps skips two context switches. A change that is not
// taken within it gets a drain posted of its own (see Hand).
constexpr auto kWorkerSpin = std::chrono::milliseconds(5);
// After each hand-over the UI thread waits this long for the next one before
// it goes back to its event loop: a worker that hands over a burst then pays
// neither a posted event nor a repaint per item.
constexpr auto kUiSpin = std::chrono::microseconds(1000);
// The longest the UI thread stays in one drain, so that it repaints and takes
// input during a long burst.
constexpr auto kUiSlice = std::chrono::milliseconds(100);

// Giving the core away costs a system call, which on a virtual machine takes
// longer than most hand-overs: a spin beside the other thread does it only
// after this long.
constexpr auto kPureSpin = std::chrono::microseconds(5);

using platform::Relax;

// A waiter that finds itself on the UI thread's processor moves to another
// one: the scheduler places a woken UI thread beside its waker and, with both
// spinning, takes tens of milliseconds to part them, each hand-over meanwhile
// costing a switch of the core. At most this often, so that a machine with no
// processor to spare pays nothing for trying.
constexpr auto kMoveEvery = std::chrono::milliseconds(10);

bool MoveAway(int processor) {
  thread_local Clock::time_point lastTry{};
  const auto now = Clock::now();
  if (now - lastTry < kMoveEvery) return false;
  lastTry = now;
  return platform::MoveOffProcessor(processor);
}

// Spins until `ready`, for at most `limit`. While the other side of the
// hand-over runs on the same processor (`other`), every turn gives the core
// away, since the other side waits for it; otherwise only after a pure spin.
// Most spins end within their first turns, so the clock is first read when a
// turn needs it: the time before that counts as none.
template <typename Ready, typename Idle = void (*)()>
bool SpinUntil(Clock::duration limit, const std::atomic<int>& other, Ready ready, Idle idle = Relax,
               bool moveAway = false) {
  std::optional<Clock::time_point> start;
  const auto spun = [&start] {
    const auto now = Clock::now();
    if (!start) start = now;
    return now - *start;
  };
  bool shared = false;
  for (unsigned i = 0;; ++i) {
    if (ready()) return true;
    if (i % 32 == 0) {
      const int mine = platform::CurrentProcessor();
      shared = mine >= 0 && mine == other.load(std::memory_order_relaxed);
      if (shared && moveAway) shared = !MoveAway(mine);
    }
    if (!shared && (i < 32 || spun() < kPureSpin)) {
      idle();
      continue;
    }
    if (spun() >= limit) return false;
    std::this_thread::yield();
    idle();
  }
}

// Workers that have handed over and may hand over again at once. After a
// burst the UI thread waits for the next hand-over only while there is one: a
// worker that is about to wait for outside input (platform::NoteBlocking)
// leaves the count, so the UI thread turns to its events (the last rows'
// paint) at once.
std::atomic<int> g_mayHandSoon{0};
// What counts as a burst: at least this many hand-overs in one drain, this
// close together on average. Reports that trickle in leave the receiver
// waiting for input between each two; the UI thread goes on waiting for them
// as it would for any worker, rather than repaint after each and keep the
// receiver waiting for that.
constexpr std::size_t kBurst = 64;
constexpr auto kBurstGap = std::chrono::microseconds(20);

struct MayHandSoon {
  bool counted = false;
  ~MayHandSoon() { Leave(); }
  void Enter() {
    if (counted) return;
    counted = true;
    g_mayHandSoon.fetch_add(1, std::memory_order_release);
  }
  void Leave() {
    if (!counted) return;
    counted = false;
    g_mayHandSoon.fetch_sub(1, std::memory_order_release);
  }
};
thread_local MayHandSoon t_mayHandSoon;

void WorkerBlocks() { t_mayHandSoon.Leave(); }
// Set with the rest of this file's statics, not on the hand-over's own path.
const bool g_blockingNoticeSet = (platform::SetBlockingNotice(&WorkerBlocks), true);

// What the UI thread keeps of the hand-overs it runs, for changes whose
// observers are told after them (AfxTellAfterHandOvers). Other threads leave
// theirs empty.
struct Telling {
  std::uint64_t events = 0;  // events the UI thread took up while it ran hand-overs
  std::vector<std::uint64_t> taskStarts;  // `events` at the start of each running hand-over, the innermost last
  std::vector<std::pair<void*, void (*)(void*)>> due;
  int drains = 0;  // drains running, nested ones too

  void TellAll() {
    // A change told now may take up events of its own: those find nothing due.
    const auto now = std::move(due);
    due.clear();
    for (const auto& [key, tell] : now) tell(key);
  }
};
thread_local Telling t_telling;

// Sees every event the UI thread takes up while it runs hand-overs (in a loop
// that a hand-over runs: a message box) and tells what is due before it.
class EventWatch final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject*, QEvent*) override {
    ++t_telling.events;
    if (!t_telling.due.empty()) t_telling.TellAll();
    return false;
  }
};

// The UI thread's end of a task: after this it touches the task no more, unless it deletes it.
void EndOnUiThread(Task* task) {
  if (task->end.load() == kAsleep) {
    std::lock_guard lock(task->mutex);
    const int before = task->end.exchange(kDone);
    task->cv.notify_one();
    if (before != kAbandoned) return;
  } else {
    // A waiter that fell asleep just now wakes by its own poll.
    if (task->end.exchange(kDone) != kAbandoned) return;
  }
  delete task;
}

void RunTask(Task* task) {
  TaskState expected = TaskState::Pending;
  if (task->state.compare_exchange_strong(expected, TaskState::Running)) (*task->fn)();
  // The waiter destroys the function: the UI thread writes nothing but the
  // end into the task, so the waiter finds the rest still in its own cache.
  EndOnUiThread(task);
}

// Every worker's hand-overs in the order they were handed over, run by one
// posted drain at a time. Workers push onto a lock-free stack; the UI thread
// takes the whole stack at once and keeps the tasks in arrival order in a list
// of its own, so a hand-over touches only a few shared cache lines.
// `m_listening` says a drain will look at the stack again by itself; only
// when none does, a hand-over posts a new drain.
class Drain {
 public:
  ~Drain() {
    // What was never run (a stop at exit) is freed, not leaked.
    Collect();
    while (Task* t = PopReady()) EndOnUiThread(t);
  }

  void Push(Task* task) {
    Task* head = m_head.load(std::memory_order_relaxed);
    do {
      task->next = head;
    } while (!m_head.compare_exchange_weak(head, task));
    if (!m_listening.load()) Post();
  }

  // A drain of its own for a change that waits too long: the drain that was
  // listening runs a change with a nested event loop (a message box).
  void Post() {
    if (m_posted.exchange(true)) return;
    if (QCoreApplication* app = QCoreApplication::instance())
      QMetaObject::invokeMethod(app, [this] { Run(); }, Qt::QueuedConnection);
    else
      m_posted.store(false);
  }

 private:
  void Run() {
    const auto started = Clock::now();
    const auto sliceEnd = started + kUiSlice;
    m_posted.store(false);
    const bool outer = !m_listening.exchange(true);
    Watch();
    std::size_t ran = 0;
    while (Clock::now() < sliceEnd) {
      if (!m_first && !Collect()) {
        const bool burst = ran >= kBurst && Clock::now() - started < kBurstGap * ran;
        const auto next = [this, burst] {
          return m_head.load(std::memory_order_acquire) != nullptr ||
                 (burst && g_mayHandSoon.load(std::memory_order_acquire) == 0);
        };
        if (!SpinUntil(kUiSpin, m_workerProcessor, next) || !m_head.load(std::memory_order_acquire)) break;
        continue;
      }
      Task* task = PopReady();
      NoteProcessors(task->processor);
      t_telling.taskStarts.push_back(t_telling.events);
      RunTask(task);
      ++ran;
      t_telling.taskStarts.pop_back();
    }
    // Before the UI thread turns to its events (a repaint among them).
    t_telling.TellAll();
    Unwatch();
    // A drain inside a nested loop leaves listening to the one it runs in.
    if (!outer) return;
    m_listening.store(false);
    // A hand-over that came as this drain stopped listening posted nothing.
    if (m_first || m_head.load()) Post();
  }

  // The event watch is on while any drain runs.
  void Watch() {
    if (t_telling.drains++ > 0) return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!m_watch && app) m_watch = new EventWatch(app);
    if (m_watch) app->installEventFilter(m_watch);
  }
  void Unwatch() {
    if (--t_telling.drains > 0 || !m_watch) return;
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(m_watch);
  }

  // Where the UI thread and the last waiter run, for spins to see whether they share a processor.
  void NoteProcessors(int worker) {
    const int ui = platform::CurrentProcessor();
    if (m_uiProcessor.load(std::memory_order_relaxed) != ui) m_uiProcessor.store(ui, std::memory_order_relaxed);
    if (m_workerProcessor.load(std::memory_order_relaxed) != worker)
      m_workerProcessor.store(worker, std::memory_order_relaxed);
  }

 public:
  const std::atomic<int>& UiProcessor() const { return m_uiProcessor; }

 private:
  // Moves what the workers handed over to the end of the ready list, oldest
  // first. The list runs through the tasks' own links: a container would
  // allocate and free a block for the single task of most collections.
  bool Collect() {
    Task* t = m_head.exchange(nullptr, std::memory_order_acquire);
    if (!t) return false;
    Task* last = t;
    Task* first = nullptr;
    while (t) {
      Task* below = t->next;
      t->next = first;
      first = t;
      t = below;
    }
    (m_last ? m_last->next : m_first) = first;
    m_last = last;
    return true;
  }

  // Before the task runs: once it has ended, its waiter may hand it over again.
  Task* PopReady() {
    Task* task = m_first;
    if (!task) return nullptr;
    m_first = task->next;
    if (!m_first) m_last = nullptr;
    return task;
  }

  alignas(64) std::atomic<Task*> m_head{nullptr};
  alignas(64) std::atomic<bool> m_listening{false};
  std::atomic<bool> m_posted{false};
  std::atomic<int> m_uiProcessor{-1};   // written by the UI thread when it moves, read by waiters
  std::atomic<int> m_workerProcessor{-1};  // the UI thread's own note of the last waiter's
  Task* m_first = nullptr;  // the ready list, UI thread only
  Task* m_last = nullptr;
  QPointer<EventWatch> m_watch;  // UI thread only; the application owns it
};

Drain& TheDrain() {
  static Drain drain;
  return drain;
}

// The task a worker hands over next; a task the UI thread still holds (a
// waiter cut off by a stop) is the UI thread's to delete.
thread_local std::unique_ptr<Task> t_spare;

Task* TakeTask() {
  if (!t_spare) return new Task;
  Task* task = t_spare.release();
  task->end.store(kWaiting, std::memory_order_relaxed);
  task->state.store(TaskState::Pending, std::memory_order_relaxed);
  return task;
}

// The UI thread has ended `task` and touches it no more.
void KeepTask(Task* task) {
  task->fn.reset();
  t_spare.reset(task);
}

bool Hand(CUiCall fn, const std::atomic<bool>* stopped) {
  if (!QCoreApplication::instance()) return false;
  t_mayHandSoon.Enter();
  Task* task = TakeTask();
  task->fn.emplace(std::move(fn));
  task->processor = platform::CurrentProcessor();
  TheDrain().Push(task);

  // A worker with work of its own for the wait (the receiver reads ahead) does
  // it meanwhile: one piece at once, while the UI thread surely runs the change;
  // more only in a long wait, since the UI thread's end goes unseen during each.
  const bool work = platform::WaitWork::Present();
  const auto done = [task] { return task->end.load(std::memory_order_acquire) == kDone; };
  // Read after the first piece of work: in a burst the change has ended by
  // then, and the wait reads no clock at all.
  std::optional<Clock::time_point> handed;
  bool first = true;
  const auto idle = [&] {
    bool longWait = false;
    if (work && !first) {
      const auto t = Clock::now();
      if (!handed) handed = t;
      longWait = t - *handed >= kLongWait;
    }
    const bool now = work && (first || longWait);
    first = false;
    if (!now || !platform::WaitWork::Run(longWait)) Relax();
  };
  if (SpinUntil(kWorkerSpin, TheDrain().UiProcessor(), done, idle, true)) {
    KeepTask(task);
    return true;
  }
  if (task->state.load() == TaskState::Pending) TheDrain().Post();
  {
    // The UI thread ends a sleeper's task under this lock, so once the waiter
    // holds it and sees the end, the UI thread has let go of the task.
    std::unique_lock lock(task->mutex);
    int expected = kWaiting;
    task->end.compare_exchange_strong(expected, kAsleep);
    while (task->end.load() != kDone) {
      if (stopped && stopped->load(std::memory_order_acquire)) {
        TaskState pending = TaskState::Pending;
        task->state.compare_exchange_strong(pending, TaskState::Cancelled);
        // The UI thread deletes the task when it gets to it, unless it has just ended it.
        if (task->end.exchange(kAbandoned) != kDone) return false;
        break;
      }
      bool worked = false;
      if (work) {
        lock.unlock();
        while (!done() && platform::WaitWork::Run(true)) worked = true;
        lock.lock();
        if (task->end.load() == kDone) break;
      }
      // Looks again soon only while the work finds something: an idle wait (an
      // open message box on a quiet network) wakes no more than the stop needs.
      task->cv.wait_for(lock, worked ? kWorkPoll : kStopPoll);
    }
  }
  KeepTask(task);
  return true;
}

}  // namespace

bool AfxTellAfterHandOvers(void* key, void (*tell)(void*)) {
  Telling& t = t_telling;
  if (t.taskStarts.empty() || t.taskStarts.back() != t.events) return false;
  for (const auto& entry : t.due)
    if (entry.first == key) return true;
  t.due.emplace_back(key, tell);
  return true;
}

void AfxForgetTelling(void* key) {
  auto& due = t_telling.due;
  due.erase(std::remove_if(due.begin(), due.end(), [key](const auto& entry) { return entry.first == key; }),
            due.end());
}

bool AfxIsUiThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

bool CUiHandOver::Run(CUiCall fn) {
  if (IsStopped()) return false;
  if (AfxIsUiThread()) {
    fn();
    return true;
  }
  return Hand(std::move(fn), &m_stopped);
}

bool AfxRunOnUiThread(CUiCall fn) {
  if (AfxIsUiThread()) {
    fn();
    return true;
  }
  return Hand(std::move(fn), nullptr);
}
