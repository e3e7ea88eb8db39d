#include "control/UpdateProgress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "FreshProgramState.h"
#include "ScriptedDialogs.h"
#include "SimHarness.h"
#include "flash/FlashPasses.h"
#include "flash/SimpleUpdate.h"
#include "image/FirmwareImage.h"

namespace tavric {
namespace {

// Feeds the estimator from the sequence's events, as a front end does, and samples it
// at every point where the front end would repaint.
class SampledView final : public SimpleUpdateView, public PassReporter, public FlashObserver {
public:
    struct Sample {
        std::uint64_t us;
        int attempt;
        int percent;
        UpdatePhase phase;
        bool timeLeftKnown;
        std::uint64_t timeLeftUs;
    };
    explicit SampledView(VirtualClock& clock) : clock_(clock) {}

    void OnFlashEvent(const FlashEvent& e) override {
        progress.OnFlashEvent(e);
        const std::uint64_t now = clock_.NowUs();
        if (e.kind == FlashEventKind::StepBegan && e.step == FlashStep::EnterIsp) confirmedUs = now;
        if (e.kind == FlashEventKind::AttemptStarted) attemptStartUs = now;
        if (e.kind == FlashEventKind::StepBegan && e.step == FlashStep::Program) programStartUs = now;
        if (e.kind == FlashEventKind::StepBegan && e.step == FlashStep::Verify) verifyStartUs = now;
        if (e.kind == FlashEventKind::StepEnded && e.step == FlashStep::Verify && e.ok) verifyEndUs = now;
        if (e.kind == FlashEventKind::Finished) endUs = now;
    }
    void ShowProcess(const std::string&) override { Take(); }
    void SetProcessPointSize(int) override {}
    void SetProcessColour(ProcessColour) override {}
    void SetButton(const std::string&, bool) override {}
    void PumpMessages() override { Take(); }

    void Take() {
        const bool known = progress.TimeLeftKnown();
        samples.push_back({clock_.NowUs(), progress.Attempt(), progress.Percent(), progress.Phase(), known,
                           known ? progress.TimeLeftUs() : 0});
    }

    UpdateProgress progress;
    std::vector<Sample> samples;
    std::uint64_t confirmedUs = 0, attemptStartUs = 0, programStartUs = 0, verifyStartUs = 0, verifyEndUs = 0,
                  endUs = 0;

private:
    VirtualClock& clock_;
};

class UpdateProgressTest : public ::testing::Test, protected test::FreshProgramState {
protected:
    void TearDown() override {
        UpdateBusy = false;
        UpdateFinished = false;
    }
    // Pseudo-random bytes with a blank stretch, which the page program skips.
    static void LoadImage(std::uint32_t size) {
        std::fill(std::begin(FirmwareImage), std::end(FirmwareImage), kErasedByte);
        std::uint32_t x = 12345;
        for (std::uint32_t i = 0; i < size; ++i) {
            x = x * 1103515245u + 12345u;
            FirmwareImage[i] = static_cast<std::uint8_t>(x >> 16);
        }
        for (std::uint32_t i = size / 4; i < size / 4 + size / 8; ++i) FirmwareImage[i] = kErasedByte;
        ImageLength = size;
    }

