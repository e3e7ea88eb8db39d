#include "image/ImageState.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "image/FirmwareImage.h"
#include "image/ModifyImage.h"
#include "image/UpdateFile.h"

namespace tavric {

void ResetImageState() {
    std::fill(std::begin(FirmwareImage), std::end(FirmwareImage), std::uint8_t{0});
    ImageLength = 0;
    UpdateFilePath.clear();
    ProgramFileReady = false;
    ModifyImage.fill(0);
    ModifyLength = 0;
    TableOffset = 0;
    ModifyFilePath.clear();
    NewFilePath.clear();
}

}  // namespace tavric
