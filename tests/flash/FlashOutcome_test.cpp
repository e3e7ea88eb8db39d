// The events and the outcome of the flash sequences: what the report makes of a stream
// of events (a table of streams), and what the one-button update, Auto and the jobs
// report on the simulated product, fault-free and with the faults that matter.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "FreshProgramState.h"
#include "ScriptedDialogs.h"
#include "SimHarness.h"
#include "TestImage.h"
#include "flash/FlashJobs.h"
#include "flash/FlashPasses.h"
#include "flash/FlashReport.h"
#include "flash/IspScope.h"
#include "flash/IspSequences.h"
#include "flash/SimpleUpdate.h"
#include "image/FirmwareImage.h"
#include "image/UpdateFile.h"
#include "sim/FaultPlan.h"

namespace tavric {
namespace {

// Every event, and a stop at a moment of the test's choosing.
class EventLog final : public FlashObserver {
public:
    // Kept in the order of arrival, which Steps() and the checks on the last event rely on.
    std::vector<FlashEvent> events;
    // Optional. An empty std::function tests as false and calling one would throw, hence the check
    // before the call in OnFlashEvent.
    std::function<bool(const FlashEvent&)> stopAfter;
    // A latch: once set, nothing here clears it, so later events that don't match can't withdraw
    // the stop.
    bool stop = false;

    // The event is stored before the predicate sees it, so the event that triggers a stop is in
    // the log too. The stop itself takes effect when the running sequence next asks ShouldStop().
    void OnFlashEvent(const FlashEvent& e) override {
        events.push_back(e);
        if (stopAfter && stopAfter(e)) stop = true;
    }
    bool ShouldStop() override { return stop; }

    // FlashStep::None stands for "whatever the step", so this can't count the events whose own
    // step is None. The ok flag is not looked at: a block that failed counts like one that went
    // through.
    std::size_t Count(FlashEventKind kind, FlashStep step = FlashStep::None) const {
        return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [&](const FlashEvent& e) {
            return e.kind == kind && (step == FlashStep::None || e.step == step);
        }));
    }
    // The steps begun, in order.
    std::vector<FlashStep> Steps() const {
        // Repeats are kept: a step begun again in a second attempt appears twice, so comparing
        // with an exact list also proves that nothing was retried.
        std::vector<FlashStep> steps;
        for (const FlashEvent& e : events)
            if (e.kind == FlashEventKind::StepBegan) steps.push_back(e.step);
        return steps;
    }
};

// The defaults describe a success at address 0. The status comes last, so a poll has to spell out
// address, count and cause to reach it.
FlashEvent Make(FlashEventKind kind, FlashStep step, bool ok = true, std::uint32_t address = 0, std::uint32_t count = 0,
                FlashCause cause = FlashCause::None, std::uint8_t status = 0) {
    FlashEvent e;
    e.kind = kind;
    e.step = step;
    e.ok = ok;
    e.address = address;
    e.count = count;
    e.cause = cause;
    e.status = status;
    return e;
}

