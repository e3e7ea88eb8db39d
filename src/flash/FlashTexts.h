// The one adapter from events to texts: it renders the texts, colours, sizes and
// button captions that the passes and sequences have always shown, at the points where
// they have always pumped the display's events, onto a PassReporter (and for the
// one-button update also onto its panel). Nothing else turns events into display texts
// or reads a display text; the functions below give the texts to consumers that write
// them elsewhere (the update log, the command line's messages).
#pragma once

#include <cstdint>
#include <string>

#include "flash/FlashEvents.h"
#include "flash/FlashOutcome.h"
#include "flash/FlashReport.h"
#include "flash/PassReporter.h"

namespace tavric {

class SimpleUpdateView;

class FlashTexts final : public FlashObserver {
public:
    enum class Frame : std::uint8_t {
        Pass,        // a pass called alone: only its own texts
        Sequence,    // Auto: the steps' texts too, all to one reporter
        PageButton,  // one of the ISP page's step buttons (their own start and end texts)
        Update,      // the one-button update: steps on the panel, the passes' texts to their reporter
    };

    FlashTexts(PassReporter& reporter, Frame frame);
    // The one-button update: the step texts, the chip erase, colours, sizes and the button
    // on `panel`; the blank check, program and verify passes' texts to `passes`.
    FlashTexts(SimpleUpdateView& panel, PassReporter& passes);
    FlashTexts(const FlashTexts&) = delete;
    FlashTexts& operator=(const FlashTexts&) = delete;

    void OnFlashEvent(const FlashEvent& event) override;
    bool ShouldStop() override;
    bool ChooseDumpFile(std::string& path) { return passes_.ChooseDumpFile(path); }

private:
    // The panel's process label as a reporter: step texts and pumps, no status register.
    class PanelSteps final : public PassReporter {
    public:
        explicit PanelSteps(SimpleUpdateView* panel) : panel_(panel) {}
        void ShowStep(const std::string& text) override;
        void PumpMessages() override;
        bool ShouldStop() override;

    private:
        SimpleUpdateView* panel_;
    };

    void Finished(const FlashOutcome& outcome);

    SimpleUpdateView* panel_;
    PanelSteps panelSteps_;
    PassReporter& steps_;
    PassReporter& passes_;
    Frame frame_;
    std::string text_;  // reused: the passes give one text per block
};

// The texts, for consumers that write them elsewhere. Empty where the event has none.
// "Enter ISP Mode", "Clear Status register", "Flash Erase All ", "Start Blanking Check",
// "Start Programming" ("Start Programming..." from the ISP page's button), ...
std::string StepBeganText(FlashStep step, bool pageButton = false);
// "Blanking Success", "Programming Success", "Verifying Success", "Read Flash content Success".
std::string StepSuccessText(FlashStep step);
// "Blanking Fail at 0x000123", "Verifying Fail at 0x000040", "Erase Flash Fail",
// "Address Range Error", ...
std::string PassFailureText(FlashStep step, FlashCause cause, std::uint32_t address);
// The update's verdict: "Firmware update success!", "Firmware update Fail!", or the
// cancelled and nothing-to-write texts; empty for the other results.
std::string VerdictText(FlashResult result);
// Every leave try failed: kStillInUpdateModeText while the device is attached,
// kDeviceGoneText once it is gone.
const char* LeaveFailedText(bool deviceAttached);
// Runs a pass's event form with its texts rendered onto `reporter` alone: the
// PassReporter forms of the passes.
template <typename Pass>
bool RunWithPassTexts(PassReporter& reporter, Pass pass) {
    FlashTexts texts(reporter, FlashTexts::Frame::Pass);
    FlashReport report(&texts);
    return pass(report);
}

// What the panel's file label still says after the verdict: the chip left in update
// mode (or the device gone), the flash left unprotected; empty when nothing.
std::string AfterVerdictText(const FlashOutcome& outcome);

}  // namespace tavric
