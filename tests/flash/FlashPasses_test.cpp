#include "flash/FlashPasses.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "FreshProgramState.h"

#include "FakeSpiBridge.h"
#include "ScratchDir.h"
#include "ScriptedDialogs.h"
#include "SimHarness.h"
#include "image/FirmwareImage.h"
#include "platform/Clock.h"
#include "protocol/Registers.h"
#include "protocol/SpiFlash.h"
#include "sim/FlashParts.h"

namespace tavric {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using test::FakeSpiBridge;

// Records every report in order.
class RecordingReporter : public PassReporter {
public:
    std::vector<std::string> progress, steps;
    std::vector<std::uint8_t> statuses;
    int pumps = 0;
    std::vector<std::string> events;  // "P:", "S:", "R", "M" in order
    void ShowProgress(const std::string& t) override {
        progress.push_back(t);
        events.push_back("P:" + t);
    }
    void ShowStep(const std::string& t) override {
        steps.push_back(t);
        events.push_back("S:" + t);
    }
    void ShowStatusRegister(std::uint8_t s) override {
        statuses.push_back(s);
        events.push_back("R");
    }
    void PumpMessages() override {
        ++pumps;
        events.push_back("M");
    }
    std::string LastStep() const { return steps.empty() ? "" : steps.back(); }
};

class PassTest : public ::testing::Test, protected test::FreshProgramState {
protected:
    FakeSpiBridge flash;
    VirtualClock clock;
    ScopedClock scopedClock{clock};
    test::ScriptedDialogs dialogs;
    ScopedDialogs scopedDialogs{dialogs};
    RecordingReporter reporter;

    void SetUp() override {
        ASSERT_TRUE(flash.Attach());
        std::fill(std::begin(FirmwareImage), std::end(FirmwareImage), 0xFF);
        ImageLength = 0;
        RangeStart = 0;
        RangeSize = 0x8000;
        ProgramBlockSize = 256;
        AaiFlash = false;
    }
    void TearDown() override { FakeSpiBridge::Detach(); }

