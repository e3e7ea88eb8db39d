#include "sim/FlashParts.h"

#include <algorithm>

namespace tavric::sim {

namespace {
// One row per part, its fields in columns under the header lines.
// clang-format off
constexpr FlashPart kParts[] = {
    // name                        ID                  size     page  AAI    sector busy  wel   bp    aai   writable
    //                             volatile power-up
    //                             pp    word wrsr   sector  blk32   blk64   chip
    {"EF4013 256-byte page, 4 Mbit", {0xEF, 0x40, 0x13}, 0x80000, 256, false, 4096, 0x01, 0x02, 0x1C, 0x00, 0xFC,
                                   0x00, 0x00,
                                   700,  0,   10000, 30000,  120000, 150000, 1000000},
    {"C22213 32-byte page, 4 Mbit",  {0xC2, 0x22, 0x13}, 0x80000, 32,  false, 4096, 0x01, 0x02, 0x1C, 0x00, 0x9C,
                                   0x00, 0x00,
                                   400,  0,   10000, 40000,  0,      700000, 2500000},
    {"BF258D AAI word program, 4 Mbit", {0xBF, 0x25, 0x8D}, 0x80000, 1, true, 4096, 0x01, 0x02, 0x3C, 0x40, 0xBC,
                                   0xBC, 0x1C,
                                   8,    8,   0,     18000,  18000,  18000,  35000},
    {"C22013 256-byte page, 4 Mbit", {0xC2, 0x20, 0x13}, 0x80000, 256, false, 4096, 0x01, 0x02, 0x3C, 0x00, 0xBC,
                                   0x00, 0x00,
                                   600,  0,   10000, 40000,  0,      500000, 3000000},
};
// clang-format on
}  // namespace

std::span<const FlashPart> FlashParts() { return kParts; }

const FlashPart& DefaultFlashPart() { return kParts[0]; }

const FlashPart* FindFlashPart(const std::array<std::uint8_t, 3>& id) {
    const auto it =
        std::find_if(std::begin(kParts), std::end(kParts), [&](const FlashPart& p) { return p.jedecId == id; });
    return it == std::end(kParts) ? nullptr : &*it;
}

}  // namespace tavric::sim
