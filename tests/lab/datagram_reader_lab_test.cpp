// The reading thread of one socket, inside the lab's tool namespace: datagrams
// go from one socket of the tool side to another at 198.18.1.1.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "platform/AddressedSocket.h"
#include "platform/DatagramReader.h"
#include "platform/Socket.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kReport = 38;  // a report's size: what a burst is made of
constexpr std::size_t kRecord = DatagramReader::kRecordHeader + kReport;

// Waits up to 10 s for `done`, looking every millisecond; the bound is only there so a fault fails instead of hanging.
template <typename Done>
bool Eventually(Done done) {
  const auto limit = Clock::now() + 10s;
  while (!done()) {
    if (Clock::now() > limit) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

std::vector<std::uint8_t> Numbered(std::uint32_t n, std::size_t size = kReport) {
  std::vector<std::uint8_t> d(size, 0x5A);
  if (size >= sizeof n) std::memcpy(d.data(), &n, sizeof n);
  return d;
}

std::uint32_t NumberOf(const ReadDatagram& d) {
  std::uint32_t n = 0;
  std::memcpy(&n, d.bytes.data(), sizeof n);
  return n;
}

class ReaderLab : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* ns = std::getenv("OMBREL_LAB_TOOL_NS");
    if (!ns || !*ns) GTEST_SKIP() << "needs the lab (tests/lab/lab-run)";
    address = platform::inet_addr(std::getenv("OMBREL_LAB_TOOL_ADDR_1"));
    ASSERT_EQ(WSAStartup(0x0202), 0);
    receiver = OpenDatagramSocket();
    sender = OpenDatagramSocket();
    ASSERT_NE(receiver, INVALID_SOCKET);
    ASSERT_NE(sender, INVALID_SOCKET);
    ASSERT_EQ(platform::bind(receiver, address, 0), 0);
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ASSERT_EQ(::getsockname(receiver, reinterpret_cast<sockaddr*>(&sa), &len), 0);
    port = sa.sin_port;
  }
  void TearDown() override {
    if (receiver != INVALID_SOCKET) platform::closesocket(receiver);
    if (sender != INVALID_SOCKET) platform::closesocket(sender);
    WSACleanup();
  }
  void Send(const std::vector<std::uint8_t>& d) {
    ASSERT_EQ(platform::sendto(sender, d.data(), d.size(), address, port), static_cast<int>(d.size()));
  }

  std::uint32_t address = 0;
  std::uint16_t port = 0;
  SOCKET receiver = INVALID_SOCKET;
  SOCKET sender = INVALID_SOCKET;
};

// Far more than the kernel's queue holds, while the consumer takes nothing:
// each piece is sent only once the reader has the previous one, so nothing
// here depends on how fast either side runs.
TEST_F(ReaderLab, KeepsOrderAndLosesNothingWhileTheConsumerWaitsAndTheQueueHasRoom) {
  ASSERT_GT(SetReceiveBuffer(receiver, 4096), 0);  // a few datagrams' worth
  ASSERT_EQ(EnableDestinationAddress(receiver), 0);
  DatagramReader reader(receiver);
  // Each names the interface IP_PKTINFO gives (the one holding the address), not 0.
  unsigned arrival = 0;
  constexpr std::uint32_t kCount = 3000, kPiece = 2;
  for (std::uint32_t n = 0; n < kCount; ++n) {
    Send(Numbered(n));
    if ((n + 1) % kPiece == 0) {
      ASSERT_TRUE(Eventually([&] { return reader.HeldBytes() >= (n + 1) * kRecord; })) << "at " << n;
    }
  }
  EXPECT_EQ(reader.HeldBytes(), kCount * kRecord);
  ReadDatagram d;
  for (std::uint32_t n = 0; n < kCount; ++n) {
    ASSERT_EQ(reader.Take(&d, nullptr, 10s), TakeResult::Taken) << "at " << n;
    ASSERT_EQ(NumberOf(d), n);
    ASSERT_EQ(d.bytes.size(), kReport);
    ASSERT_EQ(d.from.address, address);
    if (n == 0) arrival = d.from.interface;
    ASSERT_NE(d.from.interface, 0u);
    ASSERT_EQ(d.from.interface, arrival);
    ASSERT_EQ(d.sequence, n);
  }
  EXPECT_EQ(reader.TryTake(&d), TakeResult::Empty);
  EXPECT_EQ(reader.KernelDrops(), 0);
  EXPECT_EQ(reader.HeldBytes(), 0u);
}