    void FillImage(std::uint32_t length) {
        for (std::uint32_t i = 0; i < length; ++i) FirmwareImage[i] = static_cast<std::uint8_t>(i * 31 + (i >> 8) + 1);
        ImageLength = length;
    }
    void CopyImageToFlash(std::uint32_t at, std::uint32_t length) {
        std::copy_n(FirmwareImage, length, flash.memory.begin() + at);
    }
};

// --- mode, status register ---------------------------------------------------------

TEST(SelectFlashMode, BlockSizeAndAaiFromTheId) {
    struct {
        Bytes id;
        std::uint16_t block;
        bool aai;
    } cases[] = {{{0xEF, 0x40, 0x13}, 256, false}, {{0xC2, 0x22, 0x13}, 32, false}, {{0xC2, 0x20, 0x13}, 256, false},
                 {{0xC2, 0x00, 0x22}, 256, false}, {{0xBF, 0x25, 0x8D}, 256, true}, {{0x00, 0x00, 0x00}, 256, false},
                 {{0xFF, 0xFF, 0xFF}, 256, false}};
    for (const auto& c : cases) {
        std::copy(c.id.begin(), c.id.end(), FlashId);
        SelectFlashMode();
        EXPECT_EQ(ProgramBlockSize, c.block) << int(c.id[0]);
        EXPECT_EQ(AaiFlash, c.aai) << int(c.id[0]);
    }
}

TEST_F(PassTest, StatusRegisterClearAndProtect) {
    struct {
        void (*run)();
        bool aai;
        std::uint8_t value;
    } cases[] = {{&ClearStatusRegister, false, 0x00},
                 {&ClearStatusRegister, true, 0x00},
                 {&ProtectFlash, false, 0xFF},
                 {&ProtectFlash, true, 0x7F}};
    for (const auto& c : cases) {
        flash.ClearLog();
        clock.ResetCounters();
        AaiFlash = c.aai;
        flash.busyReads = 2;
        c.run();
        const std::vector<Bytes> expect = {{0x06}, {0x01, c.value}, {0x05}, {0x05}, {0x05}};
        EXPECT_EQ(flash.commands, expect);
        EXPECT_EQ(clock.sleepCalls(), 2u);
        EXPECT_EQ(clock.sleptMs(), 20u);
    }
}

TEST_F(PassTest, BusyPollRunsOutSilentlyAfterThousandReads) {
    flash.busyReads = -1;
    ClearStatusRegister();
    EXPECT_EQ(flash.statusReads, 1000);
    EXPECT_EQ(clock.sleepCalls(), 1000u);
    EXPECT_EQ(clock.sleptMs(), 10000u);
}

// --- erase ---------------------------------------------------------------------------

TEST_F(PassTest, ChipEraseSucceedsAtTheFirstNotBusyStatus) {
    flash.busyReads = 2;
    EXPECT_TRUE(ChipErasePass(reporter));
    const std::vector<Bytes> expect = {{0x06}, {0xC7}, {0x05}, {0x05}, {0x05}};
    EXPECT_EQ(flash.commands, expect);
    const std::vector<std::string> events = {"S:Flash Erase All ",
                                             "S:Flash Erase All ",
                                             "R",
                                             "M",
                                             "S:Flash Erase All ",
                                             "R",
                                             "M",
                                             "S:Flash Erase All ",
                                             "R",
                                             "M"};
    EXPECT_EQ(reporter.events, events);
    EXPECT_EQ(reporter.statuses, (Bytes{0x01, 0x01, 0x00}));
    EXPECT_EQ(clock.sleptMs(), 10u + 20u);
}

TEST_F(PassTest, ChipEraseOfAVanishedDeviceFailsAfterThousandPolls) {
    flash.gone = true;
    EXPECT_FALSE(ChipErasePass(reporter));
    ASSERT_EQ(reporter.steps.size(), 1u + 1000u + 1u);
    EXPECT_EQ(reporter.steps.front(), "Flash Erase All ");
    EXPECT_EQ(reporter.LastStep(), "Erase Flash Fail");
    // Poll k shows (k div 20) mod 10 dots.
    EXPECT_EQ(reporter.steps[1 + 19], "Flash Erase All ");
    EXPECT_EQ(reporter.steps[1 + 20], "Flash Erase All .");
    EXPECT_EQ(reporter.steps[1 + 179], "Flash Erase All ........");
    EXPECT_EQ(reporter.steps[1 + 180], "Flash Erase All .........");
    EXPECT_EQ(reporter.steps[1 + 199], "Flash Erase All .........");
    EXPECT_EQ(reporter.steps[1 + 200], "Flash Erase All ");
    EXPECT_EQ(reporter.steps[1 + 999], "Flash Erase All .........");
    EXPECT_EQ(reporter.statuses, Bytes(1000, 0xFF));
    EXPECT_EQ(reporter.pumps, 1000);
    EXPECT_EQ(clock.sleepCalls(), 1001u);
    EXPECT_EQ(clock.sleptMs(), 10010u);
}

TEST_F(PassTest, SectorEraseCoversEverySectorStartingBelowTheEnd) {
    struct {
        std::uint32_t first, length;
        std::vector<std::uint32_t> sectors;
    } cases[] = {{0x10000, 0, {}},
                 {0x10000, 4096, {0x10000}},
                 {0x10000, 4097, {0x10000, 0x11000}},
                 {0x3F000, 0x2000, {0x3F000, 0x40000}}};
    for (const auto& c : cases) {
        flash.ClearLog();
        reporter = RecordingReporter{};
        EXPECT_TRUE(SectorErasePass(c.first, c.length, reporter));
        std::vector<Bytes> expect;
        std::vector<std::string> steps = {"Flash Sector Erase"};
        for (std::uint32_t a : c.sectors) {
            expect.push_back({0x06});
            expect.push_back({0x20, std::uint8_t(a >> 16), std::uint8_t(a >> 8), std::uint8_t(a)});
            expect.push_back({0x05});
            char text[40];
            std::snprintf(text, sizeof text, "Flash Sector Erase: 0x %06X", a);
            steps.push_back(text);
        }
        EXPECT_EQ(flash.commands, expect);
        EXPECT_EQ(reporter.steps, steps);
    }
}

TEST_F(PassTest, SectorEraseFailsWhenAnySectorStaysBusy) {
    // Busy for the whole of the first sector's poll, then ready: the last sector's
    // poll succeeds, yet the first sector was not erased.
    flash.busyReads = 1000;
    EXPECT_FALSE(SectorErasePass(0, 0x2000, reporter));
    EXPECT_EQ(reporter.LastStep(), "Erase Flash Fail");
    EXPECT_EQ(flash.CountOpcode(0x20), 2u);  // the loop still goes on
    EXPECT_EQ(flash.statusReads, 1001);

    flash.ClearLog();
    flash.busyReads = -1;
    EXPECT_FALSE(SectorErasePass(0x1000, 0x1000, reporter));
    EXPECT_EQ(flash.statusReads, 1000);
    EXPECT_EQ(reporter.LastStep(), "Erase Flash Fail");
}

TEST_F(PassTest, SectorEraseBeyondTwentyFourBitsIsRefused) {
    EXPECT_FALSE(SectorErasePass(0xFFF000, 0x2000, reporter));
    EXPECT_EQ(reporter.LastStep(), kTextRangeError);
    EXPECT_EQ(flash.Requests(), 0u);
    EXPECT_TRUE(SectorErasePass(0xFFF000, 0x1000, reporter));
}

TEST_F(PassTest, SectorEraseFromInsideASectorIsRefused) {
    for (std::uint32_t first : {0x400u, 0x10C00u, 0xFFE800u}) {
        SCOPED_TRACE(first);
        flash.ClearLog();
        reporter = RecordingReporter{};
        EXPECT_FALSE(SectorErasePass(first, 0x1000, reporter));
        EXPECT_EQ(reporter.LastStep(), kTextRangeError);
        EXPECT_EQ(flash.Requests(), 0u);
    }
    EXPECT_TRUE(SectorErasePass(0x400, 0, reporter));  // nothing to erase
}

// --- blank check and verify ---------------------------------------------------------

TEST_F(PassTest, EmptyRangeSendsNothing) {
    EXPECT_TRUE(BlankCheckPass(0, 0, reporter));
    EXPECT_TRUE(ProgramPass(0x100, 0x100, reporter));
    AaiFlash = true;
    EXPECT_TRUE(ProgramPass(0, 0, reporter));
    EXPECT_TRUE(VerifyPass(0, 0, reporter));
    EXPECT_EQ(flash.Requests(), 0u);
    EXPECT_TRUE(reporter.events.empty());
}

TEST_F(PassTest, BlankCheckReportsEveryBlockAndComparesOnlyBelowTheEnd) {
    flash.memory[0x90] = 0x00;  // past the end, inside the last block
    EXPECT_TRUE(BlankCheckPass(0, 0x90, reporter));
    const std::vector<std::string> events = {"P:Blanking Addr: 0x000000", "M", "P:Blanking Addr: 0x000040", "M",
                                             "P:Blanking Addr: 0x000080", "M"};
    EXPECT_EQ(reporter.events, events);
    EXPECT_EQ(flash.CountOpcode(0x03), 3u);
    EXPECT_EQ(flash.commands[0], (Bytes{0x03, 0, 0, 0}));
    EXPECT_EQ(flash.commands[1], (Bytes{0x03, 0, 0, 0x40}));
}

struct RetryCase {
    const char* name;
    bool corrupt;  // a wrong byte, else a read that fails
    int failures;
    bool passes;
    std::string text;  // failure text
};
void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

class BlockRetryTest : public PassTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(BlockRetryTest, ThreeFailedTriesInARowEndThePass) {
    const RetryCase& c = GetParam();
    FillImage(0x100);
    CopyImageToFlash(0, 0x100);
    (c.corrupt ? flash.corruptedReads : flash.failingReads)[0x40] = c.failures;
    EXPECT_EQ(VerifyPass(0, 0x100, reporter), c.passes);
    const int tries = std::min(c.failures, 2) + 1;  // of block 0x40
    EXPECT_EQ(flash.CountOpcode(0x03), static_cast<std::size_t>(c.passes ? 4 - 1 + tries : 1 + 3));
    if (!c.passes) {
        EXPECT_EQ(reporter.LastStep(), c.text);
    }
    // A successful read shows progress, a failed one does not.
    const auto shown = std::count(reporter.progress.begin(), reporter.progress.end(), "Verifying Addr: 0x000040");
    EXPECT_EQ(shown, c.corrupt ? std::min(c.failures, 2) + 1 : (c.passes ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockRetryTest,
    ::testing::Values(RetryCase{"WrongByteOnce", true, 1, true, ""}, RetryCase{"WrongByteTwice", true, 2, true, ""},
                      RetryCase{"WrongByteThreeTimes", true, 3, false, "Verifying Fail at 0x000040"},
                      RetryCase{"ReadFailsOnce", false, 1, true, ""}, RetryCase{"ReadFailsTwice", false, 2, true, ""},
                      RetryCase{"ReadFailsThreeTimes", false, 3, false, "Verifying Fail at 0x000040"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PassTest, BlankCheckNamesTheFailingByte) {
    flash.memory[0x123] = 0x7F;
    EXPECT_FALSE(BlankCheckPass(0, 0x200, reporter));
    EXPECT_EQ(reporter.LastStep(), "Blanking Fail at 0x000123");
    EXPECT_EQ(std::count(reporter.progress.begin(), reporter.progress.end(), "Blanking Addr: 0x000100"), 3);
}

TEST_F(PassTest, AFailureBetweenGoodTriesStartsTheCountAgain) {
    // Fail, fail, pass on block 0, then fail, fail, pass on block 0x40: six failures
    // in all, never three in a row.
    flash.failingReads[0] = 2;
    flash.corruptedReads[0x40] = 2;
    EXPECT_TRUE(BlankCheckPass(0, 0x80, reporter));
}

TEST_F(PassTest, PartialLastBlockPassingAfterAFailedTryEndsTrue) {
    FillImage(0x70);
    CopyImageToFlash(0, 0x70);
    flash.corruptedReads[0x40] = 1;
    EXPECT_TRUE(VerifyPass(0, 0x70, reporter));
}

// A read whose transfer completes with fewer bytes than asked is a good read on the
// link. The bytes it did not bring must never pass for flash contents.
TEST_F(PassTest, BytesAShortAnswerDidNotBringNeverPass) {
    enum class Pass { Blank, Verify, ReadBack };
    struct {
        const char* name;
        Pass pass;
        std::uint32_t programmed;  // image bytes the flash holds from 0; erased after them
        std::int32_t zeroBlock;    // blank check: a flash block of zeros, -1 none
        std::map<std::uint32_t, std::deque<int>> delivered;
        bool passes;
        const char* text;
    } cases[] = {
        // Blank check: the 0xFF of the block read before must not stand in for zeros.
        {"BlankNothingDelivered", Pass::Blank, 0, 0x40, {{0x40, {0, 0, 0}}}, false, "Blanking Fail at 0x000040"},
        {"BlankFirstBlock", Pass::Blank, 0, 0x00, {{0x00, {0, 0, 0}}}, false, "Blanking Fail at 0x000000"},
        {"BlankRecovers", Pass::Blank, 0, -1, {{0x40, {0}}}, true, ""},
        // Verify: image block 0x40 is all zeros; programming stopped before it, or half-way.
        {"VerifyNothingDelivered", Pass::Verify, 0x40, -1, {{0x40, {0, 0, 0}}}, false, "Verifying Fail at 0x000040"},
        {"VerifyHalfDelivered", Pass::Verify, 0x60, -1, {{0x40, {32, 32, 32}}}, false, "Verifying Fail at 0x000060"},
        {"VerifyRecovers", Pass::Verify, 0x80, -1, {{0x40, {0, -1}}}, true, ""},
        // Read-back: a second read that brought nothing confirms nothing.
        {"ReadBackSecondReadEmpty",
         Pass::ReadBack,
         0x80,
         -1,
         {{0x00, {-1, 0, -1, 0, -1, 0}}},
         false,
         "Verifying Fail at 0x000000"},
        {"ReadBackBothReadsEmpty",
         Pass::ReadBack,
         0x80,
         -1,
         {{0x00, {0, 0, 0, 0, 0, 0}}},
         false,
         "Verifying Fail at 0x000000"},
        {"ReadBackRecovers", Pass::ReadBack, 0x80, -1, {{0x00, {-1, 0}}}, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        flash.memory.assign(FakeSpiBridge::kSize, 0xFF);
        std::fill(std::begin(FirmwareImage), std::end(FirmwareImage), 0xFF);
        FillImage(0x80);
        std::fill_n(FirmwareImage + 0x40, 0x40, 0x00);
        CopyImageToFlash(0, c.programmed);
        if (c.zeroBlock >= 0) std::fill_n(flash.memory.begin() + c.zeroBlock, 0x40, 0x00);
        flash.deliveredBytes = c.delivered;
        reporter = RecordingReporter{};
        bool result = false;
        switch (c.pass) {
        case Pass::Blank: result = BlankCheckPass(0, 0x80, reporter); break;
        case Pass::Verify: result = VerifyPass(0, 0x80, reporter); break;
        case Pass::ReadBack: result = ReadBackPass(0, 0x80, reporter); break;
        }
        EXPECT_EQ(result, c.passes);
        if (!c.passes) {
            EXPECT_EQ(reporter.LastStep(), c.text);
        }
        if (c.pass == Pass::ReadBack && c.passes) {
            EXPECT_TRUE(std::equal(ReadBackBuffer, ReadBackBuffer + 0x80, flash.memory.begin()));
        }
    }
}

TEST_F(PassTest, VerifyComparesWithTheImageAtTheRangeStart) {
    FillImage(0x1000);
    RangeStart = 0x10000;
    CopyImageToFlash(0x10000, 0x1000);
    EXPECT_TRUE(VerifyPass(0x10000, 0x11000, reporter));
    flash.memory[0x10ABC] ^= 0x20;
    EXPECT_FALSE(VerifyPass(0x10000, 0x11000, reporter));
    EXPECT_EQ(reporter.LastStep(), "Verifying Fail at 0x010ABC");
}

TEST_F(PassTest, RangesOutsideTheImageOrTheFlashAreRefused) {
    RangeStart = 0x1000;
    struct {
        std::uint32_t start, end;
    } cases[] = {{0x0000, 0x2000}, {0x1000, 0x1000 + kImageSize + 1}, {0xFFFF00, 0x1000100}};
    for (const auto& c : cases) {
        reporter = RecordingReporter{};
        EXPECT_FALSE(VerifyPass(c.start, c.end, reporter));
        EXPECT_EQ(reporter.LastStep(), kTextRangeError);
        EXPECT_FALSE(ProgramPass(c.start, c.end, reporter));
        EXPECT_EQ(reporter.LastStep(), kTextRangeError);
    }
    EXPECT_FALSE(BlankCheckPass(0xFFFF00, 0x1000100, reporter));
    EXPECT_EQ(flash.Requests(), 0u);
}

// --- program -------------------------------------------------------------------------

TEST_F(PassTest, ProgramRefusesABlockSizeThatIsNotChosen) {
    FillImage(0x100);
    for (std::uint16_t size : {0, 64, 255}) {
        ProgramBlockSize = size;
        reporter = RecordingReporter{};
        EXPECT_FALSE(ProgramPass(0, 0x100, reporter));
        EXPECT_EQ(reporter.steps, std::vector<std::string>{"Program Fail: Flash Mode Not Selected"});
    }
    EXPECT_EQ(flash.Requests(), 0u);
}

TEST_F(PassTest, PageProgramSkipsBlankBlocksAndProgramsTheLastBlockWhole) {
    FillImage(0x310);  // blocks 0x000, 0x100 (blank), 0x200, 0x300 (partial)
    std::fill_n(FirmwareImage + 0x100, 0x100, 0xFF);
    FirmwareImage[0x350] = 0x12;  // beyond the end, inside the last block
    EXPECT_TRUE(ProgramPass(0, 0x310, reporter));
    std::vector<std::string> progress = {"0x000000", "0x000200", "0x000300"};
    EXPECT_EQ(reporter.progress, progress);
    std::size_t pp = 0;
    for (const Bytes& c : flash.commands) {
        if (c[0] != 0x02) continue;
        EXPECT_EQ(c.size(), 4u + 256u);
        ++pp;
    }
    EXPECT_EQ(pp, 3u);
    EXPECT_EQ(flash.memory[0x350], 0x12);
    EXPECT_TRUE(std::equal(FirmwareImage, FirmwareImage + 0x400, flash.memory.begin()));
    // Per programmed block: status read, write enable, program, then 1 ms and a ready poll.
    const std::vector<Bytes> first = {{0x05}, {0x06}};
    EXPECT_EQ(std::vector<Bytes>(flash.commands.begin(), flash.commands.begin() + 2), first);
    EXPECT_EQ(flash.Requests(), 3u * (3 + 1 + 2 + 1));
    EXPECT_EQ(clock.sleepCalls(), 3u);
}

TEST_F(PassTest, APageWhoseHeaderFailedIsNotSentAsACommandOfItsOwn) {
    // The block at 0x100 starts like a page program header for 0x0F0000: sent alone,
    // its data would program the flash far outside the image.
    FillImage(0x200);
    const std::uint8_t header[4] = {0x02, 0x0F, 0x00, 0x00};
    std::copy_n(header, 4, FirmwareImage + 0x100);
    flash.failingHeaders = {0x100};
    ProgramPass(0, 0x200, reporter);
    EXPECT_TRUE(flash.failingHeaders.empty());
    EXPECT_TRUE(
        std::all_of(flash.memory.begin() + 0x200, flash.memory.end(), [](std::uint8_t b) { return b == 0xFF; }));
    EXPECT_FALSE(VerifyPass(0, 0x200, reporter));
    EXPECT_EQ(reporter.LastStep(), "Verifying Fail at 0x000100");
}

TEST_F(PassTest, ImageByteZeroIsProgrammedAtTheRangeStart) {
    for (bool aai : {false, true}) {
        flash.memory.assign(FakeSpiBridge::kSize, 0xFF);
        AaiFlash = aai;
        FillImage(0x300);
        RangeStart = 0x10000;
        EXPECT_TRUE(ProgramPass(0x10000, 0x10300, reporter));
        EXPECT_TRUE(std::equal(FirmwareImage, FirmwareImage + 0x300, flash.memory.begin() + 0x10000));
        EXPECT_EQ(flash.memory[0xFFFF], 0xFF);
        EXPECT_EQ(reporter.progress.back(), "0x010200");
        EXPECT_TRUE(VerifyPass(0x10000, 0x10300, reporter));
    }
}

TEST_F(PassTest, PageProgramOfAnAllFFImageSendsNothing) {
    ImageLength = 0x8000;
    EXPECT_TRUE(ProgramPass(0, 0x8000, reporter));
    EXPECT_EQ(flash.Requests(), 0u);
    EXPECT_TRUE(reporter.events.empty());
}

TEST_F(PassTest, ThirtyTwoByteBlocks) {
    ProgramBlockSize = 32;
    FillImage(0x60);
    EXPECT_TRUE(ProgramPass(0, 0x60, reporter));
    std::vector<Bytes> pp;
    for (const Bytes& c : flash.commands)
        if (c[0] == 0x02) pp.push_back(Bytes(c.begin(), c.begin() + 4));
    EXPECT_EQ(pp, (std::vector<Bytes>{{0x02, 0, 0, 0x00}, {0x02, 0, 0, 0x20}, {0x02, 0, 0, 0x40}}));
    EXPECT_EQ(flash.commands[2].size(), 4u + 32u);
    EXPECT_EQ(reporter.progress, (std::vector<std::string>{"0x000000", "0x000020", "0x000040"}));
}

TEST_F(PassTest, PageProgramOnABusyFlashFailsAtTheFirstBlockToProgram) {
    FillImage(0x200);
    std::fill_n(FirmwareImage, 0x100, 0xFF);
    flash.busyReads = -1;
    EXPECT_FALSE(ProgramPass(0, 0x200, reporter));
    EXPECT_EQ(flash.statusReads, 101);
    EXPECT_EQ(clock.sleepCalls(), 101u);
    EXPECT_EQ(flash.commands.back(), Bytes{0x06});  // write enable, then the progress, then the end
    EXPECT_EQ(reporter.progress, std::vector<std::string>{"0x000100"});
    EXPECT_EQ(flash.CountOpcode(0x02), 0u);
    EXPECT_TRUE(reporter.steps.empty());
}

TEST_F(PassTest, UnalignedProgramStartIsRefused) {
    FillImage(0x200);
    RangeStart = 0x10;
    EXPECT_FALSE(ProgramPass(0x10, 0x210, reporter));
    EXPECT_EQ(reporter.LastStep(), kTextRangeError);
}

TEST_F(PassTest, AaiProgramReportsAndEnablesEveryBlock) {
    AaiFlash = true;
    ImageLength = 0x300;
    FirmwareImage[0x1FF] = 0x00;  // only block 0x100 needs programming
    EXPECT_TRUE(ProgramPass(0, 0x300, reporter));
    EXPECT_EQ(reporter.progress, (std::vector<std::string>{"0x000000", "0x000100", "0x000200"}));
    EXPECT_EQ(reporter.pumps, 3);
    EXPECT_EQ(flash.statusReads, 1);  // one short busy wait at the start
    EXPECT_EQ(flash.CountOpcode(0x06), 3u);
    EXPECT_EQ(flash.CountOpcode(0xAD), 128u);
    EXPECT_EQ(flash.CountOpcode(0x04), 1u);
    EXPECT_EQ(flash.commands[3], (Bytes{0xAD, 0x00, 0x01, 0x00, 0xFF, 0xFF}));
    EXPECT_EQ(flash.commands[3 + 128], Bytes{0x04});
    EXPECT_EQ(flash.memory[0x1FF], 0x00);
}

TEST_F(PassTest, AaiProgramOnABusyFlashFailsBeforeItsFirstBlockToProgram) {
    AaiFlash = true;
    FillImage(0x200);
    std::fill_n(FirmwareImage, 0x100, 0xFF);
    flash.busyReads = -1;
    EXPECT_FALSE(ProgramPass(0, 0x200, reporter));
    EXPECT_EQ(flash.statusReads, 101);
    EXPECT_EQ(reporter.progress, (std::vector<std::string>{"0x000000", "0x000100"}));
    EXPECT_EQ(flash.CountOpcode(0x06), 2u);
    EXPECT_EQ(flash.CountOpcode(0xAD), 0u);
}

// --- read-back -----------------------------------------------------------------------

class ReadBackTest : public PassTest {
protected:
    test::ScratchDir scratch{"tavric_dump_"};
    const fs::path& dir = scratch.Path();
    static std::string Slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static std::string Row(const Bytes& sixteen) {
        std::string row;
        for (std::uint8_t b : sixteen) {
            char e[8];
            std::snprintf(e, sizeof e, "0x%02X, ", b);
            row += e;
        }
        return row + "\r";
    }
};

TEST_F(ReadBackTest, DumpIsByteExact) {
    for (std::uint32_t i = 0; i < 0x40; ++i) flash.memory[i] = static_cast<std::uint8_t>(0xA0 + i);
    std::fill(std::begin(ReadBackBuffer), std::end(ReadBackBuffer), 0x00);
    const fs::path file = dir / "dump.bin";
    dialogs.fileAnswers.push_back(file.string());
    EXPECT_TRUE(ReadBackPass(0, 0x20, reporter));
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].kind, test::DialogCall::Save);
    EXPECT_EQ(dialogs.calls[0].text, "Binary File|*.bin");
    EXPECT_EQ(dialogs.calls[0].caption, "*.bin");
    std::string expect;
    for (std::uint32_t r = 0; r < 0x20; r += 16) {
        Bytes row;
        for (std::uint32_t i = 0; i < 16; ++i) row.push_back(static_cast<std::uint8_t>(0xA0 + r + i));
        expect += Row(row);
    }
    EXPECT_EQ(Slurp(file), expect);
    EXPECT_EQ(Slurp(file).substr(0, 12), "0xA0, 0xA1, ");
    // Each block read twice; the whole 64-byte block lands in the buffer.
    EXPECT_EQ(flash.CountOpcode(0x03), 2u);
    EXPECT_EQ(ReadBackBuffer[0x3F], 0xDF);
    EXPECT_EQ(reporter.progress, std::vector<std::string>{"Verifying Addr: 0x000000"});
}

TEST_F(ReadBackTest, RowsStartAtZeroAndUnreadBytesShowTheFill) {
    std::fill(std::begin(ReadBackBuffer), std::end(ReadBackBuffer), 0x11);
    flash.failingReads[0x40] = 3;
    const fs::path file = dir / "d.bin";
    dialogs.fileAnswers.push_back(file.string());
    EXPECT_FALSE(ReadBackPass(0x40, 0x48, reporter));  // the file is written all the same
    EXPECT_EQ(reporter.LastStep(), "Verifying Fail at 0x000040");
    const std::string dump = Slurp(file);
    ASSERT_EQ(dump.size(), 5u * 97u);             // rows 0x00 .. 0x40
    EXPECT_EQ(dump.substr(0, 6), "0x11, ");       // below start: the buffer's old bytes
    EXPECT_EQ(dump.substr(4 * 97, 6), "0x5A, ");  // never read
    EXPECT_EQ(dump.substr(4 * 97 + 7 * 6, 6), "0x5A, ");
    EXPECT_EQ(dump.substr(4 * 97 + 8 * 6, 6), "0x11, ");  // past end: old bytes again
    EXPECT_EQ(dump.substr(4 * 97 + 15 * 6, 7), "0x11, \r");
}

TEST_F(ReadBackTest, CancelledDialogStillReadsAndWritesNothing) {
    EXPECT_TRUE(ReadBackPass(0, 0x80, reporter));
    EXPECT_EQ(flash.CountOpcode(0x03), 4u);
    EXPECT_EQ(dialogs.CountOf(test::DialogCall::Save), 1u);
    EXPECT_TRUE(fs::is_empty(dir));
    flash.flakyReads[0] = 0;  // the second read of each try differs from the first
    EXPECT_FALSE(ReadBackPass(0, 0x80, reporter));
    EXPECT_EQ(reporter.LastStep(), "Verifying Fail at 0x000000");
}

TEST_F(ReadBackTest, FirstThirtyTwoKilobytesMake2048Rows) {
    const fs::path file = dir / "flash.bin";
    dialogs.fileAnswers.push_back(file.string());
    EXPECT_TRUE(ReadBackPass(0, 0x8000, reporter));
    const std::string dump = Slurp(file);
    EXPECT_EQ(dump.size(), 2048u * 97u);
    EXPECT_EQ(std::count(dump.begin(), dump.end(), '\r'), 2048);
    EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 0);
}

TEST_F(ReadBackTest, DumpFileThatCannotBeWrittenFailsThePass) {
    dialogs.fileAnswers.push_back((dir / "no" / "such" / "dir.bin").string());
    EXPECT_FALSE(ReadBackPass(0, 0x40, reporter));
    EXPECT_EQ(reporter.LastStep(), "Save Flash Dump File Fail");
#ifdef __linux__
    if (fs::exists("/dev/full")) {
        reporter = RecordingReporter{};
        dialogs.fileAnswers.push_back("/dev/full");  // opens, but every write fails
        EXPECT_FALSE(ReadBackPass(0, 0x8000, reporter));
        EXPECT_EQ(reporter.LastStep(), "Save Flash Dump File Fail");
    }
#endif
}

TEST_F(ReadBackTest, RangeBeyondTheBufferIsRefused) {
    dialogs.fileAnswers.push_back((dir / "x.bin").string());
    EXPECT_FALSE(ReadBackPass(0x3FFC0, 0x40040, reporter));
    EXPECT_EQ(reporter.LastStep(), kTextRangeError);
    EXPECT_EQ(flash.Requests(), 0u);
    EXPECT_EQ(dialogs.calls.size(), 0u);
    EXPECT_TRUE(ReadBackPass(0x3FFC0, 0x40000, reporter));  // the last block fits
}

// --- against the simulated flash parts ---------------------------------------------

// The passes on the simulated product, on virtual time: ISP mode, the part's own ID,
// the mode it selects, and the part's strict rules (write enable, protection, busy).
class SimPassTest : public ::testing::TestWithParam<std::size_t>, protected test::FreshProgramState {
protected:
    const sim::FlashPart& part = sim::FlashParts()[GetParam()];
    test::SimHarness sim{sim::kSimUpdateMode, part};
    test::ScriptedDialogs dialogs;
    ScopedDialogs scopedDialogs{dialogs};
    RecordingReporter reporter;

    void SetUp() override {
        ASSERT_TRUE(sim.opened);
        RangeStart = 0;
        ASSERT_TRUE(SetIspMode(true));
        ASSERT_TRUE(FlashReadId());
        SelectFlashMode();
    }
    void TearDown() override { SetIspMode(false); }

    // An image whose length is not a multiple of 64, with a blank stretch in it.
    static std::uint32_t LoadTestImage() {
        std::fill(std::begin(FirmwareImage), std::end(FirmwareImage), 0xFF);
        const std::uint32_t length = 0x5A71;
        std::uint32_t x = 12345;
        for (std::uint32_t i = 0; i < length; ++i) {
            x = x * 1103515245u + 12345u;
            FirmwareImage[i] = static_cast<std::uint8_t>(x >> 16);
        }
        std::fill_n(FirmwareImage + 0x1000, 0x800, 0xFF);
        ImageLength = length;
        return length;
    }
    bool FlashHoldsImage(std::uint32_t length) {
        const auto& memory = sim.flash().Memory();
        return std::equal(FirmwareImage, FirmwareImage + length, memory.begin());
    }
    bool UpdateSequence(std::uint32_t end) {
        ClearStatusRegister();
        return ChipErasePass(reporter) && BlankCheckPass(0, end, reporter) && ProgramPass(0, end, reporter) &&
               VerifyPass(0, end, reporter);
    }
};

std::string PartName(const ::testing::TestParamInfo<std::size_t>& info) {
    const auto& id = sim::FlashParts()[info.param].jedecId;
    char name[16];
    std::snprintf(name, sizeof name, "Id%02X%02X%02X", id[0], id[1], id[2]);
    return name;
}

TEST_P(SimPassTest, EraseBlankCheckProgramVerifyLeaveTheFlashEqualToTheImage) {
    EXPECT_EQ(Bytes(FlashId, FlashId + 3), Bytes(part.jedecId.begin(), part.jedecId.end()));
    EXPECT_EQ(ProgramBlockSize, part.jedecId[0] == 0xC2 && part.jedecId[1] == 0x22 ? 32 : 256);
    EXPECT_EQ(AaiFlash, part.jedecId[0] == 0xBF);
    // Start from a protected flash full of old firmware.
    sim.flash().Preset(0, Bytes(0x8000, 0x00));
    sim.flash().SetStoredStatus(part.protectBits);
    const std::uint32_t length = LoadTestImage();
    const std::uint64_t before = sim.clock.NowUs();
    ASSERT_TRUE(UpdateSequence(length)) << reporter.LastStep() << " " << sim.flash().LastIgnored();
    EXPECT_TRUE(FlashHoldsImage(length));
    // The last program block was written whole: past the end the flash is erased.
    const auto& memory = sim.flash().Memory();
    EXPECT_TRUE(std::all_of(memory.begin() + length, memory.end(), [](std::uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(sim.flash().Counters().ignored, 0u) << sim.flash().LastIgnored();
    EXPECT_EQ(sim.chip().Counters().stalls, 0u) << sim.chip().LastStall();
    // Well inside the wait budgets on virtual time.
    EXPECT_LT(sim.clock.NowUs() - before, 60'000'000u);

    ProtectFlash();
    EXPECT_NE(sim.flash().StoredStatus() & part.protectBits, 0);
    EXPECT_FALSE(ChipErasePass(reporter) && BlankCheckPass(0, length, reporter));  // protection holds
    EXPECT_TRUE(FlashHoldsImage(length));
}

TEST_P(SimPassTest, EraseWithoutClearingTheProtectionLeavesTheFlashUnblank) {
    sim.flash().Preset(0x100, Bytes{0x12});
    sim.flash().SetStoredStatus(part.protectBits);
    EXPECT_TRUE(ChipErasePass(reporter));  // the part ignores the erase and is not busy
    EXPECT_FALSE(BlankCheckPass(0, 0x200, reporter));
    EXPECT_EQ(reporter.LastStep(), "Blanking Fail at 0x000100");
}

TEST_P(SimPassTest, ReadBackDumpsWhatTheFlashHolds) {
    const std::uint32_t length = LoadTestImage();
    ASSERT_TRUE(UpdateSequence(length));
    const fs::path file = fs::temp_directory_path() / ("tavric_sim_dump_" + PartName({GetParam(), 0}) + ".bin");
    dialogs.fileAnswers.push_back(file.string());
    EXPECT_TRUE(ReadBackPass(0, 0x8000, reporter));
    EXPECT_TRUE(std::equal(ReadBackBuffer, ReadBackBuffer + 0x8000, sim.flash().Memory().begin()));
    std::string dump;
    {
        std::ifstream in(file, std::ios::binary);
        dump.assign(std::istreambuf_iterator<char>(in), {});
    }
    fs::remove(file);
    ASSERT_EQ(dump.size(), 2048u * 97u);
    char first[8];
    std::snprintf(first, sizeof first, "0x%02X, ", FirmwareImage[0]);
    EXPECT_EQ(dump.substr(0, 6), first);
}

TEST_P(SimPassTest, SectorEraseErasesOnlyItsSectors) {
    sim.flash().Preset(0, Bytes(0x6000, 0x00));
    ClearStatusRegister();
    EXPECT_TRUE(SectorErasePass(0x2000, 0x1800, reporter));  // sectors 0x2000 and 0x3000
    EXPECT_TRUE(BlankCheckPass(0x2000, 0x4000, reporter));
    const auto& memory = sim.flash().Memory();
    EXPECT_EQ(memory[0x1FFF], 0x00);
    EXPECT_EQ(memory[0x4000], 0x00);
}

TEST_P(SimPassTest, ABitFlippedInProgrammingIsCaughtByVerify) {
    const std::uint32_t length = LoadTestImage();
    ClearStatusRegister();
    ASSERT_TRUE(ChipErasePass(reporter));
    sim::FaultPlan plan;
    plan.seed = 7;
    plan.bitFlipRate = 0.0005;
    sim.io.SetFaultPlan(plan);
    ASSERT_TRUE(ProgramPass(0, length, reporter));
    sim.io.ClearFaults();
    const auto& memory = sim.flash().Memory();
    const auto bad = std::mismatch(FirmwareImage, FirmwareImage + length, memory.begin());
    ASSERT_NE(bad.first, FirmwareImage + length) << "no bit was flipped";
    EXPECT_FALSE(VerifyPass(0, length, reporter));
    char text[40];
    std::snprintf(text, sizeof text, "Verifying Fail at 0x%06X", static_cast<unsigned>(bad.first - FirmwareImage));
    EXPECT_EQ(reporter.LastStep(), text);
}

TEST_P(SimPassTest, ADeviceThatGoesAwayFailsTheEraseAfterItsThousandPolls) {
    sim.io.Unplug(sim.device);
    const std::uint64_t before = sim.clock.NowUs();
    EXPECT_FALSE(ChipErasePass(reporter));
    EXPECT_EQ(reporter.LastStep(), "Erase Flash Fail");
    EXPECT_EQ(reporter.statuses.size(), 1000u);
    EXPECT_GE(sim.clock.NowUs() - before, 10'010'000u);  // 10 ms, then 1000 polls 10 ms apart
    EXPECT_FALSE(BlankCheckPass(0, 0x1000, reporter));
    EXPECT_EQ(reporter.LastStep(), "Blanking Fail at 0x000000");
}

TEST_P(SimPassTest, UnplugInMidProgramFailsTheProgramOrTheVerify) {
    const std::uint32_t length = LoadTestImage();
    ClearStatusRegister();
    ASSERT_TRUE(ChipErasePass(reporter));
    sim::FaultPlan plan;
    plan.unplugAtRequest = 500;
    sim.io.SetFaultPlan(plan);
    // Page programming notices the silent status at its next block; AAI programming
    // waits for the flash only once, before its first block, so only the verify can tell.
    const bool programmed = ProgramPass(0, length, reporter);
    EXPECT_EQ(programmed, AaiFlash);
    EXPECT_FALSE(VerifyPass(0, length, reporter));
    EXPECT_EQ(reporter.LastStep(), "Verifying Fail at 0x000000");
    EXPECT_FALSE(FlashHoldsImage(length));
}

TEST_P(SimPassTest, AFlashThatStaysBusy) {
    ClearStatusRegister();  // as every sequence does first: a protected part ignores the erase
    sim::FaultPlan plan;
    plan.flashBusyForever = true;
    sim.io.SetFaultPlan(plan);
    EXPECT_FALSE(ChipErasePass(reporter));
    EXPECT_EQ(reporter.LastStep(), "Erase Flash Fail");
    LoadTestImage();
    EXPECT_FALSE(ProgramPass(0, 0x1000, reporter));  // its short busy wait runs out
}

TEST_P(SimPassTest, ABridgeSlowToBeReady) {
    sim::FaultPlan plan;
    plan.bridgeReadyAfterPolls = 40;  // within the read's 100 polls
    sim.io.SetFaultPlan(plan);
    EXPECT_TRUE(BlankCheckPass(0, 0x200, reporter));
    plan.bridgeReadyAfterPolls = 100;  // beyond them
    sim.io.SetFaultPlan(plan);
    reporter = RecordingReporter{};
    EXPECT_FALSE(BlankCheckPass(0, 0x200, reporter));
    EXPECT_EQ(reporter.LastStep(), "Blanking Fail at 0x000000");
    EXPECT_TRUE(reporter.progress.empty());
}

INSTANTIATE_TEST_SUITE_P(Parts, SimPassTest, ::testing::Range<std::size_t>(0, sim::FlashParts().size()), PartName);

}  // namespace
}  // namespace tavric
