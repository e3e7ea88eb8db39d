// The smart update of the command line (update --smart): it reads the image range,
// compares it per 4 KiB sector, and sector-erases and programs only the sectors that
// differ, before it verifies the whole image range; the update sequence
// (flash/SimpleUpdate.h, UpdateMode::Smart) then protects the flash as always.
//
// What it leaves outside the image: in a sector it erased, the bytes past the image stay
// erased; every other byte keeps its old content. When the sector erases would take
// longer than the full update by the part table's times, or for a part without a row,
// it takes the full update instead and says so; when anything of its own fails (a read
// of the comparison, an erase, a program, the verify), it says so and the full update's
// attempts follow, with the fast passes. The full update erases the whole chip.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flash/FlashEvents.h"
#include "flash/FlashPartTable.h"
#include "flash/FlashReport.h"

namespace tavric {

// Texts of the smart update on the process label.
inline constexpr char kTextCompare[] = "Comparing Flash";
inline constexpr char kTextComparingAddr[] = "Comparing Addr: 0x";
// " of " and " sectors differ" around the counts: "1 of 64 sectors differ".
inline constexpr char kTextSectorsDifferOf[] = " of ";
inline constexpr char kTextSectorsDiffer[] = " sectors differ";
inline constexpr char kTextFallbackSlower[] = "Full update: erasing the differing sectors would take longer";
inline constexpr char kTextFallbackNoTimes[] = "Full update: no erase times for this flash part";
inline constexpr char kTextFallbackUnreadable[] = "Full update: the flash could not be compared";
inline constexpr char kTextFallbackFailed[] = "Full update: the smart update did not verify";

// "1 of 64 sectors differ".
std::string SectorsDifferText(std::uint32_t differing, std::uint32_t of);
// The text of a FullInstead event: why the full update follows.
const char* FullInsteadText(FlashStep step, FlashCause cause);

// The part table's time of a plan, in microseconds: erases plus the program commands of
// the blocks that are not blank (pages at the page time, words at the word time).
struct SmartEstimate {
    std::uint64_t fullUs = 0;   // chip erase and every block of [0, end)
    std::uint64_t smartUs = 0;  // each differing sector's erase and its blocks
};
// The program commands' time of the image bytes of [start, end) as the program pass
// sends them (blank blocks skipped), for `part` programmed with `blockSize`.
std::uint64_t ProgramTimeUs(const FlashPartInfo& part, std::uint16_t blockSize, std::uint32_t start, std::uint32_t end);
// One sector of the image range [0, end): its erase and its blocks.
std::uint64_t SectorTimeUs(const FlashPartInfo& part, std::uint16_t blockSize, std::uint32_t sector, std::uint32_t end);
std::uint64_t FullTimeUs(const FlashPartInfo& part, std::uint16_t blockSize, std::uint32_t end);

// What the comparison found.
struct SmartDiff {
    bool read = false;                   // every block needed was read (false: a block failed three times, or stopped)
    bool stopped = false;                // the front end asked to stop
    bool slower = false;                 // the differing sectors found so far already cost more than the full update
    std::vector<std::uint32_t> sectors;  // the first addresses of the differing sectors, ascending
    std::uint32_t sectorCount = 0;       // sectors the image range touches
    SmartEstimate estimate;
};
// The step Compare: reads the image range [0, end) of the flash sector by sector with
// reads of kFastReadBlock bytes, never across a sector, and stops reading a sector at
// its first differing block. Stops early, with `slower`, as soon as the differing
// sectors cost more than the full update by `part`'s times. Each read a BlockDone
// event; three failed reads of a block in a row end it (NoAnswer).
SmartDiff CompareSectors(const FlashPartInfo& part, std::uint32_t end, FlashReport& report);

enum class SmartEnd {
    Verified,     // the flash holds the image: the sequence protects it and ends
    Stopped,      // the front end asked to stop
    FullInstead,  // the full update's attempts follow (a FullInstead event said why)
};
// The smart update's own work on the image range [0, end), after the flash mode was
// chosen: compare, then where sectors differ clear status and, sector by sector, the
// sector's erase and its program, then the verify of the whole range. IspFailed is set unless Verified.
SmartEnd RunSmartWork(std::uint32_t end, FlashReport& report);

}  // namespace tavric
