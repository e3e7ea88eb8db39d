/*
 * Checks the table of simulated flash chips for rows that contradict themselves, so that a bad
 * entry is caught here rather than as odd behaviour of the simulated flash. One test applies the
 * same rules to each row; the other pins the parts that stand for the different ways of
 * programming.
 */
#include "sim/FlashParts.h"

#include <gtest/gtest.h>

#include <set>

namespace tavric::sim {
namespace {

TEST(FlashPartsTest, RowsAreConsistent) {
    std::set<std::array<std::uint8_t, 3>> ids;
    for (const FlashPart& p : FlashParts()) {
        EXPECT_TRUE(ids.insert(p.jedecId).second) << p.name << ": duplicate ID";
        EXPECT_EQ(p.sizeBytes & (p.sizeBytes - 1), 0u) << p.name << ": size must be a power of two";
        EXPECT_EQ(p.sizeBytes % kSectorSize, 0u) << p.name;
        EXPECT_TRUE(p.pageSize == 1 || p.pageSize == 32 || p.pageSize == 256) << p.name;
        EXPECT_EQ(p.busyBit & (p.welBit | p.protectBits | p.aaiBit | p.writableBits), 0) << p.name;
        EXPECT_EQ(p.welBit & p.writableBits, 0) << p.name;
        // The form a & ~b is zero just when each bit of a is also in b; the volatile and power-up
        // checks use it too.
        EXPECT_EQ(p.protectBits & ~p.writableBits, 0) << p.name << ": protect bits must be writable";
        EXPECT_EQ(p.aaiWordProgram, p.aaiBit != 0) << p.name;
        EXPECT_EQ(p.volatileBits & ~p.writableBits, 0) << p.name << ": only writable bits can be volatile";
        EXPECT_EQ(p.powerUpBits & ~p.volatileBits, 0) << p.name << ": power-up values are for volatile bits";
        EXPECT_GT(p.sectorEraseUs, 0u) << p.name;
        EXPECT_GT(p.chipEraseUs, 0u) << p.name;
        // Compares addresses: the lookup must return the table's own row, not a copy.
        EXPECT_EQ(FindFlashPart(p.jedecId), &p);
    }
    EXPECT_EQ(FindFlashPart({0x12, 0x34, 0x56}), nullptr);
}

TEST(FlashPartsTest, CarriesTheThreeProgrammingStyles) {
    struct Case {
        std::array<std::uint8_t, 3> id;
        std::uint32_t pageSize;
        bool aai;
    };
    // Pages of 256 bytes, pages of 32 bytes, and single bytes with word programming.
    for (const Case& c : {Case{{0xEF, 0x40, 0x13}, 256, false}, Case{{0xC2, 0x22, 0x13}, 32, false},
                          Case{{0xBF, 0x25, 0x8D}, 1, true}}) {
        const FlashPart* p = FindFlashPart(c.id);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->pageSize, c.pageSize) << p->name;
        EXPECT_EQ(p->aaiWordProgram, c.aai) << p->name;
        EXPECT_EQ(p->sizeBytes, 0x80000u) << p->name;
    }
    EXPECT_EQ(DefaultFlashPart().pageSize, 256u);
    // The SST-style part keeps its protect bits in volatile cells, set at power-up.
    const FlashPart* sst = FindFlashPart({0xBF, 0x25, 0x8D});
    ASSERT_NE(sst, nullptr);
    EXPECT_EQ(sst->powerUpBits & sst->protectBits, 0x1C);
}

}  // namespace
}  // namespace tavric::sim
