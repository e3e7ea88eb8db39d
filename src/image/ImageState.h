// The reset of the image layer's program-wide variables.
#pragma once

namespace tavric {

// FirmwareImage (all 0) and ImageLength 0, UpdateFilePath empty and ProgramFileReady
// false, ModifyImage (all 0), ModifyLength, TableOffset and both file paths empty.
void ResetImageState();

}  // namespace tavric
