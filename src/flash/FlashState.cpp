#include "flash/FlashState.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "flash/FlashPasses.h"
#include "flash/IspSequences.h"
#include "flash/SimpleUpdate.h"

namespace tavric {

void ResetFlashState() {
    ProgramBlockSize = 0;
    AaiFlash = false;
    RangeStart = 0;
    RangeSize = 0;
    std::fill(std::begin(ReadBackBuffer), std::end(ReadBackBuffer), std::uint8_t{0});
    IspFailed = false;
    UpdateBusy = false;
    UpdateFinished = false;
    ResetIspSequences();
}

}  // namespace tavric
