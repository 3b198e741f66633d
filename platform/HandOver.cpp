#include "platform/HandOver.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace platform {

using Clock = std::chrono::steady_clock;

enum class TaskState { Pending, Running, Cancelled };

// How a task ends: the UI thread sets kDone, a waiter that gives up sets
// kAbandoned; whoever of the two comes second deletes the task. kAsleep says
// the waiter sleeps on the task's condition and wants a notice.
enum End : int { kWaiting, kAsleep, kDone, kAbandoned };

// What a hand-over touches (both words, the link and a small function) lies on
// the task's first two cache lines, and a worker reuses its task for the next
// hand-over, so that a hand-over moves few lines between the threads.
struct alignas(64) HandOverTask {
  std::atomic<int> end{kWaiting};
  std::atomic<TaskState> state{TaskState::Pending};
  int processor = -1;  // the waiter's when it handed the task over
  HandOverTask* next = nullptr;  // below it on the stack, or after it in the ready list
  std::optional<HandedCall> fn;
  std::mutex mutex;
  std::condition_variable cv;
};

namespace {

using Task = HandOverTask;

constexpr auto kStopPoll = std::chrono::milliseconds(5);
// A wait longer than this is a long one (a change takes a few microseconds).
constexpr auto kLongWait = std::chrono::microseconds(20);
// How often a worker that waits long (a message box) does its work for the
// wait, while that work finds something to do.
constexpr auto kWorkPoll = std::chrono::milliseconds(1);
// A worker whose task finds a drain listening spins this long before it
// sleeps: most hand-overs finish within it, and one that never sleeps skips
// two context switches. A change that is not taken within it gets a drain
// posted of its own (see RunAndWait).
constexpr auto kWorkerSpin = std::chrono::milliseconds(5);
// After each task the UI thread waits this long for the next one before it
// goes back to its event loop: a worker that hands over a burst then pays
// neither a posted event nor a repaint per item.
constexpr auto kUiSpin = std::chrono::microseconds(1000);
// The longest the UI thread stays in one drain, so that it repaints and takes
// input during a long burst: short enough that, with the paint that follows
// it, input never waits 20 ms; long enough that the paints cost a burst little.
constexpr auto kUiSlice = std::chrono::milliseconds(8);
// What counts as a burst: at least this many tasks in one drain, this close
// together on average. Reports that trickle in close together (less than the
// UI thread's spin apart) leave the receiver waiting for input between each
// two; the UI thread goes on waiting for them as it would for any worker,
// rather than repaint after each. A task that comes alone, longer than the
// spin after the last one, costs no spin at all once its worker has said it
// waits for input (which a worker may say before its last hand-over, too).
constexpr std::size_t kBurst = 64;
constexpr auto kBurstGap = std::chrono::microseconds(20);
// Giving the core away costs a system call, which on a virtual machine takes
// longer than most hand-overs: a spin beside the other thread does it only
// after this long.
constexpr auto kPureSpin = std::chrono::microseconds(5);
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
  return MoveOffProcessor(processor);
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
      const int mine = CurrentProcessor();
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

// The count of workers that may hand over soon which the calling thread is
// in; it leaves it when it says it blocks, and when it ends.
struct MayHandSoon {
  std::atomic<int>* count = nullptr;
  ~MayHandSoon() { Leave(); }
  void Enter(std::atomic<int>& c) {
    if (count == &c) return;
    Leave();
    count = &c;
    c.fetch_add(1, std::memory_order_release);
  }
  void Leave() {
    if (!count) return;
    count->fetch_sub(1, std::memory_order_release);
    count = nullptr;
  }
};
thread_local MayHandSoon t_mayHandSoon;
// The calling thread's next hand-over is its last before it waits for input.
thread_local bool t_blocksAfterNext = false;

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

// Waits asleep on the task's condition, doing `work` meanwhile, until the UI
// thread ends the task (true) or `stopped` is set (false: the task is the UI
// thread's to delete).
bool SleepUntilDone(Task* task, const std::atomic<bool>* stopped, const WaitWork* work) {
  const auto done = [task] { return task->end.load(std::memory_order_acquire) == kDone; };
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
      return task->end.exchange(kAbandoned) == kDone;
    }
    bool worked = false;
    if (work) {
      lock.unlock();
      while (!done() && (*work)(true)) worked = true;
      lock.lock();
      if (task->end.load() == kDone) break;
    }
    // Looks again soon only while the work finds something: an idle wait (an
    // open message box on a quiet network) wakes no more than the stop needs.
    task->cv.wait_for(lock, worked ? kWorkPoll : kStopPoll);
  }
  return true;
}

}  // namespace

HandOver::~HandOver() {
  Collect();
  while (Task* t = PopReady()) EndOnUiThread(t);
}

