/*
 * Turns the texts of a flash sequence into phases, progress and messages, and follows from the
 * same texts what the flash holds. Step texts enter through OnStepText, which moves state_ and
 * programmedTo_ and hands what it does not know to OnPassText; per-block texts enter through
 * OnBlockText, which reads the address in them. SetRange belongs before the passes, since the
 * program and verify steps copy its bounds into programmedTo_ and the percentage divides by their
 * distance. ShouldStop copies the state at the first interrupt, and later questions about the
 * flash are answered from that copy.
 */
#include "cli/Run.h"

#include <cstdio>
#include <cstdlib>

#include "cli/Interrupt.h"
#include "flash/FlashPasses.h"
#include "flash/IspScope.h"
#include "flash/SimpleUpdate.h"
#include "platform/Clock.h"

namespace tavric::cli {

namespace {

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

std::string Hex6(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%06X", value);
    return text;
}

// The address at the end of a per-block text ("Blanking Addr: 0x000040", "0x000100").
bool BlockAddress(const std::string& text, std::uint32_t& address) {
    // The last "0x" counts, so an earlier one in the text is skipped. In "Blanking Addr: 0x000040"
    // it stands at 15, and the digits after it give 64.
    const std::size_t at = text.rfind("0x");
    if (at == std::string::npos) return false;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str() + at + 2, &end, 16);
    // strtoul leaves `end` where it began when it found no digit. Without this test such a text
    // would pass for address 0.
    if (end == text.c_str() + at + 2) return false;
    address = static_cast<std::uint32_t>(value);
    return true;
}

void FlushOutput(void* output) { static_cast<Output*>(output)->Flush(); }

}  // namespace

std::string FlashStateText(FlashState state, std::uint32_t programmedTo) {
    switch (state) {
    case FlashState::Untouched: return "flash untouched";
    case FlashState::EraseUnconfirmed: return "flash erase started but not confirmed (the flash may be partly erased)";
    case FlashState::Erased: return "flash erased";
    case FlashState::Programming:
        // A pass that starts at 0 stays at 0 until a block reports a higher address. Other values
        // share the wording of Programmed.
        if (programmedTo == 0) return "flash erased, nothing programmed yet";
        [[fallthrough]];
    case FlashState::Programmed: return "flash programmed up to " + Hex6(programmedTo) + " (not verified)";
    case FlashState::Verified: return "flash programmed and verified";
    }
    return "flash state unknown";
}

RunTracker::RunTracker(Output& output, bool pauseAtFirstProgramBlock)
    : output_(output), pauseAtProgram_(pauseAtFirstProgramBlock), startUs_(CurrentClock().NowUs()) {}

double RunTracker::ElapsedS() const { return static_cast<double>(CurrentClock().NowUs() - startUs_) / 1e6; }

void RunTracker::SetRange(std::uint32_t start, std::uint32_t end) {
    start_ = start;
    end_ = end;
}

void RunTracker::BeginPhase(const std::string& phase, const std::string& text) {
    phase_ = phase;
    inProgram_ = phase == "program";
    phaseText_ = text;
    output_.Phase(phase, text, attempt_, ElapsedS());
}