// The report's flash state is only what the flash confirmed.
TEST(FlashReportState, FollowsOnlyWhatTheFlashConfirmed) {
    using K = FlashEventKind;
    using S = FlashStep;
    const FlashEvent eraseBegins = Make(K::StepBegan, S::ChipErase);
    // Here ok tells whether the link took the command, not whether the flash obeyed it. Sent moves
    // the state from Untouched to EraseUnconfirmed; notTaken leaves it Untouched.
    const FlashEvent sent = Make(K::EraseSent, S::ChipErase, true);
    const FlashEvent notTaken = Make(K::EraseSent, S::ChipErase, false);
    // The proof that an erase began. The rows "began and ended" and "a lost answer" differ in this
    // one event, and it decides between Erased and EraseUnconfirmed.
    const FlashEvent busy = Make(K::ErasePolled, S::ChipErase, true, 0, 0, FlashCause::None, 0x03);
    // 0xFF has every bit of the busy status 0x03 set as well, so the report has to go by ok and
    // not by the status byte; otherwise a lost answer would pass for a flash at work.
    const FlashEvent unanswered = Make(K::ErasePolled, S::ChipErase, false, 0, 0, FlashCause::None, 0xFF);
    // Idle alone proves nothing: a flash that ignored the erase command is idle too.
    const FlashEvent idle = Make(K::ErasePolled, S::ChipErase, true, 0, 1, FlashCause::None, 0x00);
    const FlashEvent eraseDone = Make(K::StepEnded, S::ChipErase);
    // The second way to confirm an erase: reading the flash blank settles it even when no poll
    // caught it busy.
    const FlashEvent blankDone = Make(K::StepEnded, S::BlankCheck);
    // The count is the length of the whole pass, three blocks of 0x100. The end of the step takes
    // the address from it: "the whole pass" expects 0x300 although block0 is the one block
    // reported.
    const FlashEvent programBegins = Make(K::StepBegan, S::Program, true, 0, 0x300);
    const FlashEvent block0 = Make(K::BlockDone, S::Program, true, 0, 0x100);
    // The gap. The confirmed bytes end at 0x100, and neither the good block2 at 0x200 nor the end
    // of the step may move that on.
    const FlashEvent block1Lost = Make(K::BlockDone, S::Program, false, 0x100, 0x100);
    const FlashEvent block2 = Make(K::BlockDone, S::Program, true, 0x200, 0x100);
    const FlashEvent programDone = Make(K::StepEnded, S::Program);
    // An address inside a block, so that a report rounding down to 0x100 would fail the row.
    const FlashEvent mismatch = Make(K::PassFailed, S::Verify, false, 0x123, 0, FlashCause::VerifyMismatch);
    // Its address 0x40 must not reach the outcome: with no answer nothing was compared, so the
    // state stays Programmed up to 0x300.
    const FlashEvent noAnswer = Make(K::PassFailed, S::Verify, false, 0x40, 0, FlashCause::NoAnswer);
    const FlashEvent verifyDone = Make(K::StepEnded, S::Verify);
    // One case per row.
    // clang-format off
    const struct {
        const char* name;
        std::vector<FlashEvent> events;
        FlashState state;
        // The meaning depends on the state: for Programmed, the end of the unbroken run of
        // confirmed bytes; for VerifyFailed, the byte that differs. The other states in the table
        // expect 0.
        std::uint32_t address;
        // True for a verify that passed and for one that found a difference, since both read the
        // flash and compared it.
        bool compared;
    } cases[] = {
        {"nothing", {}, FlashState::Untouched, 0, false},
        {"an erase the link did not take", {eraseBegins, notTaken, unanswered, unanswered}, FlashState::Untouched, 0, false},
        {"an erase sent, no answer since", {eraseBegins, sent, unanswered, unanswered}, FlashState::EraseUnconfirmed, 0, false},
        {"an erase that began and ended", {eraseBegins, sent, busy, idle, eraseDone}, FlashState::Erased, 0, false},
        {"a lost answer is no proof the erase began", {eraseBegins, sent, unanswered, idle, eraseDone},
         FlashState::EraseUnconfirmed, 0, false},
        {"a blank check passed after it", {eraseBegins, sent, unanswered, idle, eraseDone, blankDone}, FlashState::Erased,
         0, false},
        {"the program pass began", {eraseBegins, sent, busy, idle, eraseDone, programBegins}, FlashState::Programmed, 0,
         false},
        {"a block went through", {eraseBegins, sent, busy, idle, eraseDone, programBegins, block0},
         FlashState::Programmed, 0x100, false},
        {"a gap stops the count", {eraseBegins, sent, busy, idle, eraseDone, programBegins, block0, block1Lost, block2, programDone},
         FlashState::Programmed, 0x100, false},
        {"the whole pass", {eraseBegins, sent, busy, idle, eraseDone, programBegins, block0, programDone},
         FlashState::Programmed, 0x300, false},
        {"a verify that found a difference", {programBegins, block0, programDone, mismatch}, FlashState::VerifyFailed,
         0x123, true},
        {"a verify that got no answer compared nothing", {programBegins, block0, programDone, noAnswer},
         FlashState::Programmed, 0x300, false},
        {"a verify that passed", {programBegins, block0, programDone, verifyDone}, FlashState::Verified, 0, true},
    };
    // clang-format on
    for (const auto& c : cases) {
        // A new report per row, because it builds its state up from the events and would carry one
        // row's result into the next.
        FlashReport report;
        for (const FlashEvent& e : c.events) report.Emit(e);
        FlashOutcome outcome;
        report.Fill(outcome);
        EXPECT_EQ(outcome.flash, c.state) << c.name;
        EXPECT_EQ(outcome.flashAddress, c.address) << c.name;
        EXPECT_EQ(outcome.compared, c.compared) << c.name;
    }
}

