// The one firmware image of the tool and the two loaders that fill it from a file.
// No user interface: a path goes in; the buffer, ImageLength and a checksum come out.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace tavric {

inline constexpr std::uint32_t kImageSize = 0x40000;  // 262,144 bytes
inline constexpr std::uint8_t kErasedByte = 0xFF;

// Byte i is the byte for flash offset i from the start of the programmed range.
extern std::uint8_t FirmwareImage[kImageSize];
// Bytes from offset 0 that the last successful load produced.
extern std::uint32_t ImageLength;

// What a load did, for callers that must tell an unopenable file from an empty one.
enum class LoadStatus {
    Loaded,     // the file was opened and read (possibly zero bytes)
    NotOpened,  // the file could not be opened; ImageLength kept its value
    NoLoader,   // the path names no known file kind; nothing was touched
};

struct LoadResult {
    LoadStatus status = LoadStatus::NoLoader;
    std::uint32_t length = 0;  // ImageLength after the call
    bool truncated = false;    // a binary file longer than the buffer: the rest was ignored
    bool readError = false;    // reading stopped on an I/O error, not at the end of the file
};

enum class ImageLoader { None, Bin, Hex };

// Value of a field of `count` hex digit characters; any other character counts as 0.
std::uint32_t HexFieldValue(const char* characters, unsigned count);

// 16-bit sum of FirmwareImage[0 .. ImageLength - 1].
std::uint16_t ImageChecksum();

// Raw binary: the first 262,144 bytes of the file. Returns the checksum (0 when the
// file cannot be opened; the buffer is then all 0xFF and ImageLength unchanged).
std::uint16_t LoadBinFile(const std::string& path, LoadResult* result = nullptr);
// The same from an open stream, from its current position on; the caller closes it.
std::uint16_t LoadBinStream(std::FILE* file, LoadResult* result = nullptr);
// ':' record text with 16-bit addresses; every record is stored like a data record.
std::uint16_t LoadHexFile(const std::string& path, LoadResult* result = nullptr);

// The loader named by the path's third-last character (its first character for a
// path shorter than three): b/B binary, h/H hex, anything else none.
ImageLoader ChooseLoader(const std::string& path);
// Runs the chosen loader; with none, nothing is loaded and the checksum is 0.
std::uint16_t LoadImageFile(const std::string& path, LoadResult* result = nullptr);

}  // namespace tavric
