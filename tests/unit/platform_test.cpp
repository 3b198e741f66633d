#include <gtest/gtest.h>
#include <sched.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Memory.h"
#include "platform/Socket.h"
#include "platform/Threads.h"
#include "tests/support/Allocator.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(InetAddr, GivesNetworkOrderOrNone) {
  struct Case {
    const char* text;
    std::uint32_t bytes;  // dotted order, first number in the high byte here
  } cases[] = {
      // Every refused form is the strict reader's own concern; this is the byte order.
      {"192.168.0.7", 0xC0A80007},
      {"010.1.1.1", 0xFFFFFFFF},
  };
  // The bytes are put together by place, so 192, 168, 0, 7 give 0xC0A80007 on any host. A refused
  // text gives four 0xFF bytes, which read the same in either order.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::uint8_t b[4];
    AddressToBytes(platform::inet_addr(c.text), b);
    const std::uint32_t got = (std::uint32_t{b[0]} << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
    EXPECT_EQ(got, c.bytes);
  }
  EXPECT_EQ(platform::inet_addr(nullptr), kInaddrNone);
}

TEST(ByteOrder, PortIsBigEndianInMemory) {
  // 5044 is 0x13B4, so 0x13 must come first in memory whatever the host's own order.
  const std::uint16_t net = platform::HostToNet16(5044);
  const auto* p = reinterpret_cast<const std::uint8_t*>(&net);
  EXPECT_EQ(p[0], 0x13);
  EXPECT_EQ(p[1], 0xB4);
  EXPECT_EQ(platform::NetToHost16(net), 5044);
}

TEST(Errors, MappedIntoSocketNumbering) {
  EXPECT_EQ(ErrorFromErrno(EINTR), 10004);
  EXPECT_EQ(ErrorFromErrno(EMSGSIZE), 10040);
  EXPECT_EQ(ErrorFromErrno(EADDRINUSE), 10048);
  EXPECT_EQ(ErrorFromErrno(ENETUNREACH), 10051);
  EXPECT_EQ(ErrorFromErrno(EBADF), 10038);
}