class FlashOutcomeTest : public ::testing::Test, protected test::FreshProgramState {
protected:
    // Runs after the test body's locals are gone, the simulated device among them, but before the
    // fixture's own members are destroyed.
    void TearDown() override { ResetProgramState(); }

    // Must stay above scopedDialogs: members are built in order of declaration and destroyed in
    // reverse, so the scope that refers to this object ends first.
    test::ScriptedDialogs dialogs;
    ScopedDialogs scopedDialogs{dialogs};
};

TEST_F(FlashOutcomeTest, AFaultFreeUpdateReportsItsStepsInOrderAndIsVerified) {
    test::SimHarness sim(sim::kSimProduct, sim::DefaultFlashPart(), false);
    const auto image = test::LoadTestImage(0x1000);
    EventLog log;
    const FlashOutcome outcome = RunSimpleUpdate(log);

    EXPECT_EQ(outcome.result, FlashResult::Success);
    EXPECT_EQ(outcome.cause, FlashCause::None);
    EXPECT_EQ(outcome.failedStep, FlashStep::None);
    EXPECT_EQ(outcome.flash, FlashState::Verified);
    // Protection is reported as two facts. isProtected means something only when protectKnown is
    // true, which it is not after an unplug.
    EXPECT_TRUE(outcome.protectKnown);
    EXPECT_TRUE(outcome.isProtected);
    EXPECT_TRUE(outcome.ispLeft);
    EXPECT_TRUE(outcome.deviceAttached);
    EXPECT_EQ(outcome.attempts, 1);
    // The order matters to the flash: the status is cleared before the erase, which block
    // protection would refuse, and protection is set after the last step that writes or checks the
    // contents. An extra step, such as a RetryPause, fails the comparison too.
    EXPECT_EQ(log.Steps(), (std::vector<FlashStep>{FlashStep::EnterIsp, FlashStep::ReadId, FlashStep::ClearStatus,
                                                   FlashStep::ChipErase, FlashStep::BlankCheck, FlashStep::Program,
                                                   FlashStep::Verify, FlashStep::Protect, FlashStep::LeaveIsp}));
    // Every block of the reads, every data block of the program pass; the outcome last.
    EXPECT_EQ(log.Count(FlashEventKind::BlockDone, FlashStep::BlankCheck), 0x1000u / kFlashBlockSize);
    EXPECT_EQ(log.Count(FlashEventKind::BlockDone, FlashStep::Verify), 0x1000u / kFlashBlockSize);
    // Compared with each other and not with a number, so a block that was started without
    // reporting its end shows up whatever the program block size is.
    EXPECT_EQ(log.Count(FlashEventKind::BlockStarted, FlashStep::Program),
              log.Count(FlashEventKind::BlockDone, FlashStep::Program));
    EXPECT_EQ(log.Count(FlashEventKind::IspEntered), 1u);
    EXPECT_EQ(log.Count(FlashEventKind::IspLeft), 1u);
    EXPECT_EQ(log.Count(FlashEventKind::AttemptStarted), 1u);
    EXPECT_EQ(log.Count(FlashEventKind::DeviceLost), 0u);
    ASSERT_EQ(log.events.back().kind, FlashEventKind::Finished);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), sim.flash().Memory().begin()));
}

