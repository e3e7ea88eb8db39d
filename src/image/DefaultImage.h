// The built-in placeholder image that " Save" and start-up put into the buffers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tavric {

inline constexpr std::size_t kDefaultImageSize = 0x8000;     // 32 KiB
inline constexpr std::size_t kDefaultImageZeroTail = 0x800;  // last 2 KiB are zero
inline constexpr std::size_t kDefaultImagePatternEnd = kDefaultImageSize - kDefaultImageZeroTail;

// Texts of the placeholder, so that a flash dump of it is recognised at a glance
// (docs/default-image.md describes the layout).
inline constexpr char kDefaultImageBanner[] = "TAVRIC PLACEHOLDER IMAGE - NOT FIRMWARE";
inline constexpr char kDefaultImageNotice[] = "LOAD AN UPDATE FILE BEFORE PROGRAMMING THE FLASH";
inline constexpr std::size_t kDefaultImageNoticeOffset = 0x40;
// Every KiB of the pattern area starts with "TAVRIC PH KIB nn" (nn = KiB index, decimal).
inline constexpr char kDefaultImageKibTag[] = "TAVRIC PH KIB ";
inline constexpr std::size_t kDefaultImageTagSize = 16;

// Byte i of the pattern area holds the low byte of i, except where a text is placed.
constexpr std::array<std::uint8_t, kDefaultImageSize> BuildDefaultImage() {
    std::array<std::uint8_t, kDefaultImageSize> image{};
    for (std::size_t i = 0; i < kDefaultImagePatternEnd; ++i) image[i] = static_cast<std::uint8_t>(i & 0xFF);
    for (std::size_t k = 0; k * 1024 < kDefaultImagePatternEnd; ++k) {
        std::size_t at = k * 1024;
        for (std::size_t c = 0; kDefaultImageKibTag[c] != '\0'; ++c)
            image[at++] = static_cast<std::uint8_t>(kDefaultImageKibTag[c]);
        image[at++] = static_cast<std::uint8_t>('0' + (k / 10) % 10);
        image[at++] = static_cast<std::uint8_t>('0' + k % 10);
    }
    // The banner fills rows 1 to 3, padded with spaces; the notice rows 4 to 6.
    auto place = [&image](std::size_t at, const char* text) {
        std::size_t c = 0;
        for (; text[c] != '\0'; ++c) image[at + c] = static_cast<std::uint8_t>(text[c]);
        for (; c < 48; ++c) image[at + c] = static_cast<std::uint8_t>(' ');
    };
    place(kDefaultImageTagSize, kDefaultImageBanner);
    place(kDefaultImageNoticeOffset, kDefaultImageNotice);
    return image;
}

extern const std::array<std::uint8_t, kDefaultImageSize> DefaultImage;

}  // namespace tavric
