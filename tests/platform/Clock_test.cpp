#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <vector>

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

// The real clock's pacing, step by step on made-up real times: `now` is when a wait is
// asked for, `until` the real time it is given to wait until, `modeled` the timeline after.
struct PaceStep {
    enum Kind { Modeled, Fixed } kind;
    std::uint64_t now, us, until, modeled;
};

void RunSteps(const std::vector<PaceStep>& steps) {
    PacedTimeline timeline;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const PaceStep& s = steps[i];
        const std::uint64_t until =
            s.kind == PaceStep::Modeled ? timeline.Advance(s.now, s.us) : timeline.Sleep(s.now, s.us);
        EXPECT_EQ(until, s.until) << "step " << i;
        EXPECT_EQ(timeline.At(s.now), s.modeled) << "step " << i;
    }
}

constexpr std::uint64_t T = 1'000'000;  // real time at the first wait

TEST(PacedTimeline, EachRequestEndsAtItsModeledEndSoOversleepsDoNotAddUp) {
    RunSteps({
        {PaceStep::Modeled, T, 125, T + 125, T + 125},        // starts at the real time
        {PaceStep::Modeled, T + 185, 125, T + 250, T + 250},  // woke 60 us late: 65 us left
        {PaceStep::Modeled, T + 300, 125, T + 375, T + 375},
        {PaceStep::Modeled, T + 900, 125, T + 500, T + 500},  // far behind: returns at once
        {PaceStep::Modeled, T + 905, 125, T + 625, T + 625},  // ... until the timeline
        {PaceStep::Modeled, T + 910, 125, T + 750, T + 750},  //     has caught up
        {PaceStep::Modeled, T + 915, 125, T + 875, T + 875},
        {PaceStep::Modeled, T + 920, 125, T + 1'000, T + 1'000},  // waits again
    });
}

TEST(PacedTimeline, AFixedWaitLastsItsLengthFromTheCallAndTheRequestsAfterItMakeUpTheLag) {
    RunSteps({
        {PaceStep::Modeled, T, 125, T + 125, T + 125},
        {PaceStep::Fixed, T + 200, 1'000, T + 1'200, T + 1'125},    // never before call + 1 ms
        {PaceStep::Modeled, T + 1'260, 125, T + 1'250, T + 1'250},  // at once
        {PaceStep::Modeled, T + 1'262, 125, T + 1'375, T + 1'375},  // back on the timeline
        {PaceStep::Fixed, T + 1'380, 10'000, T + 11'380, T + 11'375},
    });
}

TEST(PacedTimeline, StartsAfreshAfterAnIdleSpellInsteadOfRushingThroughWaits) {
    constexpr std::uint64_t kMax = PacedTimeline::kMaxLagUs;
    RunSteps({
        {PaceStep::Modeled, T, 125, T + 125, T + 125},
        {PaceStep::Modeled, T + 125 + kMax, 125, T + 250, T + 250},                // a lag of kMax is made up
        {PaceStep::Modeled, T + 251 + kMax, 125, T + 376 + kMax, T + 376 + kMax},  // one more is not
        {PaceStep::Fixed, T + 60'000'000, 1'000, T + 60'001'000, T + 60'001'000},  // a minute idle
    });
}

TEST(PacedTimeline, ModeledTimeFollowsRealTimeWhileNothingWaits) {
    PacedTimeline timeline;
    EXPECT_EQ(timeline.At(T), T);
    EXPECT_EQ(timeline.At(T + PacedTimeline::kMaxLagUs), T);  // within the lag it stays put
    EXPECT_EQ(timeline.At(T + 5'000'000), T + 5'000'000);
    EXPECT_EQ(timeline.At(T + 4'000'000), T + 5'000'000);  // never goes back
}

}  // namespace
}  // namespace tavric
