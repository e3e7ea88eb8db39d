#include "flash/SimpleUpdate.h"

#include <cstdint>

#include "flash/FlashPasses.h"
#include "flash/FlashReport.h"
#include "flash/FlashTexts.h"
#include "flash/IspScope.h"
#include "flash/SmartUpdate.h"
#include "image/FirmwareImage.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "protocol/SpiFlash.h"

namespace tavric {

bool UpdateBusy = false;
bool UpdateFinished = false;

namespace {

constexpr std::uint32_t kRetryPauseMs = 1000;

// Passes that no one watches still let the front end's events run and stop.
class PumpOnlyReporter final : public PassReporter {
public:
    explicit PumpOnlyReporter(SimpleUpdateView& view) : view_(view) {}
    void PumpMessages() override { view_.PumpMessages(); }
    bool ShouldStop() override { return view_.ShouldStop(); }

private:
    SimpleUpdateView& view_;
};

void Attempt(FlashReport& report, FlashEventKind kind, int attempt, FlashCause cause = FlashCause::None,
             FlashStep step = FlashStep::None, std::uint32_t address = 0) {
    FlashEvent e;
    e.kind = kind;
    e.attempt = attempt;
    e.cause = cause;
    e.ok = cause == FlashCause::None;
    e.step = step;
    e.address = address;
    report.Emit(e);
}

// Whether a failure may mean the device is gone: worth asking the bus (no request).
bool MayBeLost(FlashCause cause) { return cause == FlashCause::NoAnswer || cause == FlashCause::BusyTimeout; }

FlashOutcome End(FlashReport& report, FlashOutcome& outcome) { return report.Finish(outcome); }

FlashOutcome Run(FlashTexts* texts, FlashObserver* observer, UpdateMode mode = UpdateMode::Full) {
    FlashReport report(texts, observer);
    FlashOutcome outcome;
    if (UpdateBusy || UpdateFinished) {
        outcome.result = FlashResult::Ignored;
        return End(report, outcome);
    }
    // Erasing the product's firmware to write nothing would leave it dead and "verified".
    if (ImageLength == 0) {
        outcome.result = FlashResult::NothingToWrite;
        return End(report, outcome);
    }

    IspFailed = false;
    UpdateBusy = true;
    const int answer = CurrentDialogs().MessageBox(kUpdateConfirmText, "Warning", kMbOkCancel | kMbIconWarning);
    if (answer != kIdOk) {
        outcome.result = FlashResult::Cancelled;
        End(report, outcome);
        UpdateBusy = false;
        return outcome;
    }

    const std::uint32_t end = ImageLength;
    IspScope isp(true, &report);
    ReadIdStep(report);

    bool stopped = false;
    bool lost = false;
    bool attached = true;
    // The smart update first: only when it could not verify the image do the full
    // update's attempts follow (with the fast passes), unless the device has gone.
    bool done = false;
    if (mode == UpdateMode::Smart) {
        const SmartEnd smart = RunSmartWork(end, report);
        stopped = smart == SmartEnd::Stopped;
        done = smart == SmartEnd::Verified;
        if (smart == SmartEnd::FullInstead && MayBeLost(report.FailedCause()) && !report.CheckAttached()) {
            attached = false;
            done = true;
            IspFailed = true;
            outcome.failedStep = report.FailedStep();
            outcome.cause = FlashCause::DeviceLost;
            outcome.causeAddress = report.FailedAddress();
        }
    }
    for (int attempt = 0; attempt < kUpdateAttempts && !done && !stopped;) {
        if ((stopped = report.ShouldStop())) break;
        IspFailed = false;
        outcome.attempts = attempt + 1;
        Attempt(report, FlashEventKind::AttemptStarted, attempt + 1);
        report.StepBegan(FlashStep::ClearStatus);
        // A word-programming sequence the last attempt (or the smart update) could not
        // close makes the flash ignore the status write and the erase: close it first.
        if ((attempt > 0 || mode == UpdateMode::Smart) && AaiSequenceOpen) FlashWriteDisable();
        const std::uint8_t cleared = ClearStatusRegisterStatus(&report);
        NoteProtection(outcome, cleared);
        report.StepEnded(FlashStep::ClearStatus, StatusCause(cleared));
        if ((stopped = report.ShouldStop())) {
            Attempt(report, FlashEventKind::AttemptEnded, attempt + 1, FlashCause::Interrupted, FlashStep::ClearStatus);
            break;
        }
        // Every NOR chip erase lasts far longer than the wait before the first poll: a
        // flash that is not busy at its first answered poll has not erased (protected,
        // or still in another sequence), however its blank check may read.
        FlashCause cause = FlashCause::None;
        FlashStep failedStep = FlashStep::None;
        std::uint32_t failedAt = 0;
        const bool erased = ChipErasePass(report);
        if (!erased || !report.EraseBegan()) {
            IspFailed = true;
            failedStep = FlashStep::ChipErase;
            cause = erased ? FlashCause::EraseNeverBegan : report.FailedCause();
        }
        isp.Reopen();
        BlankProgramVerify(0, end, PassChoice{}, report, mode != UpdateMode::Full);
        if (IspFailed && failedStep == FlashStep::None) {
            failedStep = report.FailedStep();
            cause = report.FailedCause();
            failedAt = report.FailedAddress();
        }
        if (attached && (MayBeLost(cause) || cause == FlashCause::DeviceLost)) attached = report.CheckAttached();
        if (!attached && cause != FlashCause::None && cause != FlashCause::Interrupted) cause = FlashCause::DeviceLost;
        Attempt(report, FlashEventKind::AttemptEnded, attempt + 1, cause, failedStep, failedAt);
        outcome.failedStep = failedStep;
        outcome.cause = cause;
        outcome.causeAddress = failedAt;
        ++attempt;
        if (!IspFailed) break;
        // A front end that gives a lost device up spends no further attempt on it.
        if ((lost = !attached && report.GiveUpOnLoss())) break;
        // A pass that was stopped reports a failure: no retry then.
        if ((stopped = report.ShouldStop())) break;
        report.StepBegan(FlashStep::RetryPause);
        Sleep(kRetryPauseMs);
        report.StepEnded(FlashStep::RetryPause);
    }

    if (stopped) {
        outcome.ispLeft = isp.LeaveStep();
        outcome.result = FlashResult::Interrupted;
        if (outcome.cause != FlashCause::Interrupted) {
            outcome.failedStep = FlashStep::None;
            outcome.causeAddress = 0;
        }
        outcome.cause = FlashCause::Interrupted;
        outcome.deviceAttached = attached && (outcome.ispLeft || report.CheckAttached());
        UpdateFinished = true;
        End(report, outcome);
        UpdateBusy = false;
        return outcome;
    }

    // Nothing is left to protect on a device that is gone.
    bool answered = false;
    if (!lost) {
        report.StepBegan(FlashStep::Protect);
        const bool isProtected = ProtectFlashChecked(&answered, &report);
        outcome.protectKnown = answered;
        outcome.isProtected = isProtected;
        report.StepEnded(FlashStep::Protect, !answered ? FlashCause::NoAnswer : FlashCause::None);
    }
    outcome.ispLeft = isp.LeaveStep();
    outcome.result = IspFailed ? FlashResult::Fail : FlashResult::Success;
    if (!IspFailed) {
        outcome.failedStep = FlashStep::None;
        outcome.cause = FlashCause::None;
        outcome.causeAddress = 0;
    }
    // Anything that went unanswered at the end may mean the device is gone.
    if (attached && (IspFailed || !outcome.ispLeft || !answered)) attached = report.CheckAttached();
    outcome.deviceAttached = attached;
    UpdateFinished = true;
    End(report, outcome);
    UpdateBusy = false;
    return outcome;
}

}  // namespace

FlashOutcome RunSimpleUpdate(SimpleUpdateView& view, PassReporter& passes, FlashObserver* observer) {
    FlashTexts texts(view, passes);
    return Run(&texts, observer);
}

FlashOutcome RunSimpleUpdate(SimpleUpdateView& view, FlashObserver* observer) {
    PumpOnlyReporter passes(view);
    return RunSimpleUpdate(view, passes, observer);
}

FlashOutcome RunSimpleUpdate(FlashObserver& observer) { return Run(nullptr, &observer); }

FlashOutcome RunUpdate(UpdateMode mode, SimpleUpdateView& view, PassReporter& passes, FlashObserver* observer) {
    FlashTexts texts(view, passes);
    return Run(&texts, observer, mode);
}

FlashOutcome RunUpdate(UpdateMode mode, SimpleUpdateView& view, FlashObserver* observer) {
    PumpOnlyReporter passes(view);
    return RunUpdate(mode, view, passes, observer);
}

FlashOutcome RunUpdate(UpdateMode mode, FlashObserver& observer) { return Run(nullptr, &observer, mode); }

}  // namespace tavric
