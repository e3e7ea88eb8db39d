/*
 * Pins down by example which texts the two number readers take. StrToInt gives a signed 32-bit
 * value and throws EConvertError with the text in its message; ParseUnsignedNumber gives an
 * unsigned 64-bit value, or returns false and leaves the output alone. Their rules differ: leading
 * blanks, signs and the "$" prefix are read by the first and refused by the second.
 */
#include "platform/StrToInt.h"

#include <gtest/gtest.h>

namespace tavric {
namespace {

struct Good {
    const char* text;
    std::int32_t value;
};

class StrToIntGood : public ::testing::TestWithParam<Good> {};

TEST_P(StrToIntGood, Reads) { EXPECT_EQ(StrToInt(GetParam().text), GetParam().value); }

// Hexadecimal fills the 32 bits as written, so 0xFFFFFFFF is -1 and 0x80000000 is INT32_MIN,
// though the same values in decimal are too large. Leading zeros don't count towards the width.
INSTANTIATE_TEST_SUITE_P(Texts, StrToIntGood,
                         ::testing::Values(Good{"0", 0}, Good{"123", 123}, Good{"-5", -5}, Good{"+7", 7},
                                           Good{"0x1F", 31}, Good{"0X1f", 31}, Good{"$ff", 255}, Good{"0x7c", 0x7C},
                                           Good{"2147483647", 2147483647}, Good{"-2147483648", INT32_MIN},
                                           Good{"0xFFFFFFFF", -1}, Good{"  42", 42}, Good{"-$10", -16},
                                           Good{"0x017C", 0x17C}, Good{"0x80000000", INT32_MIN},
                                           Good{"0x000000000001ff", 0x1FF}, Good{"000000000000000000012", 12}));

class StrToIntBad : public ::testing::TestWithParam<const char*> {};

TEST_P(StrToIntBad, RaisesWithTheText) {
    try {
        StrToInt(GetParam());
        // Reached only when StrToInt returned; the catch below then has nothing to check.
        FAIL() << "no error for '" << GetParam() << "'";
    } catch (const EConvertError& e) {
        EXPECT_EQ(std::string(e.what()), std::string("'") + GetParam() + "' is not a valid integer value");
    }
}

// Blanks may lead but not follow, hexadecimal digits need a prefix, and a sign has to stand before
// the prefix. Both decimal values are one past the edge of 32 bits.
INSTANTIATE_TEST_SUITE_P(Texts, StrToIntBad,
                         ::testing::Values("", "  ", "0x", "$", "12a", "7c", "abc", "1 ", "2147483648", "-2147483649",
                                           "0x100000000", "--1", "0x-1", "1.5"));

// Option values: decimal or 0x hexadecimal of 64 bits, a leading zero still decimal.
TEST(ParseUnsignedNumber, DecimalOrHexadecimalOf64BitsAndNothingElse) {
    // Read as octal, "010" would be 8, and "08" and "09" would be no numbers at all.
    const struct {
        const char* text;
        std::uint64_t value;
    } good[] = {
        {"0", 0},
        {"7", 7},
        {"010", 10},
        {"08", 8},
        {"09", 9},
        {"0000000000000000000000012", 12},
        {"0x10", 16},
        {"0X1f", 31},
        {"0x00000000000000000000ff", 255},
        {"18446744073709551615", UINT64_MAX},
        {"0xFFFFFFFFFFFFFFFF", UINT64_MAX},
    };
    for (const auto& c : good) {
        // No row expects 1234, so a call that returns true without storing a value is noticed.
        std::uint64_t value = 1234;
        EXPECT_TRUE(ParseUnsignedNumber(c.text, value)) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
    // 18446744073709551616 is one more than 64 bits hold, and the long hexadecimal text has a 17th
    // digit; both have to be refused, not wrapped round.
    for (const char* bad : {"",
                            " ",
                            "-5",
                            " -5",
                            "+5",
                            " 5",
                            "5 ",
                            "\t5",
                            "5\n",
                            "0x",
                            "0x 1",
                            "x10",
                            "$10",
                            "0b1",
                            "1e3",
                            "1.0",
                            "12a",
                            "0x1g",
                            "18446744073709551616",
                            "99999999999999999999",
                            "0x10000000000000000",
                            "0x-1"}) {
        std::uint64_t value = 1234;
        EXPECT_FALSE(ParseUnsignedNumber(bad, value)) << "'" << bad << "'";
        EXPECT_EQ(value, 1234u) << "'" << bad << "'";
    }
    // A NUL inside the text is not its end.
    std::uint64_t value = 0;
    // The length of 4 is given because a plain C string would end at the NUL and read as 12. The
    // literal is split because "\03" would be a single character.
    EXPECT_FALSE(ParseUnsignedNumber(std::string_view("12\0"
                                                      "3",
                                                      4),
                                     value));
}

}  // namespace
}  // namespace tavric
