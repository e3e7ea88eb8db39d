/*
 * Checks the ISP page's actions, first the plain text and range conversions, then whole runs
 * against a simulated product. A simulated test calls Attach for a fresh device and default
 * globals, fills the global image with SetImage, and starts Auto or the single steps. It then
 * compares the step texts, the flash memory and status bits and, where the order of commands
 * matters, the request log. Attach must come before any use of the harness, which the fixture
 * leaves empty.
 */
#include "flash/IspSequences.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "FreshProgramState.h"

#include "ScriptedDialogs.h"
#include "SimHarness.h"
#include "flash/FlashPasses.h"
#include "flash/SimpleUpdate.h"
#include "image/FirmwareImage.h"
#include "image/UpdateFile.h"
#include "platform/StrToInt.h"
#include "protocol/SpiFlash.h"

namespace tavric {
namespace {

// The edits count in units of 1024 bytes, so "64" becomes 0x10000. Start and size together may
// reach 16384 units, which is 0x1000000 bytes, but not pass it: 16383 + 1 is accepted and 16383 +
// 2 is refused.
TEST(IspSequences, RangeFromTheEdits) {
    struct Case {
        bool all;
        const char* start;
        const char* size;
        bool ok;
        std::uint32_t rangeStart, rangeSize;
    };
    // The row with 2147483647 guards against wrap-around: times 1024 and cut to 32 bits it is
    // 0xFFFFFC00, and adding a size of 0x400 would give 0, which looks like a range that fits. A
    // start of -1 wraps in the same way.
    const Case cases[] = {
        {true, "zz", "zz", true, 0, 0x8000},  // "All" does not read the edits
        {false, "64", "64", true, 0x10000, 0x10000},
        {false, "0", "0", true, 0, 0},
        {false, "$10", "0x4", true, 0x4000, 0x1000},  // the platform conversion reads hex too
        {false, "16384", "0", true, 0x1000000, 0},
        {false, "16383", "1", true, 0xFFFC00, 0x400},
        {false, "16383", "2", false, 0, 0},
        {false, "16385", "0", false, 0, 0},
        {false, "2147483647", "1", false, 0, 0},
        {false, "-1", "1", false, 0, 0},
        {false, "1", "-1", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + "/" + c.size);
        // The 7s are markers no valid row produces, so a refused text can be seen to leave the
        // start alone.
        IspRange range{7, 7};
        EXPECT_EQ(ParseIspRange(c.all, c.start, c.size, range), c.ok);
        if (c.ok) {
            EXPECT_EQ(range.start, c.rangeStart);
            EXPECT_EQ(range.size, c.rangeSize);
        } else {
            EXPECT_EQ(range.start, 7u);  // untouched
        }
    }
}

// Text that is no number throws, while a number out of range makes the function return false;
// callers have to handle both. The start is valid here, so the message must quote the size text.
TEST(IspSequences, RangeTextThatIsNotANumberRaisesTheConversionError) {
    IspRange range;
    try {
        ParseIspRange(false, "64", "6 4", range);
        FAIL() << "no conversion error";
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'6 4' is not a valid integer value");
    }
}

// The end is exclusive: a range may stop exactly at 0x1000000, and an empty one may start there.
// 0xFFFFFF + 2 is 0x1000001, one too many. The last row shows that a size of 0 does not excuse a
// start beyond the limit.
TEST(IspSequences, RangeFitsAddressSpaceAtTheEdges) {
    EXPECT_TRUE(RangeFitsAddressSpace(0, 0x1000000));
    EXPECT_TRUE(RangeFitsAddressSpace(0x1000000, 0));
    EXPECT_FALSE(RangeFitsAddressSpace(0x1000000, 1));
    EXPECT_FALSE(RangeFitsAddressSpace(0xFFFFFF, 2));
    EXPECT_FALSE(RangeFitsAddressSpace(0xFFFFFFFFull, 0));
}

TEST(IspSequences, HexTexts) {
    const std::uint8_t id[3] = {0xC2, 0x20, 0x13};
    // The comma and two spaces follow the last byte as well, so the text ends in blanks.
    EXPECT_EQ(ChipIdText(id), "0xC2,  0x20,  0x13,  ");
    const std::uint8_t zero[3] = {0, 0, 0};
    EXPECT_EQ(ChipIdText(zero), "0x00,  0x00,  0x00,  ");
    EXPECT_EQ(ByteText(0xFF), "0xFF");
    EXPECT_EQ(ByteText(0x0A), "0x0A");
}

// ---- Against the simulated product ----

class AutoView final : public IspAutoView {
public:
    std::string caption = kCaptionAuto;
    std::string fileBox;
    int reloads = 0;
    std::string AutoCaption() const override { return caption; }
    void SetAutoCaption(const std::string& c) override { caption = c; }
    std::string FileBoxText() const override { return fileBox; }
    // Works on the same globals as SetImage: a reload would replace the image a test has put
    // there.
    void ReadProgramFile() override {
        ++reloads;
        LoadImageFile(UpdateFilePath);
        ProgramFileReady = true;
    }
};

class StepLog final : public PassReporter {
public:
    std::vector<std::string> steps;
    // Called at each pump, which lets a test look at the state or act in the middle of a running
    // job. Attach does not clear it.
    std::function<void()> onPump;
    std::string dumpPath;
    void ShowStep(const std::string& text) override { steps.push_back(text); }
    void PumpMessages() override {
        if (onPump) onPump();
    }
    // An empty dumpPath answers as if no file had been chosen.
    bool ChooseDumpFile(std::string& path) override {
        path = dumpPath;
        return !path.empty();
    }
    // Compares whole texts, so part of a step text does not match.
    bool Saw(const std::string& text) const { return std::find(steps.begin(), steps.end(), text) != steps.end(); }
};

class IspSimTest : public ::testing::Test, protected test::FreshProgramState {
protected:
    test::ScriptedDialogs dialogs;
    ScopedDialogs dialogScope{dialogs};
    // Held by pointer because one test may attach several flash parts in turn, each with a harness
    // of its own.
    std::unique_ptr<test::SimHarness> sim;
    AutoView view;
    StepLog log;

