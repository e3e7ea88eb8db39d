// Bytes that look random and are the same for a seed on every platform and standard
// library (the high bytes of a linear congruential sequence): images and flash contents
// of the tests. Header-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavric::test {

inline std::vector<std::uint8_t> Pattern(std::size_t size, unsigned seed, std::uint32_t start = 1) {
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t x = seed * 2654435761u + start;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    return bytes;
}

}  // namespace tavric::test