// Sizes around the longest kept datagram, each between two numbered reports, so order shows too.
TEST_F(ReaderLab, HandsOverEverySizeAndMarksTheTooLongInTheirPlace) {
  struct Case {
    std::size_t size;
    bool tooLong;
  };
  const Case cases[] = {{0, false}, {1, false}, {kLongestAhead, false}, {kLongestAhead + 1, true}, {65507, true}};
  DatagramReader reader(receiver);
  std::uint32_t n = 0;
  for (const Case& c : cases) {
    Send(Numbered(n++));
    Send(std::vector<std::uint8_t>(c.size, 0xA5));
  }
  Send(Numbered(n));
  ReadDatagram d;
  n = 0;
  for (const Case& c : cases) {
    ASSERT_EQ(reader.Take(&d, nullptr, 10s), TakeResult::Taken);
    EXPECT_EQ(NumberOf(d), n++);
    ASSERT_EQ(reader.Take(&d, nullptr, 10s), TakeResult::Taken) << c.size;
    EXPECT_EQ(d.tooLong, c.tooLong) << c.size;
    EXPECT_EQ(d.bytes.size(), c.tooLong ? 0 : c.size) << c.size;
    if (!c.tooLong && c.size > 0) {
      EXPECT_EQ(d.bytes.back(), 0xA5) << c.size;
    }
  }
  ASSERT_EQ(reader.Take(&d, nullptr, 10s), TakeResult::Taken);
  EXPECT_EQ(NumberOf(d), n);
}

// The program made to lose: a queue of its own that is full and a consumer
// that does not take, behind a kernel queue of a few datagrams. What comes
// through is in order, and every datagram is either taken or counted dropped.
TEST_F(ReaderLab, CountsWhatTheKernelDropsWhileTheQueueIsFull) {
  ASSERT_GT(SetReceiveBuffer(receiver, 4096), 0);
  DatagramReader reader(receiver, 1);  // the smallest queue: a few dozen reports
  constexpr std::uint32_t kCount = 2000;
  for (std::uint32_t n = 0; n < kCount; ++n) Send(Numbered(n));
  ASSERT_TRUE(Eventually([&] { return reader.KernelDrops() > 0; }));
  std::vector<std::uint32_t> taken;
  ReadDatagram d;
  ASSERT_TRUE(Eventually([&] {
    while (reader.TryTake(&d) == TakeResult::Taken) taken.push_back(NumberOf(d));
    return static_cast<long long>(taken.size()) + reader.KernelDrops() == kCount;
  })) << taken.size() << " taken, " << reader.KernelDrops() << " dropped";
  EXPECT_GT(reader.KernelDrops(), kCount / 2);
  EXPECT_TRUE(std::is_sorted(taken.begin(), taken.end()));
  EXPECT_EQ(std::adjacent_find(taken.begin(), taken.end()), taken.end());
}

TEST_F(ReaderLab, StopEndsAWaitingTakeAfterWhatWasReadAndReadsNoMore) {
  DatagramReader reader(receiver);
  Send(Numbered(7));
  ASSERT_TRUE(Eventually([&] { return reader.HasWaiting(); }));
  ReadDatagram d;
  ASSERT_EQ(reader.Take(&d, nullptr), TakeResult::Taken);
  EXPECT_EQ(NumberOf(d), 7u);
  EXPECT_EQ(reader.Take(&d, nullptr, 20ms), TakeResult::Empty);

  auto blocked = std::async(std::launch::async, [&] {
    ReadDatagram mine;
    return reader.Take(&mine, nullptr);
  });
  reader.Stop();
  EXPECT_EQ(blocked.get(), TakeResult::Ended);
  Send(Numbered(8));
  EXPECT_EQ(reader.TryTake(&d), TakeResult::Ended);
  EXPECT_EQ(reader.Error(), 0);
  // The datagram stays in the socket for whoever reads it next.
  char buffer[64];
  Endpoint from;
  EXPECT_EQ(platform::recvfrom(receiver, buffer, sizeof buffer, &from, nullptr), static_cast<int>(kReport));
}

