#pragma once
// Running work on the UI thread from workers, without a lock on the way: each
// worker pushes a task onto a lock-free stack and waits (spins, then sleeps)
// until the UI thread has run it; the UI thread takes the whole stack at once
// from a drain that its event loop runs, and runs the tasks in the order they
// were handed over. A stop cuts a task the UI thread has not started.
//
// A task, as its two words go (`state`: who runs it; `end`: who frees it):
//
//            worker pushes                 UI thread claims
//   state:  ------------->  Pending  --------------------->  Running --+
//                              |                                      |
//                              | waiter stopped                      fn ends
//                              v                                      |
//                          Cancelled --- UI thread skips fn ----------+--> UI ends it
//
//   end:    Waiting --- waiter spun out, sleeps ---> Asleep --- waiter stopped ---> Abandoned
//              |                                       |
//              | UI ends it                 UI ends it | (and notifies)
//              v                                       v
//             Done                                    Done
//
// Done while the waiter waits: the waiter keeps the task for its next hand-over.
// Done and Abandoned both reached: whichever side came second deletes the task.
//
// The spins, only while work keeps coming: a waiter whose task finds a
// drain listening spins on the pause hint (the drain takes it within
// microseconds), gives its core away only when the UI thread shares it or the
// spin runs long, moves off the UI thread's processor at most every 10 ms, and
// sleeps on the task's condition after 5 ms (a message box), polling its stop;
// a waiter whose task had to post a drain (the UI thread is in its loop) sleeps
// at once. After each task the UI thread spins up to 1 ms for the next one
// before it returns to its loop, so that a burst pays no posted event per task,
// but not past 8 ms (it must repaint and take input), not once every worker has
// said it waits for input (NoteBlocking) after a burst or after a task that came
// alone; a worker that says so before its last hand-over (NoteBlockingAfterNext)
// lets a lone report cost the UI thread no spin at all.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/HandedCall.h"
#include "platform/Threads.h"

namespace platform {

class HandOver;

// What the hand-over needs of the UI thread's event loop.
class UiLoop {
 public:
  virtual ~UiLoop() = default;
  // False when there is no loop to run hand-overs.
  virtual bool Present() const = 0;
  // Makes the UI thread's loop call `handOver.Drain()` soon; false when there is no loop.
  virtual bool Post(HandOver& handOver) = 0;
  // While on, the loop calls `handOver.NoteEvent()` before each event it takes
  // up on the UI thread (inside a loop that a task runs, too).
  virtual void Watch(HandOver& handOver, bool on) = 0;
};

struct HandOverTask;

class HandOver {
 public:
  explicit HandOver(UiLoop& loop) : m_loop(loop) {}
  // Frees the tasks never run (a stop at exit). No worker may still wait.
  ~HandOver();
  HandOver(const HandOver&) = delete;
  HandOver& operator=(const HandOver&) = delete;

  // On a worker: hands `fn` to the UI thread and waits until it has run to
  // its end (true), doing `work` meanwhile when given. False at once when
  // there is no loop or `stopped` is set; false within a few milliseconds of
  // `stopped` being set, and `fn` then never runs if it had not started; if it
  // had, it runs on to its end after the waiter has left.
  bool RunAndWait(HandedCall fn, const std::atomic<bool>* stopped, const WaitWork* work);

  // On the UI thread, from its loop: runs what the workers handed over.
  void Drain();
  // On the UI thread, from the loop, while watched.
  void NoteEvent();

  // For a change that the UI thread repeats in tasks coming one after the
  // other (a row for each report): true when the UI thread runs it straight
  // from a drain (not from an event of a loop that a task runs). Then
  // `notify(key)` runs once before the UI thread turns to anything else (an
  // event, or the end of the drain), so that the change's observers can be
  // told once for many. False elsewhere, also on other threads: tell them now.
  bool DeferNotice(void* key, void (*notify)(void*));
  // `key` goes away: it is told nothing more.
  void DropNotice(void* key);

 private:
  // True when no drain was listening: one has been posted.
  bool Push(HandOverTask* task);
  bool Post();
  bool Collect();
  HandOverTask* PopReady();
  void NoteProcessors(int worker);
  bool WaitForNext(std::size_t ran, std::chrono::steady_clock::time_point started);
  void RunTask(HandOverTask* task);
  void Watch();
  void Unwatch();
  void GiveNotices();

  UiLoop& m_loop;
  alignas(64) std::atomic<HandOverTask*> m_head{nullptr};
  alignas(64) std::atomic<bool> m_listening{false};  // a drain will look at the stack again by itself
  std::atomic<bool> m_posted{false};
  std::atomic<int> m_uiProcessor{-1};      // written by the UI thread when it moves, read by waiters
  std::atomic<int> m_workerProcessor{-1};  // the UI thread's own note of the last waiter's
  // Workers that have handed over and may hand over again at once.
  std::atomic<int> m_mayHandSoon{0};

  // The UI thread's own, from here on.
  HandOverTask* m_first = nullptr;  // the ready list, oldest first
  HandOverTask* m_last = nullptr;
  std::uint64_t m_events = 0;  // events the UI thread took up while it ran tasks
  std::vector<std::uint64_t> m_taskStarts;  // `m_events` at the start of each running task, the innermost last
  std::vector<std::pair<void*, void (*)(void*)>> m_notices;
  int m_drains = 0;  // drains running, nested ones too
  std::chrono::steady_clock::time_point m_lastTaskEnd{};
  bool m_cameClose = false;  // the last task came within a spin of the one before
};

// The calling worker is about to wait for outside input (a receive that finds
// nothing waiting): the UI thread need not wait for its next hand-over.
void NoteBlocking();
// The same, said before the worker's last hand-over ahead of such a wait
// (nothing more has come in): the UI thread need not wait after that one.
void NoteBlockingAfterNext();

}  // namespace platform
