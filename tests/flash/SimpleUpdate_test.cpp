/*
 * Drives the simple update sequence against a simulated USB device and SPI flash, then checks the
 * texts shown, the flash contents and the state the link is left in. The views are the probes: one
 * records texts and colours in order, one stamps each event with slept time and link state, and
 * one asks the sequence to stop. Failures are staged through the simulator, by a fault plan or by
 * a callback that runs before a request and often looks at the last text shown to pick its moment.
 * The busy and finished flags, the link and the part settings are globals shared with the code
 * under test, so a run's leftovers matter to the next one.
 */
#include "flash/SimpleUpdate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FreshProgramState.h"
#include "NoWaitClock.h"
#include "ScriptedDialogs.h"
#include "SimHarness.h"
#include "TestImage.h"
#include "flash/FlashPasses.h"
#include "image/FirmwareImage.h"

namespace tavric {
namespace {

// Records everything the sequence shows, in order, and what its passes report.
class RecordingView final : public SimpleUpdateView, public PassReporter {
public:
    std::vector<std::string> process;  // texts of the process label
    std::vector<std::string> events;   // texts, sizes, colours and buttons in order
    std::vector<std::string> ispSteps;
    std::size_t progressReports = 0;
    std::size_t pumps = 0;
    ProcessColour colour = ProcessColour::WindowText;
    int points = 0;
    std::string caption = "Start";
    bool enabled = true;

    // Repeats in a row collapse in `process`, while `events` keeps every call. Showing A, A, B, A
    // leaves A, B, A in `process` and four entries in `events`, so CountOf("A") is 2.
    void ShowProcess(const std::string& text) override {
        if (process.empty() || process.back() != text) process.push_back(text);
        events.push_back(text);
    }
    void SetProcessPointSize(int p) override {
        points = p;
        events.push_back("pt" + std::to_string(p));
    }
    void SetProcessColour(ProcessColour c) override {
        colour = c;
        // Any colour other than red and blue is logged as "text", which the tests read as the
        // window-text colour.
        events.push_back(c == ProcessColour::Red ? "red" : c == ProcessColour::Blue ? "blue" : "text");
    }
    void SetButton(const std::string& c, bool e) override {
        caption = c;
        enabled = e;
        events.push_back("button " + c + (e ? " on" : " off"));
    }
    void ShowProgress(const std::string&) override { ++progressReports; }
    // Pass texts stay apart from the process label's, so tests look here for the failing address,
    // such as "Verifying Fail at 0x000000".
    void ShowStep(const std::string& text) override { ispSteps.push_back(text); }
    void PumpMessages() override { ++pumps; }

    // How often the process label came to show `text`.
    std::size_t CountOf(const std::string& text) const {
        // std::count returns a signed difference; the cast lets callers compare it with unsigned
        // literals.
        return static_cast<std::size_t>(std::count(process.begin(), process.end(), text));
    }
};

class SimpleUpdateTest : public ::testing::Test, protected test::FreshProgramState {
protected:
    // Both flags are globals that outlive a test. A completed run leaves UpdateFinished true, and
    // with it set the next RunSimpleUpdate would return Ignored.
    void TearDown() override {
        UpdateBusy = false;
        UpdateFinished = false;
    }

    // Compares from address 0 for the length of `bytes` and says nothing about the flash beyond
    // it. The flash must be at least that long, because this form of std::equal does not check the
    // second range's end.
    static bool FlashHolds(sim::SpiFlash& flash, const std::vector<std::uint8_t>& bytes) {
        return std::equal(bytes.begin(), bytes.end(), flash.Memory().begin());
    }

    // Must be declared before `scopedDialogs`, which is built from it. Members are destroyed in
    // reverse order, so the scope ends while the dialogs still exist.
    test::ScriptedDialogs dialogs;
    ScopedDialogs scopedDialogs{dialogs};
    RecordingView view;
};

// The parameter is an index into sim::FlashParts(), not the part itself.
class SimpleUpdateOnPart : public SimpleUpdateTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(SimpleUpdateOnPart, WritesTheImageAndReportsSuccess) {
    const sim::FlashPart& part = sim::FlashParts()[GetParam()];
    test::SimHarness sim(sim::kSimProduct, part, false);
    const auto image = test::LoadTestImage(5000);

