#include "protocol/ParameterStore.h"

#include <gtest/gtest.h>

#include <string>

namespace tavric {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes RecordBytes(const StringRecord& r) { return Bytes(r.bytes.begin(), r.bytes.begin() + long(r.size)); }

TEST(ParameterStore, SetBitsKeepsTheOtherBits) {
    ParameterBlock = {0xA1, 0x1F, 0x5A, 0x80};
    SetParameterBits(0, param::kMclkRatioMask, 3 << param::kMclkRatioShift);
    EXPECT_EQ(ParameterBlock, (OptionBlock{0xB1, 0x1F, 0x5A, 0x80}));
    SetParameterFlag(1, param::kMclkOff, true);
    SetParameterFlag(0, param::kDsdNative, false);
    EXPECT_EQ(ParameterBlock, (OptionBlock{0x31, 0x9F, 0x5A, 0x80}));
    SetParameterBits(4, 0xFF, 0xFF);  // no such byte: nothing changes
    EXPECT_EQ(ParameterBlock, (OptionBlock{0x31, 0x9F, 0x5A, 0x80}));
}

TEST(ParameterStore, IdRecordTakesFourCharactersAsTyped) {
    EXPECT_EQ(IdRecord("2fc0"), (std::array<std::uint8_t, 4>{0x32, 0x66, 0x63, 0x30}));
    EXPECT_EQ(IdRecord("2F"), (std::array<std::uint8_t, 4>{0x32, 0x46, 0, 0}));
    EXPECT_EQ(IdRecord("601234"), (std::array<std::uint8_t, 4>{0x36, 0x30, 0x31, 0x32}));
    EXPECT_EQ(IdRecord(""), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
}

TEST(ParameterStore, StringRecordIsLengthThenCharacters) {
    EXPECT_EQ(RecordBytes(MakeStringRecord("Veltrax-inc")),
              (Bytes{0x0B, 'V', 'e', 'l', 't', 'r', 'a', 'x', '-', 'i', 'n', 'c'}));
    EXPECT_EQ(RecordBytes(MakeStringRecord("")), (Bytes{0x00}));
    const StringRecord full = MakeStringRecord(std::string(31, 'Z'));
    EXPECT_EQ(full.size, 32u);
    EXPECT_EQ(full.bytes[0], 31);
}

TEST(ParameterStore, LongStringIsCutSoTheLengthNeverClaimsMore) {
    const StringRecord r = MakeStringRecord(std::string(40, 'Q'));
    EXPECT_EQ(r.size, 32u);
    EXPECT_EQ(r.bytes[0], 31);
}

TEST(ParameterStore, StorableTextIsPrintableAscii) {
    EXPECT_TRUE(IsStorableText("Veltrax-inc UAC2 22 ~"));
    EXPECT_TRUE(IsStorableText(""));
    EXPECT_FALSE(IsStorableText("caf\xC3\xA9"));
    EXPECT_FALSE(IsStorableText("tab\there"));
    EXPECT_FALSE(IsStorableText(std::string_view("nul\0", 4)));
}

}  // namespace
}  // namespace tavric
