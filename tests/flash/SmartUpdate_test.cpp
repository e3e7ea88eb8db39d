/*
 * Checks the update that compares the flash with the image first and rewrites the sectors that
 * differ, and its fallback to the full erase when that would be slower or fails. The fixture gives
 * a simulated part known contents and keeps a copy, each run starts with an empty request log, and
 * the log is then decoded into counts of erases, programs and status clears. Tests judge both
 * sides: what was sent to the device and which bytes of the flash changed. Globals survive a run,
 * so a test resets the program state, starts a device and loads the image, in that order, before
 * each new run.
 */
#include "flash/SmartUpdate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "FreshProgramState.h"
#include "Pattern.h"
#include "ScriptedDialogs.h"
#include "SimHarness.h"
#include "flash/FastPasses.h"
#include "flash/FlashOutcome.h"
#include "flash/FlashPasses.h"
#include "flash/SimpleUpdate.h"
#include "image/FirmwareImage.h"
#include "protocol/SpiFlash.h"
#include "sim/FaultPlan.h"
#include "sim/FlashParts.h"

namespace tavric {
namespace {

using Bytes = std::vector<std::uint8_t>;

class TextsView final : public SimpleUpdateView {
public:
    std::vector<std::string> process;
    std::string fileStatus;
    int pumps = 0;
    // A negative value switches the stop off, which is the default.
    int stopAfterPumps = -1;  // ShouldStop answers true from this pump on

    void ShowProcess(const std::string& text) override {
        // Neighbouring repeats are dropped so that whole runs can be compared with a fixed list of
        // texts.
        if (process.empty() || process.back() != text) process.push_back(text);
    }
    void SetProcessPointSize(int) override {}
    void SetProcessColour(ProcessColour) override {}
    void SetButton(const std::string&, bool) override {}
    void PumpMessages() override { ++pumps; }
    bool ShouldStop() override { return stopAfterPumps >= 0 && pumps >= stopAfterPumps; }
    void ShowFileStatus(const std::string& text) override { fileStatus = text; }
    bool Showed(const std::string& text) const {
        return std::find(process.begin(), process.end(), text) != process.end();
    }
};

using tavric::test::Pattern;

// What one run sent to the flash, as counted by SentIn from the request log.
struct Sent {
    std::vector<std::uint32_t> sectorErases;  // their addresses
    int chipErases = 0;
    int programs = 0;  // page programs and word runs
    int clears = 0;    // status writes of 0x00
};

Sent SentIn(const std::vector<sim::LoggedRequest>& log) {
    Sent sent;
    for (const sim::LoggedRequest& e : log) {
        // Commands by their opcode and length: a program's data request may begin with any byte.
        if (e.bRequest != sim::kReqSpiCommand || e.data.empty()) continue;
        const std::uint8_t op = e.data[0];
        // The three bytes after the opcode are the address, highest byte first: 0x00, 0x10, 0x00
        // gives 0x1000.
        if (op == sim::op::kSectorErase && e.data.size() == 4 && e.wIndex == 1)
            sent.sectorErases.push_back(std::uint32_t{e.data[1]} << 16 | std::uint32_t{e.data[2]} << 8 | e.data[3]);
        if (op == sim::op::kChipErase && e.data.size() == 1) ++sent.chipErases;
        // A page program is counted by its four-byte command, opcode and address, and not by the
        // data request that follows. A word run is counted by its opening six-byte command, which
        // carries an address and the first word; the shorter commands that continue the run are
        // left out.
        if ((op == sim::op::kPageProgram && e.wIndex == 0 && e.data.size() == 4) ||
            (op == sim::op::kAaiWord && e.data.size() == 6))
            ++sent.programs;
        // Only writes of 0x00 count, so setting the protection at the end does not look like a
        // clear.
        if (op == sim::op::kWriteStatus && e.data.size() == 2 && e.data[1] == 0x00) ++sent.clears;
    }
    return sent;
}

class SmartUpdateTest : public ::testing::Test, protected test::FreshProgramState {
protected:
    test::ScriptedDialogs dialogs;
    ScopedDialogs scopedDialogs{dialogs};
    // Held by pointer so that one test can replace the device for each part or each case.
    std::unique_ptr<test::SimHarness> sim;
    Bytes old;  // the flash before the update

