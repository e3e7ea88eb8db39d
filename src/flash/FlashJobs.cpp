#include "flash/FlashJobs.h"

#include "flash/FastPasses.h"
#include "flash/FlashPartTable.h"
#include "flash/FlashPasses.h"
#include "flash/FlashReport.h"
#include "flash/IspScope.h"
#include "image/FirmwareImage.h"
#include "protocol/SpiFlash.h"

namespace tavric {

namespace {

// A failed or interrupted job, or one that could not leave ISP mode, asks the bus
// whether the device is still there; a failure it explains becomes the device lost.
FlashOutcome Done(FlashReport& report, FlashOutcome& outcome, bool ok) {
    report.Fill(outcome);
    if (ok) {
        outcome.failedStep = FlashStep::None;
        outcome.cause = FlashCause::None;
        outcome.causeAddress = 0;
    }
    if (!ok || !outcome.ispLeft) outcome.deviceAttached = report.CheckAttached();
    if (!outcome.deviceAttached && outcome.cause != FlashCause::Interrupted && !ok)
        outcome.cause = FlashCause::DeviceLost;
    if (outcome.result == FlashResult::Ignored) outcome.result = ok ? FlashResult::Success : FlashResult::Fail;
    report.Finish(outcome);
    return outcome;
}

bool Interrupted(FlashReport& report, FlashOutcome& outcome) {
    if (!report.ShouldStop()) return false;
    outcome.result = FlashResult::Interrupted;
    outcome.cause = FlashCause::Interrupted;
    return true;
}

// A pass that the front end stopped makes the job interrupted.
void NotePassStopped(const FlashReport& report, FlashOutcome& outcome) {
    if (report.FailedCause() != FlashCause::Interrupted) return;
    outcome.result = FlashResult::Interrupted;
    outcome.cause = FlashCause::Interrupted;
}

}  // namespace

FlashOutcome RunVerify(FlashObserver* observer, bool fast) {
    FlashReport report(nullptr, observer);
    FlashOutcome outcome;
    IspScope isp(true, &report);
    const bool ok = fast ? FastVerifyPass(0, ImageLength, report) : VerifyPass(0, ImageLength, report);
    NotePassStopped(report, outcome);
    outcome.ispLeft = isp.LeaveStep();
    return Done(report, outcome, ok);
}

FlashOutcome RunRead(std::uint32_t start, std::uint32_t end, FlashObserver* observer, bool fast) {
    FlashReport report(nullptr, observer);
    FlashOutcome outcome;
    IspScope isp(true, &report);
    const bool ok = fast ? FastReadBackPass(start, end, report) : ReadBackPass(start, end, report);
    NotePassStopped(report, outcome);
    outcome.ispLeft = isp.LeaveStep();
    return Done(report, outcome, ok);
}

FlashOutcome RunReadInto(std::uint32_t start, std::uint32_t& end, std::vector<std::uint8_t>& bytes,
                         FlashObserver* observer, bool fast) {
    FlashReport report(nullptr, observer);
    FlashOutcome outcome;
    IspScope isp(true, &report);
    bool ok = false;
    if (end == 0) {
        report.StepBegan(FlashStep::ReadId);
        const bool idRead = FlashReadId();
        report.StepEnded(FlashStep::ReadId, idRead ? FlashCause::None : FlashCause::NoAnswer);
        const std::uint32_t size = idRead ? FlashSizeFor({FlashId[0], FlashId[1], FlashId[2]}) : 0;
        if (!idRead) {
            report.PassFailed(FlashStep::ReadId, FlashCause::NoAnswer);
        } else if (size == 0 || start >= size) {
            outcome.result = FlashResult::Refused;
            outcome.failedStep = FlashStep::ReadBack;
            outcome.cause = FlashCause::RangeError;
        }
        end = idRead && start < size ? size : 0;
    }
    if (end != 0 && !Interrupted(report, outcome)) {
        // Whole rows of sixteen, as the text dump reads them.
        bytes.assign((std::size_t{end} + 15) / 16 * 16, kReadBackFill);
        const ReadBackTarget target{bytes.data(), static_cast<std::uint32_t>(bytes.size())};
        ok = ReadBackPass(start, end, report, target,
                          fast ? static_cast<std::uint16_t>(kFastReadBlock) : kFlashBlockSize);
        NotePassStopped(report, outcome);
    }
    outcome.ispLeft = isp.LeaveStep();
    return Done(report, outcome, ok);
}

FlashOutcome RunErase(FlashObserver* observer) {
    FlashReport report(nullptr, observer);
    FlashOutcome outcome;
    IspScope isp(true, &report);
    // The flash mode it selects only chooses the protect value here.
    ReadIdStep(report);
    bool ok = false;
    if (!Interrupted(report, outcome)) {
        report.StepBegan(FlashStep::ClearStatus);
        const std::uint8_t cleared = ClearStatusRegisterStatus(&report);
        NoteProtection(outcome, cleared);
        report.StepEnded(FlashStep::ClearStatus, StatusCause(cleared));
        if (!Interrupted(report, outcome)) {
            ok = ChipErasePass(report);
            // A chip erase lasts far longer than the wait before the first poll: a flash
            // not busy at its first answered poll has not erased (it stayed protected, or
            // the command was lost), whatever its status says afterwards.
            if (ok && !report.EraseBegan()) {
                ok = false;
                outcome.failedStep = FlashStep::ChipErase;
                outcome.cause = FlashCause::EraseNeverBegan;
            }
            isp.Reopen();
            // The chip erase runs to its end; an interrupt that came during it stops here.
            // A device given up as gone gets no protect.
            if (!Interrupted(report, outcome) && !(report.DeviceLostSeen() && report.GiveUpOnLoss())) {
                report.StepBegan(FlashStep::Protect);
                bool answered = false;
                outcome.isProtected = ProtectFlashChecked(&answered, &report);
                outcome.protectKnown = answered;
                report.StepEnded(FlashStep::Protect, answered ? FlashCause::None : FlashCause::NoAnswer);
            }
        }
    }
    outcome.ispLeft = isp.LeaveStep();
    return Done(report, outcome, ok && outcome.result != FlashResult::Interrupted);
}

}  // namespace tavric