    // The view is passed twice, once as the label and button side and once as the reporter of the
    // passes.
    EXPECT_EQ(RunSimpleUpdate(view, view).result, SimpleUpdateResult::Success);
    EXPECT_TRUE(FlashHolds(sim.flash(), image)) << part.name;
    EXPECT_EQ(dialogs.LastMessage(), kUpdateConfirmText);
    // Exactly one dialog: the confirmation. Success is told through the label, without a second
    // message box.
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].caption, "Warning");
    EXPECT_EQ(dialogs.calls[0].flags, static_cast<unsigned>(kMbOkCancel | kMbIconWarning));

    const std::vector<std::string> steps = {"Enter ISP Mode",          "Clear Status register", "Flash Erase All ",
                                            "Start Blanking Check",    "Blanking Success",      "Start Programming",
                                            "Programming Success",     "Start Verifying Check", "Verifying Success",
                                            "Firmware update success!"};
    // The erase text grows dots while the erase runs. Dropping the dotted forms can bring two
    // plain "Flash Erase All " entries together, so neighbours are collapsed a second time to
    // match `steps`.
    std::vector<std::string> seen;
    for (const std::string& t : view.process) {
        if (t.rfind("Flash Erase All ", 0) == 0 && t != "Flash Erase All ") continue;  // the dots
        if (seen.empty() || seen.back() != t) seen.push_back(t);
    }
    EXPECT_EQ(seen, steps);
    EXPECT_EQ(view.caption, "Finish");
    EXPECT_FALSE(view.enabled);
    EXPECT_EQ(view.points, 16);
    EXPECT_EQ(view.colour, ProcessColour::Blue);
    EXPECT_GT(view.progressReports, 0u);
    EXPECT_TRUE(UpdateFinished);
    EXPECT_FALSE(UpdateBusy);
    // The run has to undo its own set-up: ISP mode left, the link closed and no device handle
    // still open.
    EXPECT_FALSE(sim.chip().InIspMode());
    EXPECT_FALSE(Usb.IsOpen());
    EXPECT_EQ(sim.io.OpenHandleCount(), 0u);
    // The expected block is 32 bytes when both ID bytes match and 256 otherwise, since && binds
    // tighter than the conditional operator.
    EXPECT_EQ(ProgramBlockSize, part.jedecId[0] == 0xC2 && part.jedecId[1] == 0x22 ? 32 : 256);
    EXPECT_EQ(AaiFlash, part.jedecId[0] == 0xBF);
    // Protected at the end: 0x7F for the word-programmed part, 0xFF for the others.
    const std::uint8_t protect = AaiFlash ? 0x7F : 0xFF;
    // Both sides are masked, so status bits that are not protection bits cannot fail the check.
    // With a mask of 0x0C, for example, 0x7F and 0xFF both expect 0x0C.
    EXPECT_EQ(sim.flash().StoredStatus() & part.protectBits, protect & part.protectBits);
}

// Where the platform's sleeps return at once (MinGW's sleep_for below a timer tick on
// Wine), the modeled bus and flash times must still pass for the simulated product.
TEST_P(SimpleUpdateOnPart, SucceedsOnAClockWhoseWaitsPassNoTime) {
    const sim::FlashPart& part = sim::FlashParts()[GetParam()];
    test::SimHarness sim(sim::kSimProduct, part, false);
    test::NoWaitClock stalled;
    // Installed after the harness, which has a clock of its own, so that this one is in force
    // during the run. It is also destroyed first.
    ScopedClock noWaits(stalled);
    const auto image = test::LoadTestImage(5000);

    EXPECT_EQ(RunSimpleUpdate(view).result, SimpleUpdateResult::Success) << part.name;
    EXPECT_TRUE(FlashHolds(sim.flash(), image)) << part.name;
    EXPECT_EQ(view.CountOf("ISP Fail and retry"), 0u);
    EXPECT_EQ(sim.io.FailedCount(), 0u) << sim.chip().LastStall();
    // The two checks belong together: waits were asked of this clock, yet its time did not move,
    // so the success cannot rest on the clock advancing.
    EXPECT_GT(stalled.waits, 0u);
    EXPECT_EQ(stalled.NowUs(), 0u);
}

// Range leaves out its end value, so the indices run from 0 to size() - 1.
INSTANTIATE_TEST_SUITE_P(EveryPart, SimpleUpdateOnPart, ::testing::Range<std::size_t>(0, sim::FlashParts().size()));

