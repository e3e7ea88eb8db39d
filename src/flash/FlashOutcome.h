// How a flash sequence ended, as a value: the result, the step that failed and why, the
// state of the flash as far as the flash itself confirmed it, its protection, and
// whether ISP mode was left and the device is still there.
#pragma once

#include <cstdint>

#include "flash/FlashEvents.h"

namespace tavric {

enum class FlashResult : std::uint8_t {
    Ignored,         // another action was under way: nothing happened
    Cancelled,       // the user declined the confirmation: nothing was sent
    NothingToWrite,  // no image bytes are loaded: nothing was asked or sent
    Success,
    Fail,
    Interrupted,  // the front end stopped it between steps or at a block boundary
    Refused,      // a range or a file it could not take: nothing was sent
};

// What the flash holds, as far as it confirmed it. Each state is only reached on the
// flash's word: a command the link did not take changes nothing, a program request is
// counted when the link took it, and only a verify says what the flash holds.
enum class FlashState : std::uint8_t {
    Untouched,         // no erase or program reached the flash
    EraseUnconfirmed,  // an erase went out, and the flash did not confirm its end
    Erased,            // the flash reported the erase done, or the blank check passed
    Programmed,        // programmed below `flashAddress`, not verified
    VerifyFailed,      // programmed, and the verify found the first difference at `flashAddress`
    Verified,          // the verify found the image on the flash
    // The smart update erased or programmed sectors and has not verified them: the
    // sectors it wrote may be erased or partly programmed, the others hold what they did.
    PartlyRewritten,
};

struct FlashOutcome {
    FlashResult result = FlashResult::Ignored;
    FlashStep failedStep = FlashStep::None;
    FlashCause cause = FlashCause::None;
    std::uint32_t causeAddress = 0;  // where the failed pass stopped
    FlashState flash = FlashState::Untouched;
    std::uint32_t flashAddress = 0;
    bool protectKnown = false;  // a status read after the last status write answered
    bool isProtected = false;   // it showed the protect bits
    bool ispLeft = true;        // false: every leave failed, the chip may still be in ISP mode
    bool deviceAttached = true;
    int attempts = 0;
    // Verify: a comparison reached its verdict (the flash was read to the end, or to
    // a difference). False when the flash could not be read.
    bool compared = false;

    bool Succeeded() const { return result == FlashResult::Success; }
};

const char* FlashStateName(FlashState state);     // "untouched", "erase-unconfirmed", ...
const char* FlashResultName(FlashResult result);  // "success", "fail", "interrupted", ...

}  // namespace tavric
