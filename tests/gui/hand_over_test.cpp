// The hand-over to the UI thread under load: several workers at once, a change
// that runs a nested event loop, and a worker that never pauses.

#include <sched.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <cstdio>
#include <thread>
#include <vector>

#include "framework/UiThread.h"
#include "platform/Threads.h"
#include "gtest/gtest.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Runs the UI thread's event loop until `done` or `limit`; answers `done`.
bool Pump(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (!done() && Clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  return done();
}

// Waits on this thread, without pumping, until `done`; false after 20 s.
bool Await(const std::function<bool()>& done) {
  const auto end = Clock::now() + 20s;
  while (!done() && Clock::now() < end) std::this_thread::yield();
  return done();
}

TEST(HandOver, EveryWorkersChangesRunOnceAndInTheOrderHandedOver) {
  constexpr int kWorkers = 3, kEach = 3000;
  CUiHandOver handOver;
  std::vector<std::vector<int>> seen(kWorkers);  // touched on the UI thread only
  std::atomic<int> finished{0};
  std::atomic<bool> allOnUi{true};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i) {
        handOver.Run([&, w, i] {
          if (!AfxIsUiThread()) allOnUi = false;
          seen[w].push_back(i);
        });
      }
      ++finished;
    });
  }
  const bool done = Pump([&] { return finished == kWorkers; }, 20s);
  for (auto& t : workers) t.join();
  ASSERT_TRUE(done) << "a hand-over was never run";
  EXPECT_TRUE(allOnUi);
  for (int w = 0; w < kWorkers; ++w) {
    ASSERT_EQ(seen[w].size(), static_cast<std::size_t>(kEach)) << "worker " << w;
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[w][i], i) << "worker " << w;
  }
}

// Changes that wait together while the UI thread is busy run oldest first,
// whichever worker handed each over.
TEST(HandOver, ChangesWaitingTogetherRunInTheOrderHandedOver) {
  constexpr int kWorkers = 5;
  CUiHandOver handOver;
  std::vector<int> order;  // touched on the UI thread only
  std::atomic<int> finished{0};
  std::vector<std::thread> workers;
  // One flag a worker: a waiting worker does its work for the wait again and
  // again, and must not pass for the next one.
  std::array<std::atomic<bool>, kWorkers> waiting{};
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      // The work for the wait runs only once the change is handed over.
      const platform::WaitWork note([&, w](bool) {
        waiting[w] = true;
        return false;
      });
      handOver.Run([&, w] { order.push_back(w); }, &note);
      ++finished;
    });
    // The UI thread takes up no event meanwhile, so the change stays waiting.
    if (!Await([&, w] { return waiting[w].load(); })) {
      ADD_FAILURE() << "worker " << w << " never waited";
      break;
    }
  }
  const bool done = Pump([&] { return finished == kWorkers; }, 20s);
  for (auto& t : workers) t.join();
  ASSERT_TRUE(done) << "a hand-over was never run";
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

// A long burst is taken in slices: an event that comes meanwhile (input, a
// paint) is taken up between two of them, and every change still runs once,
// in the order handed over. The changes here last far longer than a slice.
TEST(HandOver, AnEventWaitsForNoLongBurstAndNoChangeIsLostOrReordered) {
  constexpr int kChanges = 3000;
  CUiHandOver handOver;
  std::vector<int> seen;  // the UI thread's
  std::optional<std::size_t> eventAt;
  std::thread worker([&] {
    for (int i = 0; i < kChanges; ++i) {
      handOver.Run([&, i] {
        if (i == 0)
          QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { eventAt = seen.size(); }, Qt::QueuedConnection);
        seen.push_back(i);
        for (const auto until = Clock::now() + 20us; Clock::now() < until;) {
        }
      });
    }
  });
  const bool done = Pump([&] { return seen.size() == kChanges && eventAt; }, 30s);
  worker.join();
  ASSERT_TRUE(done);
  EXPECT_LT(*eventAt, std::size_t{kChanges}) << "the event waited for the whole burst";
  std::vector<int> expected(kChanges);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(seen, expected);
}