    test::ScriptedDialogs dialogs;
    ScopedDialogs scopedDialogs{dialogs};
};

struct Job {
    std::size_t part;
    sim::LatencyProfile profile;
    std::uint32_t size;
};

class UpdateProgressOnJob : public UpdateProgressTest, public ::testing::WithParamInterface<Job> {};

// The bar against the modeled time of the whole job, which the run measures afterwards.
TEST_P(UpdateProgressOnJob, FollowsTheModeledTime) {
    const Job job = GetParam();
    const sim::FlashPart& part = sim::FlashParts()[job.part];
    SCOPED_TRACE(part.name);
    test::SimHarness sim(sim::kSimProduct, part, false);
    sim.io.SetLatencyProfile(job.profile);
    LoadImage(job.size);
    SampledView view(sim.clock);
    ASSERT_EQ(RunSimpleUpdate(view, view, &view).result, SimpleUpdateResult::Success);

    const double start = static_cast<double>(view.attemptStartUs);
    const double total = static_cast<double>(view.verifyEndUs) - start;
    ASSERT_GT(total, 0);
    auto spent = [&](std::uint64_t us) { return 100.0 * (static_cast<double>(us) - start) / total; };
    auto percentAt = [&](std::uint64_t us) {
        int p = -1;
        for (const auto& s : view.samples)
            if (s.us <= us) p = s.percent;
        return p;
    };

    int last = 0;
    for (const auto& s : view.samples) {
        EXPECT_GE(s.percent, last) << "at " << s.us;
        last = s.percent;
    }
    EXPECT_EQ(view.samples.back().percent, 100);
    EXPECT_NEAR(percentAt(view.programStartUs), spent(view.programStartUs), 10.0);
    EXPECT_NEAR(percentAt(view.verifyStartUs), spent(view.verifyStartUs), 10.0);

    // Half-way through (once the time left shows), it is within a quarter of what the
    // job still takes.
    const std::uint64_t mid = std::max(view.attemptStartUs + static_cast<std::uint64_t>(total / 2),
                                       view.confirmedUs + UpdateProgress::kTimeLeftAfterUs);
    const auto at = std::find_if(view.samples.begin(), view.samples.end(), [&](const auto& s) { return s.us >= mid; });
    if (at != view.samples.end() && at->us < view.verifyEndUs) {
        ASSERT_TRUE(at->timeLeftKnown);
        const double remaining = static_cast<double>(view.verifyEndUs - at->us);
        EXPECT_NEAR(static_cast<double>(at->timeLeftUs), remaining, std::max(0.25 * remaining, 500'000.0));
    }

    // No time left is claimed in the first two seconds after the confirm.
    for (const auto& s : view.samples) {
        if (s.us < view.confirmedUs + UpdateProgress::kTimeLeftAfterUs) {
            EXPECT_FALSE(s.timeLeftKnown);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    PartsAndLinks, UpdateProgressOnJob,
    ::testing::Values(Job{0, sim::LatencyProfile::HighSpeed, 0x10000}, Job{0, sim::LatencyProfile::FullSpeed, 0x40000},
                      Job{1, sim::LatencyProfile::HighSpeed, 0x10000}, Job{1, sim::LatencyProfile::FullSpeed, 0x8000},
                      Job{2, sim::LatencyProfile::HighSpeed, 0x10000}, Job{2, sim::LatencyProfile::FullSpeed, 0x8000},
                      Job{3, sim::LatencyProfile::HighSpeed, 0x40000}));

// The goal on the virtual clock: from 2 s after the user confirmed, at every point where
// the bar is drawn, the time left is within 10 % (at least 0.5 s) of what the update
// still takes, on every part at both speeds, for a whole 256 KiB image.
class TimeLeftOnPart : public UpdateProgressTest,
                       public ::testing::WithParamInterface<std::tuple<std::size_t, sim::LatencyProfile>> {};

TEST_P(TimeLeftOnPart, IsWithinTenPercentFromTwoSecondsOn) {
    const auto [index, profile] = GetParam();
    const sim::FlashPart& part = sim::FlashParts()[index];
    SCOPED_TRACE(part.name);
    test::SimHarness sim(sim::kSimProduct, part, false);
    sim.io.SetLatencyProfile(profile);
    sim.io.SetLogging(false);
    LoadImage(0x40000);
    SampledView view(sim.clock);
    ASSERT_EQ(RunSimpleUpdate(view, view, &view).result, SimpleUpdateResult::Success);
    const std::uint64_t confirmedUs = view.confirmedUs;
    const std::uint64_t endUs = view.endUs;
    ASSERT_GT(endUs, confirmedUs + UpdateProgress::kTimeLeftAfterUs);

    std::size_t checked = 0;
    int percent = 0;
    for (const auto& s : view.samples) {
        EXPECT_GE(s.percent, percent) << "the bar moved back at " << s.us - confirmedUs << " us";
        percent = s.percent;
        if (s.us < confirmedUs + UpdateProgress::kTimeLeftAfterUs || s.us >= endUs) continue;
        ++checked;
        ASSERT_TRUE(s.timeLeftKnown) << "at " << s.us - confirmedUs << " us";
        const double remaining = static_cast<double>(endUs - s.us);
        const double error = std::abs(static_cast<double>(s.timeLeftUs) - remaining);
        EXPECT_LE(error, std::max(0.1 * remaining, 500'000.0))
            << "at " << (s.us - confirmedUs) / 1e6 << " s: " << s.timeLeftUs / 1e6 << " s left, the update took "
            << remaining / 1e6 << " s more";
        if (HasFailure()) break;
    }
    EXPECT_GT(checked, 100u);
}

INSTANTIATE_TEST_SUITE_P(PartsAndSpeeds, TimeLeftOnPart,
                         ::testing::Combine(::testing::Range<std::size_t>(0, sim::FlashParts().size()),
                                            ::testing::Values(sim::LatencyProfile::HighSpeed,
                                                              sim::LatencyProfile::FullSpeed)));

TEST_F(UpdateProgressTest, ARetryStartsTheBarAgain) {
    test::SimHarness sim(sim::kSimProduct, sim::DefaultFlashPart(), false);
    LoadImage(0x4000);
    sim::FaultPlan flips;
    flips.bitFlipRate = 1.0;
    sim.io.SetFaultPlan(flips);
    SampledView view(sim.clock);
    ASSERT_EQ(RunSimpleUpdate(view, view, &view).result, SimpleUpdateResult::Fail);

    // Within each attempt the bar only grows; each attempt starts from 0.
    int attempt = 0;
    int last = 0;
    std::vector<int> highest;
    for (const auto& s : view.samples) {
        if (s.attempt != attempt) {
            attempt = s.attempt;
            highest.push_back(0);
            last = 0;
            if (s.phase == UpdatePhase::Clear) {
                EXPECT_EQ(s.percent, 0);
            }
        }
        EXPECT_GE(s.percent, last);
        last = s.percent;
        if (!highest.empty()) highest.back() = std::max(highest.back(), s.percent);
    }
    EXPECT_EQ(attempt, 3);
    ASSERT_EQ(highest.size(), 3u);
    for (int h : highest) EXPECT_GT(h, 30);  // each attempt came to the verify
    // After the failed verdict the bar stays where the last attempt left it.
    EXPECT_EQ(view.progress.Phase(), UpdatePhase::Finished);
    EXPECT_LT(view.progress.Percent(), 100);
    EXPECT_EQ(view.progress.Text(), "attempt 3 of 3");
}

FlashEvent Event(FlashEventKind kind, FlashStep step = FlashStep::None) {
    FlashEvent e;
    e.kind = kind;
    e.step = step;
    return e;
}

TEST_F(UpdateProgressTest, TextsOfTheBarLine) {
    VirtualClock clock;
    ScopedClock scoped(clock);
    UpdateProgress p;
    EXPECT_FALSE(p.Visible());
    EXPECT_EQ(p.Text(), "");
    FlashOutcome cancelled;
    cancelled.result = FlashResult::Cancelled;
    FlashEvent finished = Event(FlashEventKind::Finished);
    finished.outcome = &cancelled;
    p.OnFlashEvent(finished);
    EXPECT_FALSE(p.Visible());
    p.OnFlashEvent(Event(FlashEventKind::StepBegan, FlashStep::EnterIsp));
    EXPECT_TRUE(p.Visible());
    EXPECT_EQ(p.Percent(), 0);
    EXPECT_EQ(p.Text(), "attempt 1 of 3");
    p.StartAttempt(MakeUpdatePlan(FirmwareImage, 0x1000, 256, false));
    p.OnFlashEvent(Event(FlashEventKind::StepBegan, FlashStep::RetryPause));
    EXPECT_EQ(p.Phase(), UpdatePhase::Retrying);
    p.OnFlashEvent(Event(FlashEventKind::AttemptStarted));
    EXPECT_EQ(p.Attempt(), 2);
    EXPECT_EQ(p.Text(), "attempt 2 of 3");
}

TEST(TimeLeftText, RoundsAsPeopleSayIt) {
    const struct {
        std::uint64_t us;
        const char* text;
    } cases[] = {
        {0, "about 1 s left"},
        {400'000, "about 1 s left"},
        {6'200'000, "about 7 s left"},
        {19'000'000, "about 20 s left"},
        {22'000'000, "about 20 s left"},
        {58'000'000, "about 60 s left"},
        {75'000'000, "about 1 min left"},
        {156'000'000, "about 3 min left"},
    };
    for (const auto& c : cases) EXPECT_EQ(TimeLeftText(c.us), c.text) << c.us;
}

TEST(UpdatePlan, CountsTheBlocksThatHoldData) {
    std::vector<std::uint8_t> image(1000, kErasedByte);
    image[0] = 1;    // block 0 of 256, block 0 of 32
    image[300] = 2;  // block 1 of 256, block 9 of 32
    image[999] = 3;  // block 3 of 256 (the last, short), block 31 of 32
    std::copy(image.begin(), image.end(), FirmwareImage);
    std::fill(FirmwareImage + 1000, FirmwareImage + 0x1000, kErasedByte);
    const UpdatePlan large = MakeUpdatePlan(FirmwareImage, 1000, 256, false);
    EXPECT_EQ(large.ProgramBlocks(), 4u);
    EXPECT_EQ(large.DataBlocks(), 3u);
    EXPECT_EQ(large.dataBlocksBefore, (std::vector<std::uint32_t>{0, 1, 2, 2, 3}));
    const UpdatePlan small = MakeUpdatePlan(FirmwareImage, 1000, 32, true);
    EXPECT_EQ(small.ProgramBlocks(), 32u);
    EXPECT_EQ(small.DataBlocks(), 3u);
    EXPECT_TRUE(small.wordProgramming);
    EXPECT_EQ(MakeUpdatePlan(FirmwareImage, 0, 256, false).DataBlocks(), 0u);
}

}  // namespace
}  // namespace tavric
