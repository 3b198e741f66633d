#pragma once
// A lossy, duplicating link between the simulated terminals and the rest of
// the segment, decided by a seeded generator so that a run can be repeated
// exactly. The kernel here offers no such shaping, so the terminal does it.

#include <cstddef>
#include <cstdint>
#include <random>
#include <set>
#include <span>
#include <vector>

namespace ombrel::terminal {

struct ImpairmentSettings {
  unsigned lossIn = 0;     // percent of received datagrams lost before the terminals see them
  unsigned lossOut = 0;    // percent of sent datagrams (each report, each reply) lost
  unsigned duplicate = 0;  // percent of sent datagrams that go out twice
  std::uint64_t seed = 1;
  std::set<std::size_t> dropRequests;  // change requests lost by their number, counting from 1

  bool Any() const { return lossIn || lossOut || duplicate || !dropRequests.empty(); }
};

class Impairment {
 public:
  explicit Impairment(ImpairmentSettings settings) : m_settings(std::move(settings)), m_random(m_settings.seed) {}

  // Whether this received datagram is lost on the way in.
  bool LoseIncoming(std::span<const std::uint8_t> datagram);

  // `frames` (back to back, `size` bytes each) as they leave: some lost, some twice.
  std::vector<std::uint8_t> Outgoing(std::span<const std::uint8_t> frames, std::size_t size);

 private:
  bool Chance(unsigned percent);

  ImpairmentSettings m_settings;
  std::mt19937_64 m_random;  // its sequence for a seed is the same everywhere
  std::size_t m_requests = 0;
};

}  // namespace ombrel::terminal
