// What the tests that pin a whole sequence (request logs, display texts) share: the
// simulated flash part of a pinned row, and the checksum the rows hold. Header-only;
// include it from test folders that link the simulator.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "sim/FlashParts.h"

namespace tavric::test {

// The simulated part whose ID reads as six hex digits ("EF4013"); a row naming no part
// fails its test and runs on the default part.
inline const sim::FlashPart& SimFlashPartNamed(const std::string& id) {
    for (const sim::FlashPart& part : sim::FlashParts()) {
        char text[8];
        std::snprintf(text, sizeof text, "%02X%02X%02X", part.jedecId[0], part.jedecId[1], part.jedecId[2]);
        if (id == text) return part;
    }
    ADD_FAILURE() << "no simulated flash part " << id;
    return sim::DefaultFlashPart();
}

// FNV-1a, 64 bits: a pinned row holds it instead of the whole text.
inline std::uint64_t PinnedChecksum(const std::string& text) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : text) {
        hash ^= static_cast<std::uint8_t>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

}  // namespace tavric::test
