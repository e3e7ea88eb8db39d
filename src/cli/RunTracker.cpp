/*
 * Turns flash events into phases, progress and messages, and puts the outcome into words.
 * OnFlashEvent feeds the estimator first and then acts on the event: the start of a step stores
 * its range and phase name, and the block and poll events after it build their progress from
 * these. The percentage has three sources, tried in this order: the estimator, the address's share
 * of the range, and the time spent on a chip erase. ShouldStop stays true once it has seen an
 * interrupt, whatever events follow.
 */
#include "cli/RunTracker.h"

#include <cstdio>

#include "cli/Interrupt.h"
#include "flash/FlashTexts.h"
#include "flash/SmartUpdate.h"
#include "platform/Clock.h"
#include "protocol/SpiFlash.h"

namespace tavric::cli {

namespace {

std::string Hex6(std::uint32_t value) {
    char text[16];
    // At least six digits: 0xA000 becomes "0x00A000". A full 32-bit value takes eight, which still
    // fits the buffer with its prefix and end.
    std::snprintf(text, sizeof text, "0x%06X", value);
    return text;
}

void FlushOutput(void* output) { static_cast<Output*>(output)->Flush(); }

// The phase texts: the window's step texts, and the command's own for the protect.
std::string PhaseText(FlashStep step) {
    if (step == FlashStep::Protect) return "Protect flash";
    return StepBeganText(step);
}

}  // namespace

std::string FlashStateText(const FlashOutcome& outcome) {
    switch (outcome.flash) {
    case FlashState::Untouched: return "flash untouched";
    case FlashState::EraseUnconfirmed: return "flash erase started but not confirmed (the flash may be partly erased)";
    case FlashState::Erased: return "flash erased";
    case FlashState::Programmed:
        if (outcome.flashAddress == 0) return "flash erased, nothing programmed yet";
        return "flash programmed up to " + Hex6(outcome.flashAddress) + " (not verified)";
    case FlashState::VerifyFailed: return "flash programmed, verify failed at " + Hex6(outcome.flashAddress);
    case FlashState::Verified: return "flash programmed and verified";
    case FlashState::PartlyRewritten:
        return "flash partly rewritten: sectors erased or programmed, not verified (the others as they were)";
    }
    return "flash state unknown";
}

std::string ComparisonText(const FlashOutcome& outcome) {
    // Tested before the flash state, which says nothing about a comparison that did not take
    // place.
    if (!outcome.compared) return "the flash was not compared";
    if (outcome.flash == FlashState::VerifyFailed)
        return "the flash differs from the image at " + Hex6(outcome.flashAddress);
    return "the flash holds the image";
}

RunTracker::RunTracker(Output& output, bool estimate, bool pauseAtFirstProgramBlock, bool pauseAtFirstErasePoll)
    : output_(output),
      estimate_(estimate),
      pauseAtProgram_(pauseAtFirstProgramBlock),
      pauseAtErase_(pauseAtFirstErasePoll),
      startUs_(CurrentClock().NowUs()) {}

double RunTracker::ElapsedS() const { return static_cast<double>(CurrentClock().NowUs() - startUs_) / 1e6; }

bool RunTracker::ShouldStop() {
    if (!stopped_ && InterruptRequested()) stopped_ = true;
    return stopped_;
}

void RunTracker::Phase(FlashStep step, const std::string& text) {
    // Kept for Progress, which names the phase of the step that began last.
    phase_ = FlashStepName(step);
    output_.Phase(phase_, text, attempt_, ElapsedS());
}

void RunTracker::Progress(std::int64_t address) {
    if (output_.Mode() == OutputMode::Quiet) return;
    ProgressPoint point;
    point.phase = phase_;
    point.address = address;
    point.attempt = attempt_;
    point.elapsedS = ElapsedS();
    // The estimator covers the whole update, so it goes before the share of a single step.
    if (estimate_) {
        point.percent = progress_.Percent();
        if (progress_.TimeLeftKnown()) point.timeLeftS = static_cast<double>(progress_.TimeLeftUs()) / 1e6;
    } else if (address >= 0 && end_ > start_ && static_cast<std::uint64_t>(address) >= start_) {
        // The address was tested for -1 before the cast, which would make it a huge number. From
        // 0x1000 to 0x5000, address 0x2000 gives 4096 * 100 / 16384 = 25.
        const std::uint64_t done = (static_cast<std::uint64_t>(address) - start_) * 100 / (end_ - start_);
        point.percent = static_cast<int>(done > 100 ? 100 : done);
    } else if (address < 0 && eraseExpectedUs_ > 0) {
        // The chip erase by its time: the part's typical erase time, never 100 % before
        // the flash says it is done.
        const std::uint64_t spent = CurrentClock().NowUs() - eraseStartUs_;
        // With 4 s expected, 3 s spent give 75 % and 1 s left; 5 s spent give 99 % and 0 s left.
        const std::uint64_t done = spent * 100 / eraseExpectedUs_;
        point.percent = static_cast<int>(done > 99 ? 99 : done);
        point.timeLeftS = spent < eraseExpectedUs_ ? static_cast<double>(eraseExpectedUs_ - spent) / 1e6 : 0.0;
    }
    output_.Progress(point);
}

void RunTracker::OnFlashEvent(const FlashEvent& e) {
    // Before the switch, since Progress reads the percentage and the time left for this same
    // event.
    if (estimate_) progress_.OnFlashEvent(e);
    // The interrupt said so on stderr at once; the JSON lines say it at the next event.
    if (!noticed_ && InterruptRequested()) {
        // Set in every mode, so the notice is handled once per run even though the interrupt stays
        // requested.
        noticed_ = true;
        if (output_.Json()) output_.Message(kStoppingNotice);
    }
    switch (e.kind) {
    case FlashEventKind::AttemptStarted: attempt_ = e.attempt; return;
    case FlashEventKind::StepBegan:
        switch (e.step) {
        case FlashStep::EnterIsp:
        case FlashStep::ClearStatus:
        case FlashStep::ChipErase:
        case FlashStep::SectorErase:
        case FlashStep::Compare:
        case FlashStep::BlankCheck:
        case FlashStep::Program:
        case FlashStep::Verify:
        case FlashStep::ReadBack:
        case FlashStep::Protect:
            // Stored before Phase and before the step's blocks, whose percentage is measured
            // against this range.
            start_ = e.address;
            end_ = e.address + e.count;
            // Cleared at each of these steps; otherwise the time of an earlier erase would drive
            // the progress of a later step. It is set again just for a chip erase without the
            // estimator.
            eraseExpectedUs_ = 0;
            if (e.step == FlashStep::ChipErase && !estimate_) {
                eraseStartUs_ = CurrentClock().NowUs();
                eraseExpectedUs_ = ChipEraseEstimateUs(FlashId);
            }
            Phase(e.step, PhaseText(e.step));
            return;
        // A message and no phase: the phase name and the range of the step before it stay as they
        // are.
        case FlashStep::RetryPause: output_.Message(StepBeganText(e.step)); return;
        default: return;
        }
    case FlashEventKind::StepEnded:
        // An expected time above 0 means the erase was shown by its time. Progress stops at 99
        // there, so the closing 100 is sent here, and just for an erase that ended without a
        // cause.
        if (e.step == FlashStep::ChipErase && eraseExpectedUs_ > 0 && e.cause == FlashCause::None) {
            ProgressPoint done;
            done.phase = phase_;
            done.percent = 100;
            done.elapsedS = ElapsedS();
            done.timeLeftS = 0;
            if (output_.Mode() != OutputMode::Quiet) output_.Progress(done);
            eraseExpectedUs_ = 0;
        }
        // The read's success is the command's own last line.
        if (e.cause == FlashCause::None && e.step != FlashStep::ReadBack) {
            // A step without a success text ends silently.
            const std::string text = StepSuccessText(e.step);
            if (!text.empty()) output_.Message(text);
        }
        return;
    case FlashEventKind::PassFailed: {
        const std::string text = PassFailureText(e.step, e.cause, e.address);
        if (text.empty()) return;
        // The window's text names the place; a read that got no answer compared nothing.
        const bool silent = e.cause == FlashCause::NoAnswer || e.cause == FlashCause::DeviceLost;
        output_.Message(silent ? text + " (no answer from the device)" : text);
        return;
    }
    case FlashEventKind::AttemptEnded:
        // The panel's "Erase Flash Fail" for an erase that never began (a timeout said so already).
        if (e.step == FlashStep::ChipErase && e.cause == FlashCause::EraseNeverBegan)
            output_.Message(PassFailureText(e.step, e.cause, 0));
        return;
    case FlashEventKind::ErasePolled:
        // -1 stands for no address and leads Progress to the estimator or to the erase time.
        Progress(-1);
        if (pauseAtErase_ && !paused_) {
            paused_ = true;
            PauseUntilInterrupt(FlushOutput, &output_);
        }
        return;
    case FlashEventKind::SectorsCompared: output_.Message(SectorsDifferText(e.count, e.address)); return;
    case FlashEventKind::FullInstead: output_.Message(FullInsteadText(e.step, e.cause)); return;
    case FlashEventKind::BlockDone:
        // Program blocks are shown from BlockStarted instead, the blocks of other steps when they
        // are done.
        if (e.step != FlashStep::Program) Progress(e.address);
        return;
    case FlashEventKind::BlockStarted:
        Progress(e.address);
        // paused_ is shared with the erase poll, so a run pauses at most once. The progress goes
        // out before the pause.
        if (pauseAtProgram_ && !paused_) {
            paused_ = true;
            PauseUntilInterrupt(FlushOutput, &output_);
        }
        return;
    default: return;
    }
}

}  // namespace tavric::cli