    // A device with `part` whose flash holds a pattern, then `below` from address 0.
    void Start(const sim::FlashPart& part, const Bytes& below) {
        // Destroys the old harness before the new one is built. Assignment alone would construct
        // the new one while the old one still existed.
        sim.reset();
        sim = std::make_unique<test::SimHarness>(sim::kSimUpdateMode, part, false);
        std::vector<std::uint8_t>& memory = sim->flash().Memory();
        // Fills the whole part with recognisable bytes, so a stray erase or write beyond the image
        // shows up in UnchangedFrom.
        const Bytes pattern = Pattern(memory.size(), 99);
        std::copy(pattern.begin(), pattern.end(), memory.begin());
        std::copy(below.begin(), below.end(), memory.begin());
        // Copied last, once `below` is in place, so that it holds exactly what the update will
        // find.
        old = memory;
    }
    static void Image(const Bytes& bytes) {
        // The whole buffer is erased first; otherwise a short image would be followed by the end
        // of a longer one loaded earlier.
        std::fill(std::begin(FirmwareImage), std::end(FirmwareImage), kErasedByte);
        std::copy(bytes.begin(), bytes.end(), FirmwareImage);
        ImageLength = static_cast<std::uint32_t>(bytes.size());
    }
    SimpleUpdateResult Run(TextsView& view, UpdateMode mode = UpdateMode::Smart) {
        // Keeps the set-up and any earlier run out of the counts.
        sim->io.ClearLog();
        return RunUpdate(mode, view).result;
    }
    const Bytes& Flash() const { return sim->flash().Memory(); }
    bool Holds(const Bytes& image) const { return std::equal(image.begin(), image.end(), Flash().begin()); }
    // The flash from `from` on as it was before the update.
    bool UnchangedFrom(std::size_t from) const {
        return std::equal(Flash().begin() + static_cast<std::ptrdiff_t>(from), Flash().end(),
                          old.begin() + static_cast<std::ptrdiff_t>(from));
    }
    void TearDown() override { sim.reset(); }
};

// 8 KiB and 100 bytes: two whole sectors and the start of a third.
constexpr std::uint32_t kLength = 0x2000 + 100;

TEST_F(SmartUpdateTest, TheSameImageSendsNoEraseAndNoProgramOnEveryPart) {
    for (const sim::FlashPart& part : sim::FlashParts()) {
        SCOPED_TRACE(part.name);
        // The previous part's run has left its globals behind, the finished flag among them, so
        // every turn of the loop starts afresh.
        ResetProgramState();
        const Bytes image = Pattern(kLength, 1);
        Start(part, image);
        Image(image);
        TextsView view;
        EXPECT_EQ(Run(view), SimpleUpdateResult::Success);
        const Sent sent = SentIn(sim->io.Log());
        EXPECT_TRUE(sent.sectorErases.empty());
        EXPECT_EQ(sent.chipErases, 0);
        EXPECT_EQ(sent.programs, 0);
        EXPECT_EQ(sent.clears, 0);
        EXPECT_TRUE(UnchangedFrom(0));
        // The image is 0x2064 bytes, which reaches into a third 4 KiB sector, hence "of 3". No
        // erase or programming text may appear between the comparison and the verify.
        EXPECT_EQ(view.process,
                  (std::vector<std::string>{"Enter ISP Mode", kTextCompare, "0 of 3 sectors differ",
                                            kTextStartVerifying, "Verifying Success", kTextUpdateSuccess}));
        EXPECT_EQ(view.fileStatus, "");
        // The protection bits are set at the end even though the run never had to clear them.
        EXPECT_TRUE(sim->flash().StoredStatus() & 0x0C);
    }
}

TEST_F(SmartUpdateTest, OnlyTheSectorsThatDifferAreErasedAndProgrammed) {
    // The byte that differs, and what the last sector's bytes past the image then hold.
    const struct {
        // The erased address is `at` rounded down to 4 KiB: 0x1800 lies in the sector at 0x1000,
        // and kLength - 1, which is 0x2063, in the one at 0x2000.
        std::uint32_t at;
        std::vector<std::uint32_t> erased;
        bool tailErased;
    } cases[] = {
        {0x1800, {0x1000}, false},
        {0x0000, {0x0000}, false},
        {kLength - 1, {0x2000}, true},  // the last sector: past the image it is left erased
    };
    for (const sim::FlashPart& part : sim::FlashParts()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(part.name) + " at " + std::to_string(c.at));
            ResetProgramState();
            const Bytes image = Pattern(kLength, 2);
            Bytes below = image;
            // Flipping a single bit guarantees a difference whatever the pattern holds there.
            below[c.at] = static_cast<std::uint8_t>(below[c.at] ^ 0x10);
            Start(part, below);
            Image(image);
            TextsView view;
            EXPECT_EQ(Run(view), SimpleUpdateResult::Success);
            const Sent sent = SentIn(sim->io.Log());
            EXPECT_EQ(sent.sectorErases, c.erased);
            EXPECT_EQ(sent.chipErases, 0);
            EXPECT_EQ(sent.clears, 1);
            EXPECT_TRUE(Holds(image));
            // 0x3000 is the end of the image's last sector, so nothing past it may have been
            // erased.
            EXPECT_TRUE(UnchangedFrom(0x3000));
            // The stretch from 0x2064 to 0x3000 shares the last sector with the image. It loses
            // its old bytes when that sector is erased, and keeps them when another sector was the
            // one that differed.
            const auto tail = Flash().begin() + kLength;
            const auto tailEnd = Flash().begin() + 0x3000;
            if (c.tailErased) EXPECT_TRUE(std::all_of(tail, tailEnd, [](std::uint8_t b) { return b == kErasedByte; }));
            else EXPECT_TRUE(std::equal(tail, tailEnd, old.begin() + kLength));
            EXPECT_TRUE(view.Showed("1 of 3 sectors differ"));
            EXPECT_TRUE(view.Showed("Programming Success"));
        }
    }
}

