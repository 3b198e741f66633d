// Runs under lab-run --segments 2: the tool's namespace has no default route.
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/AddressedSocket.h"
#include "platform/DatagramReader.h"
#include "platform/Socket.h"
#include "tests/support/Environment.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using ombrel::test::Env;

// A socket bound to port 5044 in the named namespace (the socket stays there).
SOCKET BoundSocketIn(const std::string& ns) {
  return std::async(std::launch::async, [&] {
           const int fd = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
           if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) return INVALID_SOCKET;
           ::close(fd);
           const SOCKET s = OpenDatagramSocket();
           if (s != INVALID_SOCKET && platform::bind(s, kInaddrAny, platform::HostToNet16(5044)) != 0) {
             platform::closesocket(s);
             return INVALID_SOCKET;
           }
           return s;
         }).get();
}

// Receives one datagram, giving up after `limit`.
int ReceiveWithin(SOCKET s, std::vector<unsigned char>& buf, Endpoint* from, std::chrono::milliseconds limit,
                  int* error, const std::function<void()>& beforeWaiting = {}) {
  Interrupter stop;
  std::promise<void> done;
  std::thread watchdog([&, f = done.get_future()]() mutable {
    if (f.wait_for(limit) == std::future_status::timeout) stop.Raise();
  });
  const int n = platform::recvfrom(s, buf.data(), buf.size(), from, &stop, beforeWaiting);
  *error = WSAGetLastError();
  done.set_value();
  watchdog.join();
  return n;
}

class PlatformLab : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Env("OMBREL_LAB_TOOL_NS").empty()) GTEST_SKIP() << "needs the lab (tests/lab/lab-run)";
    ASSERT_EQ(WSAStartup(0x0202), 0);
    tool = OpenDatagramSocket();
    ASSERT_NE(tool, INVALID_SOCKET);
    ASSERT_EQ(SetBroadcast(tool, true), 0);
    ASSERT_EQ(platform::bind(tool, kInaddrAny, platform::HostToNet16(5044)), 0);
  }
  void TearDown() override {
    if (tool != INVALID_SOCKET) platform::closesocket(tool);
    WSACleanup();
  }
  SOCKET tool = INVALID_SOCKET;
};

TEST_F(PlatformLab, LimitedBroadcastReachesEverySegmentWithoutARoute) {
  const int segments = std::atoi(Env("OMBREL_LAB_SEGMENTS").c_str());
  ASSERT_GE(segments, 2);
  std::vector<SOCKET> terms;
  for (int k = 1; k <= segments; ++k) {
    terms.push_back(BoundSocketIn(Env("OMBREL_LAB_TERM_NS_" + std::to_string(k))));
    ASSERT_NE(terms.back(), INVALID_SOCKET);
  }
  const unsigned char query[] = {0x90, 0x01, 0x04, 0x3F};
  ASSERT_EQ(platform::sendto(tool, query, sizeof query, kInaddrNone, platform::HostToNet16(5044)), 4);
  for (int k = 1; k <= segments; ++k) {
    SCOPED_TRACE(k);
    std::vector<unsigned char> buf(64);
    Endpoint from;
    int error = 0;
    ASSERT_EQ(ReceiveWithin(terms[k - 1], buf, &from, 3s, &error), 4) << error;
    EXPECT_EQ(std::vector<unsigned char>(buf.begin(), buf.begin() + 4), std::vector<unsigned char>(query, query + 4));
    EXPECT_EQ(from.address, platform::inet_addr(Env("OMBREL_LAB_TOOL_ADDR_" + std::to_string(k)).c_str()));
    EXPECT_EQ(platform::NetToHost16(from.port), 5044);
    // Exactly once on each segment.
    EXPECT_EQ(ReceiveWithin(terms[k - 1], buf, &from, 200ms, &error), SOCKET_ERROR);
    EXPECT_EQ(error, WSAEINTR);
    platform::closesocket(terms[k - 1]);
  }
}

