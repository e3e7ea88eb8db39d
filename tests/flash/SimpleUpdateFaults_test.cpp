// The one-button update against faults at exact requests: a leave that fails, a
// word-programming sequence left open, a protect step that does not take. Each fault
// is placed at a request found in a fault-free run of the same update.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "LastTextView.h"
#include "ScriptedDialogs.h"
#include "control/ProgramState.h"
#include "SimHarness.h"
#include "flash/FlashPasses.h"
#include "flash/IspScope.h"
#include "flash/SimpleUpdate.h"
#include "image/FirmwareImage.h"
#include "protocol/SpiFlash.h"
#include "sim/FlashParts.h"

namespace tavric {
namespace {

using sim::Fault;
using sim::FaultKind;
using sim::LoggedRequest;

bool IsSpiOut(const LoggedRequest& r, std::vector<std::uint8_t> bytes) {
    return r.bRequest == sim::kReqSpiCommand && r.data == bytes;
}
bool IsLeave(const LoggedRequest& r) { return r.bRequest == sim::kReqIspLeave; }
bool IsWriteDisable(const LoggedRequest& r) { return IsSpiOut(r, {sim::op::kWriteDisable}); }
bool IsWriteStatus(const LoggedRequest& r) {
    return r.bRequest == sim::kReqSpiCommand && r.data.size() == 2 && r.data[0] == sim::op::kWriteStatus;
}

struct UpdateRun {
    SimpleUpdateResult result = SimpleUpdateResult::Fail;
    std::vector<LoggedRequest> log;
    std::vector<std::uint8_t> flash;
    std::uint8_t storedStatus = 0;
    bool ispOn = false;
    std::string process;
    std::vector<std::string> fileStatus;
    std::uint64_t modeledUs = 0;
};

class SimpleUpdateFaultTest : public ::testing::Test {
protected:
    static void Reset() { ResetProgramState(); }
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }

    void LoadImage(std::size_t size) {
        std::fill(std::begin(FirmwareImage), std::end(FirmwareImage), kErasedByte);
        image.assign(size, 0);
        for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 29 + 3);
        std::copy(image.begin(), image.end(), FirmwareImage);
        ImageLength = static_cast<std::uint32_t>(size);
    }

    // One update on a fresh device; request numbers of the log and of the plan agree.
    UpdateRun Update(const std::vector<Fault>& faults, bool oldProtected = false) {
        Reset();
        std::copy(image.begin(), image.end(), FirmwareImage);
        ImageLength = static_cast<std::uint32_t>(image.size());
        test::SimHarness sim(sim::kSimUpdateMode, *part, false);
        if (oldProtected) sim.flash().SetStoredStatus(part->protectBits);
        sim::FaultPlan plan;
        plan.faults = faults;
        sim.io.SetFaultPlan(plan);
        sim.io.ResetCounters();
        sim.io.ClearLog();
        test::ScriptedDialogs dialogs;
        ScopedDialogs scoped(dialogs);
        test::LastTextView view;
        const std::uint64_t start = sim.clock.NowUs();
        UpdateRun run;
        run.result = RunSimpleUpdate(view).result;
        run.modeledUs = sim.clock.NowUs() - start;
        run.log = sim.io.Log();
        run.flash = sim.flash().Memory();
        run.storedStatus = sim.flash().StoredStatus();
        run.ispOn = sim.chip().InIspMode();
        run.process = view.process;
        run.fileStatus = view.fileStatus;
        return run;
    }

    // The number of the n-th request (from 0) of a fault-free run that `is` picks.
    std::uint64_t Nth(const std::function<bool(const LoggedRequest&)>& is, int n = 0) {
        const UpdateRun clean = Update({});
        EXPECT_EQ(clean.result, SimpleUpdateResult::Success);
        for (const LoggedRequest& r : clean.log)
            if (is(r) && n-- == 0) return r.number;
        ADD_FAILURE() << "no such request in the fault-free run";
        return 0;
    }

    bool Holds(const UpdateRun& run) const { return std::equal(image.begin(), image.end(), run.flash.begin()); }
    bool ErasedPastTheImage(const UpdateRun& run) const {
        return std::all_of(run.flash.begin() + static_cast<std::ptrdiff_t>(image.size()), run.flash.end(),
                           [](std::uint8_t b) { return b == kErasedByte; });
    }
    static std::size_t Count(const UpdateRun& run, const std::function<bool(const LoggedRequest&)>& is) {
        return static_cast<std::size_t>(std::count_if(run.log.begin(), run.log.end(), is));
    }