    void Attach(const sim::FlashPart& part = sim::DefaultFlashPart()) {
        // The old harness has to go first: the assignment below builds the new one before it
        // releases what the pointer holds, so two would exist at once.
        sim.reset();
        sim = std::make_unique<test::SimHarness>(sim::kSimUpdateMode, part, false);
        ASSERT_TRUE(sim->connected);
        // Tests that read the log must switch logging on again after Attach.
        sim->io.SetLogging(false);
        IspFailed = false;
        IspEntered = false;
        UpdateBusy = false;
        ProgramFileReady = true;
        RangeStart = 0;
        RangeSize = kAllRangeSize;
        // Zero means that no programming mode has been chosen yet.
        ProgramBlockSize = 0;
        AaiFlash = false;
        log.steps.clear();
        view = AutoView{};
    }
    void TearDown() override { sim.reset(); }

    static std::vector<std::uint8_t> SetImage(std::size_t n) {
        std::vector<std::uint8_t> v(n);
        // The high part of the index makes the 256-byte pages differ. Without it the pattern would
        // repeat on each page and data written to the wrong page could pass: byte 0 is 0x00, while
        // byte 0x100 is 0x01.
        for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i * 13) ^ (i >> 8));
        // Clears what a longer earlier image left behind; 0xFF is also what erased flash reads.
        std::fill(std::begin(FirmwareImage), std::end(FirmwareImage), 0xFF);
        std::copy(v.begin(), v.end(), FirmwareImage);
        ImageLength = static_cast<std::uint32_t>(n);
        return v;
    }
    // The dump text read back into bytes.
    static std::vector<std::uint8_t> ReadDump(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::uint8_t> bytes;
        // Each value is "0x" and two digits, so the next search starts four characters on: "0x1F"
        // at position 0 gives 31 and the search resumes at 4.
        for (std::size_t at = text.find("0x"); at != std::string::npos; at = text.find("0x", at + 4))
            bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(at + 2, 2), nullptr, 16)));
        return bytes;
    }
};

