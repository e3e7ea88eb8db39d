// The command line's tracker fed with events, as an operation emits them: phases,
// messages and progress on the output, and the flash states in words.
#include "cli/RunTracker.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Clock.h"

namespace tavric::cli {
namespace {

// Builds an event whose ok follows from its cause: it is true only for FlashCause::None, so a test
// cannot pair a failure cause with success. For the start of a verify pass the count is the length
// of the range; for BlockDone, address and count describe the block.
FlashEvent Event(FlashEventKind kind, FlashStep step = FlashStep::None, FlashCause cause = FlashCause::None,
                 std::uint32_t address = 0, std::uint32_t count = 0) {
    FlashEvent e;
    e.kind = kind;
    e.step = step;
    e.cause = cause;
    e.ok = cause == FlashCause::None;
    e.address = address;
    e.count = count;
    return e;
}

// Reads back what was written to the file. The flush and the rewind come first, since a stdio
// stream may not go from writing to reading without one of them. A line that is not JSON makes
// parse throw, which fails the test; so does a line over 4095 characters, because fgets hands it
// over in pieces.
std::vector<nlohmann::json> Lines(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::vector<nlohmann::json> lines;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, file)) lines.push_back(nlohmann::json::parse(buffer));
    return lines;
}

TEST(RunTracker, TurnsEventsIntoPhasesProgressAndMessages) {
    VirtualClock clock;
    ScopedClock scoped(clock);
    std::FILE* out = std::tmpfile();
    {
        // Both streams are the same file, so anything sent to the error stream would count as a
        // line too. The inner block destroys the tracker and the output before the file is read
        // and closed.
        Output output(OutputMode::Json, out, out);
        RunTracker tracker(output, false);
        tracker.OnFlashEvent(Event(FlashEventKind::StepBegan, FlashStep::EnterIsp));
        tracker.OnFlashEvent(Event(FlashEventKind::StepBegan, FlashStep::Verify, FlashCause::None, 0, 0x100));
        // The pass covers 0x100 bytes from address 0 and this block lies at 0x80, so the progress
        // is 128 / 256 = 50 percent. The block's own 64 bytes are not added; with them it would be
        // 75.
        tracker.OnFlashEvent(Event(FlashEventKind::BlockDone, FlashStep::Verify, FlashCause::None, 0x80, 64));
        tracker.OnFlashEvent(Event(FlashEventKind::PassFailed, FlashStep::Verify, FlashCause::VerifyMismatch, 0xC3));
        tracker.OnFlashEvent(Event(FlashEventKind::PassFailed, FlashStep::Verify, FlashCause::NoAnswer, 0xC0));
        tracker.OnFlashEvent(Event(FlashEventKind::StepEnded, FlashStep::BlankCheck));
        tracker.OnFlashEvent(Event(FlashEventKind::StepBegan, FlashStep::RetryPause));
        tracker.OnFlashEvent(Event(FlashEventKind::IspLeft));  // nothing to say
    }
    const auto lines = Lines(out);
    std::fclose(out);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0]["phase"], "enter-isp");
    EXPECT_EQ(lines[0]["text"], "Enter ISP Mode");
    EXPECT_EQ(lines[1]["phase"], "verify");
    EXPECT_EQ(lines[1]["text"], "Start Verifying Check");
    EXPECT_EQ(lines[2]["event"], "progress");
    EXPECT_EQ(lines[2]["address"], 0x80);
    EXPECT_EQ(lines[2]["progress"], 50);  // half of the pass's range
    EXPECT_EQ(lines[3]["text"], "Verifying Fail at 0x0000C3");
    EXPECT_EQ(lines[4]["text"], "Verifying Fail at 0x0000C0 (no answer from the device)");
    EXPECT_EQ(lines[5]["text"], "Blanking Success");
    EXPECT_EQ(lines[6]["text"], "ISP Fail and retry");
}

// Programmed has two texts, chosen by the address: 0 says that nothing is programmed yet, 0xA000
// how far programming came. Addresses are padded to six digits.
TEST(FlashStateText, NamesEachState) {
    const struct {
        FlashState state;
        std::uint32_t address;
        const char* text;
    } cases[] = {
        {FlashState::Untouched, 0, "flash untouched"},
        {FlashState::EraseUnconfirmed, 0, "flash erase started but not confirmed (the flash may be partly erased)"},
        {FlashState::Erased, 0, "flash erased"},
        {FlashState::Programmed, 0, "flash erased, nothing programmed yet"},
        {FlashState::Programmed, 0xA000, "flash programmed up to 0x00A000 (not verified)"},
        {FlashState::VerifyFailed, 0x123, "flash programmed, verify failed at 0x000123"},
        {FlashState::Verified, 0, "flash programmed and verified"},
    };
    for (const auto& c : cases) {
        FlashOutcome outcome;
        outcome.flash = c.state;
        outcome.flashAddress = c.address;
        EXPECT_EQ(FlashStateText(outcome), c.text);
    }
    // A fresh outcome has compared unset, and that alone decides the first text; the flash state
    // counts once it is set.
    FlashOutcome verify;
    EXPECT_EQ(ComparisonText(verify), "the flash was not compared");
    verify.compared = true;
    verify.flash = FlashState::VerifyFailed;
    verify.flashAddress = 0x40;
    EXPECT_EQ(ComparisonText(verify), "the flash differs from the image at 0x000040");
    verify.flash = FlashState::Verified;
    EXPECT_EQ(ComparisonText(verify), "the flash holds the image");
}

}  // namespace
}  // namespace tavric::cli