TEST_F(SimpleUpdateTest, CancelSendsNothing) {
    test::SimHarness sim(sim::kSimProduct, sim::DefaultFlashPart(), false);
    test::LoadTestImage(100);
    dialogs.messageAnswers = {kIdCancel};
    // Taken after the set-up, so requests made by the harness itself do not count against the
    // update.
    const std::uint64_t requests = sim.io.RequestCount();
    EXPECT_EQ(RunSimpleUpdate(view, view).result, SimpleUpdateResult::Cancelled);
    EXPECT_EQ(sim.io.RequestCount(), requests);
    // The full list of events: no "button" entry may appear, which is why the caption is still
    // "Start" afterwards.
    EXPECT_EQ(view.events, (std::vector<std::string>{"Abort Firmware update process", "pt16", "red"}));
    EXPECT_EQ(view.caption, "Start");
    EXPECT_FALSE(UpdateBusy);
    EXPECT_FALSE(UpdateFinished);
}

TEST_F(SimpleUpdateTest, ARunningOrFinishedUpdateIgnoresTheClick) {
    test::SimHarness sim(sim::kSimProduct, sim::DefaultFlashPart(), false);
    test::LoadTestImage(100);
    const std::uint64_t requests = sim.io.RequestCount();
    // Each flag is tried alone. It is put back to false at the end of its turn, or the second turn
    // would pass because of the first flag.
    for (bool* flag : {&UpdateBusy, &UpdateFinished}) {
        *flag = true;
        EXPECT_EQ(RunSimpleUpdate(view, view).result, SimpleUpdateResult::Ignored);
        *flag = false;
    }
    // The click is dropped before the confirmation dialog, not after it.
    EXPECT_TRUE(dialogs.calls.empty());
    EXPECT_TRUE(view.events.empty());
    EXPECT_EQ(sim.io.RequestCount(), requests);
}

TEST_F(SimpleUpdateTest, NoImageBytesIsNotFlashed) {
    test::SimHarness sim(sim::kSimProduct, sim::DefaultFlashPart(), false);
    test::LoadTestImage(0);
    const std::uint64_t requests = sim.io.RequestCount();
    EXPECT_EQ(RunSimpleUpdate(view, view).result, SimpleUpdateResult::NothingToWrite);
    // An empty image is turned down before the user is asked. The flags also stay clear, so a
    // later click is not ignored.
    EXPECT_TRUE(dialogs.calls.empty());
    EXPECT_EQ(sim.io.RequestCount(), requests);
    EXPECT_FALSE(UpdateBusy);
    EXPECT_FALSE(UpdateFinished);
}

// Covers a recovery: the first attempt verifies badly, the second starts over with a new erase and
// succeeds.
TEST_F(SimpleUpdateTest, VerifyFailureInTheFirstAttemptThenSuccess) {
    test::SimHarness sim(sim::kSimProduct, sim::DefaultFlashPart(), false);
    const auto image = test::LoadTestImage(3000);
    sim::FaultPlan flips;
    // At rate 1.0 the flips already spoil the first byte, hence the failing address 0x000000
    // expected below.
    flips.bitFlipRate = 1.0;
    sim.io.SetFaultPlan(flips);
    // The second chip erase starts the second attempt: from then on bytes program true.
    sim.io.SetBeforeRequest([&](std::uint64_t, sim::SimDeviceId) {
        // The erase counter stays at 2 or more from here on; the second condition keeps the faults
        // from being cleared again at each later request.
        if (sim.flash().Counters().chipErases >= 2 && sim.io.Faults().bitFlipRate > 0) sim.io.ClearFaults();
    });
    // Leaves out time slept during the set-up, so the check for one second measures the update
    // alone.
    sim.clock.ResetCounters();
    EXPECT_EQ(RunSimpleUpdate(view, view).result, SimpleUpdateResult::Success);
    EXPECT_EQ(view.CountOf("ISP Fail and retry"), 1u);
    EXPECT_EQ(view.CountOf("Verifying Success"), 1u);
    EXPECT_EQ(view.CountOf("Clear Status register"), 2u);
    EXPECT_NE(std::find(view.ispSteps.begin(), view.ispSteps.end(), "Verifying Fail at 0x000000"), view.ispSteps.end());
    // Red for the pause, back to the window-text colour, blue at the end.
    const auto retry = std::find(view.events.begin(), view.events.end(), "ISP Fail and retry");
    // The next two lines step past this iterator, so it has to point at a real entry.
    ASSERT_NE(retry, view.events.end());
    EXPECT_EQ(*(retry + 1), "red");
    EXPECT_EQ(*(retry + 2), "text");
    EXPECT_GE(sim.clock.sleptMs(), 1000u);
    EXPECT_TRUE(FlashHolds(sim.flash(), image));
    EXPECT_EQ(view.colour, ProcessColour::Blue);
    EXPECT_EQ(view.process.back(), "Firmware update success!");
}