// After a hand-over the UI thread waits briefly (1 ms) for the next one. A
// worker about to wait for outside input says so; after a burst, and after a
// change that came alone (long after the one before), the UI thread then turns
// to its events at once, while between the reports of a close trickle it goes
// on waiting, so as not to repaint after each. A worker may say so before its
// last hand-over instead, which holds for that one only.
// The wait is the program's own and a busy machine only lengthens it, so it is
// checked; how soon the UI thread turns away without it is the machine's
// speed, so that is printed, not checked.
TEST(HandOver, TheUiThreadWaitsForTheNextChangeOnlyWhileOneMayCome) {
  struct Case {
    const char* worker;
    int changes;
    std::chrono::microseconds apart;
    bool blocks;  // and then says it waits for input
    bool waits;   // the UI thread goes on waiting for a next change
    int blocksAfter = -1;  // the change before which the worker says it waits for input after it
  };
  for (const Case c : {Case{"blocks after a burst", 200, 0us, true, false},
                       Case{"stays busy after a burst", 200, 0us, false, true},
                       Case{"blocks after a trickle", 200, 100us, true, true},
                       Case{"blocks after a lone change", 1, 5ms, true, false},
                       Case{"says before a lone change that it blocks after it", 1, 5ms, false, false, 0},
                       Case{"said so before the first of two lone changes only", 2, 5ms, false, true, 0}}) {
    SCOPED_TRACE(c.worker);
    // A trial whose last change ends the UI thread's slice turns away early,
    // whatever the worker: the longest of a few trials shows the wait.
    auto quickest = Clock::duration::max(), longest = Clock::duration::min();
    for (int trial = 0; trial < 5; ++trial) {
      std::atomic<bool> eventRun{false};
      Clock::time_point ran{}, event{};  // written on the UI thread only
      std::thread worker([&] {
        for (int i = 0; i < c.changes; ++i) {
          if (c.apart > 0us) std::this_thread::sleep_for(c.apart);
          if (i == c.blocksAfter) platform::NoteBlockingAfterNext();
          AfxRunOnUiThread([&] { ran = Clock::now(); });
        }
        if (c.blocks) platform::NoteBlocking();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [&] {
              event = Clock::now();
              eventRun = true;
            },
            Qt::QueuedConnection);
        // A worker that ends leaves the count too: this one stays until the UI thread is back.
        while (!eventRun) std::this_thread::yield();
      });
      const bool done = Pump([&] { return eventRun.load(); }, 10s);
      worker.join();
      ASSERT_TRUE(done);
      quickest = std::min(quickest, event - ran);
      longest = std::max(longest, event - ran);
    }
    if (c.waits) {
      EXPECT_GE(longest, 900us) << "the UI thread stopped waiting for a next change too soon";
    } else {
      std::printf("%s: the UI thread turned to its events %.0f us after the last change (quickest of 5)\n", c.worker,
                  std::chrono::duration<double, std::micro>(quickest).count());
    }
  }
}

// What a change holds (a token here: its use count tells the live copies) is
// destroyed once, after the change ran once, whether the hand-over keeps it in
// its own memory or on the heap, also when a worker hands over again with the
// same memory, and also when a stop cuts off the waiter while the change runs.
struct SmallChange {
  std::shared_ptr<int> token;
  void operator()() const { ++*token; }
};
struct LargeChange {
  std::shared_ptr<int> token;
  std::array<char, 512> bulk{};
  void operator()() const { *token += 1 + bulk[0]; }
};
struct ThrowingMoveChange {  // may throw when moved: kept on the heap
  std::shared_ptr<int> token;
  ThrowingMoveChange(std::shared_ptr<int> t) : token(std::move(t)) {}
  ThrowingMoveChange(const ThrowingMoveChange&) = default;
  ThrowingMoveChange(ThrowingMoveChange&& other) noexcept(false) : token(std::move(other.token)) {}
  void operator()() const { ++*token; }
};

template <typename Change>
void ExpectRunOnceAndDestroyedOnce(const char* kind) {
  SCOPED_TRACE(kind);
  CUiHandOver handOver;
  auto token = std::make_shared<int>(0);
  std::vector<long> liveAfter;
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(handOver.Run(Change{token}));
      liveAfter.push_back(token.use_count());
    }
    finished = true;
  });
  ASSERT_TRUE(Pump([&] { return finished.load(); }, 10s));
  worker.join();
  EXPECT_EQ(*token, 3);
  EXPECT_EQ(liveAfter, (std::vector<long>{1, 1, 1}));

  // Cut off while it runs: the UI thread ends the change and frees it.
  CUiHandOver cut;
  std::atomic<bool> started{false}, back{false}, ended{false};
  std::atomic<int> result{-1};
  std::thread waiter([&] {
    result = cut.Run([change = Change{token}, &cut, &started, &back, &ended] {
      started = true;
      cut.Stop();
      // Runs on until the waiter has given up, as an open message box would.
      Pump([&] { return back.load(); }, 10s);
      change();
      ended = true;
    });
    back = true;
  });
  ASSERT_TRUE(Pump([&] { return ended.load() && back.load(); }, 20s));
  waiter.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(*token, 4);
  EXPECT_EQ(token.use_count(), 1);
}

