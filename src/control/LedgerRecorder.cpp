#include "control/LedgerRecorder.h"

#include "platform/Clock.h"

namespace tavric {

LedgerRecorder::LedgerRecorder(LedgerWriter& writer, LedgerStart start) : writer_(writer), start_(std::move(start)) {}

void LedgerRecorder::Spend(FlashStep step, std::uint64_t nowUs) {
    if (step == FlashStep::None) return;
    AddPhaseSeconds(phases_, FlashStepName(step), static_cast<double>(nowUs - openUs_) / 1e6);
}

void LedgerRecorder::OnFlashEvent(const FlashEvent& event) {
    const std::uint64_t now = CurrentClock().NowUs();
    switch (event.kind) {
    case FlashEventKind::StepBegan:
        // The update is about to enter ISP mode: its start goes on the disk first.
        if (event.step == FlashStep::EnterIsp && id_.empty() && !failed_) {
            startUs_ = now;
            if (!writer_.WriteStart(start_, id_, problem_)) {
                failed_ = true;
                id_.clear();
            }
        }
        // A step ends where the next begins, whether or not it said so.
        if (open_ != FlashStep::None) Spend(open_, now);
        open_ = event.step;
        openUs_ = now;
        break;
    case FlashEventKind::StepEnded:
        if (open_ == event.step) {
            Spend(open_, now);
            open_ = FlashStep::None;
        }
        break;
    case FlashEventKind::Finished:
        if (open_ != FlashStep::None) Spend(open_, now);
        open_ = FlashStep::None;
        if (event.outcome) {
            outcome_ = *event.outcome;
            haveOutcome_ = true;
        }
        break;
    default: break;
    }
}

bool LedgerRecorder::End(LedgerEnd end) {
    if (id_.empty() || ended_) return !failed_;
    ended_ = true;
    end.phases = phases_;
    end.durationS = static_cast<double>(CurrentClock().NowUs() - startUs_) / 1e6;
    if (haveOutcome_) {
        end.attempts = outcome_.attempts;
        if (end.flash.empty()) end.flash = FlashStateName(outcome_.flash);
        if (end.cause.empty() && outcome_.cause != FlashCause::None) end.cause = FlashCauseName(outcome_.cause);
    }
    if (end.file.sha256.empty()) end.file = start_.file;
    if (end.device.path.empty()) end.device = start_.device;
    if (!writer_.WriteEnd(id_, end, problem_)) {
        failed_ = true;
        return false;
    }
    return true;
}

}  // namespace tavric
