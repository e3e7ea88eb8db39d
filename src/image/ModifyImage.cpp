#include "image/ModifyImage.h"

#include <algorithm>

#include "image/DefaultImage.h"
#include "image/FirmwareImage.h"

namespace tavric {

static_assert(kModifyImageSize == kImageSize, "the working copy mirrors the image buffer");

std::string ModifyFilePath;
std::string NewFilePath;
std::array<std::uint8_t, kModifyImageSize> ModifyImage{};
std::uint32_t ModifyLength = 0;
std::uint32_t TableOffset = 0;

void ReadModifyFile() {
    LoadResult result;
    LoadImageFile(ModifyFilePath, &result);
    const std::size_t n = std::min<std::size_t>(ImageLength, kModifyImageSize);
    std::copy_n(FirmwareImage, n, ModifyImage.begin());
    ModifyLength = static_cast<std::uint32_t>(n);
    // A file that could not be opened leaves an all-0xFF buffer behind with the old
    // length; flashing that would erase the firmware and still verify. Nothing usable
    // is in the image buffer, so its length says so (the working copy keeps its bytes).
    if (result.status == LoadStatus::NotOpened) ImageLength = 0;
}

bool FindTableMarker(std::uint32_t& offset) {
    const std::size_t length = std::min<std::size_t>(ModifyLength, kModifyImageSize);
    if (length < kTableMarkerMatch) return false;
    for (std::size_t i = 0; i + kTableMarkerMatch <= length; ++i) {
        if (std::equal(kTableMarker, kTableMarker + kTableMarkerMatch, ModifyImage.begin() + i,
                       [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; })) {
            offset = static_cast<std::uint32_t>(i);
            return true;
        }
    }
    return false;
}

bool SearchTableMarker() {
    TableOffset = 0;
    std::uint32_t at = 0;
    if (!FindTableMarker(at)) return false;
    TableOffset = at;
    return true;
}

void CopyDefaultImage() {
    std::copy(DefaultImage.begin(), DefaultImage.end(), ModifyImage.begin());
    std::copy(DefaultImage.begin(), DefaultImage.end(), FirmwareImage);
}

}  // namespace tavric
