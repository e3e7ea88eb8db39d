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

INSTANTIATE_TEST_SUITE_P(Texts, StrToIntGood,
                         ::testing::Values(Good{"0", 0}, Good{"123", 123}, Good{"-5", -5}, Good{"+7", 7},
                                           Good{"0x1F", 31}, Good{"0X1f", 31}, Good{"$ff", 255},
                                           Good{"0x7c", 0x7C}, Good{"2147483647", 2147483647},
                                           Good{"-2147483648", INT32_MIN}, Good{"0xFFFFFFFF", -1},
                                           Good{"  42", 42}, Good{"-$10", -16}, Good{"0x017C", 0x17C},
                                           Good{"0x80000000", INT32_MIN}, Good{"0x000000000001ff", 0x1FF},
                                           Good{"000000000000000000012", 12}));

class StrToIntBad : public ::testing::TestWithParam<const char*> {};

TEST_P(StrToIntBad, RaisesWithTheText) {
    try {
        StrToInt(GetParam());
        FAIL() << "no error for '" << GetParam() << "'";
    } catch (const EConvertError& e) {
        EXPECT_EQ(std::string(e.what()), std::string("'") + GetParam() + "' is not a valid integer value");
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, StrToIntBad,
                         ::testing::Values("", "  ", "0x", "$", "12a", "7c", "abc", "1 ", "2147483648",
                                           "-2147483649", "0x100000000", "--1", "0x-1", "1.5"));

}  // namespace
}  // namespace tavric
