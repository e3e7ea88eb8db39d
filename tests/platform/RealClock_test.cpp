// The real clock against real time (CTest label `realtime`): a wait never ends early, also
// where the platform's sleep returns at once from waits below its timer tick.
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

namespace tavric {
namespace {

std::uint64_t ElapsedUs(std::chrono::steady_clock::time_point since) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - since).count());
}

TEST(RealClock, AWaitOfNMicrosecondsLastsAtLeastN) {
    RealClock clock;
    for (const std::uint64_t us : {1u, 20u, 125u, 400u, 999u, 1'500u, 10'000u}) {
        const auto start = std::chrono::steady_clock::now();
        const std::uint64_t before = clock.NowUs();
        clock.AdvanceUs(us);
        EXPECT_GE(clock.NowUs() - before, us) << us << " us";
        EXPECT_GE(ElapsedUs(start), us) << us << " us";
    }
}

TEST(RealClock, TheProgramsSleepsLastAtLeastTheirMilliseconds) {
    InstallClock(nullptr);
    for (const std::uint32_t ms : {1u, 10u}) {
        const auto start = std::chrono::steady_clock::now();
        Sleep(ms);
        EXPECT_GE(ElapsedUs(start), ms * 1000u) << ms << " ms";
    }
    // The real clock keeps its promises, so modeled time has nothing to make up.
    const std::uint64_t now = CurrentClock().NowUs();
    EXPECT_LT(ModeledNowUs() - now, 1'000u);
}

}  // namespace
}  // namespace tavric
