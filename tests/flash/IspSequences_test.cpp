#include "flash/IspSequences.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/StrToInt.h"

namespace tavric {
namespace {

TEST(IspSequences, RangeFromTheEdits) {
    struct Case {
        bool all;
        const char* start;
        const char* size;
        bool ok;
        std::uint32_t rangeStart, rangeSize;
    };
    const Case cases[] = {
        {true, "zz", "zz", true, 0, 0x8000},  // "All" does not read the edits
        {false, "64", "64", true, 0x10000, 0x10000},
        {false, "0", "0", true, 0, 0},
        {false, "$10", "0x4", true, 0x4000, 0x1000},  // the platform conversion reads hex too
        {false, "16384", "0", true, 0x1000000, 0},
        {false, "16383", "1", true, 0xFFFC00, 0x400},
        {false, "16383", "2", false, 0, 0},
        {false, "16385", "0", false, 0, 0},
        {false, "2147483647", "1", false, 0, 0},
        {false, "-1", "1", false, 0, 0},
        {false, "1", "-1", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + "/" + c.size);
        IspRange range{7, 7};
        EXPECT_EQ(ParseIspRange(c.all, c.start, c.size, range), c.ok);
        if (c.ok) {
            EXPECT_EQ(range.start, c.rangeStart);
            EXPECT_EQ(range.size, c.rangeSize);
        } else {
            EXPECT_EQ(range.start, 7u);  // untouched
        }
    }
}

TEST(IspSequences, RangeTextThatIsNotANumberRaisesTheConversionError) {
    IspRange range;
    try {
        ParseIspRange(false, "64", "6 4", range);
        FAIL() << "no conversion error";
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'6 4' is not a valid integer value");
    }
}

TEST(IspSequences, FitsFlashAtTheEdges) {
    EXPECT_TRUE(FitsFlash(0, 0x1000000));
    EXPECT_TRUE(FitsFlash(0x1000000, 0));
    EXPECT_FALSE(FitsFlash(0x1000000, 1));
    EXPECT_FALSE(FitsFlash(0xFFFFFF, 2));
    EXPECT_FALSE(FitsFlash(0xFFFFFFFFull, 0));
}

TEST(IspSequences, HexTexts) {
    const std::uint8_t id[3] = {0xC2, 0x20, 0x13};
    EXPECT_EQ(ChipIdText(id), "0xC2,  0x20,  0x13,  ");
    const std::uint8_t zero[3] = {0, 0, 0};
    EXPECT_EQ(ChipIdText(zero), "0x00,  0x00,  0x00,  ");
    EXPECT_EQ(ByteText(0xFF), "0xFF");
    EXPECT_EQ(ByteText(0x0A), "0x0A");
}

}  // namespace
}  // namespace tavric