TEST_F(SmartUpdateTest, ItStopsComparingAndTakesTheFullUpdateWhenSectorErasesWouldTakeLonger) {
    ResetProgramState();
    const sim::FlashPart& part = sim::DefaultFlashPart();
    const Bytes image = Pattern(kImageSize, 3);
    // The second argument differs from the image's, so the two patterns differ and sector after
    // sector needs rewriting.
    Start(part, Pattern(kImageSize, 4));
    Image(image);
    TextsView view;
    EXPECT_EQ(Run(view), SimpleUpdateResult::Success);
    EXPECT_TRUE(view.Showed(kTextFallbackSlower));
    EXPECT_TRUE(Holds(image));
    EXPECT_TRUE(
        std::all_of(Flash().begin() + kImageSize, Flash().end(), [](std::uint8_t b) { return b == kErasedByte; }));
    // Every first block differs: one read per sector until the sectors cost more than the
    // chip, by the part table's times.
    const FlashPartInfo& info = *FindKnownFlashPart(part.jedecId);
    const std::uint64_t full = FullTimeUs(info, ProgramBlockSize, kImageSize);
    // The first sector's time serves for all of them, as the sectors are equally large and carry
    // equally full data.
    const std::uint64_t sector = SectorTimeUs(info, ProgramBlockSize, 0, kImageSize);
    // The smallest number of sectors that costs more than the full update. With full at 450 and a
    // sector at 100 it is 4 + 1 = 5, since 500 is the first sum above 450.
    const std::uint64_t sectorsRead = full / sector + 1;
    std::uint64_t readsBeforeErase = 0;
    for (const sim::LoggedRequest& e : sim->io.Log()) {
        // Reads after the chip erase belong to the full update's own checks and must not be
        // counted.
        if (e.bRequest == sim::kReqSpiCommand && e.data.size() == 1 && e.data[0] == sim::op::kChipErase) break;
        if (e.bRequest == sim::kReqSpiCommandRead && !e.data.empty() && e.data[0] == sim::op::kRead) ++readsBeforeErase;
    }
    EXPECT_EQ(readsBeforeErase, sectorsRead);
    EXPECT_EQ(SentIn(sim->io.Log()).chipErases, 1);
    EXPECT_TRUE(SentIn(sim->io.Log()).sectorErases.empty());
}

