// The hand-over between workers and the UI thread, on a fake UI loop that this
// test's main thread runs. Meant for TSan as much as for its own checks: what
// the UI thread writes in a change is read by its worker with no lock after
// RunAndWait returns, so a missing ordering shows as a race.

#include "platform/HandOver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using platform::HandOver;
using platform::WaitWork;
using namespace std::chrono_literals;

// An event loop of the UI thread: posted drains and other events, taken up
// one at a time in their order by whichever loop runs (nested ones too).
class FakeUiLoop final : public platform::UiLoop {
 public:
  explicit FakeUiLoop(bool present = true) : m_present(present) {}

  bool Present() const override { return m_present; }
  bool Post(HandOver& handOver) override {
    if (!m_present) return false;
    Queue([&handOver] { handOver.Drain(); });
    return true;
  }
  void Watch(HandOver& handOver, bool on) override { m_watched = on ? &handOver : nullptr; }

  void Queue(std::function<void()> event) {
    {
      std::lock_guard lock(m_mutex);
      m_events.push_back(std::move(event));
      ++m_queued;
    }
    m_cv.notify_all();
  }

  // On the UI thread: runs events until `done`, looking at it again at least every millisecond.
  void RunUntil(const std::function<bool()>& done) {
    while (!done()) RunOne(1ms);
  }
  // On the UI thread: runs what is queued now, and what that queues.
  void RunQueued() {
    while (RunOne(0ms)) {
    }
  }
  // Waits for `count` events to have been queued since the start; false after 10 s.
  bool WaitForQueued(int count) {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, 10s, [&] { return m_queued >= count; });
  }

 private:
  bool RunOne(std::chrono::milliseconds wait) {
    std::function<void()> event;
    {
      std::unique_lock lock(m_mutex);
      if (!m_cv.wait_for(lock, wait, [this] { return !m_events.empty(); })) return false;
      event = std::move(m_events.front());
      m_events.pop_front();
    }
    if (m_watched) m_watched->NoteEvent();
    event();
    return true;
  }

  const bool m_present;
  HandOver* m_watched = nullptr;  // UI thread only
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<std::function<void()>> m_events;
  int m_queued = 0;
};

// Every worker's changes run on the UI thread, one worker's in the order it
// handed them over, each before its RunAndWait returns.
TEST(HandOverCore, RunsEachWorkersChangesInOrderOnTheUiThread) {
  struct Case {
    int workers;
    int changes;  // each
  };
  for (const Case c : {Case{1, 2000}, Case{4, 500}, Case{8, 200}}) {
    SCOPED_TRACE(c.workers);
    FakeUiLoop loop;
    HandOver handOver(loop);
    const auto ui = std::this_thread::get_id();
    // Written by the UI thread only; each worker reads its own after each hand-over.
    std::vector<int> applied(static_cast<std::size_t>(c.workers), 0);
    std::vector<std::pair<int, int>> log;  // (worker, change), UI thread only
    bool allOnUi = true;
    std::atomic<int> finished{0};
    std::vector<int> misses(static_cast<std::size_t>(c.workers), 0);  // each worker its own
    std::vector<std::thread> workers;
    for (int w = 0; w < c.workers; ++w) {
      workers.emplace_back([&, w] {
        const auto me = static_cast<std::size_t>(w);
        for (int i = 0; i < c.changes; ++i) {
          const bool ran = handOver.RunAndWait(
              [&, w, i] {
                allOnUi = allOnUi && std::this_thread::get_id() == ui;
                log.emplace_back(w, i);
                applied[static_cast<std::size_t>(w)] = i + 1;
              },
              nullptr, nullptr);
          if (!ran || applied[me] != i + 1) ++misses[me];
        }
        ++finished;
      });
    }
    loop.RunUntil([&] { return finished.load() == c.workers; });
    for (auto& t : workers) t.join();

    EXPECT_TRUE(allOnUi);
    EXPECT_EQ(misses, std::vector<int>(static_cast<std::size_t>(c.workers), 0));
    ASSERT_EQ(log.size(), static_cast<std::size_t>(c.workers * c.changes));
    std::vector<int> next(static_cast<std::size_t>(c.workers), 0);
    for (const auto& [w, i] : log) EXPECT_EQ(i, next[static_cast<std::size_t>(w)]++) << "worker " << w;
  }
}