TEST_F(IspSimTest, AutoEndToEndOnEverySimulatedFlashPartAndTheDumpMatches) {
    const std::string dump = (std::filesystem::temp_directory_path() / "tavric_isp_sim_dump.bin").string();
    for (const sim::FlashPart& part : sim::FlashParts()) {
        SCOPED_TRACE(part.name);
        Attach(part);
        // Programming flash only clears bits, so these zeros would spoil the image if the erase
        // were skipped. They reach 0x2000 - 0x1F43 = 189 bytes past the image, where the dump
        // check below can find them.
        sim->flash().Preset(0, std::vector<std::uint8_t>(0x2000, 0x00));  // old content to erase
        const auto image = SetImage(0x1F43);                              // not a multiple of any block
        AutoOptions options;                                              // the start-up ticks, plus protection
        options.reloadFile = false;
        options.protect = true;
        RunAuto(options, view, log);
        EXPECT_EQ(log.steps.back(), "Verifying Success");
        EXPECT_TRUE(log.Saw("Blanking Success"));
        EXPECT_TRUE(log.Saw("Programming Success"));
        EXPECT_FALSE(IspFailed);
        EXPECT_EQ(view.caption, kCaptionAuto);
        EXPECT_FALSE(UpdateBusy);
        EXPECT_FALSE(sim->chip().InIspMode());
        EXPECT_EQ(sim->io.OpenHandleCount(), 0u);
        EXPECT_TRUE(std::equal(image.begin(), image.end(), sim->flash().Memory().begin()));
        EXPECT_NE(sim->flash().StoredStatus() & part.protectBits, 0);  // protected at the end

        // The engineer enters ISP mode with the toggle and dumps the flash.
        std::string caption;
        // The toggle enters ISP mode on this call and leaves it on the next one; Auto had left the
        // mode, so the dump needs it entered again.
        ASSERT_TRUE(ToggleIspMode(caption));
        log.dumpPath = dump;
        EXPECT_TRUE(ReadBackAction(log));
        EXPECT_EQ(log.steps.back(), "Read Flash content Success");
        const auto bytes = ReadDump(dump);
        // The dump covers the whole default range of 0x8000 bytes, not just the length of the
        // image.
        ASSERT_EQ(bytes.size(), 0x8000u);
        EXPECT_TRUE(std::equal(image.begin(), image.end(), bytes.begin()));
        EXPECT_TRUE(std::all_of(bytes.begin() + image.size(), bytes.end(), [](std::uint8_t b) { return b == 0xFF; }));
        ASSERT_TRUE(ToggleIspMode(caption));
        EXPECT_EQ(caption, kCaptionEnterIsp);
        std::filesystem::remove(dump);
    }
}

// There is no second Attach, so the next run meets the flash as the first one left it, protected
// and holding the old image. It can succeed only if the protection is lifted before the erase.
TEST_F(IspSimTest, AutoAgainAfterProtectionClearsItFirst) {
    Attach();
    const auto first = SetImage(0x400);
    AutoOptions options;
    options.reloadFile = false;
    options.protect = true;
    RunAuto(options, view, log);
    ASSERT_EQ(log.steps.back(), "Verifying Success");
    // A different length, 0x600 after 0x400, so part of the new image falls where the first run
    // programmed nothing.
    const auto second = SetImage(0x600);
    log.steps.clear();
    RunAuto(options, view, log);
    EXPECT_EQ(log.steps.back(), "Verifying Success");
    EXPECT_TRUE(std::equal(second.begin(), second.end(), sim->flash().Memory().begin()));
}

