#include "flash/FlashTexts.h"

#include "flash/FlashPasses.h"
#include "flash/IspScope.h"
#include "flash/IspSequences.h"
#include "flash/SimpleUpdate.h"
#include "flash/SmartUpdate.h"
#include "platform/Text.h"

namespace tavric {

namespace {

constexpr int kStepPoints = 12;
constexpr int kVerdictPoints = 16;

// Writes `text` followed by the address in at least six upper-case hex digits into
// `into`, reusing its room: the passes give one such text per block.
void SetWithAddress(std::string& into, const char* text, std::uint64_t address) {
    char digits[16];
    int n = 0;
    do {
        digits[n++] = kHexDigitsUpper[address & 0x0F];
        address >>= 4;
    } while (address != 0);
    while (n < 6) digits[n++] = '0';
    into.assign(text);
    while (n > 0) into.push_back(digits[--n]);
}

std::string WithAddress(const char* text, std::uint64_t address) {
    std::string result;
    SetWithAddress(result, text, address);
    return result;
}

// The passes whose texts go to the passes' reporter (the ISP page's labels in the window).
bool BlockPass(FlashStep step) {
    return step == FlashStep::BlankCheck || step == FlashStep::Program || step == FlashStep::Verify ||
           step == FlashStep::ReadBack;
}

}  // namespace

std::string StepBeganText(FlashStep step, bool pageButton) {
    switch (step) {
    case FlashStep::EnterIsp: return kTextEnterIspMode;
    case FlashStep::ClearStatus: return kTextClearStatus;
    case FlashStep::ChipErase: return kTextEraseAll;
    case FlashStep::SectorErase: return kTextSectorErase;
    case FlashStep::BlankCheck: return kTextStartBlanking;
    case FlashStep::Program: return pageButton ? kTextStartProgrammingButton : kTextStartProgramming;
    case FlashStep::Verify: return kTextStartVerifying;
    case FlashStep::ReadBack: return kTextReadBackStart;
    case FlashStep::RetryPause: return kTextRetry;
    case FlashStep::Compare: return kTextCompare;
    default: return {};
    }
}

std::string StepSuccessText(FlashStep step) {
    switch (step) {
    case FlashStep::BlankCheck: return kTextBlankingSuccess;
    case FlashStep::Program: return kTextProgrammingSuccess;
    case FlashStep::Verify: return kTextVerifyingSuccess;
    case FlashStep::ReadBack: return kTextReadBackSuccess;
    default: return {};
    }
}

std::string PassFailureText(FlashStep step, FlashCause cause, std::uint32_t address) {
    switch (cause) {
    case FlashCause::RangeError: return kTextRangeError;
    case FlashCause::NoFlashMode: return kTextNoBlockSize;
    case FlashCause::FileNotWritten: return kTextDumpWriteFail;
    case FlashCause::None:
    case FlashCause::Interrupted:
    case FlashCause::Refused: return {};
    default: break;
    }
    switch (step) {
    case FlashStep::ChipErase:
    case FlashStep::SectorErase: return kTextEraseFail;
    case FlashStep::BlankCheck: return WithAddress(kTextBlankingFail, address);
    case FlashStep::Verify:
    case FlashStep::ReadBack: return WithAddress(kTextVerifyingFail, address);
    default: return {};  // the program pass reports no failure text
    }
}

std::string VerdictText(FlashResult result) {
    switch (result) {
    case FlashResult::Success: return kTextUpdateSuccess;
    case FlashResult::Fail: return kTextUpdateFail;
    case FlashResult::Cancelled: return kTextUpdateAborted;
    case FlashResult::NothingToWrite: return kNothingToWriteText;
    default: return {};
    }
}

const char* LeaveFailedText(bool deviceAttached) { return deviceAttached ? kStillInUpdateModeText : kDeviceGoneText; }

std::string AfterVerdictText(const FlashOutcome& outcome) {
    if (!outcome.ispLeft) return LeaveFailedText(outcome.deviceAttached);
    const bool verdict = outcome.result == FlashResult::Success || outcome.result == FlashResult::Fail;
    if (verdict && !(outcome.protectKnown && outcome.isProtected)) return kFlashLeftUnprotectedText;
    return {};
}

FlashTexts::FlashTexts(PassReporter& reporter, Frame frame)
    : panel_(nullptr), panelSteps_(nullptr), steps_(reporter), passes_(reporter), frame_(frame) {}

FlashTexts::FlashTexts(SimpleUpdateView& panel, PassReporter& passes)
    : panel_(&panel), panelSteps_(&panel), steps_(panelSteps_), passes_(passes), frame_(Frame::Update) {}

void FlashTexts::PanelSteps::ShowStep(const std::string& text) { panel_->ShowProcess(text); }
void FlashTexts::PanelSteps::PumpMessages() { panel_->PumpMessages(); }
bool FlashTexts::PanelSteps::ShouldStop() { return panel_->ShouldStop(); }

bool FlashTexts::ShouldStop() {
    // In the update the steps ask the panel and the passes their own reporter; every
    // binding answers both alike.
    if (panel_ && panel_->ShouldStop()) return true;
    return passes_.ShouldStop();
}

void FlashTexts::OnFlashEvent(const FlashEvent& e) {
    const bool framed = frame_ != Frame::Pass;  // the start and success texts of the steps
    switch (e.kind) {
    case FlashEventKind::StepBegan:
        switch (e.step) {
        case FlashStep::EnterIsp:
            if (!framed) return;
            if (panel_) {
                panel_->SetButton("Stop", true);
                panel_->SetProcessPointSize(kStepPoints);
                panel_->SetProcessColour(ProcessColour::WindowText);
            }
            steps_.ShowStep(kTextEnterIspMode);
            steps_.PumpMessages();
            return;
        case FlashStep::ClearStatus:
            if (framed) steps_.ShowStep(kTextClearStatus);
            return;
        case FlashStep::ChipErase: steps_.ShowStep(kTextEraseAll); return;
        case FlashStep::SectorErase: steps_.ShowStep(kTextSectorErase); return;
        case FlashStep::BlankCheck:
        case FlashStep::Program:
        case FlashStep::Verify:
            if (framed) steps_.ShowStep(StepBeganText(e.step, frame_ == Frame::PageButton));
            return;
        case FlashStep::ReadBack:
            if (frame_ == Frame::PageButton) steps_.ShowStep(kTextReadBackStart);
            return;
        case FlashStep::Compare:
            if (framed) steps_.ShowStep(kTextCompare);
            return;
        case FlashStep::RetryPause:
            if (!panel_) return;
            panel_->ShowProcess(kTextRetry);
            panel_->SetProcessColour(ProcessColour::Red);
            panel_->PumpMessages();
            return;
        default: return;
        }
    case FlashEventKind::StepEnded:
        if (e.step == FlashStep::RetryPause) {
            if (panel_) panel_->SetProcessColour(ProcessColour::WindowText);
            return;
        }
        if (e.cause != FlashCause::None || !framed) return;
        if (e.step == FlashStep::ReadBack && frame_ != Frame::PageButton) return;
        if (BlockPass(e.step)) steps_.ShowStep(StepSuccessText(e.step));
        return;
    case FlashEventKind::PassFailed: {
        const std::string text = PassFailureText(e.step, e.cause, e.address);
        if (text.empty()) return;
        (BlockPass(e.step) ? passes_ : steps_).ShowStep(text);
        return;
    }
    case FlashEventKind::BlockStarted:
        SetWithAddress(text_, kTextProgramAddr, e.address);
        passes_.ShowProgress(text_);
        passes_.PumpMessages();
        return;
    case FlashEventKind::BlockDone:
        if (e.step == FlashStep::Program) return;
        SetWithAddress(text_,
                       e.step == FlashStep::BlankCheck ? kTextBlankingAddr
                       : e.step == FlashStep::Compare  ? kTextComparingAddr
                                                       : kTextVerifyingAddr,
                       e.address);
        passes_.ShowProgress(text_);
        passes_.PumpMessages();
        return;
    case FlashEventKind::ErasePolled:
        if (e.step == FlashStep::SectorErase) {
            SetWithAddress(text_, kTextSectorErasePoll, e.address);
        } else {
            text_.assign(kTextEraseAll);
            text_.append((e.count / 20) % 10, '.');
        }
        steps_.ShowStep(text_);
        steps_.ShowStatusPoll(e.status, e.ok);
        steps_.PumpMessages();
        return;
    case FlashEventKind::AttemptEnded:
        // The panel names an attempt that ended at the erase; the other passes' failures
        // are on the passes' reporter already.
        if (panel_ && e.cause != FlashCause::None && e.cause != FlashCause::Interrupted &&
            e.step == FlashStep::ChipErase)
            panel_->ShowProcess(kTextEraseFail);
        return;
    case FlashEventKind::SectorsCompared: steps_.ShowStep(SectorsDifferText(e.count, e.address)); return;
    case FlashEventKind::FullInstead: steps_.ShowStep(FullInsteadText(e.step, e.cause)); return;
    case FlashEventKind::Finished:
        if (e.outcome) Finished(*e.outcome);
        return;
    default: return;
    }
}

void FlashTexts::Finished(const FlashOutcome& outcome) {
    if (!panel_) {
        // Auto's last word is its step label: a chip still in ISP mode is said there.
        if (frame_ == Frame::Sequence && !outcome.ispLeft) steps_.ShowStep(LeaveFailedText(outcome.deviceAttached));
        return;
    }
    switch (outcome.result) {
    case FlashResult::Cancelled:
        panel_->ShowProcess(kTextUpdateAborted);
        panel_->SetProcessPointSize(kVerdictPoints);
        panel_->SetProcessColour(ProcessColour::Red);
        return;
    case FlashResult::NothingToWrite:
        panel_->ShowProcess(kNothingToWriteText);
        panel_->SetProcessColour(ProcessColour::Red);
        return;
    case FlashResult::Success:
    case FlashResult::Fail:
        panel_->SetButton("Finish", false);
        panel_->SetProcessPointSize(kVerdictPoints);
        panel_->ShowProcess(VerdictText(outcome.result));
        panel_->SetProcessColour(outcome.Succeeded() ? ProcessColour::Blue : ProcessColour::Red);
        break;
    case FlashResult::Interrupted: break;
    default: return;
    }
    const std::string after = AfterVerdictText(outcome);
    if (!after.empty()) panel_->ShowFileStatus(after);
}

}  // namespace tavric