TEST_F(SmartUpdateTest, AMismatchAfterItsWritesFallsBackToTheFullSequence) {
    for (const sim::FlashPart& part : sim::FlashParts()) {
        SCOPED_TRACE(part.name);
        ResetProgramState();
        const Bytes image = Pattern(kLength, 5);
        Bytes below = image;
        below[0x1234] ^= 0x01;
        Start(part, below);
        Image(image);
        // A run without faults, made to learn the number of the request that the fault has to hit.
        TextsView clean;
        ASSERT_EQ(Run(clean), SimpleUpdateResult::Success);
        // The first program request of the fault-free run, counted from the first request.
        std::uint64_t program = 0;
        // Ends at the first match, when `program` is no longer zero. The index gets 1 added
        // because requests are counted from 1, which also leaves 0 free to mean "not found".
        for (std::size_t i = 0; i < sim->io.Log().size() && program == 0; ++i) {
            const sim::LoggedRequest& e = sim->io.Log()[i];
            if (e.bRequest == sim::kReqSpiCommand && e.wIndex == 0 && e.data.size() == 4 &&
                e.data[0] == sim::op::kPageProgram)
                program = i + 1;
            if (e.bRequest == sim::kReqSpiCommand && e.data.size() == 6 && e.data[0] == sim::op::kAaiWord)
                program = i + 1;
        }
        ASSERT_GT(program, 0u);

        ResetProgramState();
        // The same flash and image as in the first run, so the same requests are sent and the
        // number found still points at the program command.
        Start(part, below);
        Image(image);
        sim::FaultPlan plan;
        plan.faults.push_back({sim::FaultKind::ProgramFlip, program});
        sim->io.SetFaultPlan(plan);
        TextsView view;
        EXPECT_EQ(Run(view), SimpleUpdateResult::Success);
        // Proves that the fault really hit a program; without this check a wrong request number
        // could go unnoticed.
        EXPECT_EQ(sim->io.Struck(sim::FaultKind::ProgramFlip), 1u);
        EXPECT_TRUE(view.Showed(kTextFallbackFailed));
        EXPECT_TRUE(view.Showed(kTextClearStatus));
        EXPECT_TRUE(Holds(image));
        // The smart part sends no chip erase, so the single one comes from the fallback.
        EXPECT_EQ(SentIn(sim->io.Log()).chipErases, 1);
        EXPECT_TRUE(
            std::all_of(Flash().begin() + kLength, Flash().end(), [](std::uint8_t b) { return b == kErasedByte; }));
    }
}

TEST_F(SmartUpdateTest, AStopDuringTheComparisonLeavesTheFlashAsItWas) {
    ResetProgramState();
    const Bytes image = Pattern(kLength, 6);
    Start(sim::DefaultFlashPart(), Pattern(kLength, 7));
    Image(image);
    TextsView view;
    view.stopAfterPumps = 3;  // "Enter ISP Mode" pumps once, then the comparison's blocks
    EXPECT_EQ(Run(view), SimpleUpdateResult::Interrupted);
    EXPECT_TRUE(UnchangedFrom(0));
    EXPECT_FALSE(sim->chip().InIspMode());
    const Sent sent = SentIn(sim->io.Log());
    EXPECT_TRUE(sent.sectorErases.empty());
    // The counts cannot be negative, so a sum of zero means that each of them is zero.
    EXPECT_EQ(sent.programs + sent.chipErases + sent.clears, 0);
}

