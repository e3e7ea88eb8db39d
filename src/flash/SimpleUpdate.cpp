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

// The chip erase and the sequence steps report on the panel's process label.
class ProcessReporter final : public PassReporter {
public:
    explicit ProcessReporter(SimpleUpdateView& view) : view_(view) {}
    void ShowStep(const std::string& text) override { view_.ShowProcess(text); }
    void PumpMessages() override { view_.PumpMessages(); }

private:
    SimpleUpdateView& view_;
};

// Blank check, program and verify report to the engineering page's labels.
class IspPageReporter final : public PassReporter {
public:
    explicit IspPageReporter(SimpleUpdateView& view) : view_(view) {}
    void ShowProgress(const std::string& text) override { view_.ShowIspProgress(text); }
    void ShowStep(const std::string& text) override { view_.ShowIspStep(text); }
    void PumpMessages() override { view_.PumpMessages(); }

private:
    SimpleUpdateView& view_;
};

}  // namespace

SimpleUpdateResult RunSimpleUpdate(SimpleUpdateView& view) {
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
    IspPageReporter passReporter(view);
    for (int attempt = 0; attempt < kUpdateAttempts;) {
        IspFailed = false;
        view.ShowProcess(kTextClearStatus);
        ClearStatusRegister();
        if (!ChipErasePass(processReporter)) {
            view.ShowProcess("Erase Flash Fail");
            IspFailed = true;
        }
        isp.Reopen();
        BlankProgramVerify(0, end, PassChoice{}, processReporter, passReporter);
        ++attempt;
        if (!IspFailed) break;
        view.ShowProcess(kTextRetry);
        view.SetProcessColour(ProcessColour::Red);
        view.PumpMessages();
        Sleep(kRetryPauseMs);
        view.SetProcessColour(ProcessColour::WindowText);
    }

    ProtectFlash();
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
    UpdateFinished = true;
    UpdateBusy = false;
    return IspFailed ? SimpleUpdateResult::Fail : SimpleUpdateResult::Success;
}

}  // namespace tavric
