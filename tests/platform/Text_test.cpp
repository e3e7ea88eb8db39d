/*
 * Checks the text helpers: changing and comparing case for ASCII letters only, reading a
 * hexadecimal digit, and appending a number in hexadecimal. Many inputs are near misses, such as
 * the characters next to the letter ranges, bytes above 127 and wide characters.
 */
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <string>

namespace tavric {
namespace {

struct CaseRow {
    // The rows use std::string, not C strings, because one of them holds a NUL in the middle.
    std::string text;
    std::string lower;
    std::string upper;
};

class TextCase : public ::testing::TestWithParam<CaseRow> {};

TEST_P(TextCase, ChangesAsciiLettersOnly) {
    const CaseRow& row = GetParam();
    EXPECT_EQ(ToLower(row.text), row.lower);
    EXPECT_EQ(ToUpper(row.text), row.upper);
    EXPECT_TRUE(EqualsIgnoringCase(row.lower, row.upper));
    EXPECT_TRUE(EqualsIgnoringCase(row.text, row.upper));
}

// '@', '[', '`' and '{' stand directly beside the letter ranges, so a range one too wide would
// change them. The length 6 keeps the NUL and the letter after it.
INSTANTIATE_TEST_SUITE_P(Rows, TextCase,
                         ::testing::Values(CaseRow{"", "", ""},
                                           CaseRow{"VID_0ea0&Pid_6000", "vid_0ea0&pid_6000", "VID_0EA0&PID_6000"},
                                           CaseRow{"azAZ@[`{09", "azaz@[`{09", "AZAZ@[`{09"},
                                           // UTF-8 and Latin-1 letters, and a NUL, are bytes that no locale may change.
                                           CaseRow{std::string("\xC3\x89t\xE9\0X", 6),
                                                   std::string("\xC3\x89t\xE9\0x", 6),
                                                   std::string("\xC3\x89T\xE9\0X", 6)}));

TEST(Text, EqualsIgnoringCaseNeedsTheSameLettersAndLength) {
    EXPECT_TRUE(EqualsIgnoringCase("Serial-01", "sERIAL-01"));
    EXPECT_FALSE(EqualsIgnoringCase("serial", "serial "));
    EXPECT_FALSE(EqualsIgnoringCase("serial", "seriak"));
    // '@' and '`' are one bit from 'A' and 'a' but are no letters.
    EXPECT_FALSE(EqualsIgnoringCase("@", "`"));
    // In Latin-1 these are one letter in two cases, 0x20 apart just as in ASCII, and still they
    // must differ.
    EXPECT_FALSE(EqualsIgnoringCase("\xC9", "\xE9"));
}

TEST(Text, EveryHexDigitReadsBackInBothCases) {
    for (int value = 0; value < 16; ++value) {
        // Both tables are read back through HexDigitValue, which ties each digit's place to its
        // value.
        EXPECT_EQ(HexDigitValue(kHexDigitsUpper[value]), value);
        EXPECT_EQ(HexDigitValue(kHexDigitsLower[value]), value);
    }
    EXPECT_STREQ(kHexDigitsUpper, "0123456789ABCDEF");
    EXPECT_STREQ(kHexDigitsLower, "0123456789abcdef");
}

TEST(Text, AnythingElseIsNoHexDigit) {
    // U+0141 has the low byte 0x41, the code of 'A', so a reader that cut the character to a byte
    // would wrongly answer 10.
    for (const char32_t c : {U'/', U':', U'@', U'G', U'`', U'g', U' ', U'\0', U'x', U'\u00C1', U'\u0141', U'\uFF21'})
        EXPECT_EQ(HexDigitValue(c), -1) << static_cast<unsigned>(c);
    // A byte of a UTF-8 sequence, as a plain char, is no digit either.
    EXPECT_EQ(HexDigitValue('\xC1'), -1);
    EXPECT_EQ(HexDigitValue('\x41'), 10);
}

TEST(Text, AppendHexWritesFixedWidthUpperCase) {
    std::string out = "at ";
    AppendHex(out, 0xAB, 2);
    AppendHex(out, 0x5, 4);
    AppendHex(out, 0x1234ABCD, 8);
    AppendHex(out, 0xFFF, 2);  // only the low digits
    // Each call adds to what is there: AB, then 5 filled up to 0005, then all eight digits, then
    // FF as the low two digits of 0xFFF.
    EXPECT_EQ(out, "at AB00051234ABCDFF");
}

}  // namespace
}  // namespace tavric