TEST(HandOver, AChangesCopiesRunOnceAndAreDestroyedOnce) {
  ExpectRunOnceAndDestroyedOnce<SmallChange>("kept in place");
  ExpectRunOnceAndDestroyedOnce<LargeChange>("too large to keep in place");
  ExpectRunOnceAndDestroyedOnce<ThrowingMoveChange>("may throw when moved");
}

TEST(HandOver, AnotherWorkersChangeRunsWhileAChangeRunsANestedLoop) {
  // As a message box of the receiver does: its function runs a nested event
  // loop, and a second worker's change must not wait for that loop to end.
  CUiHandOver handOver;
  std::atomic<bool> firstRunning{false}, secondRan{false}, secondRanInside{false}, firstBack{false};
  std::thread first([&] {
    handOver.Run([&] {
      firstRunning = true;
      QEventLoop loop;
      QTimer poll, limit;
      QObject::connect(&poll, &QTimer::timeout, [&] {
        if (secondRan) {
          secondRanInside = true;
          loop.quit();
        }
      });
      QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
      poll.start(1);
      limit.start(20000);
      loop.exec();
    });
    firstBack = true;
  });
  // The second comes once the first change is under way.
  std::thread second([&] { secondRan = Await([&] { return firstRunning.load(); }) && handOver.Run([] {}); });
  EXPECT_TRUE(Pump([&] { return firstBack.load(); }, 10s));
  first.join();
  second.join();
  EXPECT_TRUE(secondRanInside) << "the second change waited for the nested loop to end";
}

TEST(HandOver, TheUiThreadServesItsEventsWhileAWorkerHandsOverWithoutPause) {
  CUiHandOver handOver;
  std::atomic<bool> stop{false}, fired{false};
  std::atomic<long> runs{0};
  std::thread worker([&] {
    while (!stop) {
      handOver.Run([&] { ++runs; });
      // In the middle of the burst, something else asks for the UI thread.
      if (runs == 1000) QMetaObject::invokeMethod(qApp, [&] { fired = true; }, Qt::QueuedConnection);
    }
  });
  const bool served = Pump([&] { return fired.load(); }, 20s);
  const long runsWhenServed = runs;
  stop = true;
  handOver.Stop();  // the UI thread pumps no more: release a worker that waits on it
  worker.join();
  // The burst never ends, so an event served at all was served during it.
  ASSERT_TRUE(served) << "the event waited for the end of the burst";
  EXPECT_GE(runsWhenServed, 1000);
}

// A worker with work of its own for the wait (the receiver reads the network
// ahead) does it while the UI thread runs its change, and returns only once the
// change is done. Each change here runs until the worker's work has been seen
// (with a bound), so the case shows what a wait gives, not how fast it comes.
TEST(HandOver, AWaitingWorkerDoesItsOwnWorkMeanwhile) {
  struct Case {
    const char* wait;
    bool longWait;  // the change runs until the work is told the wait is long
  };
  {
    // Not the first hand-over of the process, which also sets the drain up.
    std::atomic<bool> warm{false};
    std::thread worker([&] { warm = AfxRunOnUiThread([] {}); });
    ASSERT_TRUE(Pump([&] { return warm.load(); }, 10s));
    worker.join();
  }
  for (const Case c : {Case{"brief", false}, Case{"long: the receiver then takes bigger bites", true}}) {
    SCOPED_TRACE(c.wait);
    CUiHandOver handOver;
    std::atomic<long> workWhileRunning{0}, longWhileRunning{0};
    std::atomic<bool> running{false}, changeEnded{false}, finished{false}, ranToEnd{false}, backAfterEnd{false};
    bool seen = false;  // UI thread only
    std::thread worker([&] {
      const platform::WaitWork w([&](bool longWait) {
        if (running) {
          ++workWhileRunning;
          if (longWait) ++longWhileRunning;
        }
        return false;
      });
      ranToEnd = handOver.Run([&] {
        running = true;
        const auto end = Clock::now() + 20s;
        while (Clock::now() < end && !seen) seen = c.longWait ? longWhileRunning > 0 : workWhileRunning > 0;
        running = false;
        changeEnded = true;
      }, &w);
      backAfterEnd = changeEnded.load();
      finished = true;
    });
    ASSERT_TRUE(Pump([&] { return finished.load(); }, 30s));
    worker.join();
    EXPECT_TRUE(ranToEnd);
    EXPECT_TRUE(seen) << "the worker did no work of its own while the change ran";
    EXPECT_TRUE(backAfterEnd) << "the worker came back before the change was done";
  }
}