TEST_F(SimpleUpdateTest, ThreeFailedAttempts) {
    test::SimHarness sim(sim::kSimProduct, sim::DefaultFlashPart(), false);
    test::LoadTestImage(2000);
    sim::FaultPlan flips;
    flips.bitFlipRate = 1.0;
    sim.io.SetFaultPlan(flips);
    EXPECT_EQ(RunSimpleUpdate(view, view).result, SimpleUpdateResult::Fail);
    // The third failure shows the retry text as well, although no fourth attempt follows it.
    EXPECT_EQ(view.CountOf("ISP Fail and retry"), 3u);
    EXPECT_EQ(view.CountOf("Verifying Success"), 0u);
    EXPECT_EQ(view.process.back(), "Firmware update Fail!");
    EXPECT_EQ(view.colour, ProcessColour::Red);
    EXPECT_EQ(view.points, 16);
    EXPECT_EQ(view.caption, "Finish");
    EXPECT_FALSE(view.enabled);
    EXPECT_TRUE(UpdateFinished);
    EXPECT_FALSE(UpdateBusy);
    EXPECT_FALSE(sim.chip().InIspMode());
}

// What the device and the clock are at each thing the sequence shows.
class TimedView final : public SimpleUpdateView {
public:
    // A snapshot taken when the event is shown. Subtracting neighbouring snapshots gives the time
    // slept and the messages pumped between two events.
    struct Event {
        std::string what;
        std::uint64_t sleptMs;
        std::size_t pumps;
        bool linkOpen;
        bool ispMode;
    };
    explicit TimedView(test::SimHarness& sim) : sim_(sim) {}
    std::vector<Event> events;
    std::size_t pumps = 0;

    void ShowProcess(const std::string& text) override { Note(text); }
    void SetProcessPointSize(int p) override { Note("pt" + std::to_string(p)); }
    void SetProcessColour(ProcessColour c) override {
        Note(c == ProcessColour::Red ? "red" : c == ProcessColour::Blue ? "blue" : "text");
    }
    void SetButton(const std::string& c, bool e) override { Note("button " + c + (e ? " on" : " off")); }
    void PumpMessages() override { ++pumps; }

private:
    // Reads the global link and the simulated chip at the moment of the call. The view holds the
    // harness by reference, so the harness must outlive it.
    void Note(const std::string& what) {
        events.push_back({what, sim_.clock.sleptMs(), pumps, Usb.IsOpen(), sim_.chip().InIspMode()});
    }
    test::SimHarness& sim_;
};

