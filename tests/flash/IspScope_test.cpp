/*
 * Drives the ISP scope and the two jobs that enter ISP mode, the simple update and Auto, against a
 * simulated device, and checks that they leave the mode and close the link however they end. Each
 * test clears the request log, runs one job or scope, then compares three witnesses: the enter and
 * leave requests sent, the simulated chip's own mode and the count of open handles. The jobs read
 * global program state, so the fixture sets it before each test. Faults and throwing event pumps
 * supply the unhappy endings.
 */
#include "flash/IspScope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "FreshProgramState.h"

#include "ScriptedDialogs.h"
#include "SimHarness.h"
#include "flash/FlashPasses.h"
#include "flash/IspSequences.h"
#include "flash/SimpleUpdate.h"
#include "image/FirmwareImage.h"
#include "image/UpdateFile.h"
#include "protocol/Registers.h"

namespace tavric {
namespace {

// A type of its own, so that EXPECT_THROW accepts only the exception the tests raised themselves
// and not some other runtime error from the job.
struct Pump : std::runtime_error {
    Pump() : std::runtime_error("pumped handler failed") {}
};

class IspScopeTest : public ::testing::Test, protected test::FreshProgramState {
protected:
    // The harness and the dialogs are members, so they already exist when these globals are set.
    void SetUp() override {
        UpdateBusy = false;
        UpdateFinished = false;
        IspFailed = false;
        ProgramFileReady = true;
        RangeStart = 0;
        RangeSize = kAllRangeSize;
        ProgramBlockSize = 0;
        AaiFlash = false;
        std::fill(std::begin(FirmwareImage), std::end(FirmwareImage), std::uint8_t{0xFF});
        // The product is cut to a byte, so the pattern wraps: i = 37 gives 259, stored as 3.
        for (std::uint32_t i = 0; i < 0x900; ++i) FirmwareImage[i] = static_cast<std::uint8_t>(i * 7);
        ImageLength = 0x900;
    }
    // These flags are globals and outlive the fixture; a test that ends in the middle of an update
    // must not leave them raised.
    void TearDown() override {
        UpdateBusy = false;
        UpdateFinished = false;
    }

    // The ISP mode requests in the order they were sent: 'E' enter, 'L' leave.
    std::string IspRequests() const {
        // Failed requests are logged too, so each try counts: "ELL" is one enter, one failed leave
        // and its repeat.
        std::string seen;
        for (const sim::LoggedRequest& r : sim.io.Log()) {
            if (r.bRequest == sim::kReqIspEnter) seen += 'E';
            if (r.bRequest == sim::kReqIspLeave) seen += 'L';
        }
        return seen;
    }