// Holds the UI thread (this one) on one processor for a test and gives it its
// processors back at the end. A worker started meanwhile inherits the hold.
class UiThreadOn {
 public:
  explicit UiThreadOn(int processor) {
    sched_getaffinity(0, sizeof m_before, &m_before);
    CPU_ZERO(&m_one);
    CPU_SET(processor, &m_one);
    m_held = sched_setaffinity(0, sizeof m_one, &m_one) == 0;
  }
  ~UiThreadOn() { sched_setaffinity(0, sizeof m_before, &m_before); }
  bool Held() const { return m_held; }

 private:
  cpu_set_t m_before{}, m_one{};
  bool m_held = false;
};

// Runs `body` on a worker while the UI thread pumps; false when it did not end within 60 s
// (a hang: with a busy loop on the same processor each hand-over may cost a scheduler slice).
bool RunWorker(CUiHandOver& handOver, const std::function<void()>& body) {
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    body();
    finished = true;
  });
  const bool done = Pump([&] { return finished.load(); }, 60s);
  handOver.Stop();  // releases a worker that still waits
  worker.join();
  return done;
}

// Both threads on one processor, as the scheduler may place them when the UI
// thread wakes for a burst: a spin there only keeps the other side from
// running, so each hand-over must give the core away rather than spin it out.
// That every change runs, in order, is checked; the cost per hand-over (a
// few microseconds when the core is given away at once, tens when only now
// and then) is the machine's speed, and printed.
TEST(HandOver, ThreadsSharingAProcessorHandOverEveryChangeInOrder) {
  const UiThreadOn hold(sched_getcpu());
  ASSERT_TRUE(hold.Held());
  constexpr int kCalls = 2000;
  CUiHandOver handOver;
  std::vector<int> order;  // UI thread only
  Clock::duration took{};
  bool allRan = true;
  ASSERT_TRUE(RunWorker(handOver, [&] {
    const auto start = Clock::now();
    for (int i = 0; i < kCalls; ++i) allRan = handOver.Run([&order, i] { order.push_back(i); }) && allRan;
    took = Clock::now() - start;
  }));
  EXPECT_TRUE(allRan);
  ASSERT_EQ(order.size(), static_cast<std::size_t>(kCalls));
  for (int i = 0; i < kCalls; ++i) ASSERT_EQ(order[i], i);
  std::printf("one processor: %.2f us per hand-over\n",
              std::chrono::duration<double, std::micro>(took).count() / kCalls);
}

// Where the waiter may run elsewhere, it leaves the UI thread's processor.
TEST(HandOver, AWaiterOnTheUiThreadsProcessorMovesToAnother) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &all)) cpus.push_back(c);
  if (cpus.size() < 2) GTEST_SKIP() << "needs two processors";
  const UiThreadOn hold(cpus[0]);
  ASSERT_TRUE(hold.Held());
  CUiHandOver handOver;
  int startedOn = -1;
  bool reachedSecond = false;
  ASSERT_TRUE(RunWorker(handOver, [&] {
    // Starts beside the UI thread, free to go to the second processor.
    cpu_set_t two;
    CPU_ZERO(&two);
    CPU_SET(cpus[0], &two);
    CPU_SET(cpus[1], &two);
    sched_setaffinity(0, sizeof two, &two);
    startedOn = sched_getcpu();
    // The system may move it back later to balance a busy machine: a visit is what counts.
    for (int i = 0; i < 200; ++i) {
      handOver.Run([] {});
      reachedSecond = reachedSecond || sched_getcpu() == cpus[1];
    }
  }));
  EXPECT_EQ(startedOn, cpus[0]);
  EXPECT_TRUE(reachedSecond);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
