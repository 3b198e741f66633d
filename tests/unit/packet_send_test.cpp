#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/PacketSend.h"
#include "platform/Socket.h"
#include "text/StrictText.h"

namespace platform {
namespace {

std::vector<std::uint8_t> Hex(std::string_view text) { return ombrel::strict::ParseHex(text).value(); }

std::uint32_t Address(const char* dotted) { return platform::inet_addr(dotted); }

TEST(InternetChecksum, KnownHeaderAndItsOwnCheck) {
  // A textbook IPv4 header with its checksum field zeroed; the field is b8 61.
  const auto header = Hex("45 00 00 73 00 00 40 00 40 11 00 00 c0 a8 00 01 c0 a8 00 c7");
  EXPECT_EQ(InternetChecksum(header), 0xB861);
  auto filled = header;
  filled[10] = 0xB8;
  filled[11] = 0x61;
  // A header with a correct checksum sums to all ones, so its checksum is 0.
  EXPECT_EQ(InternetChecksum(filled), 0);
  // An odd length is padded with a zero byte, never read past its end.
  EXPECT_EQ(InternetChecksum(Hex("12 34 56")), InternetChecksum(Hex("12 34 56 00")));
  EXPECT_EQ(InternetChecksum({}), 0xFFFF);
}

TEST(BuildUdpPacket, MatchesPacketsBuiltElsewhere) {
  struct Case {
    const char* name;
    std::uint16_t identification;
    const char* payload;
    const char* packet;  // computed independently of this code
  } cases[] = {
      {"query, even length", 1, "90 01 04 3f",
       "45 00 00 20 00 01 40 00 40 11 ad 9f c6 12 01 01 c6 12 00 07 13 b4 13 b4 00 0c b7 00 90 01 04 3f"},
      {"odd length", 0x1234, "90 06 05 01 0b",
       "45 00 00 21 12 34 40 00 40 11 9b 6b c6 12 01 01 c6 12 00 07 13 b4 13 b4 00 0d ab 37 90 06 05 01 0b"},
      // A computed UDP checksum of 0 would mean "none": it is sent as ff ff.
      {"checksum zero", 1, "90 06 bb 3a",
       "45 00 00 20 00 01 40 00 40 11 ad 9f c6 12 01 01 c6 12 00 07 13 b4 13 b4 00 0c ff ff 90 06 bb 3a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UdpAddressing a;
    a.source = Address("198.18.1.1");
    a.destination = Address("198.18.0.7");
    a.sourcePort = HostToNet16(5044);
    a.destinationPort = HostToNet16(5044);
    a.identification = c.identification;
    EXPECT_EQ(ombrel::strict::FormatHex(BuildUdpPacket(a, Hex(c.payload))), ombrel::strict::FormatHex(Hex(c.packet)));
  }
}

TEST(BuildUdpPacket, HeaderAndDatagramVerify) {
  // Any addresses and payload: the receiver's checks (header sum, pseudo-header sum) come out right.
  UdpAddressing a;
  a.source = Address("198.19.200.254");
  a.destination = Address("198.18.255.1");
  a.sourcePort = HostToNet16(5044);
  a.destinationPort = HostToNet16(40000);
  a.identification = 0xFFFF;
  std::vector<std::uint8_t> payload(28);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(0xF0 + i * 7);
  const auto p = BuildUdpPacket(a, payload);
  ASSERT_EQ(p.size(), kIpv4HeaderSize + kUdpHeaderSize + payload.size());
  EXPECT_EQ(InternetChecksum({p.data(), kIpv4HeaderSize}), 0);
  std::vector<std::uint8_t> pseudo(p.begin() + 12, p.begin() + 20);
  pseudo.insert(pseudo.end(), {0, 17, 0, static_cast<std::uint8_t>(kUdpHeaderSize + payload.size())});
  pseudo.insert(pseudo.end(), p.begin() + kIpv4HeaderSize, p.end());
  EXPECT_EQ(InternetChecksum(pseudo), 0);
  EXPECT_EQ(std::vector<std::uint8_t>(p.end() - 28, p.end()), payload);
}

// The status line `key` of this process ("CapEff:\t0000000000000000" gives "0000000000000000").
std::string Status(const std::string& key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(key + ":", 0) == 0) return line.substr(line.find_first_not_of(" \t", key.size() + 1));
  return "missing";
}

// In a child, as root and as a user who holds no capability to begin with:
// the call returns, every set is empty, and no exec may regain one.
TEST(TakePacketSocketAndDropCapabilities, LeavesNoCapabilityAndReturnsUnprivileged) {
  for (const bool asNobody : {false, true}) {
    SCOPED_TRACE(asNobody ? "as uid 65534" : "as the test's user");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      alarm(10);  // a drop that never returns fails the test instead of hanging it
      if (asNobody && getuid() == 0 && setresuid(65534, 65534, 65534) != 0) _exit(3);
      const bool held = TakePacketSocketAndDropCapabilities();
      const std::string none = "0000000000000000";
      const bool dropped = Status("CapEff") == none && Status("CapPrm") == none && Status("CapInh") == none &&
                           Status("CapAmb") == none && Status("NoNewPrivs") == "1";
      // Without CAP_SETPCAP the bounding set stays; exec regains nothing all the same.
      const bool bounded = asNobody || getuid() != 0 || Status("CapBnd") == none;
      _exit(!dropped ? 1 : !bounded ? 2 : held == CanSendToMac() ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

}  // namespace
}  // namespace platform