    const sim::FlashPart* part = &sim::DefaultFlashPart();
    std::vector<std::uint8_t> image;
};

const sim::FlashPart& WordProgrammingPart() {
    for (const sim::FlashPart& p : sim::FlashParts())
        if (p.aaiWordProgram) return p;
    throw std::logic_error("no word-programming part");
}

TEST_F(SimpleUpdateFaultTest, ALeaveThatFailsOnceIsTriedAgainAfterOneMillisecond) {
    LoadImage(0x300);
    const std::uint64_t leave = Nth(IsLeave);
    const UpdateRun run = Update({{FaultKind::Fail, leave, 0.0}});
    EXPECT_EQ(run.result, SimpleUpdateResult::Success);
    EXPECT_EQ(Count(run, IsLeave), 2u);
    EXPECT_FALSE(run.ispOn);
    EXPECT_TRUE(run.fileStatus.empty());
    // The retry repeats the whole leave, 1 ms after the failed one's last request.
    std::vector<LoggedRequest> leaves;
    std::size_t first = 0;
    for (std::size_t i = 0; i < run.log.size(); ++i)
        if (IsLeave(run.log[i])) leaves.push_back(run.log[i]), first = first ? first : i;
    ASSERT_EQ(leaves.size(), 2u);
    EXPECT_FALSE(leaves[0].ok);
    EXPECT_TRUE(leaves[1].ok);
    // Leave, bank select, register write, then the retry.
    ASSERT_GT(run.log.size(), first + 3);
    EXPECT_TRUE(IsLeave(run.log[first + 3]));
    EXPECT_GE(run.log[first + 3].timeUs - run.log[first + 2].timeUs, 1000u);
}

TEST_F(SimpleUpdateFaultTest, WhenEveryLeaveTryFailsThePanelSaysSoAfterTheVerdict) {
    LoadImage(0x300);
    const std::uint64_t leave = Nth(IsLeave);
    // From the leave on, every leave request fails: once and three retries.
    const UpdateRun run = Update({{FaultKind::Fail, leave, 1.0}});
    EXPECT_EQ(run.result, SimpleUpdateResult::Success);
    EXPECT_EQ(run.process, kTextUpdateSuccess);  // the verdict stays: the flash is right
    EXPECT_TRUE(Holds(run));
    EXPECT_EQ(Count(run, IsLeave), 4u);
    EXPECT_TRUE(run.ispOn);
    EXPECT_EQ(run.fileStatus, std::vector<std::string>{kStillInUpdateModeText});
}

TEST_F(SimpleUpdateFaultTest, AFaultFreeUpdateLeavesOnceAndSaysNothingMore) {
    LoadImage(0x300);
    const UpdateRun run = Update({});
    EXPECT_EQ(Count(run, IsLeave), 1u);
    EXPECT_EQ(Count(run, IsWriteStatus), 2u);  // clear and protect, once each
    EXPECT_TRUE(run.fileStatus.empty());
}

TEST_F(SimpleUpdateFaultTest, AWordProgrammingSequenceLeftOpenIsClosedBeforeTheNextAttempt) {
    part = &WordProgrammingPart();
    LoadImage(0x100);  // one program block; the sequence would go on at 0x100
    const std::uint64_t close = Nth(IsWriteDisable);
    const UpdateRun run = Update({{FaultKind::Fail, close, 0.0}});
    EXPECT_EQ(run.result, SimpleUpdateResult::Success);
    EXPECT_TRUE(Holds(run));
    EXPECT_TRUE(ErasedPastTheImage(run)) << "bytes of the image written past its end";
    // The second attempt starts with a write disable, then clears the status register.
    std::size_t failedAt = 0;
    for (std::size_t i = 0; i < run.log.size(); ++i)
        if (run.log[i].number == close) failedAt = i;
    auto next = std::find_if(run.log.begin() + static_cast<std::ptrdiff_t>(failedAt) + 1, run.log.end(),
                             [](const LoggedRequest& r) { return IsWriteDisable(r) || IsWriteStatus(r); });
    ASSERT_NE(next, run.log.end());
    EXPECT_TRUE(IsWriteDisable(*next));
}

