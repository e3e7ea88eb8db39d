// The image the update tests write: recognisable bytes with a blank stretch (which the
// page program skips), loaded into the image buffer as a file would be. Header-only:
// include it from test folders that link the image layer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include "image/FirmwareImage.h"

namespace tavric::test {

inline std::vector<std::uint8_t> LoadTestImage(std::size_t size) {
    std::fill(std::begin(FirmwareImage), std::end(FirmwareImage), kErasedByte);
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + (i >> 9));
    for (std::size_t i = 0x400; i < std::min<std::size_t>(size, 0x600); ++i) bytes[i] = 0xFF;
    std::copy(bytes.begin(), bytes.end(), FirmwareImage);
    ImageLength = static_cast<std::uint32_t>(size);
    return bytes;
}

}  // namespace tavric::test
