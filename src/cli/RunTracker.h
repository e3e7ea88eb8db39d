// One operation of the command line as its events tell it: steps become phases on the
// output, blocks and erase polls become progress (for the update from the window's
// estimator), failures and successes become messages. It answers the operation's
// question whether to stop: from the first interrupt on.
#pragma once

#include <cstdint>
#include <string>

#include "cli/Output.h"
#include "control/UpdateProgress.h"
#include "flash/FlashEvents.h"
#include "flash/FlashOutcome.h"

namespace tavric::cli {

// What the flash holds after an update or an erase, in words: "flash untouched",
// "flash erased", "flash programmed up to 0x00A000 (not verified)", ...
std::string FlashStateText(const FlashOutcome& outcome);
// What a verify found: "the flash holds the image", "the flash differs from the image
// at 0x000123", "the flash was not compared".
std::string ComparisonText(const FlashOutcome& outcome);

class RunTracker final : public FlashObserver {
public:
    // `estimate`: progress and time left of the whole update from the shared estimator
    // (else each pass's share of its range).
    RunTracker(Output& output, bool estimate, bool pauseAtFirstProgramBlock = false,
               bool pauseAtFirstErasePoll = false);

    void OnFlashEvent(const FlashEvent& event) override;
    // True from the first interrupt on.
    bool ShouldStop() override;
    // The command line does not wait on a device that has left the bus.
    bool GiveUpOnLoss() override { return true; }

    bool Stopped() const { return stopped_; }
    double ElapsedS() const;

private:
    void Phase(FlashStep step, const std::string& text);
    void Progress(std::int64_t address);

    Output& output_;
    bool estimate_;
    bool pauseAtProgram_;
    bool pauseAtErase_;
    bool paused_ = false;
    bool stopped_ = false;
    UpdateProgress progress_;
    std::uint64_t startUs_;
    std::string phase_;
    std::uint32_t start_ = 0;
    std::uint32_t end_ = 0;
    int attempt_ = 0;
    bool noticed_ = false;            // the interrupt was acknowledged
    std::uint64_t eraseStartUs_ = 0;  // the chip erase's progress by time
    std::uint64_t eraseExpectedUs_ = 0;
};

// The first interrupt's notice: written at once from the interrupt itself while an
// operation runs (and as a JSON message at the next event).
inline constexpr char kStoppingNotice[] = "stopping after this step";

}  // namespace tavric::cli