TEST_F(SimpleUpdateTest, StartRetryPausesAndEndInTheirOrder) {
    test::SimHarness sim(sim::kSimProduct, sim::DefaultFlashPart(), false);
    test::LoadTestImage(500);
    sim::FaultPlan flips;
    flips.bitFlipRate = 1.0;
    sim.io.SetFaultPlan(flips);
    TimedView timed(sim);
    EXPECT_EQ(RunSimpleUpdate(timed).result, SimpleUpdateResult::Fail);
    const auto& e = timed.events;
    ASSERT_GE(e.size(), 4u);
    // Confirmed: the button and the type first, then the first step, before any request.
    EXPECT_EQ(e[0].what, "button Stop on");
    EXPECT_EQ(e[1].what, "pt12");
    EXPECT_EQ(e[2].what, "text");
    EXPECT_EQ(e[3].what, "Enter ISP Mode");
    // The link is still closed when the first step is shown, so a user sees "Enter ISP Mode"
    // before the device is touched.
    EXPECT_FALSE(e[3].linkOpen);
    EXPECT_EQ(e[3].pumps, 0u);

    // Every failed attempt, the third too: red, events let run, one second, colour back.
    std::size_t retries = 0;
    // The bound keeps e[i + 3] inside the list. A retry text among the last three events would be
    // skipped here and then show up as a wrong total below.
    for (std::size_t i = 0; i + 3 < e.size(); ++i) {
        if (e[i].what != "ISP Fail and retry") continue;
        ++retries;
        SCOPED_TRACE(retries);
        EXPECT_EQ(e[i + 1].what, "red");
        EXPECT_EQ(e[i + 2].what, "text");
        // Exact, not a minimum: between the red text and the restored colour the sequence sleeps
        // for its pause and for nothing else.
        EXPECT_EQ(e[i + 2].sleptMs - e[i + 1].sleptMs, 1000u);
        EXPECT_EQ(e[i + 2].pumps - e[i + 1].pumps, 1u);
        // `retries` already counts this failure. After the first and second, the sequence resumes
        // at the status clear without showing "Enter ISP Mode" again; after the third it goes to
        // the end.
        EXPECT_EQ(e[i + 3].what, retries < 3 ? "Clear Status register" : "button Finish off");
    }
    EXPECT_EQ(retries, 3u);

    // ISP mode left and the link closed before the button and the verdict change.
    const std::size_t n = e.size();
    ASSERT_GE(n, 4u);
    EXPECT_EQ(e[n - 4].what, "button Finish off");
    EXPECT_EQ(e[n - 3].what, "pt16");
    EXPECT_EQ(e[n - 2].what, "Firmware update Fail!");
    EXPECT_EQ(e[n - 1].what, "red");
    // The snapshot belongs to the button event, so a closed link here proves that the closing came
    // earlier.
    EXPECT_FALSE(e[n - 4].linkOpen);
    EXPECT_FALSE(e[n - 4].ispMode);
    // Protection, after the failed update too, came before.
    EXPECT_EQ(sim.flash().StoredStatus() & sim::DefaultFlashPart().protectBits,
              0xFF & sim::DefaultFlashPart().protectBits);
}

TEST_F(SimpleUpdateTest, UnpluggedWhileProgrammingFailsWithinTheBudget) {
    test::SimHarness sim(sim::kSimProduct, sim::DefaultFlashPart(), false);
    test::LoadTestImage(8000);
    // Unplug at the first page program request.
    sim.io.SetBeforeRequest([&](std::uint64_t, sim::SimDeviceId device) {
        // The erase count is tested first on purpose. Once a chip erase has happened, step texts
        // have been shown, so back() is not called on an empty vector.
        if (sim.flash().Counters().chipErases >= 1 && view.process.back() == "Start Programming" &&
            sim.io.IsPlugged(device)) {
            sim.io.Unplug(device);
        }
    });
    const std::uint64_t start = sim.clock.NowUs();
    EXPECT_EQ(RunSimpleUpdate(view, view).result, SimpleUpdateResult::Fail);
    const double seconds = static_cast<double>(sim.clock.NowUs() - start) / 1e6;
    // Two more attempts of 10 s clear-status and 10 s erase polls, three pauses and
    // the final protect poll, and nothing beyond.
    EXPECT_GT(seconds, 53.0);
    // The lower bound adds up as 2 x (10 + 10) s for the polls and 3 x 1 s for the pauses, 43 s,
    // which leaves 10 s for the protect poll. The upper bound is loose and catches extra attempts
    // or polls that do not end.
    EXPECT_LT(seconds, 120.0);
    // Two and not three: the first attempt's erase had succeeded before the unplug.
    EXPECT_EQ(view.CountOf("Erase Flash Fail"), 2u);
    EXPECT_EQ(view.process.back(), "Firmware update Fail!");
    EXPECT_FALSE(Usb.IsOpen());
    EXPECT_EQ(sim.io.OpenHandleCount(), 0u);
    EXPECT_FALSE(UpdateBusy);
    EXPECT_TRUE(UpdateFinished);
}

