#include "flash/FlashReport.h"

#include <algorithm>

#include "flash/FlashTexts.h"
#include "flash/IspScope.h"
#include "platform/Clock.h"
#include "protocol/SpiFlash.h"

namespace tavric {

const char* FlashStepName(FlashStep step) {
    switch (step) {
    case FlashStep::None: return "none";
    case FlashStep::EnterIsp: return "enter-isp";
    case FlashStep::ReadId: return "read-id";
    case FlashStep::ClearStatus: return "clear-status";
    case FlashStep::ChipErase: return "erase";
    case FlashStep::SectorErase: return "sector-erase";
    case FlashStep::BlankCheck: return "blank-check";
    case FlashStep::Program: return "program";
    case FlashStep::Verify: return "verify";
    case FlashStep::ReadBack: return "read";
    case FlashStep::Protect: return "protect";
    case FlashStep::RetryPause: return "retry-pause";
    case FlashStep::LeaveIsp: return "leave-isp";
    case FlashStep::Compare: return "compare";
    }
    return "none";
}

const char* FlashCauseName(FlashCause cause) {
    switch (cause) {
    case FlashCause::None: return "none";
    case FlashCause::DeviceLost: return "device-lost";
    case FlashCause::NoAnswer: return "no-answer";
    case FlashCause::VerifyMismatch: return "verify-mismatch";
    case FlashCause::NotBlank: return "not-blank";
    case FlashCause::EraseNeverBegan: return "erase-never-began";
    case FlashCause::BusyTimeout: return "busy-timeout";
    case FlashCause::Interrupted: return "interrupted";
    case FlashCause::RangeError: return "range-error";
    case FlashCause::NoFlashMode: return "no-flash-mode";
    case FlashCause::FileNotWritten: return "file-not-written";
    case FlashCause::Refused: return "refused";
    case FlashCause::SectorsSlower: return "sectors-slower";
    case FlashCause::NoPartTimes: return "no-part-times";
    }
    return "none";
}

const char* FlashStateName(FlashState state) {
    switch (state) {
    case FlashState::Untouched: return "untouched";
    case FlashState::EraseUnconfirmed: return "erase-unconfirmed";
    case FlashState::Erased: return "erased";
    case FlashState::Programmed: return "programmed";
    case FlashState::VerifyFailed: return "verify-failed";
    case FlashState::Verified: return "verified";
    case FlashState::PartlyRewritten: return "partly-rewritten";
    }
    return "untouched";
}

const char* FlashResultName(FlashResult result) {
    switch (result) {
    case FlashResult::Ignored: return "ignored";
    case FlashResult::Cancelled: return "cancelled";
    case FlashResult::NothingToWrite: return "nothing-to-write";
    case FlashResult::Success: return "success";
    case FlashResult::Fail: return "fail";
    case FlashResult::Interrupted: return "interrupted";
    case FlashResult::Refused: return "refused";
    }
    return "fail";
}

void FlashReport::Emit(const FlashEvent& event) {
    Track(event);
    if (observer_) observer_->OnFlashEvent(event);
    if (texts_) texts_->OnFlashEvent(event);
}

void FlashReport::StepBegan(FlashStep step, std::uint32_t address, std::uint32_t count) {
    FlashEvent e;
    e.kind = FlashEventKind::StepBegan;
    e.step = step;
    e.address = address;
    e.count = count;
    Emit(e);
}

void FlashReport::StepEnded(FlashStep step, FlashCause cause) {
    FlashEvent e;
    e.kind = FlashEventKind::StepEnded;
    e.step = step;
    e.cause = cause;
    e.ok = cause == FlashCause::None;
    Emit(e);
}

void FlashReport::PassFailed(FlashStep step, FlashCause cause, std::uint32_t address) {
    FlashEvent e;
    e.kind = FlashEventKind::PassFailed;
    e.step = step;
    e.cause = cause;
    e.ok = false;
    e.address = address;
    Emit(e);
}

bool FlashReport::ShouldStop() {
    // Both are asked: an observer may count the questions (a test's stop at the n-th).
    const bool texts = texts_ && texts_->ShouldStop();
    const bool observer = observer_ && observer_->ShouldStop();
    return texts || observer;
}

bool FlashReport::ChooseDumpFile(std::string& path) { return texts_ && texts_->ChooseDumpFile(path); }

void FlashReport::Track(const FlashEvent& e) {
    switch (e.kind) {
    case FlashEventKind::EraseSent:
        eraseAnswered_ = eraseBegan_ = false;
        if (e.step == FlashStep::ChipErase) sectorsOnly_ = false;
        // A command the link did not take changed nothing.
        if (e.ok) state_ = sectorsOnly_ ? FlashState::PartlyRewritten : FlashState::EraseUnconfirmed;
        break;
    case FlashEventKind::ErasePolled:
        // A poll without an answer proves nothing: only the first answered one counts.
        if (e.ok && !eraseAnswered_) {
            eraseAnswered_ = true;
            eraseBegan_ = (e.status & kFlashStatusBusy) != 0;
        }
        break;
    case FlashEventKind::StepBegan:
        if (e.step == FlashStep::Compare) sectorsOnly_ = true;
        if (e.step == FlashStep::Program && !sectorsOnly_) {
            programStart_ = e.address;
            programEnd_ = e.address + e.count;
            programWhole_ = true;
            // An erased flash whose program pass began: programmed up to its start, that
            // is nothing yet.
            if (state_ == FlashState::Erased && programEnd_ > programStart_) {
                state_ = FlashState::Programmed;
                stateAddress_ = programStart_;
            }
        }
        if (e.step == FlashStep::Verify) compared_ = false;
        break;
    case FlashEventKind::BlockDone:
        if (e.step != FlashStep::Program) break;
        if (sectorsOnly_) {
            if (e.ok) state_ = FlashState::PartlyRewritten;
            break;
        }
        if (!e.ok) {
            // The flash holds what went through before this block; later blocks leave a gap.
            programWhole_ = false;
        } else if (programWhole_) {
            state_ = FlashState::Programmed;
            stateAddress_ = std::min(e.address + e.count, programEnd_);
        }
        break;
    case FlashEventKind::PassFailed:
        failedStep_ = e.step;
        failedCause_ = e.cause;
        failedAddress_ = e.address;
        if (e.step == FlashStep::Verify && e.cause == FlashCause::VerifyMismatch) {
            state_ = FlashState::VerifyFailed;
            stateAddress_ = e.address;
            compared_ = true;
        }
        break;
    case FlashEventKind::StepEnded:
        if (e.cause != FlashCause::None) break;
        switch (e.step) {
        case FlashStep::ChipErase:
            if (eraseBegan_) state_ = FlashState::Erased;
            break;
        case FlashStep::SectorErase: state_ = sectorsOnly_ ? FlashState::PartlyRewritten : FlashState::Erased; break;
        case FlashStep::BlankCheck: state_ = FlashState::Erased; break;
        case FlashStep::Program:
            if (!sectorsOnly_ && programWhole_ && programEnd_ > programStart_) {
                state_ = FlashState::Programmed;
                stateAddress_ = programEnd_;
            }
            break;
        case FlashStep::Verify:
            state_ = FlashState::Verified;
            compared_ = true;
            break;
        default: break;
        }
        break;
    case FlashEventKind::DeviceLost: deviceLost_ = true; break;
    default: break;
    }
}

void FlashReport::Fill(FlashOutcome& outcome) const {
    outcome.flash = state_;
    outcome.flashAddress = state_ == FlashState::Programmed || state_ == FlashState::VerifyFailed ? stateAddress_ : 0;
    outcome.compared = compared_;
    if (outcome.cause == FlashCause::None && failedCause_ != FlashCause::None && !outcome.Succeeded()) {
        outcome.failedStep = failedStep_;
        outcome.cause = failedCause_;
        outcome.causeAddress = failedAddress_;
    }
}

const FlashOutcome& FlashReport::Finish(FlashOutcome& outcome) {
    Fill(outcome);
    FlashEvent finished;
    finished.kind = FlashEventKind::Finished;
    finished.ok = outcome.Succeeded();
    finished.cause = outcome.cause;
    finished.step = outcome.failedStep;
    finished.outcome = &outcome;
    Emit(finished);
    return outcome;
}

bool FlashReport::GivenUp() {
    if (observer_ == nullptr || !observer_->GiveUpOnLoss()) return false;
    if (deviceLost_) return true;
    const std::uint64_t now = CurrentClock().NowUs();
    if (lossChecked_ && now - lossCheckUs_ < kLossCheckUs) return false;
    lossChecked_ = true;
    lossCheckUs_ = now;
    return !CheckAttached();
}

bool FlashReport::CheckAttached() {
    if (deviceLost_) return false;
    if (IspScope::DeviceAttached()) return true;
    FlashEvent lost;
    lost.kind = FlashEventKind::DeviceLost;
    lost.ok = false;
    lost.cause = FlashCause::DeviceLost;
    Emit(lost);
    return false;
}

}  // namespace tavric
