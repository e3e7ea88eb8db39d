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
#include "SimHarness.h"
#include "control/ProgramState.h"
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
    bool inAai = false;  // the flash still in a word-programming sequence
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
        // As a loader leaves it: erased bytes past the image, which the last program
        // block carries.
        std::fill(std::begin(FirmwareImage), std::end(FirmwareImage), kErasedByte);
        std::copy(image.begin(), image.end(), FirmwareImage);
        ImageLength = static_cast<std::uint32_t>(image.size());
        test::SimHarness sim(sim::kSimUpdateMode, *part, false);
        if (oldProtected) sim.flash().SetStoredStatus(part->protectBits);
        if (!oldFlash.empty()) sim.flash().Preset(0, oldFlash);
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
        run.inAai = sim.flash().InAai();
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

    // A scripted fault: the n-th request (from 0) that `is` picks in a run with the
    // faults placed so far fails on the bus. A fault changes nothing before its own
    // request, so each one can be placed in turn.
    void FailNth(std::vector<Fault>& faults, const std::function<bool(const LoggedRequest&)>& is, int n = 0) {
        const UpdateRun run = Update(faults);
        for (const LoggedRequest& r : run.log)
            if (is(r) && n-- == 0) {
                faults.push_back({FaultKind::Fail, r.number, 0.0});
                return;
            }
        ADD_FAILURE() << "no such request in the run";
    }
    // The first request after the n-th (from 0) that `after` picks which `is` picks.
    static std::function<bool(const LoggedRequest&)> After(std::function<bool(const LoggedRequest&)> after, int n,
                                                           std::function<bool(const LoggedRequest&)> is) {
        return [after = std::move(after), is = std::move(is), n, seen = 0](const LoggedRequest& r) mutable {
            if (seen > n) return is(r);
            if (after(r)) ++seen;
            return false;
        };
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
    std::vector<std::uint8_t> oldFlash;  // the flash's content from address 0 before the update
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

// Every write disable that would close the word sequence fails: the one after the
// program block and the two before the retries. The flash stays in the sequence and
// would ignore the protect; it is closed first.
TEST_F(SimpleUpdateFaultTest, AWordSequenceStillOpenAfterTheLastAttemptIsClosedBeforeTheProtect) {
    part = &WordProgrammingPart();
    LoadImage(0x100);
    std::vector<Fault> faults;
    for (int n = 0; n < 3; ++n) FailNth(faults, IsWriteDisable, n);
    const UpdateRun run = Update(faults);
    EXPECT_EQ(run.result, SimpleUpdateResult::Fail);
    EXPECT_EQ(run.process, kTextUpdateFail);
    EXPECT_TRUE(Holds(run));  // the first attempt's program; the later ones never erased
    EXPECT_TRUE(ErasedPastTheImage(run));
    // One more write disable, just before the protect's write enable and status write.
    const auto protect = std::find_if(run.log.begin(), run.log.end(), [](const LoggedRequest& r) {
        return IsSpiOut(r, {sim::op::kWriteStatus, 0x7F});
    });
    ASSERT_NE(protect, run.log.end());
    ASSERT_GE(protect - run.log.begin(), 2);
    EXPECT_TRUE(IsWriteDisable(*(protect - 2)));
    EXPECT_TRUE((protect - 2)->ok);
    EXPECT_EQ(Count(run, IsWriteDisable), 4u);
    EXPECT_EQ(run.storedStatus & kStatusProtectCheck, kStatusProtectCheck);
    EXPECT_EQ(run.fileStatus, std::vector<std::string>{});
    EXPECT_FALSE(run.inAai);
    EXPECT_FALSE(run.ispOn);
}

// The case a soak found, scripted. The old flash holds the image with a few bits wrong.
// Every closing write disable fails, so the flash ignores the third attempt's clear and
// chip erase; that attempt's first erase poll then gets no answer (0xFF, busy bit set).
// Taken for busy, it would let the attempt go on: the blank check reads the 0xFF of a
// flash in its word sequence, the words go on past the image, and the verify passes on
// the first attempt's bytes. Only an answered poll tells whether the erase began.
TEST_F(SimpleUpdateFaultTest, AFirstErasePollWithoutAnAnswerIsNoProofThatTheEraseBegan) {
    part = &WordProgrammingPart();
    LoadImage(107);
    oldFlash = image;
    oldFlash[3] ^= 0x10;
    oldFlash[60] ^= 0x81;
    oldFlash[106] ^= 0x04;
    std::vector<Fault> faults;
    for (int n = 0; n < 3; ++n) FailNth(faults, IsWriteDisable, n);
    const auto isChipErase = [](const LoggedRequest& r) { return IsSpiOut(r, {sim::op::kChipErase}); };
    const auto isFetch = [](const LoggedRequest& r) { return r.bRequest == sim::kReqSpiFetch; };
    FailNth(faults, After(isChipErase, 2, isFetch));
    const UpdateRun run = Update(faults);

    // The faults struck where they were meant to: the three write disables, and the
    // fetch of the third erase's first poll.
    const auto failed = [](const LoggedRequest& r) { return (r.faults & (1u << unsigned(FaultKind::Fail))) != 0; };
    EXPECT_EQ(Count(run, failed), 4u);
    EXPECT_EQ(Count(run, [&](const LoggedRequest& r) { return failed(r) && IsWriteDisable(r); }), 3u);
    EXPECT_EQ(Count(run, isChipErase), 3u);
    const auto firstPollFetch = std::find_if(run.log.begin(), run.log.end(), After(isChipErase, 2, isFetch));
    ASSERT_NE(firstPollFetch, run.log.end());
    EXPECT_FALSE(firstPollFetch->ok);

    EXPECT_EQ(run.result, SimpleUpdateResult::Fail);
    EXPECT_EQ(run.process, kTextUpdateFail);
    EXPECT_TRUE(Holds(run));  // the first attempt's bytes
    EXPECT_TRUE(ErasedPastTheImage(run)) << "words written past the image";
    // The third attempt ended at its erase: nothing was programmed after it.
    EXPECT_EQ(std::count_if(firstPollFetch, run.log.end(),
                            [](const LoggedRequest& r) {
                                return r.bRequest == sim::kReqSpiCommand && !r.data.empty() &&
                                       r.data[0] == sim::op::kAaiWord;
                            }),
              0);
    EXPECT_FALSE(run.inAai);
    EXPECT_TRUE(run.fileStatus.empty());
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
    // The device is gone: it cannot be in update mode, and that is said, not the protect.
    EXPECT_EQ(run.fileStatus, std::vector<std::string>{kDeviceGoneText});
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
