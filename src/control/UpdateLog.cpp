/*
 * Appends a short text record of each firmware update to a log file, driven by the flash events
 * passed to OnFlashEvent. The start of the EnterIsp step opens the file and writes the header
 * lines, later events add steps, attempts and the verdict, and Finished closes it. Events outside
 * a record are dropped. The attempt number, last step and last failure are kept between events,
 * because a line often needs what an earlier event said. A failed open or write sets failed_,
 * which stops the logging after one warning.
 */
#include "control/UpdateLog.h"

#include <chrono>
#include <ctime>

#include "device/VeltraxUsb.h"
#include "flash/FlashOutcome.h"
#include "flash/FlashTexts.h"
#include "flash/SmartUpdate.h"
#include "image/FirmwareImage.h"
#include "image/UpdateFile.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace tavric {

namespace {

// A device path or file name comes from outside: one line, printable characters only.
std::string Printable(const std::string& text) {
    std::string out;
    // The unsigned type matters: as signed char, bytes from 0x80 up would be negative and become
    // '?', which would spoil UTF-8 names.
    for (unsigned char c : text) out += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
    return out;
}

std::string UtcNow() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
#ifdef _WIN32
    // The two platform functions take their arguments in opposite order.
    gmtime_s(&tm, &now);
#else
    gmtime_r(&now, &tm);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return text;
}

// The length is tested first, so callers may pass a position near or at the end of the text.
bool IsHex4(const std::string& text, std::size_t at) {
    if (at + 4 > text.size()) return false;
    for (std::size_t i = at; i < at + 4; ++i)
        if (HexDigitValue(text[i]) < 0) return false;
    return true;
}

}  // namespace

// Takes the four hex digits after the first "vid_" and "pid_", in any case: "vid_12ab&pid_00cd"
// gives "12AB:00CD". If either mark is missing or is not followed by four hex digits, the result
// is "unknown".
std::string UsbIdFromPath(const std::string& path) {
    const std::string lower = ToLower(path);
    const std::size_t vid = lower.find("vid_");
    const std::size_t pid = lower.find("pid_");
    if (vid == std::string::npos || pid == std::string::npos || !IsHex4(lower, vid + 4) || !IsHex4(lower, pid + 4))
        return "unknown";
    return ToUpper(lower.substr(vid + 4, 4)) + ":" + ToUpper(lower.substr(pid + 4, 4));
}

// Reads the global device and image state at the moment of the call, so it describes the update
// that is about to run. Both kinds of slash are accepted, and a path without one is used whole as
// the file name.
UpdateLogHeader CurrentUpdateLogHeader() {
    const std::string& path = UpdateFilePath;
    const std::size_t slash = path.find_last_of("/\\");
    return {Usb.DevicePath(), slash == std::string::npos ? path : path.substr(slash + 1), ImageLength, ImageChecksum()};
}

UpdateLog::UpdateLog(std::string path, std::function<void(const std::string&)> warn,
                     std::function<UpdateLogHeader()> header)
    : path_(std::move(path)), warn_(std::move(warn)), header_(std::move(header)) {
    // An empty function would throw when a record begins, so the global state stands in as the
    // source.
    if (!header_) header_ = CurrentUpdateLogHeader;
}

UpdateLog::~UpdateLog() { Close(); }

void UpdateLog::Close() {
    if (!file_) return;
    // Closing can fail too, as it writes out what is still buffered. The pointer is cleared either
    // way, since the stream may not be used after fclose.
    if (std::fclose(file_) != 0 && !failed_) {
        failed_ = true;
        if (warn_) warn_("update log " + path_ + " could not be written; the update goes on without it");
    }
    file_ = nullptr;
}

void UpdateLog::Line(const std::string& text) {
    if (!file_ || failed_) return;
    const std::string line = text + "\n";
    // Flushed per line: a record cut short by a crash still says how far it came.
    if (std::fputs(line.c_str(), file_) < 0 || std::fflush(file_) != 0) {
        failed_ = true;
        // Closed and cleared here, so that a later Close does not close the same stream again.
        std::fclose(file_);
        file_ = nullptr;
        if (warn_) warn_("update log " + path_ + " could not be written; the update goes on without it");
    }
}