// After three failed verifies the flash was verified, and found wrong: at the first byte
// that differs.
TEST_F(FlashOutcomeTest, AVerifyThatAlwaysFailsNamesTheFirstDifferingAddress) {
    test::SimHarness sim(sim::kSimProduct, sim::DefaultFlashPart(), false);
    test::LoadTestImage(0x1000);
    sim::FaultPlan plan;
    // Spoils the programmed data while the device goes on answering, so each attempt gets as far
    // as the verify and fails there.
    plan.faults.push_back({sim::FaultKind::ProgramFlip, 1, 1.0});
    sim.io.SetFaultPlan(plan);
    EventLog log;
    const FlashOutcome outcome = RunSimpleUpdate(log);

    EXPECT_EQ(outcome.result, FlashResult::Fail);
    EXPECT_EQ(outcome.attempts, kUpdateAttempts);
    EXPECT_EQ(outcome.failedStep, FlashStep::Verify);
    EXPECT_EQ(outcome.cause, FlashCause::VerifyMismatch);
    EXPECT_EQ(outcome.flash, FlashState::VerifyFailed);
    // The expected address is worked out from the simulated memory as the last attempt left it,
    // not written down, since where the flips land is up to the fault plan.
    const auto& memory = sim.flash().Memory();
    std::uint32_t first = 0;
    while (first < ImageLength && memory[first] == FirmwareImage[first]) ++first;
    // Reaching ImageLength would mean that flash and image agree, and the address checks below
    // would then compare with a place that is no difference.
    ASSERT_LT(first, ImageLength);
    EXPECT_EQ(outcome.flashAddress, first);
    EXPECT_EQ(outcome.causeAddress, first);
    EXPECT_TRUE(outcome.deviceAttached);
    // The literal goes with kUpdateAttempts, which outcome.attempts is checked against above:
    // changing the constant means changing this line.
    EXPECT_EQ(log.Count(FlashEventKind::AttemptEnded), 3u);
    EXPECT_EQ(log.Count(FlashEventKind::DeviceLost), 0u);  // it answered: no one asked the bus
}

TEST_F(FlashOutcomeTest, AProtectedFlashWhoseEraseNeverBeganSaysSo) {
    test::SimHarness sim(sim::kSimProduct, sim::DefaultFlashPart(), false);
    test::LoadTestImage(0x300);
    // Both conditions are needed: the stored bits make the flash refuse the erase, and the fault
    // below keeps the clear-status step from removing them.
    sim.flash().SetStoredStatus(sim.flash().Part().protectBits);
    sim::FaultPlan plan;
    plan.faults.push_back({sim::FaultKind::WpLow, 1, 1.0});
    sim.io.SetFaultPlan(plan);
    EventLog log;
    const FlashOutcome outcome = RunSimpleUpdate(log);

    EXPECT_EQ(outcome.result, FlashResult::Fail);
    // The protection that could not be cleared does not end the update at ClearStatus; it comes to
    // light at the erase.
    EXPECT_EQ(outcome.failedStep, FlashStep::ChipErase);
    EXPECT_EQ(outcome.cause, FlashCause::EraseNeverBegan);
    // The command went out; the flash never confirmed it.
    EXPECT_EQ(outcome.flash, FlashState::EraseUnconfirmed);
    EXPECT_TRUE(outcome.deviceAttached);
}

// An unplug at request 1: nothing reached the flash, and the device is gone.
TEST_F(FlashOutcomeTest, AnUnplugAtTheFirstRequestLeavesTheFlashUntouchedAndTheDeviceGone) {
    test::SimHarness sim(sim::kSimProduct, sim::DefaultFlashPart(), false);
    test::LoadTestImage(0x300);
    // A copy, on purpose: a reference would follow the flash, and the comparison at the end would
    // compare the memory with itself.
    const auto before = sim.flash().Memory();
    sim::FaultPlan plan;
    plan.faults.push_back({sim::FaultKind::Unplug, 1, 0.0});
    sim.io.SetFaultPlan(plan);
    EventLog log;
    const FlashOutcome outcome = RunSimpleUpdate(log);

    EXPECT_EQ(outcome.result, FlashResult::Fail);
    EXPECT_EQ(outcome.cause, FlashCause::DeviceLost);
    EXPECT_EQ(outcome.flash, FlashState::Untouched);
    EXPECT_FALSE(outcome.deviceAttached);
    EXPECT_FALSE(outcome.ispLeft);
    EXPECT_FALSE(outcome.protectKnown);
    EXPECT_EQ(log.Count(FlashEventKind::DeviceLost), 1u);
    EXPECT_EQ(sim.flash().Memory(), before);
    // The memory comparison can't show an erase of a flash that was already blank; the counter
    // can.
    EXPECT_EQ(sim.flash().Counters().chipErases, 0u);
}

