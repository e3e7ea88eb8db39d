// The one-button firmware update: confirmation, ISP mode, the flash mode from the
// flash ID, up to three attempts of clear, erase, blank check, program and verify,
// then protection, leaving ISP mode and the verdict.
#pragma once

#include <string>

#include "flash/FlashEvents.h"
#include "flash/FlashOutcome.h"
#include "flash/PassReporter.h"

namespace tavric {

// Set from the click until the update has ended; the device monitor rests meanwhile.
extern bool UpdateBusy;
// Set once the update has run to its end; never cleared.
extern bool UpdateFinished;

enum class ProcessColour { WindowText, Red, Blue };

// What the sequence shows on the panel: the process label and the button. The blank
// check, program and verify passes report through a PassReporter of their own (in the
// window the ISP page's, whose labels show their progress and failures).
class SimpleUpdateView {
public:
    virtual ~SimpleUpdateView() = default;
    virtual void ShowProcess(const std::string& text) = 0;
    virtual void SetProcessPointSize(int points) = 0;
    virtual void SetProcessColour(ProcessColour colour) = 0;
    virtual void SetButton(const std::string& caption, bool enabled) = 0;
    virtual void PumpMessages() = 0;
    // Asked between the steps and at each block boundary of the passes: true stops the
    // update there; it then leaves ISP mode and closes the link (no retry, no protect).
    // Only the command line answers true; the window's "Stop" does not stop.
    virtual bool ShouldStop() { return false; }
    // The panel's file label, after the verdict: what the user must still know.
    virtual void ShowFileStatus(const std::string& text) { (void)text; }
};

// Ignored: an update is already under way (a click on "Stop"), nothing happens;
// Cancelled: the user declined the confirmation, nothing was sent; NothingToWrite: no
// image bytes are loaded, nothing was asked or sent; Interrupted: ShouldStop() ended
// it between steps or at a block boundary.
using SimpleUpdateResult = FlashResult;

inline constexpr const char* kUpdateConfirmText =
    "Firmware Update is a critical operation. Please make sure the power stays on and do not disconnect "
    "the device before the update is complete. Would you like to proceed?";

inline constexpr const char* kNothingToWriteText = "No update data loaded";

// Attempts of clear, erase, blank check, program and verify before the verdict is a fail.
inline constexpr int kUpdateAttempts = 3;

// Step texts of the sequence on the process label (the erase and BlankProgramVerify add theirs).
inline constexpr char kTextEnterIspMode[] = "Enter ISP Mode";
inline constexpr char kTextClearStatus[] = "Clear Status register";
inline constexpr char kTextRetry[] = "ISP Fail and retry";
inline constexpr char kTextUpdateSuccess[] = "Firmware update success!";
inline constexpr char kTextUpdateFail[] = "Firmware update Fail!";
inline constexpr char kTextUpdateAborted[] = "Abort Firmware update process";
// On the file label after the verdict when the protect step did not take (the verdict
// stays: the flash holds the image). A chip still in ISP mode (kStillInUpdateModeText,
// flash/IspScope.h) is said instead.
inline constexpr char kFlashLeftUnprotectedText[] = "Flash left unprotected";

// The whole sequence; returns its outcome when it has ended. Its texts go to `view`
// and, for the blank check, program and verify passes' per-block progress and failure
// texts, to `passes`; every event also goes to `observer` when one is given.
FlashOutcome RunSimpleUpdate(SimpleUpdateView& view, PassReporter& passes, FlashObserver* observer = nullptr);
// The same for a front end that shows nothing of the passes: events are still pumped
// through `view` wherever the passes pump.
FlashOutcome RunSimpleUpdate(SimpleUpdateView& view, FlashObserver* observer = nullptr);
// The same without any display (a front end that follows the events alone).
FlashOutcome RunSimpleUpdate(FlashObserver& observer);

// The sequences of an update: the window's, and the two quicker ones the command line
// offers (flash/FastPasses.h, flash/SmartUpdate.h).
enum class UpdateMode {
    Full,   // the window's one-button update: RunSimpleUpdate
    Fast,   // the same steps with the fast passes
    Smart,  // only the 4 KiB sectors that differ; the fast update's attempts as its fallback
};
// RunSimpleUpdate in the given mode: the same confirmation, texts, events, verdict and
// outcome; Full is RunSimpleUpdate itself.
FlashOutcome RunUpdate(UpdateMode mode, SimpleUpdateView& view, PassReporter& passes,
                       FlashObserver* observer = nullptr);
FlashOutcome RunUpdate(UpdateMode mode, SimpleUpdateView& view, FlashObserver* observer = nullptr);
FlashOutcome RunUpdate(UpdateMode mode, FlashObserver& observer);

}  // namespace tavric