void UpdateLog::Begin(const UpdateLogHeader& header) {
    if (!Enabled() || failed_) return;
    // Ends a record that never reached its Finished event before the file is opened again for
    // appending.
    Close();
    file_ = OpenFile(path_, "ab");
    if (!file_) {
        failed_ = true;
        if (warn_) warn_("update log " + path_ + " cannot be opened; the update goes on without it");
        return;
    }
    inRecord_ = true;
    // Clears what the previous record left, so that its last step cannot suppress the first one
    // here. Attempt 0 means that no attempt has started yet.
    attempt_ = 0;
    lastStep_.clear();
    lastFailure_.clear();
    char checksum[8];
    std::snprintf(checksum, sizeof checksum, "0x%04X", static_cast<unsigned>(header.checksum));
    Line(UtcNow() + " update");
    Line("  device " + UsbIdFromPath(header.devicePath) + " " + Printable(header.devicePath));
    Line("  file " + Printable(header.fileName) + ", " + std::to_string(header.fileSize) + " bytes, checksum " +
         checksum);
}

void UpdateLog::Step(const std::string& text) {
    // A step is logged when the process text changes: a failure said twice counts once.
    if (text.empty() || text == lastStep_) return;
    // Holds the raw text, because the comparison above is made with raw text too.
    lastStep_ = text;
    Line("  step: " + Printable(text));
}

void UpdateLog::OnFlashEvent(const FlashEvent& e) {
    // Comes before the inRecord_ test, since this event is what starts a record. Control then goes
    // on to the switch, so the same event also writes the first step line.
    if (e.kind == FlashEventKind::StepBegan && e.step == FlashStep::EnterIsp) {
        if (!Enabled() || failed_) return;
        Begin(header_());
    }
    if (!inRecord_) return;
    switch (e.kind) {
    case FlashEventKind::StepBegan:
        switch (e.step) {
        case FlashStep::RetryPause:
            // The pause is not written as a step, but remembering its text lets the next attempt
            // log a step that has the same text as the last one before the pause.
            lastStep_ = StepBeganText(e.step);
            Line("  attempt " + std::to_string(attempt_) + " failed" +
                 (lastFailure_.empty() ? "" : ": " + lastFailure_));
            lastFailure_.clear();
            return;
        case FlashStep::EnterIsp:
        case FlashStep::Compare:
        case FlashStep::ClearStatus:
        case FlashStep::ChipErase:
        case FlashStep::SectorErase:
        case FlashStep::BlankCheck:
        case FlashStep::Program:
        case FlashStep::Verify: Step(StepBeganText(e.step)); return;
        default: return;
        }
    case FlashEventKind::StepEnded:
        // A step that ended with a cause writes nothing here; its text comes from PassFailed or
        // AttemptEnded.
        if (e.cause == FlashCause::None &&
            (e.step == FlashStep::BlankCheck || e.step == FlashStep::Program || e.step == FlashStep::Verify))
            Step(StepSuccessText(e.step));
        return;
    case FlashEventKind::AttemptStarted: attempt_ = e.attempt; return;
    case FlashEventKind::PassFailed: {
        const std::string text = PassFailureText(e.step, e.cause, e.address);
        if (text.empty()) return;
        // Kept for the "attempt N failed" line, which is not written until the retry pause begins.
        lastFailure_ = Printable(text);
        // The erase's failure is the panel's own step text.
        if (e.step == FlashStep::ChipErase || e.step == FlashStep::SectorErase) Step(text);
        return;
    }
    case FlashEventKind::AttemptEnded:
        // Covers an attempt that ends in the erase. If PassFailed has just logged the same text,
        // Step drops the repeat. An interruption is not recorded as an erase failure.
        if (e.step == FlashStep::ChipErase && e.cause != FlashCause::None && e.cause != FlashCause::Interrupted) {
            lastFailure_ = PassFailureText(FlashStep::ChipErase, e.cause, 0);
            Step(lastFailure_);
        }
        return;
    // The smart update's findings (tavric-flash update --smart).
    case FlashEventKind::SectorsCompared: Step(SectorsDifferText(e.count, e.address)); return;
    case FlashEventKind::FullInstead: Step(FullInsteadText(e.step, e.cause)); return;
    case FlashEventKind::Finished: {
        if (!e.outcome) return;
        const FlashOutcome& outcome = *e.outcome;
        // Other results get no verdict line, just the note, if there is one, before the record
        // ends.
        if (outcome.result == FlashResult::Success || outcome.result == FlashResult::Fail) {
            // Attempt 0: the smart update verified the image without the full update's attempts.
            if (outcome.Succeeded())
                Line(attempt_ == 0 ? std::string("  smart update succeeded")
                                   : "  attempt " + std::to_string(attempt_) + " succeeded");
            Line("  verdict: " + VerdictText(outcome.result));
        }
        const std::string after = AfterVerdictText(outcome);
        if (!after.empty()) Line("  note: " + Printable(after));
        End();
        return;
    }
    default: return;
    }
}

// Clearing inRecord_ makes later events drop out until the next EnterIsp step opens a new record.
void UpdateLog::End() {
    inRecord_ = false;
    Close();
}

}  // namespace tavric
