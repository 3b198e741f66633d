// The data exchange's number rules on text, one row per rule and edge.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "framework/NumberText.h"

namespace {

// One row of the table. Comparing optionals keeps a refused text apart from a zero: nothing equals
// only nothing, never 0.
struct Case {
  const char* why;
  std::u16string text;
  std::optional<std::uint32_t> value;  // nothing: refused
};

// Pads a text to an exact length, so that a row can put its last character just inside or just
// past the reading limit.
std::u16string Blanks(std::size_t n) { return std::u16string(n, u' '); }

class NumberText : public ::testing::TestWithParam<Case> {};

TEST_P(NumberText, ReadsAsTheExchangeDoes) {
  const Case& c = GetParam();
  EXPECT_EQ(AfxParseUnsignedText(c.text), c.value) << c.why;
}

// The rows fix a limit of 31 characters. A 1, 30 blanks and an x put the x in 32nd place, so it
// goes unread and the value is 1; with 29 blanks it is the 31st and the text is refused. Too large
// a number is held at 4294967295, not refused.
const Case kCases[] = {
    {"plain number", u"8080", 8080u},
    {"blanks and tabs around", u" \t8080\t ", 8080u},
    {"plus sign", u"+5", 5u},
    {"zero", u"0", 0u},
    {"leading zeros", u"007", 7u},
    {"zero with blanks", u"  0  ", 0u},
    {"largest 32-bit value", u"4294967295", 4294967295u},
    {"one beyond 32 bits saturates", u"4294967296", 4294967295u},
    {"far beyond 32 bits saturates", u"123456789012345678901234567890", 4294967295u},
    {"empty", u"", std::nullopt},
    {"blanks only", u"   ", std::nullopt},
    {"minus sign", u"-1", std::nullopt},
    {"minus zero", u" -0", std::nullopt},
    {"plus zero is no leading 0", u"+0", std::nullopt},
    {"plus alone", u"+", std::nullopt},
    {"two signs", u"+-5", std::nullopt},
    {"letter after the digits", u"80a", std::nullopt},
    {"blank inside the number", u"8 0", std::nullopt},
    {"hex prefix", u"0x10", std::nullopt},
    {"letters only", u"abc", std::nullopt},
    {"line end is no blank", u"5\n", std::nullopt},
    {"blank after the sign", u"+ 5", std::nullopt},
    {"full-width digit", u"\uFF15", std::nullopt},
    {"junk past the 31st character is not read", u"1" + Blanks(30) + u"x", 1u},
    {"junk at the 31st character is read", u"1" + Blanks(29) + u"x", std::nullopt},
    {"digits past the 31st character are not read", std::u16string(31, u'0') + u"5", 0u},
    {"31 digits overflow", std::u16string(31, u'9'), 4294967295u},
};

// ValuesIn copies the rows and makes each a test of its own, so one failing row does not stop the
// others.
INSTANTIATE_TEST_SUITE_P(Rules, NumberText, ::testing::ValuesIn(kCases));

}  // namespace