// An unplug at any moment of a smart update leaves a device that the next update, smart
// or full, brings to the image: at evenly spaced requests, on every part.
TEST_F(SmartUpdateTest, AfterAnUnplugAtAnyRequestTheNextUpdateVerifies) {
    constexpr int kPoints = 12;
    for (const sim::FlashPart& part : sim::FlashParts()) {
        const Bytes image = Pattern(0x4000, 8);
        Bytes below = image;
        // The two changed bytes lie in the first and third of four sectors, so the run has
        // matching sectors between and after its rewrites.
        below[0x0100] ^= 0x40;
        below[0x2FFF] ^= 0x02;
        ResetProgramState();
        Start(part, below);
        Image(image);
        TextsView clean;
        ASSERT_EQ(Run(clean), SimpleUpdateResult::Success) << part.name;
        const std::uint64_t requests = sim->io.Log().size();
        for (const UpdateMode next : {UpdateMode::Smart, UpdateMode::Full}) {
            for (int point = 0; point < kPoints; ++point) {
                // Spreads the points evenly from the first request to the last. With 111 requests,
                // point 0 gives 1, point 5 gives 1 + 110 x 5 / 11 = 51 and point 11 gives 111.
                // Multiplying before dividing keeps the integer rounding small.
                const std::uint64_t at = 1 + (requests - 1) * static_cast<std::uint64_t>(point) / (kPoints - 1);
                SCOPED_TRACE(std::string(part.name) + ", unplugged at request " + std::to_string(at) + " of " +
                             std::to_string(requests) + (next == UpdateMode::Smart ? ", then smart" : ", then full"));
                ResetProgramState();
                Start(part, below);
                Image(image);
                sim::FaultPlan plan;
                plan.unplugAtRequest = at;
                sim->io.SetFaultPlan(plan);
                TextsView firstView;
                sim->io.ClearLog();
                // Called directly and not through Run, which would pass on the result and drop the
                // reported flash state.
                const FlashOutcome first = RunUpdate(UpdateMode::Smart, firstView);
                // Shows that the unplug took place within the run, even for the last request.
                EXPECT_FALSE(sim->io.IsPlugged(sim->device));
                // Nothing beyond the sectors of the image was touched, no full update was
                // tried on a device that had gone, and the outcome says what the flash holds.
                EXPECT_TRUE(UnchangedFrom(0x4000));
                EXPECT_EQ(SentIn(sim->io.Log()).chipErases, 0);
                // The reported state is held against the real bytes. PartlyRewritten promises
                // nothing about them, Verified can be right when the unplug came after the verify,
                // and any other state is an error here.
                switch (first.flash) {
                case FlashState::Untouched: EXPECT_TRUE(UnchangedFrom(0)); break;
                case FlashState::PartlyRewritten: break;
                case FlashState::Verified: EXPECT_TRUE(Holds(image)); break;
                default: ADD_FAILURE() << "the smart update said " << FlashStateName(first.flash); break;
                }

                // The faults go first, so that the old plan does not act on the device once it is
                // plugged in again.
                sim->io.ClearFaults();
                sim->io.Replug(sim->device);
                // The harness stays, because the next update must meet the flash as the unplug
                // left it. Start would build a new device, so the image, the link settings and the
                // connection are set up by hand.
                ResetProgramState();
                Image(image);
                Usb.SetAudioPath(false);
                Usb.SetMatchText("vid_2fc6&pid_6000");
                ASSERT_TRUE(Usb.Connect());
                TextsView second;
                EXPECT_EQ(Run(second, next), SimpleUpdateResult::Success);
                EXPECT_TRUE(Holds(image));
                EXPECT_EQ(second.fileStatus, "");
            }
        }
    }
}