TEST_F(ReaderLab, RaisedStopEndsAWaitingTakeAndTheReaderGoesOn) {
  DatagramReader reader(receiver);
  Interrupter stop;
  auto blocked = std::async(std::launch::async, [&] {
    ReadDatagram mine;
    return reader.Take(&mine, &stop);
  });
  stop.Raise();
  EXPECT_EQ(blocked.get(), TakeResult::Interrupted);
  Send(Numbered(9));
  ReadDatagram d;
  ASSERT_EQ(reader.Take(&d, nullptr, 10s), TakeResult::Taken);
  EXPECT_EQ(NumberOf(d), 9u);
}

// A wait without a bound that takes nothing: a datagram ends it (and stays
// to be taken), and so does a raised stop. A stuck wait is released by the
// stop, so that a fault fails the test instead of hanging it.
TEST_F(ReaderLab, AWaitEndsForADatagramOrAStop) {
  DatagramReader reader(receiver);
  Interrupter stop;
  EXPECT_TRUE(reader.Wait(&stop, 20ms));
  EXPECT_FALSE(reader.HasWaiting());
  auto woken = std::async(std::launch::async, [&] { return reader.Wait(&stop, -1ms); });
  Send(Numbered(3));
  const bool ended = woken.wait_for(10s) == std::future_status::ready;
  if (!ended) stop.Raise();
  ASSERT_TRUE(ended) << "a datagram did not end the wait";
  EXPECT_TRUE(woken.get());
  ReadDatagram d;
  ASSERT_EQ(reader.TryTake(&d), TakeResult::Taken);
  EXPECT_EQ(NumberOf(d), 3u);

  auto stopped = std::async(std::launch::async, [&] { return reader.Wait(&stop, -1ms); });
  stop.Raise();
  EXPECT_TRUE(stopped.get());
  EXPECT_EQ(reader.TryTake(&d), TakeResult::Empty);
}

// A failed receive (here the refusal of a closed port, reported because
// IP_RECVERR asks for it) comes in its place among the datagrams, and reading goes on.
TEST_F(ReaderLab, HandsOverAFailedReceiveInItsPlaceAndReadsOn) {
  const int on = 1;
  ASSERT_EQ(::setsockopt(receiver, IPPROTO_IP, IP_RECVERR, &on, sizeof on), 0);
  const SOCKET closed = OpenDatagramSocket();
  ASSERT_EQ(platform::bind(closed, address, 0), 0);
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  ASSERT_EQ(::getsockname(closed, reinterpret_cast<sockaddr*>(&sa), &len), 0);
  platform::closesocket(closed);

  DatagramReader reader(receiver);
  Send(Numbered(1));
  ReadDatagram d;
  ASSERT_EQ(reader.Take(&d, nullptr, 10s), TakeResult::Taken);
  ASSERT_EQ(NumberOf(d), 1u);
  const auto probe = Numbered(0);
  ASSERT_EQ(platform::sendto(receiver, probe.data(), probe.size(), address, sa.sin_port),
            static_cast<int>(probe.size()));
  ASSERT_EQ(reader.Take(&d, nullptr, 10s), TakeResult::Taken);
  EXPECT_EQ(d.error, WSAECONNREFUSED);
  EXPECT_TRUE(d.bytes.empty());
  Send(Numbered(2));
  ASSERT_EQ(reader.Take(&d, nullptr, 10s), TakeResult::Taken);
  EXPECT_EQ(d.error, 0);
  EXPECT_EQ(NumberOf(d), 2u);
  EXPECT_EQ(reader.Error(), 0);
}

}  // namespace
}  // namespace platform
