// The SPI NOR parts the simulator can carry: one row of data per part, no branches on
// part names anywhere. Timings are typical datasheet values in microseconds.
// The tool keeps its own table with the same field names (src/flash/FlashPartTable.h),
// deliberately separate: a test compares the two, so each side checks the other.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace tavric::sim {

struct FlashPart {
    const char* name;
    std::array<std::uint8_t, 3> jedecId;  // answer to 0x9F, in order
    std::uint32_t sizeBytes;              // a power of two; addresses wrap at it
    // Page-program wrap unit. 1 marks a byte-program part: 0x02 takes exactly one byte.
    std::uint32_t pageSize;
    bool aaiWordProgram;       // 0xAD auto-address-increment word programming
    std::uint32_t sectorSize;  // 0x20 erase unit

    // Status register layout.
    std::uint8_t busyBit;       // write in progress
    std::uint8_t welBit;        // write-enable latch
    std::uint8_t protectBits;   // block-protect bits: any set blocks erase and program
    std::uint8_t aaiBit;        // set while an AAI sequence runs (0: none)
    std::uint8_t writableBits;  // bits that 0x01 changes; the rest are read-only
    // Writable bits the part loses with its power, and the value they come up with.
    // SST-style parts keep their protect bits in volatile cells and power up with the
    // whole array protected; the others keep them in non-volatile cells (0 and 0).
    std::uint8_t volatileBits;
    std::uint8_t powerUpBits;

    // Typical timings.
    std::uint32_t pageProgramUs;   // one 0x02 command
    std::uint32_t aaiWordUs;       // one 0xAD word
    std::uint32_t writeStatusUs;   // 0x01
    std::uint32_t sectorEraseUs;   // 0x20, 4 KiB
    std::uint32_t block32EraseUs;  // 0x52, 32 KiB; 0: opcode not supported
    std::uint32_t block64EraseUs;  // 0xD8, 64 KiB; 0: opcode not supported
    std::uint32_t chipEraseUs;     // 0xC7 and 0x60
};

inline constexpr std::uint32_t kSectorSize = 4096;  // every part's 0x20 unit

// Every part the simulator knows, the default (a 256-byte-page part) first.
std::span<const FlashPart> FlashParts();
const FlashPart& DefaultFlashPart();
// The row whose JEDEC ID is `id`, or nullptr.
const FlashPart* FindFlashPart(const std::array<std::uint8_t, 3>& id);

}  // namespace tavric::sim
