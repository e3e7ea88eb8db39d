// Empties the program-wide image and parameter-table buffers and forgets the chosen
// files, so that each test of the image users starts from nothing. Header-only:
// include it from test folders that link the image layer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "image/FirmwareImage.h"
#include "image/ModifyImage.h"

namespace tavric::test {

inline void ClearImageBuffers() {
    std::fill(std::begin(FirmwareImage), std::end(FirmwareImage), std::uint8_t{0});
    ImageLength = 0;
    ModifyImage.fill(0);
    ModifyLength = 0;
    TableOffset = 0;
    ModifyFilePath.clear();
    NewFilePath.clear();
}

}  // namespace tavric::test
