#include "tools/ombrel-terminal/Impairment.h"

#include "protocol/Frames.h"

namespace ombrel::terminal {

bool Impairment::Chance(unsigned percent) {
  // The generator's raw output, not a distribution: those differ between libraries.
  return percent > 0 && m_random() % 100 < percent;
}

bool Impairment::LoseIncoming(std::span<const std::uint8_t> datagram) {
  const std::uint16_t command = CommandOf(datagram);
  if (command == cmd::kSetParams || command == cmd::kSetMac)
    if (m_settings.dropRequests.count(++m_requests)) return true;
  return Chance(m_settings.lossIn);
}

std::vector<std::uint8_t> Impairment::Outgoing(std::span<const std::uint8_t> frames, std::size_t size) {
  std::vector<std::uint8_t> kept;
  kept.reserve(frames.size());
  for (std::size_t at = 0; at + size <= frames.size(); at += size) {
    const auto frame = frames.subspan(at, size);
    if (Chance(m_settings.lossOut)) continue;
    const int copies = Chance(m_settings.duplicate) ? 2 : 1;
    for (int i = 0; i < copies; ++i) kept.insert(kept.end(), frame.begin(), frame.end());
  }
  return kept;
}

}  // namespace ombrel::terminal
