#include "flash/FlashPartTable.h"

#include <algorithm>

#include "flash/FlashPasses.h"

namespace tavric {

namespace {
// One row per part, its fields in columns under the header lines.
// clang-format off
constexpr FlashPartInfo kParts[] = {
    // name      ID                  size     page AAI    sector
    //           chip     sector  page  word  protect
    {"EF4013", {0xEF, 0x40, 0x13}, 0x80000, 256, false, 4096,
               1000000, 30000,  700,  0,    0x1C},
    {"C22213", {0xC2, 0x22, 0x13}, 0x80000, 32,  false, 4096,
               2500000, 40000,  400,  0,    0x1C},
    {"BF258D", {0xBF, 0x25, 0x8D}, 0x80000, 1,   true,  4096,
               35000,   18000,  8,    8,    0x3C},
    {"C22013", {0xC2, 0x20, 0x13}, 0x80000, 256, false, 4096,
               3000000, 40000,  600,  0,    0x3C},
};
// clang-format on
}  // namespace

std::span<const FlashPartInfo> KnownFlashParts() { return kParts; }

const FlashPartInfo* FindKnownFlashPart(const std::array<std::uint8_t, 3>& id) {
    const auto it =
        std::find_if(std::begin(kParts), std::end(kParts), [&](const FlashPartInfo& p) { return p.jedecId == id; });
    return it == std::end(kParts) ? nullptr : &*it;
}

FlashProgramMode ProgramModeFor(const std::array<std::uint8_t, 3>& id) {
    if (const FlashPartInfo* part = FindKnownFlashPart(id)) {
        // A word-programming part still takes its words in requests of the large block.
        const bool small = !part->aaiWordProgram && part->pageSize < kLargeProgramBlock;
        return {small ? kSmallProgramBlock : kLargeProgramBlock, part->aaiWordProgram};
    }
    const bool small = id[0] == 0xC2 && id[1] == 0x22;
    return {small ? kSmallProgramBlock : kLargeProgramBlock, id[0] == 0xBF};
}

std::uint32_t FlashSizeFor(const std::array<std::uint8_t, 3>& id) {
    if (const FlashPartInfo* part = FindKnownFlashPart(id)) return part->sizeBytes;
    constexpr std::uint8_t kSmallest = 16;  // 64 KiB
    constexpr std::uint8_t kLargest = 24;   // 16 MiB: all that three address bytes reach
    if (id[2] < kSmallest || id[2] > kLargest) return 0;
    return std::uint32_t{1} << id[2];
}

}  // namespace tavric
