// The tool's part table against the simulator's, and SelectFlashMode against the
// ID-prefix rule it replaced.
#include "flash/FlashPartTable.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "FreshProgramState.h"
#include "flash/FlashPasses.h"
#include "protocol/SpiFlash.h"
#include "sim/FlashParts.h"

namespace tavric {
namespace {

std::string IdText(const std::array<std::uint8_t, 3>& id) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X%02X%02X", id[0], id[1], id[2]);
    return text;
}

// Every simulated part has a tool row, and the two agree field by field.
TEST(FlashPartTableTest, EverySimulatedPartHasAnAgreeingRow) {
    for (const sim::FlashPart& simPart : sim::FlashParts()) {
        SCOPED_TRACE(simPart.name);
        const FlashPartInfo* row = FindKnownFlashPart(simPart.jedecId);
        ASSERT_NE(row, nullptr) << "no tool row for " << IdText(simPart.jedecId);
        EXPECT_EQ(row->name, IdText(row->jedecId));
        EXPECT_EQ(row->sizeBytes, simPart.sizeBytes);
        EXPECT_EQ(row->pageSize, simPart.pageSize);
        EXPECT_EQ(row->aaiWordProgram, simPart.aaiWordProgram);
        EXPECT_EQ(row->sectorSize, simPart.sectorSize);
        EXPECT_EQ(row->chipEraseUs, simPart.chipEraseUs);
        EXPECT_EQ(row->sectorEraseUs, simPart.sectorEraseUs);
        EXPECT_EQ(row->pageProgramUs, simPart.pageProgramUs);
        EXPECT_EQ(row->aaiWordUs, simPart.aaiWordUs);
        EXPECT_EQ(row->protectBits, simPart.protectBits);
    }
}

TEST(FlashPartTableTest, RowsAreWellFormed) {
    std::set<std::array<std::uint8_t, 3>> ids;
    for (const FlashPartInfo& row : KnownFlashParts()) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(ids.insert(row.jedecId).second) << "duplicate ID";
        EXPECT_EQ(FindKnownFlashPart(row.jedecId), &row);
        EXPECT_GT(row.sizeBytes, 0u);
        EXPECT_EQ(row.sizeBytes & (row.sizeBytes - 1), 0u) << "size must be a power of two";
        EXPECT_GT(row.sectorSize, 0u);
        EXPECT_EQ(row.sizeBytes % row.sectorSize, 0u);
        EXPECT_EQ(row.sectorSize % kFlashBlockSize, 0u);
        EXPECT_GT(row.chipEraseUs, 0u);
        EXPECT_GT(row.sectorEraseUs, 0u);
        EXPECT_EQ(row.aaiWordProgram, row.aaiWordUs != 0);
        EXPECT_NE(row.protectBits, 0);
        // The protect step sets the two lowest block-protect bits on every part.
        EXPECT_EQ(row.protectBits & kStatusProtectCheck, kStatusProtectCheck);
    }
    EXPECT_EQ(FindKnownFlashPart({0x12, 0x34, 0x56}), nullptr);
}

// The mode the update used before the table existed: the ID prefix alone.
FlashProgramMode PrefixRule(const std::array<std::uint8_t, 3>& id) {
    const bool small = id[0] == 0xC2 && id[1] == 0x22;
    return {small ? kSmallProgramBlock : kLargeProgramBlock, id[0] == 0xBF};
}

class SelectFlashModeTest : public test::FreshProgramState, public ::testing::Test {};

// Every listed ID and every ID of a sweep over the prefixes that matter (listed or
// not, the all-zero and all-0xFF answers of a silent bus among them) keeps its mode.
TEST_F(SelectFlashModeTest, GivesThePrefixRuleForEveryId) {
    std::vector<std::array<std::uint8_t, 3>> ids;
    for (const FlashPartInfo& row : KnownFlashParts()) ids.push_back(row.jedecId);
    for (int first : {0x00, 0x01, 0x1F, 0x20, 0xBF, 0xC2, 0xC8, 0xEF, 0xFF})
        for (int second : {0x00, 0x20, 0x22, 0x25, 0x40, 0xFF})
            for (int third : {0x00, 0x13, 0x14, 0x8D, 0xFF})
                ids.push_back({std::uint8_t(first), std::uint8_t(second), std::uint8_t(third)});
    for (const auto& id : ids) {
        SCOPED_TRACE(IdText(id));
        std::copy(id.begin(), id.end(), FlashId);
        SelectFlashMode();
        const FlashProgramMode expected = PrefixRule(id);
        EXPECT_EQ(ProgramBlockSize, expected.programBlockSize);
        EXPECT_EQ(AaiFlash, expected.aaiWordProgram);
    }
}

}  // namespace
}  // namespace tavric

namespace tavric {
namespace {

TEST(FlashSizeFor, ThePartsRowElseTheCapacityCodeWithinTheAddressSpace) {
    struct Case {
        std::array<std::uint8_t, 3> id;
        std::uint32_t size;
    };
    const Case cases[] = {
        {{0xEF, 0x40, 0x13}, 0x80000},   // a row
        {{0xBF, 0x25, 0x8D}, 0x80000},   // a row whose third byte is no capacity code
        {{0x12, 0x34, 0x14}, 0x100000},  // unknown: 2^20
        {{0x12, 0x34, 0x10}, 0x10000},  {{0x12, 0x34, 0x18}, 0x1000000},
        {{0x12, 0x34, 0x19}, 0},                                  // beyond three address bytes
        {{0x12, 0x34, 0x0F}, 0},        {{0xFF, 0xFF, 0xFF}, 0},  // no answer
        {{0x00, 0x00, 0x00}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(FlashSizeFor(c.id), c.size) << int{c.id[0]} << " " << int{c.id[2]};
}

}  // namespace
}  // namespace tavric
