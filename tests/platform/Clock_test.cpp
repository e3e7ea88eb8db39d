#include "platform/Clock.h"

#include <gtest/gtest.h>

#include "NoWaitClock.h"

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

TEST(ModeledTime, FollowsAClockThatKeepsItsWaits) {
    VirtualClock clock;
    ScopedClock guard(clock);
    Sleep(10);
    WaitUs(125);
    clock.AdvanceUs(7);
    EXPECT_EQ(clock.NowUs(), 10'132u);
    EXPECT_EQ(ModeledNowUs(), clock.NowUs());
}

TEST(ModeledTime, CountsEveryWaitThatAClockCutShort) {
    test::NoWaitClock clock;
    ScopedClock guard(clock);
    clock.now = 500;
    Sleep(10);
    WaitUs(125);
    EXPECT_EQ(clock.waits, 2u);
    EXPECT_EQ(ModeledNowUs(), 500u + 10'000u + 125u);
    clock.now += 40;  // time the clock saw pass outside the waits still counts
    EXPECT_EQ(ModeledNowUs(), 540u + 10'125u);
}

TEST(ModeledTime, StartsAfreshWithEachInstalledClock) {
    test::NoWaitClock stalled;
    VirtualClock clock;
    ScopedClock outer(clock);
    {
        ScopedClock inner(stalled);
        Sleep(5);
        EXPECT_EQ(ModeledNowUs(), 5'000u);
    }
    EXPECT_EQ(ModeledNowUs(), 0u);
}

}  // namespace
}  // namespace tavric
