#pragma once
// The values a script gives on the command line or in a plan, read strictly:
// unlike the window's conversions, which only ever read their own texts, these
// refuse anything that is not exactly the form asked for.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/Frames.h"

namespace ombrel::cli {

// Decimal 0..65535.
std::optional<std::uint16_t> ParsePort(std::string_view text);
// Names are taken in any case. "even" gives parity code 0, "odd" 1.
std::optional<std::uint8_t> ParseParity(std::string_view text);
// "9600", "19200", "38400", "57600" give the baud codes 8..11.
std::optional<std::uint8_t> ParseBaud(std::string_view text);
// "udp-client", "tcp-client", "udp-server", "tcp-server" give the codes 0..3.
std::optional<std::uint8_t> ParseWorkMode(std::string_view text);
// Six decimal bytes joined by "-" as the window shows them, or six hexadecimal
// bytes joined by ":", or six two-digit hexadecimal groups joined by "-". A
// text that reads both ways (10-20-30-40-50-60) is decimal.
std::optional<Mac> ParseMacText(std::string_view text);
// Seconds with up to three decimals, 0 to 3600.
std::optional<std::chrono::milliseconds> ParseSeconds(std::string_view text);
// A whole number 1 to 1000000.
std::optional<int> ParseCount(std::string_view text);

// Texts of the codes, in the words the options take.
std::string_view ParityName(std::uint8_t serialParam);
int BaudRate(std::uint8_t serialParam);
std::string_view WorkModeName(std::uint8_t code);  // codes above 3 read as "tcp-server"

// Why an address cannot be a terminal's own unicast address (0.0.0.0/8,
// loopback, multicast and above), or nothing when it can.
std::optional<std::string> UnicastProblem(const Ipv4& address);

// "2 s", "0.5 s": a time-out as the messages show it.
std::string SecondsText(std::chrono::milliseconds duration);

}  // namespace ombrel::cli
