/*
 * Feeds UpdateLog the events of a flash run by hand and reads back the file it wrote, so no device
 * is needed. Small helpers build the events: Event makes one, Pass and BeginAttempt make the usual
 * groups, and Finish closes the record with an outcome. The order matters, since the log turns the
 * sequence into step lines, a line per attempt and a verdict. The other tests cover the log's own
 * limits: outside texts, non-ASCII folders, no path, and files that cannot be opened or written.
 */
#include "control/UpdateLog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ScratchDir.h"
#include "flash/FlashOutcome.h"
#include "flash/IspScope.h"
#include "platform/Paths.h"

namespace tavric {
namespace {

// Binary mode keeps line ends as they are in the file. A file that cannot be opened gives an empty
// string, so a search for expected text then fails.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ok follows from the cause, so an event made here cannot claim success and carry a cause as well.
FlashEvent Event(FlashEventKind kind, FlashStep step = FlashStep::None, FlashCause cause = FlashCause::None,
                 std::uint32_t address = 0) {
    FlashEvent e;
    e.kind = kind;
    e.step = step;
    e.cause = cause;
    e.ok = cause == FlashCause::None;
    e.address = address;
    return e;
}

// The event only points at the caller's outcome, which must stay alive until OnFlashEvent returns.
void Finish(UpdateLog& log, const FlashOutcome& outcome) {
    FlashEvent e = Event(FlashEventKind::Finished);
    e.outcome = &outcome;
    log.OnFlashEvent(e);
}

// One pass begun, a block done, and its end.
void Pass(UpdateLog& log, FlashStep step, FlashCause cause = FlashCause::None, std::uint32_t at = 0) {
    log.OnFlashEvent(Event(FlashEventKind::StepBegan, step));
    log.OnFlashEvent(Event(FlashEventKind::BlockDone, step, FlashCause::None, 0));
    // A failure is told twice: PassFailed carries the address, and StepEnded then repeats the
    // cause with address 0. The log has to take the address from the first, or from AttemptEnded.
    if (cause != FlashCause::None) log.OnFlashEvent(Event(FlashEventKind::PassFailed, step, cause, at));
    log.OnFlashEvent(Event(FlashEventKind::StepEnded, step, cause));
}

// Stops with the chip erase still running, so that the caller can end it well or badly. The three
// polls are there to show that they leave no lines in the log.
void BeginAttempt(UpdateLog& log, int attempt) {
    FlashEvent e = Event(FlashEventKind::AttemptStarted);
    e.attempt = attempt;
    log.OnFlashEvent(e);
    log.OnFlashEvent(Event(FlashEventKind::StepBegan, FlashStep::ClearStatus));
    log.OnFlashEvent(Event(FlashEventKind::StepEnded, FlashStep::ClearStatus));
    log.OnFlashEvent(Event(FlashEventKind::StepBegan, FlashStep::ChipErase));
    for (int poll = 0; poll < 3; ++poll) log.OnFlashEvent(Event(FlashEventKind::ErasePolled, FlashStep::ChipErase));
}

// The events of a successful update, erase polls included.
void FeedSuccess(UpdateLog& log) {
    // Entering ISP mode comes before the first attempt and is not part of BeginAttempt, so it is
    // not repeated on a retry.
    log.OnFlashEvent(Event(FlashEventKind::StepBegan, FlashStep::EnterIsp));
    BeginAttempt(log, 1);
    log.OnFlashEvent(Event(FlashEventKind::StepEnded, FlashStep::ChipErase));
    for (const FlashStep step : {FlashStep::BlankCheck, FlashStep::Program, FlashStep::Verify}) Pass(log, step);
    // No AttemptEnded is sent for the attempt that works, so the log has to write "attempt 1
    // succeeded" from the outcome.
    FlashOutcome outcome;
    outcome.result = FlashResult::Success;
    outcome.protectKnown = outcome.isProtected = true;
    Finish(log, outcome);
}

// Warnings are collected rather than printed, so a test can count them. Both callbacks capture
// this, so a log must not outlive the fixture; the tests keep theirs as locals.
class UpdateLogTest : public ::testing::Test {
protected:
    std::string Path() const { return (scratch.Path() / "update.log").string(); }
    UpdateLogHeader Header() const {
        return {"\\\\?\\usb#vid_2fc6&pid_f0f5&mi_00#7&1a2b3c4d&0&0000#{audio}", "TR1.hex", 6000, 0x1A2B};
    }
    test::ScratchDir scratch{"tavric-log-"};
    std::vector<std::string> warnings;
    std::function<void(const std::string&)> warn = [this](const std::string& w) { warnings.push_back(w); };
    std::function<UpdateLogHeader()> header = [this] { return Header(); };
};

// One log object takes two updates, and the second record must follow the first without replacing
// it.
TEST_F(UpdateLogTest, ARecordPerUpdateAppended) {
    UpdateLog log(Path(), warn, header);
    for (int update = 0; update < 2; ++update) {
        FeedSuccess(log);
    }
    const std::string text = ReadAll(Path());
    const std::string record =
        " update\n"
        "  device 2FC6:F0F5 \\\\?\\usb#vid_2fc6&pid_f0f5&mi_00#7&1a2b3c4d&0&0000#{audio}\n"
        "  file TR1.hex, 6000 bytes, checksum 0x1A2B\n"
        "  step: Enter ISP Mode\n"
        "  step: Clear Status register\n"
        "  step: Flash Erase All \n"
        "  step: Start Blanking Check\n"
        "  step: Blanking Success\n"
        "  step: Start Programming\n"
        "  step: Programming Success\n"
        "  step: Start Verifying Check\n"
        "  step: Verifying Success\n"
        "  attempt 1 succeeded\n"
        "  verdict: Firmware update success!\n";
    const std::size_t first = text.find(record);
    ASSERT_NE(first, std::string::npos) << text;
    // The search goes on behind the first record, so this finds the second and not the same one
    // again.
    EXPECT_NE(text.find(record, first + record.size()), std::string::npos) << text;
    // "2026-12-31 09:12:04 UTC" before each record.
    EXPECT_EQ(text.find(" UTC update\n"), 19u) << text;
    // The polls and block events would push the file past this size if many of them got lines of
    // their own on a real run's scale, so the bound keeps the record short.
    EXPECT_LT(text.size(), 2 * 1024u);
    EXPECT_TRUE(warnings.empty());
}

// Attempts 1 and 3 fail in the verify pass at 0x40, attempt 2 in the erase. Each must keep its own
// reason, and the address, written with six digits, belongs only to the verify failures.
TEST_F(UpdateLogTest, EachFailedAttemptWithItsReason) {
    UpdateLog log(Path(), warn, header);
    log.OnFlashEvent(Event(FlashEventKind::StepBegan, FlashStep::EnterIsp));
    for (int attempt = 1; attempt <= 3; ++attempt) {
        BeginAttempt(log, attempt);
        if (attempt == 2) {
            log.OnFlashEvent(Event(FlashEventKind::PassFailed, FlashStep::ChipErase, FlashCause::BusyTimeout));
            log.OnFlashEvent(Event(FlashEventKind::StepEnded, FlashStep::ChipErase, FlashCause::BusyTimeout));
            log.OnFlashEvent(Event(FlashEventKind::AttemptEnded, FlashStep::ChipErase, FlashCause::BusyTimeout));
        } else {
            log.OnFlashEvent(Event(FlashEventKind::StepEnded, FlashStep::ChipErase));
            Pass(log, FlashStep::Verify, FlashCause::VerifyMismatch, 0x40);
            log.OnFlashEvent(Event(FlashEventKind::AttemptEnded, FlashStep::Verify, FlashCause::VerifyMismatch, 0x40));
        }
        log.OnFlashEvent(Event(FlashEventKind::StepBegan, FlashStep::RetryPause));
        log.OnFlashEvent(Event(FlashEventKind::StepEnded, FlashStep::RetryPause));
    }
    FlashOutcome outcome;
    outcome.result = FlashResult::Fail;
    // The device was not taken out of ISP mode, and this is what adds the note after the verdict.
    outcome.ispLeft = false;
    Finish(log, outcome);
    Finish(log, outcome);  // the record is closed: nothing more is written
    const std::string text = ReadAll(Path());
    for (const char* line :
         {"  attempt 1 failed: Verifying Fail at 0x000040\n", "  attempt 2 failed: Erase Flash Fail\n",
          "  attempt 3 failed: Verifying Fail at 0x000040\n", "  verdict: Firmware update Fail!\n",
          "  verdict: Firmware update Fail!\n  note: "})
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    EXPECT_EQ(text.find("succeeded"), std::string::npos);
    EXPECT_NE(text.find(std::string("  note: ") + kStillInUpdateModeText + "\n"), std::string::npos) << text;
    // The second search starts one character past the first hit, so it finds only a further note.
    // There must be none, although Finish was called twice.
    EXPECT_EQ(text.find("note:", text.find("note:") + 1), std::string::npos) << text;
    // The erase that failed is said once, though the pass and the attempt both said so.
    EXPECT_EQ(text.find("step: Erase Flash Fail", text.find("step: Erase Flash Fail") + 1), std::string::npos) << text;
    EXPECT_LT(text.size(), 2 * 1024u);
}

// The record is begun directly, so no header callback is needed. A line break inside the device
// path would start a new line that reads like a verdict; each control character here becomes a
// question mark, and T\rR1.hex is written as T?R1.hex.
TEST_F(UpdateLogTest, OutsideTextsStayOneLine) {
    UpdateLog log(Path(), warn);
    log.Begin({"\\\\?\\usb#vid_2fc6&pid_f0f5\nverdict: forged", "T\rR1.hex", 1, 0});
    const std::string text = ReadAll(Path());
    EXPECT_NE(text.find("vid_2fc6&pid_f0f5?verdict: forged\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  file T?R1.hex, 1 bytes"), std::string::npos) << text;
}

// A --log= name is UTF-8 inside the program; on Windows only a wide-path open finds a folder
// whose name the ANSI code page cannot hold.
TEST_F(UpdateLogTest, ALogInAFolderWithANonAsciiNameIsWritten) {
    // The literal is split after \xBC because a hex escape takes in as many hex digits as follow,
    // and the f of "fung" is one.
    const std::string folderName =
        "Pr\xC3\xBC"
        "fung \xE6\x97\xA5\xE6\x9C\xAC \xD0\x94";  // "Prüfung 日本 Д"
    const std::filesystem::path folder = scratch.Path() / Utf8Path(folderName);
    std::filesystem::create_directory(folder);
    UpdateLog log(Utf8Name(folder / "update.log"), warn, header);
    FeedSuccess(log);
    // Opened through the path object and not with ReadAll, whose narrow string would go through
    // the ANSI code page on Windows and miss the folder.
    std::ifstream in(folder / "update.log", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("verdict: Firmware update success!"), std::string::npos) << text;
    EXPECT_TRUE(warnings.empty()) << warnings.front();
}

// An empty path switches the log off: events are accepted, but they create no file and no warning.
TEST_F(UpdateLogTest, NoPathLogsNothing) {
    UpdateLog log({}, warn, header);
    EXPECT_FALSE(log.Enabled());
    FeedSuccess(log);
    EXPECT_FALSE(std::filesystem::exists(Path()));
    EXPECT_TRUE(warnings.empty());
}

// Opening a file does not create the folder it lies in, so the open fails. The log must remember
// that it has warned, or three updates would give three warnings.
TEST_F(UpdateLogTest, ALogThatCannotBeOpenedWarnsOnce) {
    UpdateLog log((scratch.Path() / "missing" / "update.log").string(), warn, header);
    for (int update = 0; update < 3; ++update) {
        FeedSuccess(log);
    }
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("cannot be opened"), std::string::npos);
}

#ifndef _WIN32
// On Linux /dev/full can be opened but refuses what is written to it as if the disk were full.
// This reaches the write failure, which a missing folder cannot. The test is skipped where there
// is no such device.
TEST_F(UpdateLogTest, ALogThatCannotBeWrittenWarnsOnce) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    UpdateLog log("/dev/full", warn, header);
    for (int update = 0; update < 2; ++update) {
        FeedSuccess(log);
    }
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("could not be written"), std::string::npos);
}
#endif

// The IDs are found in either letter case and given in capitals. Each needs four hex digits:
// vid_2fc has three and pid_60 two, so the answer is "unknown", as it is for an empty path.
TEST(UsbIdFromPath, ReadsVidAndPid) {
    EXPECT_EQ(UsbIdFromPath("\\\\?\\usb#vid_2fc6&pid_6000#5&1f2e3d4c&0&1#{usb}"), "2FC6:6000");
    EXPECT_EQ(UsbIdFromPath("\\\\?\\USB#VID_0EA0&PID_6000#x"), "0EA0:6000");
    EXPECT_EQ(UsbIdFromPath(""), "unknown");
    EXPECT_EQ(UsbIdFromPath("vid_2fc&pid_60"), "unknown");
}

}  // namespace
}  // namespace tavric
