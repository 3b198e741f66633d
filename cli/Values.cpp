#include "cli/Values.h"

#include <algorithm>
#include <array>

#include "channel/Destination.h"
#include "text/StrictText.h"

namespace ombrel::cli {
namespace {

// Spreadsheets capitalise what they are given: "Odd", "TCP-Server".
bool SameLetters(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
           return lower(x) == lower(y);
         });
}

template <std::size_t N>
std::optional<std::uint8_t> IndexOf(const std::array<std::string_view, N>& names, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i)
    if (SameLetters(names[i], text)) return static_cast<std::uint8_t>(i);
  return std::nullopt;
}

// Six two-digit hexadecimal groups joined by "-", as labels print them.
std::optional<Mac> ParseDashedHexMac(std::string_view text) {
  if (text.size() != 17) return std::nullopt;
  std::string colons(text);
  for (std::size_t i = 2; i < colons.size(); i += 3) {
    if (colons[i] != '-') return std::nullopt;
    colons[i] = ':';
  }
  if (colons.find('-') != std::string::npos) return std::nullopt;
  return strict::ParseHexMac(colons);
}

// The order of both tables is the code assignment: inserting or moving a name changes what is
// parsed and shown.
constexpr std::array<std::string_view, 2> kParityNames{"even", "odd"};
constexpr std::array<std::string_view, 4> kWorkModeNames{"udp-client", "tcp-client", "udp-server", "tcp-server"};

}  // namespace

std::optional<std::uint16_t> ParsePort(std::string_view text) {
  const auto v = strict::ParseDigits(text, 5, 65535);
  if (!v) return std::nullopt;
  return static_cast<std::uint16_t>(*v);
}

std::optional<std::uint8_t> ParseParity(std::string_view text) { return IndexOf(kParityNames, text); }

std::optional<std::uint8_t> ParseBaud(std::string_view text) {
  const auto pos = IndexOf(kBaudTexts, text);
  if (!pos) return std::nullopt;
  // With codes starting at 8, "38400" at position 2 gives 10.
  return static_cast<std::uint8_t>(kFirstBaudCode + *pos);
}

std::optional<std::uint8_t> ParseWorkMode(std::string_view text) { return IndexOf(kWorkModeNames, text); }

std::optional<Mac> ParseMacText(std::string_view text) {
  if (text.find(':') != std::string_view::npos) return strict::ParseHexMac(text);
  // A text that reads both ways is the tool's own decimal form.
  if (auto decimal = strict::ParseMac(text)) return decimal;
  return ParseDashedHexMac(text);
}

std::optional<std::chrono::milliseconds> ParseSeconds(std::string_view text) {
  const std::size_t dot = text.find('.');
  // Without a dot, `dot` is npos and substr takes the whole text.
  const auto whole = strict::ParseDigits(text.substr(0, dot), 4, 3600);
  if (!whole) return std::nullopt;
  unsigned long ms = *whole * 1000;
  if (dot != std::string_view::npos) {
    const std::string_view fraction = text.substr(dot + 1);
    if (fraction.empty() || fraction.size() > 3) return std::nullopt;
    const auto f = strict::ParseDigits(fraction, 3, 999);
    if (!f) return std::nullopt;
    unsigned long scale = 1;
    // Scales the fraction to milliseconds by its length: "1.25" has two digits, so 25 * 10 = 250
    // and the sum is 1250.
    for (std::size_t i = fraction.size(); i < 3; ++i) scale *= 10;
    ms += *f * scale;
  }
  // The whole part alone may be 3600, so "3600.5" is caught only here.
  if (ms > 3600 * 1000) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

std::optional<int> ParseCount(std::string_view text) {
  const auto v = strict::ParseDigits(text, 7, 1000000);
  if (!v || *v == 0) return std::nullopt;
  return static_cast<int>(*v);
}

std::string_view ParityName(std::uint8_t serialParam) { return kParityNames[ParityPosition(serialParam)]; }

int BaudRate(std::uint8_t serialParam) { return kBaudRates[BaudPosition(serialParam)]; }

std::string_view WorkModeName(std::uint8_t code) { return kWorkModeNames[code < 4 ? code : 3]; }

std::optional<std::string> UnicastProblem(const Ipv4& a) {
  switch (ClassOf(a)) {
    case AddressClass::kHost: return std::nullopt;
    case AddressClass::kThisNetwork: return "an address of 0.0.0.0/8 is no terminal's address";
    case AddressClass::kLoopback: return "a loopback address is no terminal's address";
    case AddressClass::kMulticast: return "a multicast address is no terminal's address";
    case AddressClass::kLimitedBroadcast: return "255.255.255.255 is the broadcast address";
    case AddressClass::kReserved: return "an address of 240.0.0.0/4 is no terminal's address";
  }
  return std::nullopt;
}

std::string SecondsText(std::chrono::milliseconds duration) {
  const long long ms = duration.count();
  std::string text = std::to_string(ms / 1000);
  if (ms % 1000) {
    // Adding 1000 keeps leading zeros: 2050 ms gives "1050", then "050", then "05", shown as "2.05
    // s". The remainder is not 0 here, so the trimming stops at a digit.
    std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
    while (fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  return text + " s";
}

}  // namespace ombrel::cli