TEST_F(PlatformLab, OversizeDatagramIsReportedAndTheNextOneStillArrives) {
  const SOCKET term = BoundSocketIn(Env("OMBREL_LAB_TERM_NS_1"));
  ASSERT_NE(term, INVALID_SOCKET);
  const std::uint32_t toolAddr = platform::inet_addr(Env("OMBREL_LAB_TOOL_ADDR_1").c_str());
  std::vector<unsigned char> big(1500, 0xAB), small{1, 2, 3};
  ASSERT_EQ(platform::sendto(term, big.data(), big.size(), toolAddr, platform::HostToNet16(5044)), 1500);
  ASSERT_EQ(platform::sendto(term, small.data(), small.size(), toolAddr, platform::HostToNet16(5044)), 3);
  std::vector<unsigned char> buf(1024);
  Endpoint from;
  int error = 0;
  EXPECT_EQ(ReceiveWithin(tool, buf, &from, 3s, &error), SOCKET_ERROR);
  EXPECT_EQ(error, WSAEMSGSIZE);
  EXPECT_EQ(ReceiveWithin(tool, buf, &from, 3s, &error), 3);
  EXPECT_EQ(ReceiveWithin(tool, buf, &from, 100ms, &error), SOCKET_ERROR);  // nothing else
  EXPECT_EQ(error, WSAEINTR);
  platform::closesocket(term);
}

TEST_F(PlatformLab, EmptyDatagramIsALegalLengthZero) {
  const SOCKET term = BoundSocketIn(Env("OMBREL_LAB_TERM_NS_1"));
  ASSERT_NE(term, INVALID_SOCKET);
  ASSERT_EQ(platform::sendto(term, "", 0, platform::inet_addr(Env("OMBREL_LAB_TOOL_ADDR_1").c_str()),
                             platform::HostToNet16(5044)),
            0);
  std::vector<unsigned char> buf(1024);
  Endpoint from;
  int error = 0;
  EXPECT_EQ(ReceiveWithin(tool, buf, &from, 3s, &error), 0);
  platform::closesocket(term);
}

TEST_F(PlatformLab, SecondBindToThePortFails) {
  const SOCKET other = OpenDatagramSocket();
  ASSERT_NE(other, INVALID_SOCKET);
  EXPECT_EQ(platform::bind(other, kInaddrAny, platform::HostToNet16(5044)), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);
  platform::closesocket(other);
}

TEST_F(PlatformLab, ReceiveBufferIsEnlargedAndDropsAreReadable) {
  const int granted = SetReceiveBuffer(tool, 4 * 1024 * 1024);
  EXPECT_GE(granted, 4 * 1024 * 1024);  // root may pass the system cap
  EXPECT_EQ(ReceiveDrops(tool), 0);
}

// What a receive answers for each datagram, in the order sent: the sizes that
// matter are the caller's capacity (1024) and the longest datagram the reader keeps whole.
TEST_F(PlatformLab, AReceiveAnswersEveryDatagramInOrder) {
  struct Case {
    std::size_t size;
    int result;  // bytes, or SOCKET_ERROR with WSAEMSGSIZE
  };
  const std::vector<Case> cases = {
      {3, 3}, {1500, SOCKET_ERROR}, {0, 0}, {1024, 1024}, {1025, SOCKET_ERROR},
      {kLongestAhead + 1, SOCKET_ERROR}, {5, 5}, {38, 38},
  };
  const SOCKET term = BoundSocketIn(Env("OMBREL_LAB_TERM_NS_1"));
  ASSERT_NE(term, INVALID_SOCKET);
  const std::uint32_t toolAddr = platform::inet_addr(Env("OMBREL_LAB_TOOL_ADDR_1").c_str());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::vector<unsigned char> d(cases[i].size, static_cast<unsigned char>(i + 1));
    ASSERT_EQ(platform::sendto(term, d.data(), d.size(), toolAddr, platform::HostToNet16(5044)),
              static_cast<int>(d.size()));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("datagram " + std::to_string(i) + " of " + std::to_string(cases[i].size) + " bytes");
    std::vector<unsigned char> buf(1024, 0);
    Endpoint from;
    int error = 0;
    const int n = ReceiveWithin(tool, buf, &from, 3s, &error);
    ASSERT_EQ(n, cases[i].result);
    if (n == SOCKET_ERROR) {
      EXPECT_EQ(error, WSAEMSGSIZE);
      continue;
    }
    EXPECT_EQ(from.address, platform::inet_addr(Env("OMBREL_LAB_TERM_ADDR_1").c_str()));
    EXPECT_EQ(platform::NetToHost16(from.port), 5044);
    EXPECT_EQ(std::vector<unsigned char>(buf.begin(), buf.begin() + n),
              std::vector<unsigned char>(static_cast<std::size_t>(n), static_cast<unsigned char>(i + 1)));
  }
  std::vector<unsigned char> buf(64);
  Endpoint from;
  int error = 0;
  EXPECT_EQ(ReceiveWithin(tool, buf, &from, 100ms, &error), SOCKET_ERROR);  // nothing twice
  EXPECT_EQ(error, WSAEINTR);
  platform::closesocket(term);
}