TEST_F(SimpleUpdateTest, FailedBlankCheckEndsTheAttemptBeforeProgramming) {
    test::SimHarness sim(sim::kSimProduct, sim::DefaultFlashPart(), false);
    const auto image = test::LoadTestImage(1000);
    bool spoiled = false;
    sim.io.SetBeforeRequest([&](std::uint64_t, sim::SimDeviceId) {
        // Reading back() is fine on the very first request, because a step text is shown before
        // any request is sent. `spoiled` limits the damage to the first attempt, so the second can
        // pass its blank check.
        if (!spoiled && view.process.back() == "Start Blanking Check") {
            spoiled = true;
            // One programmed byte in the erased flash; its address comes back in the expected text
            // "Blanking Fail at 0x000123".
            sim.flash().Preset(0x123, {0x00});
        }
    });
    EXPECT_EQ(RunSimpleUpdate(view, view).result, SimpleUpdateResult::Success);
    EXPECT_NE(std::find(view.ispSteps.begin(), view.ispSteps.end(), "Blanking Fail at 0x000123"), view.ispSteps.end());
    // First attempt: the blank check, then straight to the retry.
    const auto blank = std::find(view.process.begin(), view.process.end(), "Start Blanking Check");
    ASSERT_NE(blank, view.process.end());
    EXPECT_EQ(*(blank + 1), "ISP Fail and retry");
    // Just the second attempt reaches programming, which shows that the failed blank check skipped
    // it in the first.
    EXPECT_EQ(view.CountOf("Start Programming"), 1u);
    EXPECT_TRUE(FlashHolds(sim.flash(), image));
}

TEST_F(SimpleUpdateTest, EraseThatNeverEndsFailsEveryAttempt) {
    test::SimHarness sim(sim::kSimProduct, sim::DefaultFlashPart(), false);
    test::LoadTestImage(1000);
    sim::FaultPlan busy;
    busy.flashBusyForever = true;
    sim.io.SetFaultPlan(busy);
    const std::uint64_t start = sim.clock.NowUs();
    EXPECT_EQ(RunSimpleUpdate(view, view).result, SimpleUpdateResult::Fail);
    EXPECT_EQ(view.CountOf("Erase Flash Fail"), 3u);
    // A failed erase ends its attempt at once, so the blank check is not reached in any of the
    // three.
    EXPECT_EQ(view.CountOf("Start Blanking Check"), 0u);
    EXPECT_EQ(view.CountOf("ISP Fail and retry"), 3u);
    EXPECT_EQ(view.process.back(), "Firmware update Fail!");
    // Every busy poll runs out: more than a minute on the virtual clock.
    EXPECT_GT(sim.clock.NowUs() - start, 60'000'000u);
    EXPECT_FALSE(Usb.IsOpen());
    EXPECT_TRUE(UpdateFinished);
}

// A view that answers ShouldStop() true from a chosen moment on: after the n-th block
// report of a pass, or once a step text has been shown.
class StoppingView final : public SimpleUpdateView {
public:
    std::string stopAfterStep;        // stop once this text was shown
    std::string stopInPass;           // the step text that starts the pass to stop in
    std::size_t stopAfterBlocks = 0;  // ... after this many of its block reports
    std::vector<std::string> process;
    std::vector<std::string> blocks;  // the reports of the pass to stop in
    bool stopping = false;

    // Opens the watched pass at its "Start ..." text and closes it at the next different "Start
    // ..." text. Other texts, such as "Programming Success", leave it open.
    void ShowProcess(const std::string& text) override {
        process.push_back(text);
        if (text == stopAfterStep) stopping = true;
        if (text == stopInPass) inPass_ = true;
        else if (text.rfind("Start ", 0) == 0) inPass_ = false;
    }
    void SetProcessPointSize(int) override {}
    void SetProcessColour(ProcessColour) override {}
    void SetButton(const std::string&, bool) override {}
    void PumpMessages() override {}
    // `stopping` is not taken back once set, so every later question gets the same answer.
    bool ShouldStop() override { return stopping; }

    // The passes' reporter: their block reports count towards the stop.
    struct Passes final : PassReporter {
        // Keeps a reference to the view that contains it. A copied StoppingView would have a
        // reporter that still feeds the original, so use the view in place.
        explicit Passes(StoppingView& v) : view(v) {}
        void ShowProgress(const std::string& text) override {
            if (!view.inPass_) return;
            view.blocks.push_back(text);
            // The report that reaches the limit counts: with stopAfterBlocks at 5 the fifth report
            // sets the stop, and that report is the last one in `blocks`.
            if (!view.stopInPass.empty() && view.blocks.size() >= view.stopAfterBlocks) view.stopping = true;
        }
        bool ShouldStop() override { return view.stopping; }
        StoppingView& view;
    } passes{*this};

private:
    bool inPass_ = false;
};

