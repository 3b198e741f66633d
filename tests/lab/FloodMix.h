#pragma once
// The hostile mix of the flood: what each kind of datagram looks like, and the
// identities that let a test tell every valid report's row apart. Shared by
// the sender and the test that checks the rows.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/Frames.h"
#include "tests/support/SampleReport.h"

namespace ombrel::flood {

enum class Kind {
  kValidReport,
  kBadChecksum,
  kWrongLength,
  kTruncated,
  kOversize1500,
  kOversize65507,
  kRandom,
  kUnaskedReply,
  kCount
};

inline constexpr const char* kKindNames[] = {"valid",          "bad_checksum",    "wrong_length", "truncated",
                                             "oversize_1500",  "oversize_65507",  "random",       "unasked_reply"};

// Out of 1000 datagrams. The large ones are few: each fills the receive buffer
// like a hundred small ones.
inline constexpr std::array<int, static_cast<int>(Kind::kCount)> kWeights{400, 100, 100, 100, 20, 5, 125, 150};

// The first MAC byte says what a report-shaped datagram was meant to be; only
// kValidMark may ever reach the table.
inline constexpr std::uint8_t kValidMark = 0x02, kBadChecksumMark = 0x0B, kWrongLengthMark = 0x0C,
                              kTruncatedMark = 0x0D, kOversizeMark = 0x0E;
inline constexpr std::uint8_t kIdentityByte = 0x4F;

// The sample report with `id` in its MAC, address and ports; its version text varies
// (ASCII, GBK, invalid GBK, empty) so the conversion runs under load too.
inline DeviceReport IdentifiedReport(std::uint32_t id, std::uint8_t mark = kValidMark) {
  static constexpr std::array<std::array<std::uint8_t, 4>, 4> kVersions{
      {{'V', '1', '.', '2'}, {0xB0, 0xE6, 0xB1, 0xBE}, {0x80, 0xFF, 'x', 0}, {0, 'V', '9', 0}}};
  DeviceReport r = sample::Report();
  const auto b = [id](int shift) { return static_cast<std::uint8_t>(id >> shift); };
  r.params.address = {10, b(16), b(8), b(0)};
  r.params.gateway = {10, b(16), b(8), 1};
  r.params.tcpPort = static_cast<std::uint16_t>(id);
  r.params.udpPort = static_cast<std::uint16_t>(id >> 16);
  r.params.serialParam = b(0);
  r.params.workMode = static_cast<std::uint8_t>(id % 5);
  r.params.hostAddress = {198, 18, 1, 1};
  r.version = kVersions[id % kVersions.size()];
  r.mac = {mark, kIdentityByte, b(24), b(16), b(8), b(0)};
  return r;
}

// The identity of a valid report from its row's MAC text, or nothing when the
// row could not have come from a valid report of the flood.
inline std::optional<std::uint32_t> IdentityOf(const Mac& mac) {
  if (mac[0] != kValidMark || mac[1] != kIdentityByte) return std::nullopt;
  return static_cast<std::uint32_t>(mac[2]) << 24 | mac[3] << 16 | mac[4] << 8 | mac[5];
}

// A deterministic stream of the mix.
class Mix {
 public:
  // Valid reports are numbered from `firstValid` on, in the order they are made.
  explicit Mix(std::uint64_t seed, std::uint32_t firstValid = 0) : m_state(seed), m_valid(firstValid) {}

  Kind Next(std::vector<std::uint8_t>& out) {
    const Kind kind = Pick();
    Fill(kind, out);
    return kind;
  }

 private:
  std::uint64_t Random() {  // splitmix64
    std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  Kind Pick() {
    int roll = static_cast<int>(Random() % 1000);
    for (int k = 0; k < static_cast<int>(Kind::kCount); ++k) {
      if (roll < kWeights[k]) return static_cast<Kind>(k);
      roll -= kWeights[k];
    }
    return Kind::kRandom;
  }

  std::vector<std::uint8_t> Report(std::uint8_t mark) {
    const auto f = ComposeReport(IdentifiedReport(m_other++, mark));
    return {f.begin(), f.end()};
  }

  void Fill(Kind kind, std::vector<std::uint8_t>& out) {
    switch (kind) {
      case Kind::kValidReport: {
        const auto f = ComposeReport(IdentifiedReport(m_valid++));
        out.assign(f.begin(), f.end());
        return;
      }
      case Kind::kBadChecksum:
        out = Report(kBadChecksumMark);
        out[kReportSize - 1] ^= static_cast<std::uint8_t>(1 + Random() % 255);
        return;
      case Kind::kWrongLength:
        // Some with the checksum byte the mismatch yields, which the bare checksum test would pass.
        out = Report(kWrongLengthMark);
        out[off::kLength] = static_cast<std::uint8_t>(kReportSize + 1 + Random() % 200);
        if (Random() % 2) out[kReportSize - 1] = 0x01;
        return;
      case Kind::kTruncated:
        if (Random() % 2) {
          out = Report(kTruncatedMark);
          out.resize(1 + Random() % (kReportSize - 1));
        } else {
          const auto r = ComposeReply(Random() % 2 ? cmd::kSetParamsReply : cmd::kSetMacReply, 1);
          out.assign(r.begin(), r.begin() + static_cast<long>(1 + Random() % (kReplySize - 1)));
        }
        return;
      case Kind::kOversize1500:
      case Kind::kOversize65507:
        // A valid report at the head: only the head fits the buffer, and it must not count.
        out = Report(kOversizeMark);
        out.resize(kind == Kind::kOversize1500 ? 1500 : 65507, 0);
        return;
      case Kind::kRandom:
        out.resize(Random() % 1025);
        for (auto& byte : out) byte = static_cast<std::uint8_t>(Random());
        return;
      case Kind::kUnaskedReply: {
        const auto r = ComposeReply(Random() % 2 ? cmd::kSetParamsReply : cmd::kSetMacReply,
                                    Random() % 4 ? 1 : 0);
        out.assign(r.begin(), r.end());
        return;
      }
      case Kind::kCount: break;
    }
  }

  std::uint64_t m_state;
  std::uint32_t m_valid;
  std::uint32_t m_other = 0;
};

struct Tally {
  std::array<long, static_cast<int>(Kind::kCount)> counts{};
  void Count(Kind k) { ++counts[static_cast<int>(k)]; }
  long Total() const {
    long n = 0;
    for (long c : counts) n += c;
    return n;
  }
  // "sent=N valid=V bad_checksum=..."
  std::string Text() const {
    std::string s = "sent=" + std::to_string(Total());
    for (int k = 0; k < static_cast<int>(Kind::kCount); ++k)
      s += std::string(" ") + kKindNames[k] + "=" + std::to_string(counts[k]);
    return s;
  }
};

}  // namespace ombrel::flood