TEST_F(SimpleUpdateFaultTest, AnEraseThatNeverShowedBusyFailsItsAttempt) {
    part = &WordProgrammingPart();
    LoadImage(0x100);
    // The closing write disable is acknowledged but never carried out: the tool cannot
    // know the sequence is still open, and the flash ignores the next erase.
    const std::uint64_t close = Nth(IsWriteDisable);
    const UpdateRun run = Update({{FaultKind::LyingAck, close, 0.0}});
    EXPECT_NE(run.result, SimpleUpdateResult::Success);
    EXPECT_EQ(run.process, kTextUpdateFail);
    EXPECT_TRUE(ErasedPastTheImage(run));
}

TEST_F(SimpleUpdateFaultTest, ProtectedFlashWhoseClearIsRefusedFailsTheAttemptAtItsErase) {
    LoadImage(0x300);
    const std::uint64_t clear = Nth(IsWriteStatus);
    const UpdateRun run = Update({{FaultKind::WpLow, clear, 0.0}}, true);
    EXPECT_EQ(run.result, SimpleUpdateResult::Success);  // the second attempt clears and erases
    EXPECT_TRUE(Holds(run));
    EXPECT_EQ(Count(run, [](const LoggedRequest& r) { return IsSpiOut(r, {sim::op::kChipErase}); }), 2u);
    // The first attempt ended at its erase: no blank check, nothing programmed.
    std::size_t erases = 0, readsBetween = 0;
    for (const LoggedRequest& r : run.log) {
        if (IsSpiOut(r, {sim::op::kChipErase})) ++erases;
        if (erases == 1 && r.bRequest == sim::kReqSpiCommandRead && r.data.size() == 4) ++readsBetween;
    }
    EXPECT_EQ(readsBetween, 0u);
}

TEST_F(SimpleUpdateFaultTest, AProtectThatDidNotTakeIsTriedOnceMore) {
    LoadImage(0x300);
    const std::uint64_t protect = Nth(IsWriteStatus, 1);
    const UpdateRun run = Update({{FaultKind::WpLow, protect, 0.0}});
    EXPECT_EQ(run.result, SimpleUpdateResult::Success);
    EXPECT_EQ(Count(run, IsWriteStatus), 3u);
    EXPECT_EQ(run.storedStatus & kStatusProtectCheck, kStatusProtectCheck);
    EXPECT_TRUE(run.fileStatus.empty());
}

TEST_F(SimpleUpdateFaultTest, AProtectThatNeverTakesIsSaidAfterTheVerdict) {
    LoadImage(0x300);
    const std::uint64_t protect = Nth(IsWriteStatus, 1);
    const UpdateRun run = Update({{FaultKind::WpLow, protect, 1.0}});
    EXPECT_EQ(run.result, SimpleUpdateResult::Success);
    EXPECT_EQ(run.process, kTextUpdateSuccess);
    EXPECT_EQ(Count(run, IsWriteStatus), 3u);  // the protect and one more, not again
    EXPECT_NE(run.storedStatus & kStatusProtectCheck, kStatusProtectCheck);
    EXPECT_EQ(run.fileStatus, std::vector<std::string>{kFlashLeftUnprotectedText});
}

TEST_F(SimpleUpdateFaultTest, NoRetryOfTheProtectWhenTheDeviceIsGoneAndTheLeaveMessageComesFirst) {
    LoadImage(0x300);
    const std::uint64_t protect = Nth(IsWriteStatus, 1);
    const UpdateRun run = Update({{FaultKind::Unplug, protect, 0.0}});
    EXPECT_EQ(Count(run, IsWriteStatus), 2u);  // the clear, and the protect that found no device
    EXPECT_EQ(run.fileStatus, std::vector<std::string>{kStillInUpdateModeText});
}

TEST_F(SimpleUpdateFaultTest, AProtectWhosePollGotNoAnswerIsNotTakenForDone) {
    LoadImage(0x300);
    const std::uint64_t protect = Nth(IsWriteStatus, 1);
    // The bridge sticks at the protect: every status read of its poll brings no answer
    // (0xFF, which has the protect bits set), while the leave still goes through.
    const UpdateRun run = Update({{FaultKind::BridgeStuck, protect, 0.0}});
    EXPECT_EQ(run.result, SimpleUpdateResult::Success);
    EXPECT_FALSE(run.ispOn);
    EXPECT_EQ(Count(run, IsWriteStatus), 2u);  // no answer: not tried again
    EXPECT_EQ(run.fileStatus, std::vector<std::string>{kFlashLeftUnprotectedText});
}

}  // namespace
}  // namespace tavric