    test::SimHarness sim{sim::kSimProduct, sim::DefaultFlashPart(), false};
    // Must stay declared before scopedDialogs, which takes a reference to it; members are
    // destroyed in reverse order, so the reference stays good to the end.
    test::ScriptedDialogs dialogs;
    ScopedDialogs scopedDialogs{dialogs};
};

TEST_F(IspScopeTest, EntersAndLeavesOnlyWhenAskedAndAlwaysCloses) {
    struct Case {
        bool enter;
        bool leaveByHand;
        bool leaveTwice;
        const char* requests;
    };
    for (const Case c : {Case{true, true, false, "EL"}, Case{true, false, false, "EL"}, Case{true, true, true, "EL"},
                         Case{false, true, false, ""}, Case{false, false, false, ""}}) {
        SCOPED_TRACE(std::string(c.requests) + (c.leaveByHand ? " by hand" : " at the end of the scope"));
        sim.io.ClearLog();
        {
            // The link opens even when ISP mode is not asked for; only the enter request depends
            // on the argument.
            IspScope isp(c.enter);
            EXPECT_TRUE(Usb.IsOpen());
            EXPECT_EQ(sim.chip().InIspMode(), c.enter);
            if (c.leaveByHand) {
                isp.Leave();
                // A second Leave, and the destructor after it, must add no request: the expected
                // text still has a single 'L'.
                if (c.leaveTwice) isp.Leave();
                EXPECT_FALSE(Usb.IsOpen());
            }
        }
        // Read after the inner block has closed, so whatever the destructor sends is counted as
        // well.
        EXPECT_EQ(IspRequests(), c.requests);
        EXPECT_FALSE(sim.chip().InIspMode());
        EXPECT_FALSE(Usb.IsOpen());
        EXPECT_EQ(sim.io.OpenHandleCount(), 0u);
    }
}

// Closing the link under the scope does not end ISP mode. Reopen restores the link without a
// second enter, and Leave can then still send its request.
TEST_F(IspScopeTest, ReopensAfterAStepThatClosedTheLink) {
    IspScope isp;
    Usb.Close();
    isp.Reopen();
    EXPECT_TRUE(Usb.IsOpen());
    isp.Leave();
    EXPECT_EQ(IspRequests(), "EL");
    EXPECT_EQ(sim.io.OpenHandleCount(), 0u);
}

// The scope is destroyed while the exception unwinds, which is the one chance to send the leave
// request here.
TEST_F(IspScopeTest, AnExceptionLeavesIspModeAndCloses) {
    EXPECT_THROW(
        {
            IspScope isp;
            throw Pump();
        },
        Pump);
    EXPECT_EQ(IspRequests(), "EL");
    EXPECT_FALSE(sim.chip().InIspMode());
    EXPECT_EQ(sim.io.OpenHandleCount(), 0u);
}

// A view or reporter whose pumped events throw from the n-th pump on.
struct ThrowingPump {
    int pumps = 0;
    int throwAt = 0;
    // Throws on pump number throwAt and on each one after it, so clean-up code that pumps again
    // meets the exception too. With throwAt = 5, four pumps return and the fifth throws; the
    // default 0 throws at the first.
    void Pump_() {
        if (++pumps >= throwAt) throw Pump();
    }
};

class ThrowingView final : public SimpleUpdateView, public ThrowingPump {
public:
    void ShowProcess(const std::string&) override {}
    void SetProcessPointSize(int) override {}
    void SetProcessColour(ProcessColour) override {}
    void SetButton(const std::string&, bool) override {}
    void PumpMessages() override { Pump_(); }
};

// Plays both roles that RunAuto asks for, so one object is passed twice and one pump count covers
// the run.
class ThrowingReporter final : public PassReporter, public IspAutoView, public ThrowingPump {
public:
    void PumpMessages() override { Pump_(); }
    std::string AutoCaption() const override { return caption; }
    void SetAutoCaption(const std::string& c) override { caption = c; }
    std::string FileBoxText() const override { return ""; }
    void ReadProgramFile() override {}
    std::string caption = kCaptionAuto;
};

TEST_F(IspScopeTest, TheUpdateLeavesIspModeWhenAPumpedEventThrows) {
    // Pump 1 comes before ISP mode; the later ones in the erase and the passes.
    for (int at : {2, 5, 40}) {
        SCOPED_TRACE(at);
        sim.io.ClearLog();
        // Each pass starts with the flag down, whatever the throw of the pass before left in it.
        UpdateBusy = false;
        ThrowingView view;
        view.throwAt = at;
        EXPECT_THROW(RunSimpleUpdate(view), Pump);
        EXPECT_EQ(IspRequests(), "EL");
        EXPECT_FALSE(sim.chip().InIspMode());
        EXPECT_EQ(sim.io.OpenHandleCount(), 0u);
    }
}

TEST_F(IspScopeTest, AutoLeavesIspModeWhenAPumpedEventThrows) {
    struct Case {
        bool ispMode;
        int throwAt;
        const char* requests;
    };
    // The last case runs without ISP mode: no enter or leave may be sent, yet the handle and the
    // busy flag must still be given back.
    for (const Case c : {Case{true, 2, "EL"}, Case{true, 30, "EL"}, Case{false, 2, ""}}) {
        SCOPED_TRACE(c.throwAt);
        sim.io.ClearLog();
        ThrowingReporter reporter;
        reporter.throwAt = c.throwAt;
        AutoOptions options;
        options.ispMode = c.ispMode;
        options.reloadFile = false;
        EXPECT_THROW(RunAuto(options, reporter, reporter), Pump);
        EXPECT_EQ(IspRequests(), c.requests);
        EXPECT_FALSE(sim.chip().InIspMode());
        EXPECT_EQ(sim.io.OpenHandleCount(), 0u);
        EXPECT_FALSE(UpdateBusy);
    }
}

// Records Auto's step texts.
class StepReporter final : public PassReporter, public IspAutoView {
public:
    void ShowStep(const std::string& text) override { steps.push_back(text); }
    std::string AutoCaption() const override { return caption; }
    void SetAutoCaption(const std::string& c) override { caption = c; }
    std::string FileBoxText() const override { return ""; }
    void ReadProgramFile() override {}
    std::vector<std::string> steps;
    std::string caption = kCaptionAuto;
};

TEST_F(IspScopeTest, AFailedLeaveIsTriedThreeTimesMoreOneMillisecondApart) {
    struct Case {
        double rate;  // 0: the first leave try fails; 1: every one
        const char* requests;
        bool stillIn;
    };
    for (const Case c : {Case{0.0, "ELL", false}, Case{1.0, "ELLLL", true}}) {
        SCOPED_TRACE(c.requests);
        sim.io.ClearLog();
        // Enters before the fault plan is set, so that the fault meets the leave request and not
        // the enter.
        IspScope isp;
        sim::FaultPlan plan;
        plan.faults = {{sim::FaultKind::Fail, 1, c.rate}};
        sim.io.SetFaultPlan(plan);
        const std::uint64_t before = sim.clock.NowUs();
        isp.Leave();
        EXPECT_EQ(IspRequests(), c.requests);
        EXPECT_EQ(isp.StillInIspMode(), c.stillIn);
        EXPECT_EQ(sim.chip().InIspMode(), c.stillIn);
        // The enter and the first leave try are not retries: "ELL" gives 3 - 2 = 1 and "ELLLL"
        // gives 5 - 2 = 3.
        const std::uint64_t retries = std::string(c.requests).size() - 2;
        EXPECT_GE(sim.clock.NowUs() - before, retries * 1000u);
        EXPECT_EQ(sim.clock.sleptMs(), retries);
        sim.io.ClearFaults();
        // Starts the slept time from zero again; otherwise the second case would see 1 + 3 = 4 ms
        // instead of its own 3.
        sim.clock.ResetCounters();
        // Takes the chip out by hand, once the faults are cleared, so that the next user of this
        // device finds it in normal mode. Leave has closed the link, hence the Open first.
        if (c.stillIn) {
            Usb.Open();
            SetIspMode(false);
            Usb.Close();
        }
    }
}

// Runs Auto twice: a sound run finds the number of the leave request, then a second run of the
// same sequence has that request and its retries fail.
TEST_F(IspScopeTest, AutoSaysWhenTheChipStaysInIspMode) {
    AutoOptions options;
    options.reloadFile = false;
    StepReporter clean;
    sim.io.SetFaultPlan({});
    sim.io.ResetCounters();
    sim.io.ClearLog();
    RunAuto(options, clean, clean);
    std::uint64_t leave = 0;
    // Keeps the last match; the 0 it starts from means that no leave was sent, which the assertion
    // below refuses.
    for (const sim::LoggedRequest& r : sim.io.Log())
        if (r.bRequest == sim::kReqIspLeave) leave = r.number;
    ASSERT_NE(leave, 0u);
    // The warning has to be absent from a sound run, or finding it after the failed leave would
    // prove nothing.
    EXPECT_NE(clean.steps.back(), kStillInUpdateModeText);

    sim::FaultPlan plan;
    plan.faults = {{sim::FaultKind::Fail, leave, 1.0}};
    sim.io.SetFaultPlan(plan);
    sim.io.ClearLog();
    StepReporter reporter;
    RunAuto(options, reporter, reporter);
    EXPECT_EQ(IspRequests(), "ELLLL");
    EXPECT_TRUE(sim.chip().InIspMode());
    EXPECT_EQ(reporter.steps.back(), kStillInUpdateModeText);
    // The button is usable again even though the chip is stuck in ISP mode.
    EXPECT_EQ(reporter.caption, kCaptionAuto);
}

}  // namespace
}  // namespace tavric
