// The waiting side of the addressed socket; nothing here sends a datagram.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/AddressedSocket.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Gives each test a fresh datagram socket on the loopback address, with reporting of the
// destination address switched on. INVALID_SOCKET in m_socket means there is nothing for TearDown
// to close.
class AddressedSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(WSAStartup(0x0202), 0);
    m_socket = OpenDatagramSocket();
    ASSERT_NE(m_socket, INVALID_SOCKET);
    // Port 0 lets the system choose a free port, so tests running side by side don't collide.
    ASSERT_EQ(platform::bind(m_socket, platform::inet_addr("127.0.0.1"), 0), 0);
    ASSERT_EQ(EnableDestinationAddress(m_socket), 0);
  }
  // GoogleTest calls this even when an assertion in SetUp failed, so the socket may not have been
  // opened.
  void TearDown() override {
    if (m_socket != INVALID_SOCKET) platform::closesocket(m_socket);
    WSACleanup();
  }
  SOCKET m_socket = INVALID_SOCKET;
};

TEST_F(AddressedSocket, WaitEndsOnTimeOutOrStopWhateverComesFirst) {
  Interrupter stop;
  auto start = Clock::now();
  EXPECT_EQ(WaitForDatagram(m_socket, &stop, 100ms), WaitResult::TimedOut);
  EXPECT_GE(Clock::now() - start, 100ms);
  EXPECT_EQ(WaitForDatagram(m_socket, nullptr, 0us), WaitResult::TimedOut);

  // A stop from another thread ends a wait without end, and every later wait at once.
  start = Clock::now();
  std::thread raiser([&] {
    std::this_thread::sleep_for(50ms);
    stop.Raise();
  });
  // The negative time-out sets no limit, so the raise after about 50 ms has to end this wait.
  EXPECT_EQ(WaitForDatagram(m_socket, &stop, std::chrono::microseconds(-1)), WaitResult::Interrupted);
  raiser.join();
  EXPECT_LT(Clock::now() - start, 5s);
  // The interrupter is still raised from before; the result would be TimedOut after 10 seconds if
  // the first wait had used it up.
  EXPECT_EQ(WaitForDatagram(m_socket, &stop, 10s), WaitResult::Interrupted);
}

TEST_F(AddressedSocket, NothingWaitingIsAnErrorNotABlock) {
  unsigned char buffer[16];
  Endpoint from;
  std::uint32_t to = 1;
  EXPECT_EQ(ReceiveAddressed(m_socket, buffer, sizeof buffer, &from, &to), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
}

TEST_F(AddressedSocket, ClosedSocketFailsTheWait) {
  const SOCKET s = m_socket;
  platform::closesocket(s);
  // Keeps TearDown from closing the same handle twice; the copy in `s` is what the wait is given.
  m_socket = INVALID_SOCKET;
  EXPECT_EQ(WaitForDatagram(s, nullptr, 100ms), WaitResult::Failed);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

}  // namespace
}  // namespace platform