void RunTracker::OnStepText(const std::string& text) {
    // The estimator gets the text before the branches below return, and is restarted by the ISP
    // text before it sees that text.
    if (estimate_) {
        if (text == kTextEnterIspMode) progress_.Begin();
        progress_.OnStepText(text);
    }
    if (text == kTextEnterIspMode) return BeginPhase("enter-isp", text);
    if (text == kTextClearStatus) {
        // Counted before BeginPhase, so that the phase line carries the new attempt; the first
        // enter-isp phase still carries 0.
        ++attempt_;
        return BeginPhase("clear-status", text);
    }
    if (StartsWith(text, kTextEraseAll)) {
        // The erase text comes again while the erase runs. The first one opens the phase and marks
        // the flash as possibly half erased; later ones become progress.
        if (phase_ != "erase") {
            state_ = FlashState::EraseUnconfirmed;
            BeginPhase("erase", kTextEraseAll);
            return;
        }
        ProgressPoint point{"erase", -1, -1, attempt_, ElapsedS(), -1};
        if (estimate_) {
            point.percent = progress_.Percent();
            if (progress_.TimeLeftKnown()) point.timeLeftS = static_cast<double>(progress_.TimeLeftUs()) / 1e6;
        }
        output_.Progress(point);
        return;
    }
    if (text == kTextStartBlanking) {
        state_ = FlashState::Erased;
        return BeginPhase("blank-check", text);
    }
    if (text == kTextStartProgramming) {
        state_ = FlashState::Programming;
        // Nothing is programmed yet, so the mark stands at the start of the range until a block
        // moves it.
        programmedTo_ = start_;
        return BeginPhase("program", text);
    }
    if (text == kTextStartVerifying) {
        // A verify on its own arrives here with another state and keeps it, so it does not claim
        // that this run programmed the flash.
        if (state_ == FlashState::Programming) {
            state_ = FlashState::Programmed;
            programmedTo_ = end_;
        }
        return BeginPhase("verify", text);
    }
    if (text == "Programming Success") {
        state_ = FlashState::Programmed;
        programmedTo_ = end_;
    } else if (text == "Verifying Success" && state_ == FlashState::Programmed) {
        state_ = FlashState::Verified;
    } else if (text == kTextUpdateSuccess || text == kTextUpdateFail ||
               text == "Abort Firmware update process") {
        return;  // the command writes the verdict itself
    }
    OnPassText(text);
}

void RunTracker::OnPassText(const std::string& text) {
    if (text == kStillInUpdateModeText) stillInIsp_ = true;
    // The blank check and verify texts are matched by their beginning, since more may follow it;
    // the others must match whole. The flag is not cleared by a later attempt.
    if (StartsWith(text, kTextBlankingFail) || StartsWith(text, kTextVerifyingFail) || text == kTextEraseFail ||
        text == kTextRangeError || text == kTextNoBlockSize || text == kTextDumpWriteFail) {
        passFailed_ = true;
    }
    output_.Message(text);
}

void RunTracker::OnBlockText(const std::string& text) {
    const bool quiet = output_.Mode() == OutputMode::Quiet;
    // Quiet shows no progress: only the program pass's address is followed.
    if (quiet && !inProgram_ && !pauseAtProgram_) return;
    std::uint32_t address = 0;
    if (!BlockAddress(text, address)) return;
    if (inProgram_) programmedTo_ = address;
    if (quiet) return;
    if (estimate_) progress_.OnBlockText(text);
    ProgressPoint point;
    point.phase = phase_;
    point.address = address;
    point.attempt = attempt_;
    point.elapsedS = ElapsedS();
    if (estimate_) {
        point.percent = progress_.Percent();
        if (progress_.TimeLeftKnown()) point.timeLeftS = static_cast<double>(progress_.TimeLeftUs()) / 1e6;
    } else if (end_ > start_ && address >= start_) {
        // Widened to 64 bits before the multiplication, which would overflow 32 bits from about 43
        // MB on. Range 0 to 0xA000 at 0x5000: 20480 * 100 / 40960 = 50. An address beyond the end
        // is held at 100.
        const std::uint64_t done = std::uint64_t{address - start_} * 100 / (end_ - start_);
        point.percent = static_cast<int>(done > 100 ? 100 : done);
    }
    output_.Progress(point);
    if (pauseAtProgram_ && !paused_ && inProgram_) {
        paused_ = true;
        PauseUntilInterrupt(FlushOutput, &output_);
    }
}

bool RunTracker::ShouldStop() {
    if (!stopped_ && InterruptRequested()) {
        stopped_ = true;
        // Taken once, because stopped_ is tested first. Texts that still arrive while the sequence
        // winds down move state_ but not the reported state.
        stateAtStop_ = state_;
        programmedToAtStop_ = programmedTo_;
    }
    return stopped_;
}

bool CliPassReporter::ChooseDumpFile(std::string& path) {
    if (dumpPath_.empty() || tracker_.Stopped() || tracker_.PassFailed()) return false;
    path = dumpPath_;
    return true;
}

}  // namespace tavric::cli
