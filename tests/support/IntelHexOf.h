// Intel HEX text of an image from address 0: 16 bytes a record and the end record, as
// a file a test loads would hold it. Header-only, no library needed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tavric::test {

inline std::string IntelHexOf(const std::vector<std::uint8_t>& bytes, const std::string& lineEnd = "\r\n") {
    std::string text;
    char field[16];
    for (std::size_t at = 0; at < bytes.size(); at += 16) {
        const std::size_t n = std::min<std::size_t>(16, bytes.size() - at);
        unsigned sum = static_cast<unsigned>(n + (at >> 8) + (at & 0xFF));
        std::snprintf(field, sizeof field, ":%02X%04X00", static_cast<unsigned>(n), static_cast<unsigned>(at));
        text += field;
        for (std::size_t k = 0; k < n; ++k) {
            std::snprintf(field, sizeof field, "%02X", bytes[at + k]);
            text += field;
            sum += bytes[at + k];
        }
        std::snprintf(field, sizeof field, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
        text += field;
        text += lineEnd;
    }
    return text + ":00000001FF" + lineEnd;
}

}  // namespace tavric::test