TEST_F(FlashOutcomeTest, AStopAtTheFirstProgramBlockLeavesTheFlashErasedAndIspMode) {
    test::SimHarness sim(sim::kSimProduct, sim::DefaultFlashPart(), false);
    test::LoadTestImage(0x1000);
    EventLog log;
    // Fires when the first program block is announced, before any block is reported done.
    log.stopAfter = [](const FlashEvent& e) { return e.kind == FlashEventKind::BlockStarted; };
    const FlashOutcome outcome = RunSimpleUpdate(log);

    EXPECT_EQ(outcome.result, FlashResult::Interrupted);
    EXPECT_EQ(outcome.cause, FlashCause::Interrupted);
    EXPECT_EQ(outcome.failedStep, FlashStep::Program);
    // The start of the program step is enough for Programmed, as in the table above; address 0
    // then says that no block was confirmed.
    EXPECT_EQ(outcome.flash, FlashState::Programmed);  // nothing yet
    EXPECT_EQ(outcome.flashAddress, 0u);
    EXPECT_TRUE(outcome.ispLeft);
    EXPECT_TRUE(outcome.deviceAttached);
    // Asks the simulated chip itself, so that ispLeft is not just the report's word.
    EXPECT_FALSE(sim.chip().InIspMode());
    EXPECT_EQ(log.Count(FlashEventKind::StepBegan, FlashStep::Protect), 0u);  // no protect after a stop
    // A stop is not a failure to try again: no pause for another attempt may begin.
    EXPECT_EQ(log.Count(FlashEventKind::StepBegan, FlashStep::RetryPause), 0u);
}

// The jobs share one device and their order matters: each finds the flash as the one before left
// it. A null observer is allowed, and the outcome is filled in all the same.
TEST_F(FlashOutcomeTest, TheJobsReportTheirOutcomes) {
    test::SimHarness sim(sim::kSimProduct, sim::DefaultFlashPart(), false);
    const auto image = test::LoadTestImage(0x800);

    // A fresh product does not hold the image: the verify says where it differs.
    FlashOutcome verify = RunVerify(nullptr);
    EXPECT_EQ(verify.result, FlashResult::Fail);
    EXPECT_TRUE(verify.compared);
    EXPECT_EQ(verify.flash, FlashState::VerifyFailed);

    const FlashOutcome erase = RunErase(nullptr);
    EXPECT_EQ(erase.result, FlashResult::Success);
    EXPECT_EQ(erase.flash, FlashState::Erased);
    EXPECT_TRUE(erase.protectKnown && erase.isProtected);

    // The erase emptied the flash, so the image is put straight into the simulated memory, without
    // a program step.
    sim.flash().Preset(0, image);
    verify = RunVerify(nullptr);
    EXPECT_EQ(verify.result, FlashResult::Success);
    EXPECT_EQ(verify.flash, FlashState::Verified);

    const FlashOutcome read = RunRead(0x100, 0x200, nullptr);
    EXPECT_EQ(read.result, FlashResult::Success);
    EXPECT_EQ(read.flash, FlashState::Untouched);  // a read changes nothing
    // The read-back buffer is indexed by flash address: the first byte read is at 0x100, not at 0.
    EXPECT_TRUE(std::equal(image.begin() + 0x100, image.begin() + 0x200, ReadBackBuffer + 0x100));
    EXPECT_FALSE(sim.chip().InIspMode());

    // A device that is gone: the flash was not compared.
    sim::FaultPlan plan;
    // Set after the other jobs, which need the device. The verify that follows fails like the
    // first one did, and compared is what tells the two apart.
    plan.faults.push_back({sim::FaultKind::Unplug, 1, 0.0});
    sim.io.SetFaultPlan(plan);
    verify = RunVerify(nullptr);
    EXPECT_EQ(verify.result, FlashResult::Fail);
    EXPECT_FALSE(verify.compared);
    EXPECT_EQ(verify.cause, FlashCause::DeviceLost);
    EXPECT_FALSE(verify.deviceAttached);
}

