#include "platform/Clock.h"

#include <gtest/gtest.h>

namespace tavric {
namespace {

TEST(VirtualClock, ThousandPollsOfTenMsTakeTenVirtualSeconds) {
    VirtualClock clock;
    ScopedClock guard(clock);
    for (int i = 0; i < 1000; ++i) Sleep(10);
    EXPECT_EQ(clock.NowUs(), 10'000'000u);
    EXPECT_EQ(clock.sleepCalls(), 1000u);
    EXPECT_EQ(clock.sleptMs(), 10'000u);
}

TEST(VirtualClock, BusTimeIsNotCountedAsSleep) {
    VirtualClock clock;
    ScopedClock guard(clock);
    CurrentClock().AdvanceUs(125);
    EXPECT_EQ(clock.NowUs(), 125u);
    EXPECT_EQ(clock.sleepCalls(), 0u);
}

TEST(ScopedClock, RestoresThePreviousClock) {
    VirtualClock outer, inner;
    ScopedClock a(outer);
    {
        ScopedClock b(inner);
        Sleep(1);
    }
    Sleep(2);
    EXPECT_EQ(inner.NowUs(), 1000u);
    EXPECT_EQ(outer.NowUs(), 2000u);
}

}  // namespace
}  // namespace tavric
