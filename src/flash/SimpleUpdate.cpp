#include "flash/SimpleUpdate.h"

#include <cstdint>

#include "flash/FlashPasses.h"
#include "flash/IspScope.h"
#include "image/FirmwareImage.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "protocol/SpiFlash.h"

namespace tavric {

bool UpdateBusy = false;
bool UpdateFinished = false;

namespace {

constexpr std::uint32_t kRetryPauseMs = 1000;
constexpr int kStepPoints = 12;
constexpr int kVerdictPoints = 16;

// The chip erase and the sequence steps report on the panel's process label. It also
// keeps the first status the erase poll read, which shows whether the erase started.
class ProcessReporter final : public PassReporter {
public:
    explicit ProcessReporter(SimpleUpdateView& view) : view_(view) {}
    void ShowStep(const std::string& text) override { view_.ShowProcess(text); }
    // A poll without an answer reads busy and proves nothing: only answered ones count.
    void ShowStatusPoll(std::uint8_t status, bool answered) override {
        if (!answered || polled_) return;
        firstPoll_ = status;
        polled_ = true;
    }
    void PumpMessages() override { view_.PumpMessages(); }
    bool ShouldStop() override { return view_.ShouldStop(); }

    void StartPoll() { polled_ = false; }
    // The first answered poll since StartPoll saw the flash busy.
    bool FirstPollBusy() const { return polled_ && (firstPoll_ & kFlashStatusBusy) != 0; }

private:
    SimpleUpdateView& view_;
    bool polled_ = false;
    std::uint8_t firstPoll_ = 0;
};

// Passes that no one watches still let the front end's events run and stop.
class PumpOnlyReporter final : public PassReporter {
public:
    explicit PumpOnlyReporter(SimpleUpdateView& view) : view_(view) {}
    void PumpMessages() override { view_.PumpMessages(); }
    bool ShouldStop() override { return view_.ShouldStop(); }

private:
    SimpleUpdateView& view_;
};

}  // namespace

SimpleUpdateResult RunSimpleUpdate(SimpleUpdateView& view) {
    PumpOnlyReporter passes(view);
    return RunSimpleUpdate(view, passes);
}

SimpleUpdateResult RunSimpleUpdate(SimpleUpdateView& view, PassReporter& passes) {
    if (UpdateBusy || UpdateFinished) return SimpleUpdateResult::Ignored;
    // Erasing the product's firmware to write nothing would leave it dead and "verified".
    if (ImageLength == 0) {
        view.ShowProcess(kNothingToWriteText);
        view.SetProcessColour(ProcessColour::Red);
        return SimpleUpdateResult::NothingToWrite;
    }

    IspFailed = false;
    UpdateBusy = true;
    const int answer = CurrentDialogs().MessageBox(kUpdateConfirmText, "Warning", kMbOkCancel | kMbIconWarning);
    if (answer != kIdOk) {
        view.ShowProcess("Abort Firmware update process");
        view.SetProcessPointSize(kVerdictPoints);
        view.SetProcessColour(ProcessColour::Red);
        UpdateBusy = false;
        return SimpleUpdateResult::Cancelled;
    }

    view.SetButton("Stop", true);
    view.SetProcessPointSize(kStepPoints);
    view.SetProcessColour(ProcessColour::WindowText);
    const std::uint32_t end = ImageLength;
    view.ShowProcess(kTextEnterIspMode);
    view.PumpMessages();

    IspScope isp;
    FlashReadId();
    SelectFlashMode();

    ProcessReporter processReporter(view);
    bool stopped = false;
    for (int attempt = 0; attempt < kUpdateAttempts;) {
        if ((stopped = view.ShouldStop())) break;
        IspFailed = false;
        view.ShowProcess(kTextClearStatus);
        // A word-programming sequence the last attempt could not close makes the flash
        // ignore the status write and the erase: close it first.
        if (attempt > 0 && AaiSequenceOpen) FlashWriteDisable();
        ClearStatusRegister();
        if ((stopped = view.ShouldStop())) break;
        processReporter.StartPoll();
        // Every NOR chip erase lasts far longer than the wait before the first poll: a
        // flash that is not busy then has not erased (protected, or still in another
        // sequence), however its blank check may read.
        if (!ChipErasePass(processReporter) || !processReporter.FirstPollBusy()) {
            view.ShowProcess(kTextEraseFail);
            IspFailed = true;
        }
        isp.Reopen();
        BlankProgramVerify(0, end, PassChoice{}, processReporter, passes);
        ++attempt;
        if (!IspFailed) break;
        // A pass that was stopped reports a failure: no retry then.
        if ((stopped = view.ShouldStop())) break;
        view.ShowProcess(kTextRetry);
        view.SetProcessColour(ProcessColour::Red);
        view.PumpMessages();
        Sleep(kRetryPauseMs);
        view.SetProcessColour(ProcessColour::WindowText);
    }

    if (stopped) {
        isp.Leave();
        if (isp.StillInIspMode()) view.ShowFileStatus(kStillInUpdateModeText);
        UpdateFinished = true;
        UpdateBusy = false;
        return SimpleUpdateResult::Interrupted;
    }

    const bool isProtected = ProtectFlashChecked();
    isp.Leave();
    view.SetButton("Finish", false);
    view.SetProcessPointSize(kVerdictPoints);
    if (IspFailed) {
        view.ShowProcess(kTextUpdateFail);
        view.SetProcessColour(ProcessColour::Red);
    } else {
        view.ShowProcess(kTextUpdateSuccess);
        view.SetProcessColour(ProcessColour::Blue);
    }
    if (isp.StillInIspMode()) {
        view.ShowFileStatus(kStillInUpdateModeText);
    } else if (!isProtected) {
        view.ShowFileStatus(kFlashLeftUnprotectedText);
    }
    UpdateFinished = true;
    UpdateBusy = false;
    return IspFailed ? SimpleUpdateResult::Fail : SimpleUpdateResult::Success;
}

}  // namespace tavric
