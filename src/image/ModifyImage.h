// The working copy of the "Gen. Bin File" page and the user parameter table search.
// Data only: the page binds these to its controls.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "image/FirmwareImage.h"

namespace tavric {

inline constexpr std::size_t kModifyImageSize = kImageSize;  // as large as FirmwareImage

// Marker of the user parameter table; a search needs only its first ten characters.
inline constexpr char kTableMarker[] = "VXUSB_Table01";
inline constexpr std::size_t kTableMarkerMatch = 10;

extern std::string ModifyFilePath;  // chosen with "Current File"
extern std::string NewFilePath;     // chosen with "New File"
extern std::array<std::uint8_t, kModifyImageSize> ModifyImage;
extern std::uint32_t ModifyLength;  // valid bytes in ModifyImage
extern std::uint32_t TableOffset;   // first marker of the last search; 0 when none

// Loads ModifyFilePath with the loader its name selects (third-last character: b/B
// binary, h/H hex, else none), then copies FirmwareImage[0, ImageLength) to the front
// of ModifyImage and sets ModifyLength := ImageLength. Without a loader the current
// image is copied as it stands. A file that cannot be opened leaves the working copy
// with the erased bytes of the old length, and ImageLength := 0 afterwards.
void ReadModifyFile();

// Searches ModifyImage[0, ModifyLength) for the marker's first ten characters; the
// lowest match wins. Returns false (offset untouched) when there is none.
bool FindTableMarker(std::uint32_t& offset);

// TableOffset := 0, then the search; TableOffset := the offset when found.
bool SearchTableMarker();

// The copy of " Save": DefaultImage into the first 32 KiB of ModifyImage and of
// FirmwareImage. Lengths, TableOffset and everything else stay as they were.
void CopyDefaultImage();

}  // namespace tavric
