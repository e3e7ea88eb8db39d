// The fast flavour of the passes, for the command line's --fast and --smart (the window
// keeps the passes of FlashPasses.h). Two things differ, nothing else:
// - blank check, verify and read-back read kFastReadBlock bytes per read, the most one
//   fetch carries, where the full passes read 64;
// - page programming polls the status right after each page, where the part table says
//   a page program ends within the full pass's fixed 1 ms wait; the next page then needs
//   no busy wait of its own. Word-programmed parts and parts without a row are
//   programmed as the full pass does.
// Texts, failure rules (three failed tries of a block in a row end a pass), pump points
// and the ranges they accept are those of the full passes.
#pragma once

#include <cstdint>

#include "flash/FlashPasses.h"
#include "flash/FlashPartTable.h"
#include "flash/PassReporter.h"
#include "protocol/SpiFlash.h"

namespace tavric {

inline constexpr std::uint32_t kFastReadBlock = kFlashReadMax;  // 255
// Back-to-back status reads after a page program before the poll falls back to the full
// pass's short busy wait (101 reads, 1 ms apart). A page ends within two or three of
// them at high speed and within the first at full speed.
inline constexpr int kFastProgramPolls = 16;

bool FastBlankCheckPass(std::uint32_t start, std::uint32_t end, PassReporter& reporter);
bool FastVerifyPass(std::uint32_t start, std::uint32_t end, PassReporter& reporter);
// Reads the range into ReadBackBuffer, each block twice as the full read-back does, and
// writes the dump file the reporter names, as ReadBackPass does.
bool FastReadBackPass(std::uint32_t start, std::uint32_t end, PassReporter& reporter);
// Refused as ProgramPass refuses. Fails, unlike the full pass, also when the flash is
// still busy after the last page: the verify that follows could not read it.
bool FastProgramPass(std::uint32_t start, std::uint32_t end, PassReporter& reporter);

// Whether the fast program pass polls after each page for the flash of FlashId: a
// page-programmed part with a row whose page program ends within the 1 ms wait.
bool FastProgramPolls();
bool FastProgramPolls(const FlashPartInfo* part);

// BlankProgramVerify with the fast passes: the same texts to `steps`, the passes' own to
// `passes`, IspFailed set from the first that fails.
void FastBlankProgramVerify(std::uint32_t start, std::uint32_t end, PassChoice choice, PassReporter& steps,
                            PassReporter& passes);

}  // namespace tavric
