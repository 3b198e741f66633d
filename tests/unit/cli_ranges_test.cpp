#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Ranges.h"
#include "platform/Socket.h"
#include "protocol/Frames.h"

namespace ombrel::cli {
namespace {

std::uint32_t Net(const char* dotted) { return platform::inet_addr(dotted); }
std::uint32_t Host(const char* dotted) {
  Ipv4 b;
  platform::AddressToBytes(Net(dotted), b.data());
  return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

TEST(Ranges, TextToHostAddresses) {
  struct Case {
    const char* text;
    const char* first;  // nullptr: refused
    const char* last;
    const char* why;    // a word the refusal must hold
  } cases[] = {
      {"198.19.5.7", "198.19.5.7", "198.19.5.7", ""},
      {"198.19.5.7/32", "198.19.5.7", "198.19.5.7", ""},
      {"198.19.5.6/31", "198.19.5.6", "198.19.5.7", ""},   // both are hosts
      {"198.19.5.7/31", "198.19.5.6", "198.19.5.7", ""},
      {"198.19.5.4/30", "198.19.5.5", "198.19.5.6", ""},   // its network and broadcast left out
      {"198.19.5.0/24", "198.19.5.1", "198.19.5.254", ""},
      {"198.19.5.77/24", "198.19.5.1", "198.19.5.254", ""},  // the block that holds it
      {"198.19.0.0/16", "198.19.0.1", "198.19.255.254", ""},
      {"198.19.0.0/15", nullptr, nullptr, "65536"},
      {"0.0.0.0/0", nullptr, nullptr, "65536"},
      {"198.19.5.0/33", nullptr, nullptr, "not an address"},
      {"198.19.5.0/", nullptr, nullptr, "not an address"},
      {"198.19.5.0/024", nullptr, nullptr, "not an address"},
      {"198.19.5.0/-1", nullptr, nullptr, "not an address"},
      {"198.19.5/24", nullptr, nullptr, "not an address"},
      {"198.19.5.0-198.19.5.9", nullptr, nullptr, "not an address"},
      {"hall2", nullptr, nullptr, "not an address"},
      {"", nullptr, nullptr, "not an address"},
      {"127.0.0.0/24", nullptr, nullptr, "loopback"},
      {"224.0.0.0/16", nullptr, nullptr, "multicast"},
      {"255.255.255.255", nullptr, nullptr, "broadcast"},
      {"0.0.5.0/24", nullptr, nullptr, "0.0.0.0/8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    AddressRange r;
    const auto problem = ParseRange(c.text, r);
    if (!c.first) {
      ASSERT_TRUE(problem.has_value());
      EXPECT_NE(problem->find(c.why), std::string::npos) << *problem;
      continue;
    }
    ASSERT_FALSE(problem.has_value()) << *problem;
    EXPECT_EQ(r.first, Host(c.first));
    EXPECT_EQ(r.last, Host(c.last));
  }
}

TEST(Ranges, AddressesOnceEachUpToASixteen) {
  AddressRange a, b, c;
  ASSERT_FALSE(ParseRange("198.19.5.4/30", a));
  ASSERT_FALSE(ParseRange("198.19.5.6", b));
  ASSERT_FALSE(ParseRange("198.19.5.10", c));
  const std::vector<AddressRange> overlapping{a, b, c};
  EXPECT_EQ(RangeAddresses(overlapping),
            (std::vector<std::uint32_t>{Net("198.19.5.5"), Net("198.19.5.6"), Net("198.19.5.10")}));

  AddressRange sixteen, network, other, beyond;
  ASSERT_FALSE(ParseRange("198.18.0.0/16", sixteen));
  ASSERT_FALSE(ParseRange("198.18.0.0", network));
  ASSERT_FALSE(ParseRange("198.19.0.1", other));
  ASSERT_FALSE(ParseRange("198.19.0.2", beyond));
  // The /16's 65,534 hosts, its network address and one more: 65,536; a second more is too many.
  const std::vector<AddressRange> limit{sixteen, network, other};
  ASSERT_TRUE(RangeAddresses(limit));
  EXPECT_EQ(RangeAddresses(limit)->size(), kRangeLimit);
  const std::vector<AddressRange> over{sixteen, network, other, beyond};
  EXPECT_FALSE(RangeAddresses(over));
  // The same block twice is counted once.
  const std::vector<AddressRange> twice{sixteen, sixteen};
  EXPECT_TRUE(RangeAddresses(twice));
}

TEST(Ranges, LocalSubnetEndsAreSkipped) {
  const std::vector<platform::LocalSubnet> subnets{
      {Net("198.18.1.1"), Net("255.255.255.0"), 2},
      {Net("198.18.9.1"), Net("255.255.255.254"), 3},  // a /31: both its addresses are hosts'
      {Net("198.18.7.5"), Net("255.255.255.255"), 4},
  };
  const std::vector<std::uint32_t> addresses{Net("198.18.1.0"), Net("198.18.1.2"), Net("198.18.1.255"),
                                             Net("198.18.9.0"), Net("198.18.9.1"), Net("198.18.7.5"),
                                             Net("198.19.5.255")};
  EXPECT_EQ(WithoutSubnetEnds(addresses, subnets),
            (std::vector<std::uint32_t>{Net("198.18.1.2"), Net("198.18.9.0"), Net("198.18.9.1"), Net("198.18.7.5"),
                                        Net("198.19.5.255")}));
}

// The pace on a clock of the test's own: no real time passes.
TEST(Ranges, ARoundKeepsItsPace) {
  using namespace std::chrono_literals;
  std::vector<std::uint32_t> addresses(3000);
  for (std::uint32_t i = 0; i < addresses.size(); ++i) addresses[i] = i + 1;
  QueryRound round(addresses);
  std::vector<std::uint32_t> sent;
  const auto send = [&](std::uint32_t a) { sent.push_back(a); };
  const QueryRound::Clock::time_point t0{};
  round.Start(t0);
  round.Heard(3);  // answered before it was asked: skipped
  EXPECT_EQ(round.SendDue(t0, send), t0 + 500us);
  EXPECT_EQ(sent, (std::vector<std::uint32_t>{1}));
  // 10 ms later, 20 more: one every 0.5 ms, 3 left out.
  round.SendDue(t0 + 10ms, send);
  ASSERT_EQ(sent.size(), 21u);
  EXPECT_EQ(sent[2], 4u);
  // A caller late by a second gets a short run, not the second's 2,000.
  const std::size_t before = sent.size();
  round.SendDue(t0 + 1010ms, send);
  EXPECT_EQ(sent.size() - before, static_cast<std::size_t>(kRangeBurst) + 1);
  // Called often, 2,000 a second.
  const std::size_t steady = sent.size();
  for (auto t = t0 + 1010ms; t <= t0 + 2010ms; t += 1ms) round.SendDue(t, send);
  EXPECT_EQ(sent.size() - steady, 2000u);
  while (round.Running()) round.SendDue(t0 + 3000ms + sent.size() * 1ms, send);
  EXPECT_EQ(sent.size(), addresses.size() - 1);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), 3u), 0);
  // The next round asks only those not heard from.
  for (std::uint32_t a = 1; a <= 2990; ++a) round.Heard(a);
  sent.clear();
  round.Start(t0 + 10s);
  while (round.Running()) round.SendDue(t0 + 10s + sent.size() * 1ms, send);
  EXPECT_EQ(sent, (std::vector<std::uint32_t>{2991, 2992, 2993, 2994, 2995, 2996, 2997, 2998, 2999, 3000}));
}

// Every command takes the ranges, once each address, in the order given.
TEST(Ranges, EveryCommandTakesThem) {
  const std::vector<std::uint32_t> wanted{Net("198.19.5.7"), Net("198.19.5.5"), Net("198.19.5.6")};
  const std::vector<std::string> tail{"--range", "198.19.5.7", "--range=198.19.5.4/30"};
  const auto with = [&](std::vector<std::string> args) {
    args.insert(args.end(), tail.begin(), tail.end());
    return ParseCommandLine(args);
  };
  EXPECT_EQ(std::get<DiscoverCommand>(with({"discover"})).ranges, wanted);
  EXPECT_EQ(std::get<DiffCommand>(with({"diff", "base.csv"})).ranges, wanted);
  EXPECT_EQ(std::get<ChangeCommand>(with({"set-params", "--target", "198.19.5.7", "--baud", "9600"})).options.ranges,
            wanted);
  EXPECT_EQ(std::get<ChangeCommand>(with({"set-mac", "--target", "198.19.5.7", "--mac", "0-26-255-1-2-3"}))
                .options.ranges,
            wanted);
  EXPECT_EQ(std::get<ApplyCommand>(with({"apply", "--plan", "-"})).options.ranges, wanted);
  EXPECT_TRUE(std::get<DiscoverCommand>(ParseCommandLine({"discover"})).ranges.empty());
}

}  // namespace
}  // namespace ombrel::cli
