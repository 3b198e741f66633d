#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

#include "text/StrictText.h"

namespace ombrel::strict {
namespace {

using namespace std::string_view_literals;
using Bytes = std::vector<std::uint8_t>;

enum class Form { Address, Mac, HexMac };

// Carries nothing over as nothing, so a refused text never looks like an empty or zeroed array.
template <std::size_t N>
std::optional<Bytes> AsBytes(const std::optional<std::array<std::uint8_t, N>>& value) {
  if (!value) return std::nullopt;
  return Bytes(value->begin(), value->end());
}

std::optional<Bytes> Read(Form form, std::string_view text) {
  switch (form) {
    case Form::Address: return AsBytes(ParseAddress(text));
    case Form::Mac: return AsBytes(ParseMac(text));
    case Form::HexMac: return AsBytes(ParseHexMac(text));
  }
  // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
  // when a new form is left out.
  return std::nullopt;
}

TEST(StrictText, JoinedBytesTakeExactlyTheirForm) {
  constexpr auto A = Form::Address;
  constexpr auto M = Form::Mac;
  constexpr auto H = Form::HexMac;
  const std::nullopt_t no = std::nullopt;
  // Decimal parts run from 0 to 255 without leading zeros, which is why 01 is refused in the
  // dashed form. The hex form takes one or two digits a part, so 0:1a:ff and 00:1a:ff mean the
  // same, but 003 is too long. Signs, blanks and a missing or extra part are refused in every
  // form.
  struct Case {
    Form form;
    std::string_view text;
    std::optional<Bytes> bytes;
  } cases[] = {
      {A, "192.168.0.7", Bytes{192, 168, 0, 7}},
      {A, "0.0.0.0", Bytes{0, 0, 0, 0}},
      {A, "10.0.0.255", Bytes{10, 0, 0, 255}},
      {A, "255.255.255.255", Bytes{255, 255, 255, 255}},
      {A, "", no},
      {A, "1.2.3", no},
      {A, "1.2.3.4.5", no},
      {A, "1.2.3.", no},
      {A, "1..3.4", no},
      {A, "256.1.1.1", no},
      {A, "1.2.3.1000", no},
      {A, " 1.2.3.4", no},
      {A, "1.2.3.4 ", no},
      {A, "1. 2.3.4", no},
      {A, "+1.2.3.4", no},
      {A, "010.0.0.1", no},  // octal to some readers
      {A, "0001.2.3.4", no},
      {A, "1.2.3.0x4", no},
      {A, "a.b.c.d", no},
      {A, "1.2.3.4\0"sv, no},  // a C reader would stop at the zero byte
      {M, "0-26-255-1-2-3", Bytes{0, 26, 255, 1, 2, 3}},
      {M, "255-0-10-1-2-30", Bytes{255, 0, 10, 1, 2, 30}},
      {M, "", no},
      {M, "0-26-255-1-2", no},
      {M, "0-26-255-1-2-3-4", no},
      {M, "0-26-255-1-2-", no},
      {M, "0-26-256-1-2-3", no},
      {M, "0-26-255-01-2-3", no},
      {M, "0-1a-255-1-2-3", no},
      {M, "0:26:255:1:2:3", no},
      {M, "0-26-255-1-2-3 ", no},
      {H, "00:1a:FF:01:02:03", Bytes{0, 26, 255, 1, 2, 3}},
      {H, "0:1a:ff:1:2:3", Bytes{0, 26, 255, 1, 2, 3}},
      {H, "", no},
      {H, "00:1a:ff:01:02", no},
      {H, "00:1a:ff:01:02:", no},
      {H, "00:1a:ff:01:02:003", no},
      {H, "00:1a:ff:01:02:0g", no},
      {H, "00::ff:01:02:03", no},
      {H, " 00:1a:ff:01:02:03", no},
  };
  for (const auto& c : cases) {
    // The form is in the trace because the empty text occurs once for each of them.
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.form) << " '" << c.text << "'");
    EXPECT_EQ(Read(c.form, c.text), c.bytes);
  }
}

TEST(StrictText, DigitsAreCountedBeforeTheyCanOverflow) {
  // Leading zeros count as digits: 00080 fills the five allowed and gives 80, while 000080 is
  // refused though its value would fit. The long row of nines has more than 10 digits, so it is
  // refused by length before its value could wrap.
  struct Case {
    std::string_view text;
    std::size_t maxDigits;
    unsigned long max;
    std::optional<unsigned long> value;
  } cases[] = {
      {"0", 5, 65535, 0},
      {"65535", 5, 65535, 65535},
      {"00080", 5, 65535, 80},
      {"65536", 5, 65535, std::nullopt},
      {"000080", 5, 65535, std::nullopt},
      {"99999999999999999999999", 10, 4294967295ul, std::nullopt},
      {"", 5, 65535, std::nullopt},
      {"-1", 5, 65535, std::nullopt},
      {"+1", 5, 65535, std::nullopt},
      {"1 ", 5, 65535, std::nullopt},
      {"1x", 5, 65535, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseDigits(c.text, c.maxDigits, c.max), c.value);
  }
}

TEST(StrictText, HexPairsWithOptionalSpaces) {
  // Blanks may stand around pairs but not inside one: 90 01 and 9001 read alike, while 9 0 is
  // refused even though it holds two digits. A text with no pairs gives an empty list, which is a
  // valid result and differs from nothing.
  struct Case {
    const char* text;
    std::optional<Bytes> bytes;
  } cases[] = {
      {"90 01 04 3f", Bytes{0x90, 0x01, 0x04, 0x3F}},
      {"9001043F", Bytes{0x90, 0x01, 0x04, 0x3F}},
      {"  90\t01  ", Bytes{0x90, 0x01}},
      {"\v90\f01\r\n", Bytes{0x90, 0x01}},
      {"", Bytes{}},
      {"   ", Bytes{}},
      {"9", std::nullopt},
      {"90 0", std::nullopt},
      {"9 0", std::nullopt},
      {"zz", std::nullopt},
      {"0x90", std::nullopt},
      {"90,01", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseHex(c.text), c.bytes);
  }
  // Output has one form only, lower case with single spaces, whichever way the input was written.
  EXPECT_EQ(FormatHex(Bytes{0x90, 0x01, 0x04, 0x3F}), "90 01 04 3f");
  EXPECT_EQ(FormatHex(Bytes{0x0A, 0xFF}), "0a ff");
  EXPECT_EQ(FormatHex(Bytes{}), "");
}

}  // namespace
}  // namespace ombrel::strict