bool HandOver::RunAndWait(HandedCall fn, const std::atomic<bool>* stopped, const WaitWork* work) {
  if (!m_loop.Present() || (stopped && stopped->load(std::memory_order_acquire))) return false;
  if (std::exchange(t_blocksAfterNext, false))
    t_mayHandSoon.Leave();
  else
    t_mayHandSoon.Enter(m_mayHandSoon);
  Task* task = TakeTask();
  task->fn.emplace(std::move(fn));
  task->processor = CurrentProcessor();
  // With the UI thread in its event loop, the change waits for the loop to
  // wake and come to the drain (a repaint may come first): far longer than a
  // sleep costs, so the worker sleeps at once; a spin pays only while a drain
  // is under way, as in a burst.
  const bool uiInLoop = Push(task);

  // A worker with work of its own for the wait does
  // it meanwhile: one piece at once, while the UI thread surely runs the change;
  // more only in a long wait, since the UI thread's end goes unseen during each.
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
    if (!now || !(*work)(longWait)) Relax();
  };
  if (uiInLoop || !SpinUntil(kWorkerSpin, m_uiProcessor, done, idle, true)) {
    // The drain that was listening runs a change with a nested loop (a message
    // box); with the loop posted to already, this finds the post made.
    if (task->state.load() == TaskState::Pending) Post();
    if (!SleepUntilDone(task, stopped, work)) return false;
  }
  KeepTask(task);
  return true;
}

bool HandOver::Push(Task* task) {
  Task* head = m_head.load(std::memory_order_relaxed);
  do {
    task->next = head;
  } while (!m_head.compare_exchange_weak(head, task));
  if (m_listening.load()) return false;
  Post();
  return true;
}

bool HandOver::Post() {
  if (m_posted.exchange(true)) return true;
  if (m_loop.Post(*this)) return true;
  m_posted.store(false);
  return false;
}

void HandOver::Drain() {
  const auto started = Clock::now();
  const auto sliceEnd = started + kUiSlice;
  m_posted.store(false);
  const bool outer = !m_listening.exchange(true);
  Watch();
  std::size_t ran = 0;
  for (auto now = started; now < sliceEnd; now = Clock::now()) {
    if (!m_first && !Collect()) {
      if (!WaitForNext(ran, started)) break;
      continue;
    }
    Task* task = PopReady();
    m_cameClose = now - m_lastTaskEnd < kUiSpin;
    NoteProcessors(task->processor);
    m_taskStarts.push_back(m_events);
    RunTask(task);
    ++ran;
    m_taskStarts.pop_back();
    m_lastTaskEnd = Clock::now();
  }
  // Before the UI thread turns to its events (a repaint among them).
  GiveNotices();
  Unwatch();
  // A drain inside a nested loop leaves listening to the one it runs in.
  if (!outer) return;
  m_listening.store(false);
  // A hand-over that came as this drain stopped listening posted nothing.
  if (m_first || m_head.load()) Post();
}

// True when a task came within the UI thread's spin; false when none did, or
// every worker waits for input after a burst or after a task that came alone.
bool HandOver::WaitForNext(std::size_t ran, Clock::time_point started) {
  const bool burst = ran >= kBurst && Clock::now() - started < kBurstGap * ran;
  const bool stopWhenBlocked = burst || !m_cameClose;
  const auto next = [this, stopWhenBlocked] {
    return m_head.load(std::memory_order_acquire) != nullptr ||
           (stopWhenBlocked && m_mayHandSoon.load(std::memory_order_acquire) == 0);
  };
  return SpinUntil(kUiSpin, m_workerProcessor, next) && m_head.load(std::memory_order_acquire);
}

void HandOver::RunTask(Task* task) {
  TaskState expected = TaskState::Pending;
  if (task->state.compare_exchange_strong(expected, TaskState::Running)) (*task->fn)();
  // The waiter destroys the function: the UI thread writes nothing but the
  // end into the task, so the waiter finds the rest still in its own cache.
  EndOnUiThread(task);
}

void HandOver::NoteEvent() {
  ++m_events;
  if (!m_notices.empty()) GiveNotices();
}

// The event watch is on while any drain runs.
void HandOver::Watch() {
  if (m_drains++ == 0) m_loop.Watch(*this, true);
}

void HandOver::Unwatch() {
  if (--m_drains == 0) m_loop.Watch(*this, false);
}

// Where the UI thread and the last waiter run, for spins to see whether they share a processor.
void HandOver::NoteProcessors(int worker) {
  const int ui = CurrentProcessor();
  if (m_uiProcessor.load(std::memory_order_relaxed) != ui) m_uiProcessor.store(ui, std::memory_order_relaxed);
  if (m_workerProcessor.load(std::memory_order_relaxed) != worker)
    m_workerProcessor.store(worker, std::memory_order_relaxed);
}

// Moves what the workers handed over to the end of the ready list, oldest
// first. The list runs through the tasks' own links: a container would
// allocate and free a block for the single task of most collections.
bool HandOver::Collect() {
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
Task* HandOver::PopReady() {
  Task* task = m_first;
  if (!task) return nullptr;
  m_first = task->next;
  if (!m_first) m_last = nullptr;
  return task;
}

bool HandOver::DeferNotice(void* key, void (*notify)(void*)) {
  if (m_taskStarts.empty() || m_taskStarts.back() != m_events) return false;
  for (const auto& entry : m_notices)
    if (entry.first == key) return true;
  m_notices.emplace_back(key, notify);
  return true;
}

void HandOver::DropNotice(void* key) {
  m_notices.erase(std::remove_if(m_notices.begin(), m_notices.end(), [key](const auto& entry) { return entry.first == key; }),
              m_notices.end());
}

void HandOver::GiveNotices() {
  // A change told now may take up events of its own: those find nothing due.
  const auto now = std::move(m_notices);
  m_notices.clear();
  for (const auto& [key, notify] : now) notify(key);
}

void NoteBlocking() { t_mayHandSoon.Leave(); }

void NoteBlockingAfterNext() { t_blocksAfterNext = true; }

}  // namespace platform
