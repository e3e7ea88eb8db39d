// A front end that gives a lost device up (the command line) ends the update at once
// when the device leaves the bus; until then it sends exactly the requests of the
// window's sequence, which keeps every wait and attempt.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "FreshProgramState.h"
#include "ScriptedDialogs.h"
#include "SimHarness.h"
#include "TestImage.h"
#include "flash/FlashJobs.h"
#include "flash/SimpleUpdate.h"

namespace tavric {
namespace {

class Follower final : public FlashObserver {
public:
    explicit Follower(bool giveUp) : giveUp_(giveUp) {}
    void OnFlashEvent(const FlashEvent& e) override {
        if (e.kind == FlashEventKind::AttemptStarted) ++attempts;
    }
    bool GiveUpOnLoss() override { return giveUp_; }
    int attempts = 0;

private:
    bool giveUp_;
};

struct UpdateRun {
    FlashOutcome outcome;
    std::vector<sim::LoggedRequest> log;
    std::uint64_t lostUs = 0;  // when the unplug struck
    std::uint64_t endUs = 0;
    int attempts = 0;
};

class GiveUpOnLoss : public ::testing::Test, protected test::FreshProgramState {
protected:
    UpdateRun Update(std::uint64_t unplugAt, bool giveUp) {
        ResetProgramState();
        test::SimHarness sim(sim::kSimProduct, sim::DefaultFlashPart(), false);
        test::LoadTestImage(0x4000);
        sim::FaultPlan plan;
        if (unplugAt != 0) plan.faults.push_back({sim::FaultKind::Unplug, unplugAt, 0.0});
        sim.io.SetFaultPlan(plan);
        sim.io.ClearLog();
        UpdateRun run;
        sim.io.SetBeforeRequest([&](std::uint64_t number, sim::SimDeviceId) {
            if (number == unplugAt) run.lostUs = sim.clock.NowUs();
        });
        test::ScriptedDialogs dialogs;
        ScopedDialogs scoped(dialogs);
        Follower follower(giveUp);
        run.outcome = RunSimpleUpdate(follower);
        run.endUs = sim.clock.NowUs();
        run.log = sim.io.Log();
        run.attempts = follower.attempts;
        return run;
    }
};

TEST_F(GiveUpOnLoss, UpToTheLossTheRequestsAreTheWindowsAndAfterItTheRunEndsWithinTwoSeconds) {
    const UpdateRun clean = Update(0, false);
    ASSERT_EQ(clean.outcome.result, FlashResult::Success);
    const std::uint64_t total = clean.log.back().number;
    // Entering ISP mode, clear status, the erase and its polls, blank check, program,
    // verify.
    for (const std::uint64_t at : {std::uint64_t{1}, std::uint64_t{12}, std::uint64_t{25}, std::uint64_t{200},
                                   total / 3, total / 2, total * 3 / 4, total * 7 / 8}) {
        SCOPED_TRACE(at);
        const UpdateRun window = Update(at, false);
        const UpdateRun line = Update(at, true);
        // The same requests, the same answers, up to and with the one the loss struck.
        ASSERT_GE(window.log.size(), at);
        ASSERT_GE(line.log.size(), at);
        for (std::uint64_t i = 0; i < at; ++i) {
            EXPECT_EQ(sim::ToString(line.log[i]), sim::ToString(window.log[i])) << i;
        }
        EXPECT_EQ(line.outcome.result, FlashResult::Fail);
        EXPECT_EQ(line.outcome.cause, FlashCause::DeviceLost);
        EXPECT_FALSE(line.outcome.deviceAttached);
        EXPECT_LE(line.endUs - line.lostUs, 2'000'000u);
        EXPECT_EQ(line.attempts, 1);
        // The window spends its three attempts on it, as it always did.
        EXPECT_EQ(window.attempts, 3);
        EXPECT_EQ(window.outcome.cause, FlashCause::DeviceLost);
        EXPECT_GT(window.endUs - window.lostUs, line.endUs - line.lostUs);
    }
}

TEST_F(GiveUpOnLoss, AFaultFreeUpdateSendsTheSameRequestsEitherWay) {
    const UpdateRun window = Update(0, false);
    const UpdateRun line = Update(0, true);
    ASSERT_EQ(window.log.size(), line.log.size());
    for (std::size_t i = 0; i < window.log.size(); ++i)
        EXPECT_EQ(sim::ToString(line.log[i]), sim::ToString(window.log[i]));
}

}  // namespace
}  // namespace tavric