// Auto reports through the same observer: its steps and its outcome.
TEST_F(FlashOutcomeTest, AutoReportsItsStepsAndItsOutcome) {
    test::SimHarness sim(sim::kSimUpdateMode, sim::DefaultFlashPart(), false);
    ASSERT_TRUE(sim.connected);
    // Set by hand because the image is loaded directly: the view's ReadProgramFile does nothing,
    // and reloadFile is off below.
    ProgramFileReady = true;
    test::LoadTestImage(0x800);
    class View final : public IspAutoView {
    public:
        // Holds what SetAutoCaption stores, so that a caption set during the run is what
        // AutoCaption gives back.
        std::string caption = kCaptionAuto;
        std::string AutoCaption() const override { return caption; }
        void SetAutoCaption(const std::string& c) override { caption = c; }
        std::string FileBoxText() const override { return {}; }
        void ReadProgramFile() override {}
    } view;
    PassReporter quiet;
    EventLog log;
    AutoOptions options;
    options.reloadFile = false;
    options.protect = true;
    const FlashOutcome outcome = RunAuto(options, view, quiet, &log);
    EXPECT_EQ(outcome.result, FlashResult::Success);
    EXPECT_EQ(outcome.flash, FlashState::Verified);
    EXPECT_TRUE(outcome.protectKnown && outcome.isProtected);
    EXPECT_EQ(log.Steps(), (std::vector<FlashStep>{FlashStep::EnterIsp, FlashStep::ReadId, FlashStep::ClearStatus,
                                                   FlashStep::ChipErase, FlashStep::BlankCheck, FlashStep::Program,
                                                   FlashStep::Verify, FlashStep::Protect, FlashStep::LeaveIsp}));
    EXPECT_EQ(log.events.back().kind, FlashEventKind::Finished);
}

// Auto's last word when every leave failed comes from its outcome: the chip in update
// mode only while the device is still attached.
TEST_F(FlashOutcomeTest, AutoSaysTheDeviceGoneRatherThanInUpdateMode) {
    class View final : public IspAutoView {
    public:
        std::string caption = kCaptionAuto;
        std::string AutoCaption() const override { return caption; }
        void SetAutoCaption(const std::string& c) override { caption = c; }
        std::string FileBoxText() const override { return {}; }
        void ReadProgramFile() override {}
    };
    // Each text overwrites the one before, so after the run this holds the last word shown.
    class LastStep final : public PassReporter {
    public:
        std::string step;
        void ShowStep(const std::string& text) override { step = text; }
    };
    AutoOptions options;
    options.reloadFile = false;
    // The number of the request that leaves update mode. 0 means not found, which works because
    // requests are numbered from 1.
    std::uint64_t leave = 0;
    {
        // A fault-free run to learn that number. The block ends this harness before the cases
        // below set up their own.
        test::SimHarness sim(sim::kSimUpdateMode, sim::DefaultFlashPart(), false);
        ProgramFileReady = true;
        test::LoadTestImage(0x300);
        View view;
        LastStep steps;
        // Counting starts right before RunAuto here and in the cases below. The number found
        // carries over only while both runs count from the same point, with the same options and
        // image size.
        sim.io.ResetCounters();
        ASSERT_EQ(RunAuto(options, view, steps).result, FlashResult::Success);
        for (const sim::LoggedRequest& r : sim.io.Log())
            if (r.bRequest == sim::kReqIspLeave && leave == 0) leave = r.number;
        ASSERT_GT(leave, 0u);
    }
    const struct {
        sim::FaultKind kind;
        const char* text;
        bool attached;
    } cases[] = {{sim::FaultKind::Unplug, kDeviceGoneText, false},
                 {sim::FaultKind::Fail, kStillInUpdateModeText, true}};
    for (const auto& c : cases) {
        // The fixture gives a fresh state per test, not per case, so what the run before left in
        // the globals is cleared here, before the next device is set up.
        ResetProgramState();
        test::SimHarness sim(sim::kSimUpdateMode, sim::DefaultFlashPart(), false);
        ProgramFileReady = true;
        test::LoadTestImage(0x300);
        sim::FaultPlan plan;
        // Up to this request the run matches the fault-free one, so the flash is already written
        // and the leave is what goes wrong.
        plan.faults.push_back({c.kind, leave, 1.0});
        sim.io.SetFaultPlan(plan);
        sim.io.ResetCounters();
        View view;
        LastStep steps;
        const FlashOutcome outcome = RunAuto(options, view, steps);
        // False in both cases, so it can't choose the text; whether the device is still attached
        // does.
        EXPECT_FALSE(outcome.ispLeft) << c.text;
        EXPECT_EQ(outcome.deviceAttached, c.attached) << c.text;
        EXPECT_EQ(steps.step, c.text);
    }
}

}  // namespace
}  // namespace tavric
