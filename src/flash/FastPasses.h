// The fast flavour of the passes, for the command line's --fast and --smart (the window
// keeps the passes as they are). Two things differ, nothing else:
// - blank check, verify and read-back read kFastReadBlock bytes per read, the most one
//   fetch carries, where the full passes read 64;
// - page programming polls the status right after each page, where the part table says
//   a page program ends within the full pass's fixed 1 ms wait; the next page then needs
//   no busy wait of its own. Word-programmed parts and parts without a row are
//   programmed as the full pass does.
// Texts, events, failure rules (three failed tries of a block in a row end a pass),
// pump points and the ranges they accept are those of the full passes (FlashPasses.h,
// whose passes take the read size and the polling as parameters).
#pragma once

#include <cstdint>

#include "flash/FlashPartTable.h"
#include "flash/FlashPasses.h"
#include "flash/FlashReport.h"
#include "flash/PassReporter.h"
#include "protocol/SpiFlash.h"

namespace tavric {

inline constexpr std::uint32_t kFastReadBlock = kFlashReadMax;  // 255
// Back-to-back status reads after a page program before the poll falls back to the full
// pass's short busy wait (101 reads, 1 ms apart). A page ends within two or three of
// them at high speed and within the first at full speed.
inline constexpr int kFastProgramPolls = 16;

// Whether the fast program pass polls after each page for the flash of FlashId: a
// page-programmed part with a row whose page program ends within the 1 ms wait.
bool FastProgramPolls();
bool FastProgramPolls(const FlashPartInfo* part);

bool FastBlankCheckPass(std::uint32_t start, std::uint32_t end, FlashReport& report);
bool FastVerifyPass(std::uint32_t start, std::uint32_t end, FlashReport& report);
// Each block read twice, as the full read-back does; the dump file the report names.
bool FastReadBackPass(std::uint32_t start, std::uint32_t end, FlashReport& report);
// Refused as ProgramPass refuses; polls where FastProgramPolls() says so.
bool FastProgramPass(std::uint32_t start, std::uint32_t end, FlashReport& report);

// The same with the pass's own texts on a reporter, as the full passes' forms.
bool FastBlankCheckPass(std::uint32_t start, std::uint32_t end, PassReporter& reporter);
bool FastVerifyPass(std::uint32_t start, std::uint32_t end, PassReporter& reporter);
bool FastReadBackPass(std::uint32_t start, std::uint32_t end, PassReporter& reporter);
bool FastProgramPass(std::uint32_t start, std::uint32_t end, PassReporter& reporter);

}  // namespace tavric
