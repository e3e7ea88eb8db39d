// The opt-in updates of the command line: the fast update (the one-button update with
// the fast passes of FastPasses.h) and the smart update, which reads the image range,
// compares it per 4 KiB sector, and sector-erases and programs only the sectors that
// differ, before it verifies the whole image range and protects the flash.
//
// What the smart update leaves outside the image: in a sector it erased, the bytes past
// the image stay erased; every other byte keeps its old content. When the sector erases
// would take longer than the full update by the part table's times, or for a part
// without a row, it takes the full update instead and says so; when anything of its own
// fails (an erase, a read, the verify), it says so and runs the full update's attempts.
// The full update (and so every fallback) erases the whole chip.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flash/FlashPartTable.h"
#include "flash/PassReporter.h"
#include "flash/SimpleUpdate.h"

namespace tavric {

enum class UpdateMode {
    Full,   // the window's one-button update
    Fast,   // the same steps, the fast passes
    Smart,  // only the sectors that differ, fast reads; the fast full update as fallback
};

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
    bool read = false;      // every block needed was read (false: a block failed three times, or stopped)
    bool stopped = false;   // the front end asked to stop
    bool slower = false;    // the differing sectors found so far already cost more than the full update
    std::vector<std::uint32_t> sectors;  // the first addresses of the differing sectors, ascending
    std::uint32_t sectorCount = 0;       // sectors the image range touches
    SmartEstimate estimate;
};
// Reads the image range [0, end) of the flash sector by sector with reads of
// kFastReadBlock bytes, never across a sector, and stops reading a sector at its first
// differing block. Stops early, with `slower`, as soon as the differing sectors cost
// more than the full update by `part`'s times. Per-block progress "Comparing Addr: 0x…"
// to `reporter`, with its pump and stop question.
SmartDiff CompareSectors(const FlashPartInfo& part, std::uint32_t end, PassReporter& reporter);

// The one-button update in the given mode: the confirmation, ISP mode, the flash mode,
// then the mode's work, protection, leaving ISP mode and the verdict, with the texts,
// colours and results of RunSimpleUpdate. Full is RunSimpleUpdate itself.
SimpleUpdateResult RunUpdate(UpdateMode mode, SimpleUpdateView& view, PassReporter& passes);
SimpleUpdateResult RunUpdate(UpdateMode mode, SimpleUpdateView& view);

}  // namespace tavric