// A case stops either after a step text or after a number of block reports in one pass. `name`
// becomes part of the test's name, so it must be unique and made of letters and digits.
struct StopCase {
    const char* name;
    const char* afterStep;
    const char* inPass;
    std::size_t afterBlocks;
};

class SimpleUpdateStop : public SimpleUpdateTest, public ::testing::WithParamInterface<StopCase> {};

// Wherever it is asked to stop, the update stops there: no later pass, no retry, no
// protect, and it leaves ISP mode and closes the link.
TEST_P(SimpleUpdateStop, LeavesIspModeAndClosesAtTheNextBoundary) {
    const StopCase c = GetParam();
    test::SimHarness sim(sim::kSimProduct, sim::DefaultFlashPart(), false);
    // With blocks of 256 bytes this makes 32 of them, so a stop at the fifth leaves flash to check
    // on both sides.
    const auto image = test::LoadTestImage(8192);
    StoppingView stopping;
    stopping.stopAfterStep = c.afterStep;
    stopping.stopInPass = c.inPass;
    stopping.stopAfterBlocks = c.afterBlocks;

    EXPECT_EQ(RunSimpleUpdate(stopping, stopping.passes).result, SimpleUpdateResult::Interrupted) << c.name;
    EXPECT_FALSE(sim.chip().InIspMode()) << c.name;
    EXPECT_FALSE(Usb.IsOpen()) << c.name;
    EXPECT_FALSE(UpdateBusy);
    for (const std::string& text : stopping.process) {
        EXPECT_NE(text, kTextRetry) << c.name;
        EXPECT_NE(text, kTextUpdateSuccess) << c.name;
        EXPECT_NE(text, kTextUpdateFail) << c.name;
    }
    // Not protected: the status register keeps the cleared value.
    EXPECT_EQ(sim.flash().StoredStatus() & 0x0C, 0) << c.name;
    if (std::string(c.inPass) == kTextStartProgramming) {
        // Stopped before the block of the last report was written: it and all after
        // it are still erased, all before it programmed.
        ASSERT_EQ(stopping.blocks.size(), c.afterBlocks);
        // Drops the two leading characters and reads the rest as hexadecimal. If the fifth report
        // ends in 000400, `at` is 1024: bytes 0 to 1023 must be programmed and 1024 to 8191 still
        // erased.
        const std::uint32_t at = static_cast<std::uint32_t>(std::stoul(stopping.blocks.back().substr(2), nullptr, 16));
        const auto& memory = sim.flash().Memory();
        // ASSERT ends the test at the first wrong byte instead of reporting thousands of them.
        for (std::uint32_t a = 0; a < at; ++a) ASSERT_EQ(memory[a], image[a]) << c.name << " at " << a;
        for (std::uint32_t a = at; a < image.size(); ++a) ASSERT_EQ(memory[a], kErasedByte) << c.name << " at " << a;
    }
    // Verifying only reads, so a stop during it leaves the complete image in the flash.
    if (std::string(c.inPass) == kTextStartVerifying) {
        EXPECT_TRUE(FlashHolds(sim.flash(), image)) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Points, SimpleUpdateStop,
                         ::testing::Values(StopCase{"BeforeTheFirstAttempt", kTextEnterIspMode, "", 0},
                                           StopCase{"BeforeTheErase", kTextClearStatus, "", 0},
                                           StopCase{"AtTheFirstBlankCheckBlock", "", kTextStartBlanking, 1},
                                           StopCase{"AtTheFirstProgramBlock", "", kTextStartProgramming, 1},
                                           StopCase{"AtTheFifthProgramBlock", "", kTextStartProgramming, 5},
                                           StopCase{"InTheVerify", "", kTextStartVerifying, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// The counterpart to the stop cases: the same view without a trigger runs through, so the
// interruptions above come from the triggers and not from the view.
TEST_F(SimpleUpdateTest, AViewThatNeverStopsRunsToTheVerdict) {
    test::SimHarness sim(sim::kSimProduct, sim::DefaultFlashPart(), false);
    test::LoadTestImage(4096);
    StoppingView never;
    EXPECT_EQ(RunSimpleUpdate(never, never.passes).result, SimpleUpdateResult::Success);
    EXPECT_EQ(never.process.back(), kTextUpdateSuccess);
}

}  // namespace
}  // namespace tavric
