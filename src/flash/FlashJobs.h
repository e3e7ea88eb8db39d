// Verify, read and erase as whole sequences, each with its outcome, for the front ends
// that are not the ISP page (the command line, a test rig): ISP mode, the flash work,
// leaving ISP mode. They send what the ISP page's Verify, Read Flash and Auto's erase
// send, and report through events only (no texts; a front end renders what it wants).
#pragma once

#include <cstdint>
#include <vector>

#include "flash/FlashEvents.h"
#include "flash/FlashOutcome.h"

namespace tavric {

// The verify pass of the loaded image (FirmwareImage, ImageLength) from address 0.
// `fast`: with the reads of the command line's --fast (flash/FastPasses.h).
FlashOutcome RunVerify(FlashObserver* observer, bool fast = false);
// The read-back pass of [start, end) into ReadBackBuffer (end at most kReadBackSize).
FlashOutcome RunRead(std::uint32_t start, std::uint32_t end, FlashObserver* observer, bool fast = false);
// The read-back of [start, end) into `bytes`, which it sizes to `end` rounded up to whole
// rows of sixteen (bytes outside the range hold the read-back's fill). With `end` 0 the
// flash ID is read first and the range runs to the end of the flash (FlashSizeFor);
// `end` then says where it ended (0 when the size could not be told: RangeError,
// nothing read). `fast` as for RunRead.
FlashOutcome RunReadInto(std::uint32_t start, std::uint32_t& end, std::vector<std::uint8_t>& bytes,
                         FlashObserver* observer, bool fast = false);
// The flash mode from the flash ID (for the protect value), clear status, the chip
// erase, which must have begun (the flash busy at its first answered poll), then the
// protect. An interrupt during the erase lets it end and stops before the protect.
FlashOutcome RunErase(FlashObserver* observer);

}  // namespace tavric
