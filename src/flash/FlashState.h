// The reset of the flash layer's program-wide variables.
#pragma once

namespace tavric {

// ProgramBlockSize 0, AaiFlash false, RangeStart and RangeSize 0, ReadBackBuffer
// (all 0), IspFailed, IspEntered, UpdateBusy and UpdateFinished false, no Auto run.
void ResetFlashState();

}  // namespace tavric
