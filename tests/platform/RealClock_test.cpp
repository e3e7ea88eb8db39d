// The real clock against real time (CTest label `realtime`): a wait never ends before its
// modeled end, and a fixed wait of the program never before its length from the call,
// also where the platform's sleep returns at once from waits below its timer tick.
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace tavric {
namespace {

std::uint64_t ElapsedUs(std::chrono::steady_clock::time_point since) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - since).count());
}

TEST(RealClock, AWaitOfNMicrosecondsEndsNoEarlierThanItsModeledEnd) {
    RealClock clock;
    const std::uint64_t origin = clock.TimelineUs();
    std::uint64_t total = 0;
    for (const std::uint64_t us : {1u, 20u, 125u, 400u, 999u, 1'500u, 10'000u}) {
        const std::uint64_t before = clock.TimelineUs();
        clock.AdvanceUs(us);
        total += us;
        EXPECT_GE(clock.TimelineUs() - before, us) << us << " us";
        EXPECT_GE(clock.NowUs(), before + us) << us << " us";
        EXPECT_GE(clock.NowUs() - origin, total) << us << " us";
    }
}

// A late wake-up is made up: a wait whose modeled end real time has already passed returns
// at once instead of waiting its length again. A stalled host could hold up any one try,
// so one of three must show it; waits of their full length from the call never would.
TEST(RealClock, AWaitWhoseModeledEndHasPassedReturnsAtOnce) {
    constexpr std::uint64_t kWaitUs = 20'000;
    bool atOnce = false;
    for (int attempt = 0; attempt < 3 && !atOnce; ++attempt) {
        RealClock clock;
        clock.AdvanceUs(100);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));  // past the next wait's end
        const auto start = std::chrono::steady_clock::now();
        clock.AdvanceUs(kWaitUs);
        atOnce = ElapsedUs(start) < kWaitUs;
    }
    EXPECT_TRUE(atOnce);
}

// What a real chip needs: a Sleep lasts its milliseconds from the call, also when the
// modeled timeline is behind real time and a modeled wait would return at once.
TEST(RealClock, TheProgramsSleepsLastAtLeastTheirMillisecondsFromTheCall) {
    RealClock clock;
    clock.AdvanceUs(100);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the timeline lags 20 ms
    for (const std::uint32_t ms : {1u, 10u}) {
        const auto start = std::chrono::steady_clock::now();
        clock.SleepMs(ms);
        EXPECT_GE(ElapsedUs(start), ms * 1000u) << ms << " ms";
    }
}

TEST(RealClock, TheProgramsSleepsLastAtLeastTheirMilliseconds) {
    InstallClock(nullptr);
    for (const std::uint32_t ms : {1u, 10u}) {
        const auto start = std::chrono::steady_clock::now();
        Sleep(ms);
        EXPECT_GE(ElapsedUs(start), ms * 1000u) << ms << " ms";
    }
    // The real clock keeps its promises, so modeled time has nothing to make up: it is
    // the clock's timeline, which real time has reached.
    const std::uint64_t timeline = CurrentClock().TimelineUs();
    const std::uint64_t modeled = ModeledNowUs();
    EXPECT_GE(modeled, timeline);
    EXPECT_LE(modeled, CurrentClock().NowUs());
}

}  // namespace
}  // namespace tavric