// Stops the sequence from the end of the first step of a kind on.
class StopAfter final : public FlashObserver {
public:
    explicit StopAfter(FlashStep step) : step_(step) {}
    void OnFlashEvent(const FlashEvent& e) override {
        // Reacts to the end of the step and not its beginning, so the erase is complete when the
        // stop is asked for. `seen_` stays set from then on.
        if (e.kind == FlashEventKind::StepEnded && e.step == step_) seen_ = true;
    }
    bool ShouldStop() override { return seen_; }

private:
    FlashStep step_;
    bool seen_ = false;
};

TEST_F(SmartUpdateTest, AStopAfterASectorEraseSaysTheFlashIsPartlyRewritten) {
    ResetProgramState();
    const Bytes image = Pattern(kLength, 9);
    Bytes below = image;
    // One changed bit in the sector at 0x1000, so the run has a single sector to erase.
    below[0x1800] ^= 0x04;
    Start(sim::DefaultFlashPart(), below);
    Image(image);
    StopAfter stop(FlashStep::SectorErase);
    // Takes an observer in place of a view and returns the whole outcome, including the state of
    // the flash.
    const FlashOutcome outcome = RunUpdate(UpdateMode::Smart, stop);
    EXPECT_EQ(outcome.result, FlashResult::Interrupted);
    EXPECT_EQ(outcome.flash, FlashState::PartlyRewritten);
    // The one sector erased, nothing programmed, the rest as it was.
    EXPECT_TRUE(std::all_of(Flash().begin() + 0x1000, Flash().begin() + 0x2000,
                            [](std::uint8_t b) { return b == kErasedByte; }));
    EXPECT_TRUE(std::equal(Flash().begin(), Flash().begin() + 0x1000, old.begin()));
    EXPECT_TRUE(UnchangedFrom(0x2000));
    EXPECT_FALSE(sim->chip().InIspMode());
}

TEST(SmartEstimate, ThePartTablesTimesOfErasesAndTheBlocksThatAreNotBlank) {
    std::fill(std::begin(FirmwareImage), std::end(FirmwareImage), kErasedByte);
    // Zeros make every page count as work; the page blanked next is the one that the estimates
    // must leave out.
    std::fill(FirmwareImage, FirmwareImage + 0x3000, std::uint8_t{0x00});
    std::fill(FirmwareImage + 0x1000, FirmwareImage + 0x1100, kErasedByte);  // one blank page
    // The test has no fixture, so it sets the globals behind the estimate itself.
    RangeStart = 0;
    const FlashPartInfo& pages = *FindKnownFlashPart({0xEF, 0x40, 0x13});
    // 0x3000 bytes are 48 pages of 256, less the blank one, which leaves 47.
    EXPECT_EQ(FullTimeUs(pages, 256, 0x3000), pages.chipEraseUs + 47u * pages.pageProgramUs);
    // The sector at 0x1000 has 16 pages and contains the blank one, which leaves 15.
    EXPECT_EQ(SectorTimeUs(pages, 256, 0x1000, 0x3000), pages.sectorEraseUs + 15u * pages.pageProgramUs);
    // The last sector only up to the end of the image: 0x2000 to 0x2100.
    EXPECT_EQ(SectorTimeUs(pages, 256, 0x2000, 0x2100), pages.sectorEraseUs + pages.pageProgramUs);
    const FlashPartInfo& small = *FindKnownFlashPart({0xC2, 0x22, 0x13});
    // With blocks of 32 bytes the sector has 128, and the blank 256 bytes take away 8 of them,
    // which leaves 120.
    EXPECT_EQ(SectorTimeUs(small, 32, 0x1000, 0x3000), small.sectorEraseUs + 120u * small.pageProgramUs);
    const FlashPartInfo& words = *FindKnownFlashPart({0xBF, 0x25, 0x8D});
    // A word-programmed part is counted in words of two bytes: 4096 / 2 = 2048 for the first
    // sector, which has no blank page.
    EXPECT_EQ(SectorTimeUs(words, 256, 0x0000, 0x3000), words.sectorEraseUs + 2048u * words.aaiWordUs);
}

}  // namespace
}  // namespace tavric