TEST(Library, SocketNeedsTheLibraryStarted) {
  // Cleared first, so that the error read below can only come from the refused open.
  WSASetLastError(0);
  EXPECT_EQ(OpenDatagramSocket(), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  ASSERT_EQ(WSAStartup(0x0202), 0);
  // Starts are counted: after two, the first cleanup leaves one and a socket still opens, the
  // second leaves none, and the third has nothing to give back and fails.
  ASSERT_EQ(WSAStartup(0x0202), 0);
  EXPECT_EQ(WSACleanup(), 0);
  const SOCKET s = OpenDatagramSocket();  // still started once
  EXPECT_NE(s, INVALID_SOCKET);
  platform::closesocket(s);
  EXPECT_EQ(WSACleanup(), 0);
  EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

TEST(Receive, StopInterruptsAWaitingReceive) {
  ASSERT_EQ(WSAStartup(0x0202), 0);
  const SOCKET s = OpenDatagramSocket();  // unbound: nothing can arrive
  ASSERT_NE(s, INVALID_SOCKET);
  Interrupter stop;
  int result = 0, error = 0;
  std::thread receiver([&] {
    char buf[16];
    result = platform::recvfrom(s, buf, sizeof buf, nullptr, &stop);
    // Read on the thread that made the call, right after it, so the result holds even where the
    // last error is kept per thread.
    error = WSAGetLastError();
  });
  std::this_thread::sleep_for(20ms);  // let it block; the result does not depend on it
  const auto raised = std::chrono::steady_clock::now();
  stop.Raise();
  receiver.join();
  EXPECT_LT(std::chrono::steady_clock::now() - raised, 1s);
  EXPECT_EQ(result, SOCKET_ERROR);
  EXPECT_EQ(error, WSAEINTR);
  char buf[4];
  EXPECT_EQ(platform::recvfrom(s, buf, sizeof buf, nullptr, &stop), SOCKET_ERROR);  // stays raised
  platform::closesocket(s);
  WSACleanup();
}

// Each case runs on a thread of its own, allowed on the processors it names.
TEST(MoveOffProcessorTest, MovesNowAndLeavesTheThreadFreeToRunAnywhere) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  // With a single processor there is nowhere to move to, and cpus[1] below would not exist.
  if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "needs two processors";
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &all)) cpus.push_back(c);
  struct Case {
    const char* name;
    std::vector<int> allowed;
    bool offCurrent;  // else off a processor it may not run on
    bool moves;
  };
  const std::vector<Case> cases = {
      {"off its own, with another to go to", {cpus[0], cpus[1]}, true, true},
      {"off its own, with every processor", cpus, true, true},
      {"off its own, with nowhere else", {cpus[0]}, true, false},
      {"off one it may not run on", {cpus[0]}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Processor 0 in the scheduler calls means the calling thread, so the narrowed mask ends with
    // this thread and the test's own thread keeps its processors.
    std::thread([&] {
      cpu_set_t mask;
      CPU_ZERO(&mask);
      for (int cpu : c.allowed) CPU_SET(cpu, &mask);
      ASSERT_EQ(sched_setaffinity(0, sizeof mask, &mask), 0);
      // In the last case the thread may run only on cpus[0], so cpus[1] is a processor it cannot
      // be on and no move is due.
      const int from = c.offCurrent ? CurrentProcessor() : cpus[1];
      EXPECT_EQ(MoveOffProcessor(from), c.moves);
      if (c.moves) {
        EXPECT_NE(CurrentProcessor(), from);
      }
      cpu_set_t after;
      ASSERT_EQ(sched_getaffinity(0, sizeof after, &after), 0);
      // A move may narrow the mask for a moment, but whether or not it succeeds the thread must
      // end with exactly the mask it had.
      EXPECT_TRUE(CPU_EQUAL(&after, &mask)) << "the thread's processors were not given back";
    }).join();
  }
  EXPECT_FALSE(MoveOffProcessor(-1));
}

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Many small blocks freed (a large table emptied) stay in the process until
// the allocator is told to give their pages back; one block still held after
// them keeps the heap from simply shrinking at its end.
TEST(Memory, FreedPagesGoBackToTheSystem) {
  if (!ombrel::test::kLibraryAllocator) GTEST_SKIP() << "the sanitizer's allocator serves this build";
  constexpr std::size_t kBlocks = 64 * 1024, kBlock = 1024;  // 64 MiB
  std::vector<std::unique_ptr<char[]>> blocks;
  for (std::size_t i = 0; i < kBlocks; ++i) {
    blocks.emplace_back(new char[kBlock]);
    std::fill_n(blocks.back().get(), kBlock, static_cast<char>(i));
  }
  const auto last = std::make_unique<char[]>(kBlock);
  const long full = ResidentKiB();
  blocks.clear();
  const long freed = ResidentKiB();
  platform::GiveBackFreeMemory();
  const long given = ResidentKiB();
  ASSERT_GT(full, 0);
  EXPECT_GT(freed - given, 32 * 1024) << "resident: " << full << " KiB full, " << freed << " freed, " << given
                                      << " given back";
}

TEST(Event, ManualResetSemantics) {
  ManualResetEvent e(true);
  EXPECT_TRUE(e.Wait());
  EXPECT_TRUE(e.Wait());  // stays set until reset
  e.Reset();
  // Nobody sets the event here, so false means the 10 ms ran out.
  EXPECT_FALSE(e.WaitFor(10ms));
  std::thread setter([&] { e.Set(); });
  EXPECT_TRUE(e.WaitFor(5s));
  setter.join();
  e.Reset();
  std::thread abandoner([&] { e.Abandon(); });
  // Wait has no time limit and the event is reset, so only Abandon lets it return. False tells the
  // waiter that it was given up, not set, whether the call came before or during the wait.
  EXPECT_FALSE(e.Wait());
  abandoner.join();
}

TEST(StopSignalTest, WakeEndsSleepsForGood) {
  StopSignal s;
  EXPECT_TRUE(s.SleepFor(1ms));
  std::thread waker([&] { s.Wake(); });
  const auto start = std::chrono::steady_clock::now();
  // The waker may run before this sleep begins or during it. Both must give false at once, since a
  // wake is remembered and not just passed to whoever sleeps at that moment.
  EXPECT_FALSE(s.SleepFor(10s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  waker.join();
  EXPECT_FALSE(s.SleepFor(10s));
}

}  // namespace
}  // namespace platform