// A failed erase ends the work: no later pass starts, but Auto still leaves ISP mode, resets the
// caption and drops the busy flag.
TEST_F(IspSimTest, AutoWithAFlashThatStaysBusy) {
    Attach();
    SetImage(0x300);
    sim::FaultPlan plan;
    plan.flashBusyForever = true;
    sim->io.SetFaultPlan(plan);
    AutoOptions options;
    options.reloadFile = false;
    RunAuto(options, view, log);
    EXPECT_EQ(log.steps.back(), kTextEraseFail);
    EXPECT_FALSE(log.Saw("Start Blanking Check"));
    EXPECT_FALSE(log.Saw("Start Programming"));
    EXPECT_FALSE(log.Saw("Start Verifying Check"));
    EXPECT_TRUE(IspFailed);
    EXPECT_FALSE(sim->chip().InIspMode());
    EXPECT_EQ(view.caption, kCaptionAuto);
    EXPECT_FALSE(UpdateBusy);
}

// The program block's closing write disable fails: the flash stays in its word
// sequence, so the verify reads nothing and the protect would be ignored. Auto closes
// the sequence before it protects.
TEST_F(IspSimTest, AutoClosesAWordSequenceLeftOpenBeforeItProtects) {
    const sim::FlashPart* part = nullptr;
    for (const sim::FlashPart& p : sim::FlashParts())
        if (p.aaiWordProgram) part = &p;
    // Without this check a parts table with no word-programming part would leave a null pointer
    // for the lambda below to follow.
    ASSERT_NE(part, nullptr);
    // Compares the whole payload, so only a command made of this single byte counts.
    const auto isWriteDisable = [](const sim::LoggedRequest& r) {
        return r.bRequest == sim::kReqSpiCommand && r.data == std::vector<std::uint8_t>{sim::op::kWriteDisable};
    };
    // Request numbers of the log and of the plan agree.
    const auto run = [&](const std::vector<sim::Fault>& faults) {
        Attach(*part);
        // Attach has just switched logging off.
        sim->io.SetLogging(true);
        SetImage(0x100);
        sim::FaultPlan plan;
        plan.faults = faults;
        sim->io.SetFaultPlan(plan);
        // Numbering starts afresh in each run, so a request number found in the sound run names
        // the same request in the faulty one.
        sim->io.ResetCounters();
        sim->io.ClearLog();
        AutoOptions options;
        options.reloadFile = false;
        options.protect = true;
        RunAuto(options, view, log);
    };
    run({});
    ASSERT_EQ(log.steps.back(), "Verifying Success");
    const auto clean = std::find_if(sim->io.Log().begin(), sim->io.Log().end(), isWriteDisable);
    ASSERT_NE(clean, sim->io.Log().end());
    // Copied out because the next run attaches a new harness, which destroys this log and leaves
    // the iterator dangling.
    const std::uint64_t close = clean->number;
    EXPECT_EQ(std::count_if(sim->io.Log().begin(), sim->io.Log().end(), isWriteDisable), 1);  // nothing more when sound

    // Rate 0.0 limits the fault to this one request, so the repeated write disable goes through.
    run({{sim::FaultKind::Fail, close, 0.0}});
    EXPECT_TRUE(IspFailed);  // the verify read a flash still in its sequence
    // The one that failed and the one Auto sends before it protects.
    EXPECT_EQ(std::count_if(sim->io.Log().begin(), sim->io.Log().end(), isWriteDisable), 2);
    EXPECT_FALSE(sim->flash().InAai());
    // The flash ignores a status write inside a word sequence, so the set bits show that the
    // sequence was closed first. The mask drops bits this part does not use for protection.
    EXPECT_EQ(sim->flash().StoredStatus() & part->protectBits, kStatusProtectAai & part->protectBits);
    EXPECT_FALSE(sim->chip().InIspMode());
}

