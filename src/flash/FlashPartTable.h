// The SPI NOR parts the tool knows by JEDEC ID: one row of data per part, so that a new
// part is a row, not a branch. A part without a row still works: SelectFlashMode falls
// back to the ID-prefix rule that every part before this table was programmed by.
//
// The simulator keeps its own rows with the same field names (src/sim/FlashParts.cpp),
// deliberately not shared code: the self-check test compares the two tables, so a typo
// on one side shows up as a disagreement instead of a silently wrong model.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace tavric {

struct FlashPartInfo {
    const char* name;
    std::array<std::uint8_t, 3> jedecId;  // answer to 0x9F, in order
    std::uint32_t sizeBytes;
    // Page-program wrap unit; 1 for a part that takes one byte per 0x02 (word-programming
    // parts, which the tool programs with 0xAD instead).
    std::uint32_t pageSize;
    bool aaiWordProgram;       // 0xAD auto-address-increment word programming
    std::uint32_t sectorSize;  // 0x20 erase unit
    // Typical datasheet times in microseconds.
    std::uint32_t chipEraseUs;
    std::uint32_t sectorEraseUs;
    std::uint32_t pageProgramUs;  // one 0x02 command (a whole page)
    std::uint32_t aaiWordUs;      // one 0xAD word; 0 unless aaiWordProgram
    std::uint8_t protectBits;     // the status register's block-protect bits
};

// Every row, in no particular order.
std::span<const FlashPartInfo> KnownFlashParts();
// The row whose JEDEC ID is `id`, or nullptr.
const FlashPartInfo* FindKnownFlashPart(const std::array<std::uint8_t, 3>& id);

// The flash's size in bytes: its row's, else 2 to the power of the ID's third byte
// (its capacity code) from 64 KiB to 16 MiB, the 24-bit address space; 0 when the ID
// says neither (no answer, or a code out of that range).
std::uint32_t FlashSizeFor(const std::array<std::uint8_t, 3>& id);

// What a program pass needs to know of a part: bytes per program request (32 or 256)
// and whether it is word-programmed. From the part's row where it has one, else from
// the ID prefix (C2 22: 32-byte pages; BF: word programming; otherwise 256-byte pages).
struct FlashProgramMode {
    std::uint16_t programBlockSize;
    bool aaiWordProgram;
};
FlashProgramMode ProgramModeFor(const std::array<std::uint8_t, 3>& id);

}  // namespace tavric
