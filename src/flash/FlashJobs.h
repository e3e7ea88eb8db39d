// Verify, read and erase as whole sequences, each with its outcome, for the front ends
// that are not the ISP page (the command line, a test rig): ISP mode, the flash work,
// leaving ISP mode. They send what the ISP page's Verify, Read Flash and Auto's erase
// send, and report through events only (no texts; a front end renders what it wants).
#pragma once

#include <cstdint>

#include "flash/FlashEvents.h"
#include "flash/FlashOutcome.h"

namespace tavric {

// The verify pass of the loaded image (FirmwareImage, ImageLength) from address 0.
// `fast`: with the reads of the command line's --fast (flash/FastPasses.h).
FlashOutcome RunVerify(FlashObserver* observer, bool fast = false);
// The read-back pass of [start, end) into ReadBackBuffer (end at most kReadBackSize).
FlashOutcome RunRead(std::uint32_t start, std::uint32_t end, FlashObserver* observer, bool fast = false);
// The flash mode from the flash ID (for the protect value), clear status, the chip
// erase, which must have begun (the flash busy at its first answered poll), then the
// protect. An interrupt during the erase lets it end and stops before the protect.
FlashOutcome RunErase(FlashObserver* observer);

}  // namespace tavric