// As above, but with "Flash Protect" unticked: no protect step closes the sequence,
// so Auto closes it itself before the chip leaves ISP mode. Otherwise the chip would
// leave with its flash still taking words and ignoring every other command.
TEST_F(IspSimTest, AutoWithoutProtectClosesAWordSequenceLeftOpenBeforeItLeavesIspMode) {
    const sim::FlashPart* part = nullptr;
    for (const sim::FlashPart& p : sim::FlashParts())
        if (p.aaiWordProgram) part = &p;
    ASSERT_NE(part, nullptr);
    const auto isSpiCommand = [](const sim::LoggedRequest& r) { return r.bRequest == sim::kReqSpiCommand; };
    const auto isWriteDisable = [&](const sim::LoggedRequest& r) {
        return isSpiCommand(r) && r.data == std::vector<std::uint8_t>{sim::op::kWriteDisable};
    };
    const auto isLeave = [](const sim::LoggedRequest& r) { return r.bRequest == sim::kReqIspLeave; };
    // The flash's word-sequence state as each request reaches it, by request number.
    std::vector<bool> inAaiBefore;
    const auto run = [&](const std::vector<sim::Fault>& faults) {
        Attach(*part);
        sim->io.SetLogging(true);
        SetImage(0x100);
        sim::FaultPlan plan;
        plan.faults = faults;
        sim->io.SetFaultPlan(plan);
        sim->io.ResetCounters();
        sim->io.ClearLog();
        // Slot 0 is a filler: requests are numbered from 1 and the vector is indexed by number.
        inAaiBefore.assign(1, false);
        // Notes the state before the request acts, so the entry for the leave request tells how
        // the flash stood when the chip was told to go.
        sim->io.SetBeforeRequest([&](std::uint64_t number, sim::SimDeviceId) {
            inAaiBefore.resize(number + 1, false);
            inAaiBefore[number] = sim->flash().InAai();
        });
        AutoOptions options;  // the start-up ticks: "Flash Protect" unticked
        options.reloadFile = false;
        RunAuto(options, view, log);
        // The hook holds a reference to a vector local to this test, while the harness lives on
        // until TearDown; a late request must not write through it.
        sim->io.SetBeforeRequest(nullptr);
    };

    run({});
    ASSERT_EQ(log.steps.back(), "Verifying Success");
    const auto& sound = sim->io.Log();
    const auto clean = std::find_if(sound.begin(), sound.end(), isWriteDisable);
    ASSERT_NE(clean, sound.end());
    // Copied for the same reason as in the test above: both the iterator and the log reference die
    // with the harness in the next run.
    const std::uint64_t close = clean->number;
    EXPECT_EQ(std::count_if(sound.begin(), sound.end(), isWriteDisable), 1);  // nothing more when sound

    run({{sim::FaultKind::Fail, close, 0.0}});
    EXPECT_TRUE(IspFailed);  // the verify read a flash still in its sequence
    const auto& faulty = sim->io.Log();
    const auto leave = std::find_if(faulty.begin(), faulty.end(), isLeave);
    ASSERT_NE(leave, faulty.end());
    EXPECT_EQ(std::count_if(faulty.begin(), faulty.end(), isWriteDisable), 2);
    // The flash request just before the leave is the closing write disable, and it went
    // through: the chip leaves ISP mode with its flash out of the sequence.
    const auto lastSpi = std::find_if(std::make_reverse_iterator(leave), faulty.rend(), isSpiCommand);
    ASSERT_NE(lastSpi, faulty.rend());
    EXPECT_TRUE(isWriteDisable(*lastSpi));
    EXPECT_TRUE(lastSpi->ok);
    // It must be the second write disable, not the one the fault struck.
    EXPECT_NE(lastSpi->number, close);
    // Guards the index below; the vector is only as long as the highest number the hook has seen.
    ASSERT_LT(leave->number, inAaiBefore.size());
    EXPECT_FALSE(inAaiBefore[leave->number]) << "ISP mode left with the flash in its word sequence";
    EXPECT_FALSE(sim->flash().InAai());
    EXPECT_FALSE(sim->chip().InIspMode());
    // The program's own flag has to agree with the flash, since later steps may go by it.
    EXPECT_FALSE(AaiSequenceOpen);
}

