// WaitReadable only polls a descriptor, so a pipe stands in for the socket:
// nothing is opened on the network.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "platform/SocketWait.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class SocketWait : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running on descriptors that were never opened.
  void SetUp() override { ASSERT_EQ(::pipe(fds), 0); }
  void TearDown() override {
    // A test that closes an end itself must set it to -1, or it would be closed twice, and by then
    // the number could belong to another file.
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  int fds[2] = {-1, -1};
};

TEST_F(SocketWait, TimesOutAfterTheBound) {
  // The lower bound allows 5 ms for coarse timers. A negative time must return at once, though
  // poll itself would take it as waiting without end.
  struct Case {
    std::chrono::milliseconds timeout;
    std::chrono::milliseconds atLeast;
  } cases[] = {{120ms, 115ms}, {0ms, 0ms}, {-5ms, 0ms}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timeout.count());
    const auto start = Clock::now();
    EXPECT_EQ(WaitReadable(fds[0], c.timeout), 0);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, c.atLeast);
    EXPECT_LT(took, c.atLeast + 1000ms);
  }
}

TEST_F(SocketWait, ReadyAtOnceWhenDataWaits) {
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  const auto start = Clock::now();
  EXPECT_EQ(WaitReadable(fds[0], 5000ms), 1);
  EXPECT_LT(Clock::now() - start, 1000ms);
}

TEST_F(SocketWait, ClosedDescriptorIsAnError) {
  ::close(fds[0]);
  // The number is kept for the call, while the fixture's copy is cleared for TearDown.
  const int closed = fds[0];
  fds[0] = -1;
  EXPECT_EQ(WaitReadable(closed, 100ms), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

}  // namespace
}  // namespace platform