// A datagram tells the interface it came in by: a change request goes back out of it.
TEST_F(PlatformLab, EachDatagramTellsTheInterfaceItArrivedOn) {
  ASSERT_EQ(EnableDestinationAddress(tool), 0);
  std::map<std::uint32_t, unsigned> expected;  // sender: its segment's interface here
  std::vector<SOCKET> terms;
  for (int k = 1; k <= 2; ++k) {
    const std::string n = std::to_string(k);
    terms.push_back(BoundSocketIn(Env("OMBREL_LAB_TERM_NS_" + n)));
    ASSERT_NE(terms.back(), INVALID_SOCKET);
    expected[platform::inet_addr(Env("OMBREL_LAB_TERM_ADDR_" + n).c_str())] = if_nametoindex(("seg" + n).c_str());
  }
  const unsigned char d[] = {1, 2, 3};
  for (int round = 0; round < 2; ++round) {
    for (int k = 1; k <= 2; ++k) {
      const std::uint32_t toolAddr = platform::inet_addr(Env("OMBREL_LAB_TOOL_ADDR_" + std::to_string(k)).c_str());
      ASSERT_EQ(platform::sendto(terms[k - 1], d, sizeof d, toolAddr, platform::HostToNet16(5044)), 3);
    }
  }
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE("datagram " + std::to_string(i));
    std::vector<unsigned char> buf(64);
    Endpoint from;
    int error = 0;
    ASSERT_EQ(ReceiveWithin(tool, buf, &from, 3s, &error), 3) << error;
    ASSERT_EQ(expected.count(from.address), 1u);
    EXPECT_NE(from.interface, 0u);
    EXPECT_EQ(from.interface, expected[from.address]);
  }
  for (const SOCKET t : terms) platform::closesocket(t);
}

// Every subnet configured here, also on a link that is down (its broadcast
// address must still get no change request).
TEST_F(PlatformLab, LocalSubnetsListLinksUpAndDown) {
  ASSERT_EQ(std::system("ip link set seg2 down"), 0);
  const std::vector<LocalSubnet> subnets = LocalSubnets();
  ASSERT_EQ(std::system("ip link set seg2 up"), 0);
  const auto has = [&](const char* address) {
    for (const LocalSubnet& s : subnets)
      if (s.address == platform::inet_addr(address) && s.mask == platform::inet_addr("255.255.255.0")) return true;
    return false;
  };
  EXPECT_TRUE(has("198.18.1.1"));
  EXPECT_TRUE(has("198.18.2.1"));
}

// A receive says so before it waits (the channel's receiver tells the UI
// thread then that no report of its comes soon), and only then: not while
// datagrams wait for it.
TEST_F(PlatformLab, AReceiveSaysSoBeforeItWaitsAndOnlyThen) {
  const SOCKET term = BoundSocketIn(Env("OMBREL_LAB_TERM_NS_1"));
  ASSERT_NE(term, INVALID_SOCKET);
  const unsigned char d[] = {1, 2, 3};
  ASSERT_EQ(platform::sendto(term, d, sizeof d, platform::inet_addr(Env("OMBREL_LAB_TOOL_ADDR_1").c_str()),
                             platform::HostToNet16(5044)),
            3);
  pollfd queued{tool, POLLIN, 0};
  ASSERT_EQ(::poll(&queued, 1, 3000), 1) << "the datagram never reached the socket";
  int waits = 0;
  const std::function<void()> count = [&] { ++waits; };
  std::vector<unsigned char> buf(64);
  Endpoint from;
  int error = 0;
  EXPECT_EQ(ReceiveWithin(tool, buf, &from, 3s, &error, count), 3);
  EXPECT_EQ(waits, 0);
  EXPECT_EQ(ReceiveWithin(tool, buf, &from, 100ms, &error, count), SOCKET_ERROR);
  EXPECT_EQ(error, WSAEINTR);
  EXPECT_GE(waits, 1);
  platform::closesocket(term);
}

}  // namespace
}  // namespace platform