// Start 64 and size 8 are in units of 1024 bytes, giving 0x10000 and 0x2000. The image of 0x1800
// bytes is shorter than the range and must land at the start of it, not at address 0.
TEST_F(IspSimTest, AutoAtAnAssignedRangeProgramsFromItsStart) {
    Attach();
    const auto image = SetImage(0x1800);
    AutoOptions options;
    options.reloadFile = false;
    options.allRange = false;
    options.startText = "64";
    options.sizeText = "8";
    RunAuto(options, view, log);
    EXPECT_EQ(log.steps.back(), "Verifying Success");
    EXPECT_EQ(RangeStart, 0x10000u);
    EXPECT_EQ(RangeSize, 0x2000u);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), sim->flash().Memory().begin() + 0x10000));
}

// The click changes nothing but the caption: the run goes on to a successful verify, and the busy
// flag is still up when the click comes.
TEST_F(IspSimTest, StopClickDuringAutoOnlyResetsTheCaption) {
    Attach();
    SetImage(0x200);
    AutoOptions options;
    options.reloadFile = false;
    bool sawRunning = false;
    log.onPump = [&] {
        // Acts once, at the first pump inside the run; later pumps would find the caption already
        // reset and fail the check below.
        if (!IspAutoRunning() || sawRunning) return;
        sawRunning = true;
        EXPECT_EQ(view.caption, kCaptionStop);
        EXPECT_TRUE(UpdateBusy);
        view.SetAutoCaption(kCaptionAuto);  // what the page does for the "Stop" click
    };
    RunAuto(options, view, log);
    EXPECT_TRUE(sawRunning);
    EXPECT_FALSE(IspAutoRunning());
    EXPECT_EQ(log.steps.back(), "Verifying Success");
    EXPECT_EQ(view.caption, kCaptionAuto);
    EXPECT_FALSE(UpdateBusy);
}

// Auto that finds the caption at "Stop" takes the call as a click to stop: it resets the caption
// and returns before the first device request.
TEST_F(IspSimTest, CaptionLeftAtStopIsResetWithoutDeviceWork) {
    Attach();
    SetImage(0x200);
    view.caption = kCaptionStop;
    const auto before = sim->io.RequestCount();
    AutoOptions options;
    options.reloadFile = false;
    RunAuto(options, view, log);
    EXPECT_EQ(view.caption, kCaptionAuto);
    EXPECT_FALSE(UpdateBusy);
    // An equal count proves that nothing was sent, even with logging off.
    EXPECT_EQ(sim->io.RequestCount(), before);
}

TEST_F(IspSimTest, ProgramButtonChoosesTheModeWhenNoneWasChosen) {
    for (const sim::FlashPart& part : sim::FlashParts()) {
        SCOPED_TRACE(part.name);
        // Zeroes the block size again, so each part has its mode chosen anew and not taken over
        // from the part before.
        Attach(part);
        const auto image = SetImage(0x180);
        std::string caption;
        // The single steps do not enter ISP mode themselves here, so it is switched on once for
        // all of them.
        ASSERT_TRUE(ToggleIspMode(caption));
        // A part that powers up protected is unprotected by hand first, as an engineer
        // does with Write Enable and Write Status before single steps.
        WriteEnable();
        // A flash takes a status write only after a write enable, so the two calls must keep this
        // order. The value 0 clears the protect bits, which would otherwise block the erase.
        WriteStatusFromText("0");
        EXPECT_TRUE(EraseAction(true, log));
        EXPECT_TRUE(ProgramAction(true, log));
        // The program step has picked a block size on its own; nothing else in this test sets one.
        EXPECT_NE(ProgramBlockSize, 0u);
        EXPECT_EQ(log.steps.back(), "Programming Success");
        EXPECT_TRUE(VerifyAction(true, log));
        EXPECT_EQ(log.steps.back(), "Verifying Success");
        EXPECT_TRUE(std::equal(image.begin(), image.end(), sim->flash().Memory().begin()));
    }
}

}  // namespace
}  // namespace tavric
