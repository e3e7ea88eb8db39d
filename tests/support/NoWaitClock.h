// A clock whose waits pass no time at all: what a platform whose sleeps return at once
// gives the program. Its time stands still unless a test moves it.
#pragma once

#include <cstdint>

#include "platform/Clock.h"

namespace tavric::test {

class NoWaitClock final : public Clock {
public:
    std::uint64_t NowUs() override { return now; }
    void AdvanceUs(std::uint64_t) override { ++waits; }
    void SleepMs(std::uint32_t) override { ++waits; }

    std::uint64_t now = 0;
    std::uint64_t waits = 0;
};

}  // namespace tavric::test