// Changes that wait together run in the order they were handed over, across
// workers too. A worker's work for its wait first runs once its change is
// handed over: the next worker hands over only then, and the UI thread drains
// only once all have.
TEST(HandOverCore, RunsWaitingChangesInTheOrderTheyWereHandedOver) {
  constexpr int kWorkers = 6;
  FakeUiLoop loop;
  HandOver handOver(loop);
  std::atomic<int> handed{0};
  std::vector<int> log;  // UI thread only
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      while (handed.load() != w) std::this_thread::yield();
      bool noted = false;
      const WaitWork note = [&](bool) {
        if (!noted) handed = w + 1;
        noted = true;
        return false;
      };
      handOver.RunAndWait([&, w] { log.push_back(w); }, nullptr, &note);
    });
  }
  while (handed.load() != kWorkers) std::this_thread::yield();
  loop.RunUntil([&] { return log.size() == kWorkers; });
  for (auto& t : workers) t.join();
  EXPECT_EQ(log, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

// A change that runs a loop of its own (a message box) keeps the hand-over
// going: the other workers' changes run inside it, and its own worker waits
// until it ends.
TEST(HandOverCore, ChangesRunInsideALoopThatAChangeRuns) {
  FakeUiLoop loop;
  HandOver handOver(loop);
  constexpr int kChanges = 300;
  int appliedInside = 0;  // UI thread only
  bool boxOpen = false;
  std::atomic<bool> boxOpened{false}, boxWorkerBack{false};
  bool boxRan = false;
  std::thread boxWorker([&] {
    boxRan = handOver.RunAndWait(
        [&] {
          boxOpen = true;
          boxOpened = true;
          loop.RunUntil([&] { return appliedInside == kChanges; });
          boxOpen = false;
        },
        nullptr, nullptr);
    boxWorkerBack = true;
  });
  std::atomic<int> ranBeside{0};
  std::thread other([&] {
    while (!boxOpened) std::this_thread::yield();
    for (int i = 0; i < kChanges; ++i)
      if (handOver.RunAndWait([&] { appliedInside += boxOpen ? 1 : 0; }, nullptr, nullptr)) ++ranBeside;
  });
  loop.RunUntil([&] { return boxWorkerBack.load(); });
  boxWorker.join();
  other.join();
  loop.RunQueued();
  EXPECT_TRUE(boxRan);
  EXPECT_EQ(ranBeside.load(), kChanges);
  EXPECT_EQ(appliedInside, kChanges);
}

// A stop cuts what the UI thread has not started, and lets the waiter go while
// a change still runs; what was cut is freed whether the loop runs again or
// the hand-over ends first (ASan and TSan see both).
TEST(HandOverCore, AStopCutsTheWaitAndWhatHasNotStarted) {
  enum class Then { kLoopRuns, kHandOverEnds };
  for (const Then then : {Then::kLoopRuns, Then::kHandOverEnds}) {
    SCOPED_TRACE(then == Then::kLoopRuns ? "the loop runs" : "the hand-over ends");
    FakeUiLoop loop;
    auto handOver = std::make_unique<HandOver>(loop);
    std::atomic<bool> stopped{false};
    std::atomic<bool> ran{false};
    bool handed = true;
    std::thread worker([&] { handed = handOver->RunAndWait([&] { ran = true; }, &stopped, nullptr); });
    ASSERT_TRUE(loop.WaitForQueued(1));  // handed over, not taken
    stopped = true;
    worker.join();
    EXPECT_FALSE(handed);
    if (then == Then::kLoopRuns) loop.RunQueued();
    handOver.reset();
    EXPECT_FALSE(ran);
  }
}

TEST(HandOverCore, AStopWhileTheChangeRunsReleasesTheWaiterAndTheChangeRunsOn) {
  FakeUiLoop loop;
  HandOver handOver(loop);
  std::atomic<bool> stopped{false};
  std::atomic<bool> workerBack{false};
  bool handed = true;
  bool endedAfterWaiter = false;
  std::thread worker([&] {
    handed = handOver.RunAndWait(
        [&, keep = std::make_shared<int>(1)] {
          stopped = true;
          // An operator who has not closed the box yet: the waiter leaves meanwhile.
          loop.RunUntil([&] { return workerBack.load(); });
          endedAfterWaiter = *keep == 1;
        },
        &stopped, nullptr);
    workerBack = true;
  });
  loop.RunUntil([&] { return workerBack.load(); });
  worker.join();
  loop.RunQueued();
  EXPECT_FALSE(handed);
  EXPECT_TRUE(endedAfterWaiter);
  // Once stopped, nothing more is handed over.
  std::atomic<bool> late{false};
  EXPECT_FALSE(handOver.RunAndWait([&] { late = true; }, &stopped, nullptr));
  loop.RunQueued();
  EXPECT_FALSE(late);
}

TEST(HandOverCore, WithoutALoopNothingIsHandedOver) {
  FakeUiLoop loop(false);
  HandOver handOver(loop);
  bool ran = false;
  bool handed = true;
  std::thread([&] { handed = handOver.RunAndWait([&] { ran = true; }, nullptr, nullptr); }).join();
  EXPECT_FALSE(handed);
  EXPECT_FALSE(ran);
}

// While it waits, a worker does its own work, also while the change runs,
// and is told once the wait is long.
TEST(HandOverCore, AWaitingWorkerDoesItsWorkMeanwhile) {
  FakeUiLoop loop;
  HandOver handOver(loop);
  std::atomic<bool> changeRunning{false}, longWhileRunning{false}, back{false};
  bool told = false;
  std::thread worker([&] {
    const WaitWork work = [&](bool longWait) {
      if (longWait && changeRunning) longWhileRunning = true;
      return true;
    };
    EXPECT_TRUE(handOver.RunAndWait(
        [&] {
          changeRunning = true;
          // Held until the worker has been told, with a bound only against a hang.
          const auto giveUp = std::chrono::steady_clock::now() + 10s;
          while (!longWhileRunning && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
          told = longWhileRunning;
          changeRunning = false;
        },
        nullptr, &work));
    back = true;
  });
  loop.RunUntil([&] { return back.load(); });
  worker.join();
  EXPECT_TRUE(told);
}

// Observers of a change repeated in hand-overs are told once, after the
// changes and before the UI thread takes up any other event; a change made
// off the hand-overs, or from an event of a loop a change runs, tells at once.
TEST(HandOverCore, ObserversAreToldBeforeTheNextEvent) {
  FakeUiLoop loop;
  HandOver handOver(loop);
  struct Observed {
    int untold = 0;
    int told = 0;
    bool sawUntold = false;  // an event found a change not told yet
  } o;
  const auto tell = [](void* key) {
    auto* observed = static_cast<Observed*>(key);
    observed->untold = 0;
    ++observed->told;
  };
  // As a list does: a change not deferred is told at once.
  const auto change = [&] {
    ++o.untold;
    const bool deferred = handOver.DeferNotice(&o, tell);
    if (!deferred) tell(&o);
    return deferred;
  };
  const auto anEvent = [&] { o.sawUntold = o.sawUntold || o.untold != 0; };

  EXPECT_FALSE(change()) << "not in a hand-over";

  constexpr int kChanges = 50;
  std::vector<bool> deferred;  // UI thread only
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int i = 0; i < kChanges; ++i)
      handOver.RunAndWait(
          [&] {
            deferred.push_back(change());
            loop.Queue(anEvent);
          },
          nullptr, nullptr);
    // A change that runs a loop, in which an event makes the change.
    handOver.RunAndWait(
        [&] {
          bool inner = true;
          loop.Queue([&] { inner = change(); });
          loop.Queue([&] { deferred.push_back(inner); });
          loop.RunQueued();
        },
        nullptr, nullptr);
    done = true;
  });
  loop.RunUntil([&] { return done.load(); });
  worker.join();
  loop.RunQueued();
  ASSERT_EQ(deferred.size(), static_cast<std::size_t>(kChanges + 1));
  EXPECT_EQ(std::vector<bool>(deferred.begin(), deferred.end() - 1), std::vector<bool>(kChanges, true));
  EXPECT_FALSE(deferred.back()) << "a change from an event inside a change";
  EXPECT_FALSE(o.sawUntold);
  EXPECT_EQ(o.untold, 0);
  EXPECT_GE(o.told, 3);
}

TEST(HandOverCore, AForgottenObserverIsNotTold) {
  FakeUiLoop loop;
  HandOver handOver(loop);
  int told = 0;
  bool deferred = false;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    handOver.RunAndWait(
        [&] {
          deferred = handOver.DeferNotice(&told, [](void* key) { ++*static_cast<int*>(key); });
          handOver.DropNotice(&told);
        },
        nullptr, nullptr);
    done = true;
  });
  loop.RunUntil([&] { return done.load(); });
  worker.join();
  loop.RunQueued();
  EXPECT_TRUE(deferred);
  EXPECT_EQ(told, 0);
}

}  // namespace
