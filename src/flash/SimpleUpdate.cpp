#include "flash/SimpleUpdate.h"

#include <cstdint>

#include "device/VeltraxUsb.h"
#include "flash/FlashPasses.h"
#include "image/FirmwareImage.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "protocol/Registers.h"
#include "protocol/SpiFlash.h"

namespace tavric {

bool UpdateBusy = false;
bool UpdateFinished = false;

namespace {

constexpr int kAttempts = 3;
constexpr std::uint32_t kRetryPauseMs = 1000;
constexpr int kStepPoints = 12;
constexpr int kVerdictPoints = 16;

// The chip erase and the sequence steps report on the panel's process label.
class ProcessReporter final : public PassReporter {
public:
    explicit ProcessReporter(SimpleUpdateView& view) : view_(view) {}
    void ShowStep(const std::string& text) override { view_.ShowProcess(text); }
    void PumpMessages() override { view_.PumpMessages(); }
    bool ShouldStop() override { return view_.ShouldStop(); }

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
    bool ShouldStop() override { return view_.ShouldStop(); }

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
    view.ShowProcess("Enter ISP Mode");
    view.PumpMessages();

    Usb.Open();
    SetIspMode(true);
    FlashReadId();
    SelectFlashMode();

    ProcessReporter processReporter(view);
    IspPageReporter passReporter(view);
    bool stopped = false;
    for (int attempt = 0; attempt < kAttempts;) {
        if ((stopped = view.ShouldStop())) break;
        IspFailed = false;
        view.ShowProcess("Clear Status register");
        ClearStatusRegister();
        if ((stopped = view.ShouldStop())) break;
        if (!ChipErasePass(processReporter)) {
            view.ShowProcess("Erase Flash Fail");
            IspFailed = true;
        }
        Usb.Open();
        BlankProgramVerify(0, end, PassChoice{}, processReporter, passReporter);
        ++attempt;
        if (!IspFailed) break;
        // A pass that was stopped reports a failure: no retry then.
        if ((stopped = view.ShouldStop())) break;
        view.ShowProcess("ISP Fail and retry");
        view.SetProcessColour(ProcessColour::Red);
        view.PumpMessages();
        Sleep(kRetryPauseMs);
        view.SetProcessColour(ProcessColour::WindowText);
    }

    if (stopped) {
        SetIspMode(false);
        Usb.Close();
        UpdateFinished = true;
        UpdateBusy = false;
        return SimpleUpdateResult::Interrupted;
    }

    ProtectFlash();
    SetIspMode(false);
    Usb.Close();
    view.SetButton("Finish", false);
    view.SetProcessPointSize(kVerdictPoints);
    if (IspFailed) {
        view.ShowProcess("Firmware update Fail!");
        view.SetProcessColour(ProcessColour::Red);
    } else {
        view.ShowProcess("Firmware update success!");
        view.SetProcessColour(ProcessColour::Blue);
    }
    UpdateFinished = true;
    UpdateBusy = false;
    return IspFailed ? SimpleUpdateResult::Fail : SimpleUpdateResult::Success;
}

}  // namespace tavric
