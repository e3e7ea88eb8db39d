// How far the one-button update has come and how long it still takes, for a progress
// bar in any front end. It follows the sequence's events: its steps, attempts and the
// passes' blocks. Each phase is weighted by what the tool knows before
// it starts (image length, program block size or word programming, which program blocks
// hold data, the chip erase time of the flash part) as a count of requests and fixed
// sleeps, times the link's request time as measured while the update runs: from the
// spacing of the erase polls at first, from the blank check's reads once it has some.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flash/FlashEvents.h"
#include "flash/SimpleUpdate.h"

namespace tavric {

enum class UpdatePhase { Idle, Starting, Clear, Erase, BlankCheck, Program, Verify, Retrying, Finished };

// What the tool knows about the job before the first attempt.
struct UpdatePlan {
    std::uint32_t imageLength = 0;
    std::uint16_t programBlock = 256;  // bytes per program request: 32 or 256
    bool wordProgramming = false;      // AAI: every block reports, blank ones cost one request
    // dataBlocksBefore[i]: program blocks below block i that hold data (size blocks + 1).
    std::vector<std::uint32_t> dataBlocksBefore;
    // The chip erase time of the flash part (its datasheet time from the part table), or
    // the prior for a part the tool does not know.
    std::uint64_t eraseUs = 3'000'000;

    std::uint32_t ProgramBlocks() const;
    std::uint32_t DataBlocks() const;
};

// The plan of an image of `length` bytes programmed in blocks of `block` bytes.
UpdatePlan MakeUpdatePlan(const std::uint8_t* image, std::uint32_t length, std::uint16_t block, bool wordProgramming);
// The plan of the loaded image (FirmwareImage, ImageLength), the chosen flash mode
// (ProgramBlockSize, AaiFlash) and the chip erase time of the flash in FlashId.
UpdatePlan CurrentUpdatePlan();
// The chip erase time of the flash with this JEDEC ID: its row of the part table, else
// UpdateProgress::kErasePriorUs.
std::uint64_t ChipEraseEstimateUs(const std::uint8_t id[3]);

// "about 20 s left", "about 3 min left".
std::string TimeLeftText(std::uint64_t us);

class UpdateProgress final : public FlashObserver {
public:
    // Blocks a pass must have done before its rate counts as measured.
    static constexpr std::uint32_t kStableBlocks = 16;
    // Request time assumed until one is measured: the slower (full-speed) link.
    static constexpr std::uint64_t kRequestPriorUs = 1000;
    // Chip erase time assumed for a part the tool does not know: the slowest known part.
    static constexpr std::uint64_t kErasePriorUs = 3'000'000;
    // The time left is shown from this long after the user confirmed.
    static constexpr std::uint64_t kTimeLeftAfterUs = 2'000'000;

    // The sequence's events: the steps, attempts and blocks of the update. The plan of
    // each attempt is taken from CurrentUpdatePlan() when it starts.
    void OnFlashEvent(const FlashEvent& event) override;

    // The same as calls, for a front end that drives the sequence itself.
    void Begin();  // the user confirmed; the bar is shown from here on
    void StartAttempt(const UpdatePlan& plan);
    void EnterPhase(UpdatePhase phase);
    // The pass of the current phase reported the block at `address`.
    void BlockReported(std::uint32_t address);
    void AttemptFailed();
    void Finish(bool success);

    bool Visible() const { return phase_ != UpdatePhase::Idle; }
    UpdatePhase Phase() const { return phase_; }
    int Attempt() const { return attempt_; }
    // 0 to 100; never lower than before within an attempt, 0 when an attempt starts.
    int Percent();
    // True from kTimeLeftAfterUs after the user confirmed, while an attempt runs.
    bool TimeLeftKnown() const;
    std::uint64_t TimeLeftUs();
    // "attempt 2 of 3, about 20 s left" (the time only once it is known).
    std::string Text();

private:
    std::uint64_t Now() const;
    std::uint64_t RequestUs() const;
    std::uint64_t PhaseCostUs(UpdatePhase phase) const;  // modeled, whole phase
    std::uint64_t PhaseDoneCostUs() const;               // modeled, done part of the current one
    std::uint64_t RemainingUs();
    void MeasureRequestTime();
    void ErasePolled();

    UpdatePhase phase_ = UpdatePhase::Idle;
    int attempt_ = 0;
    int shownPercent_ = 0;
    bool success_ = false;
    UpdatePlan plan_;
    std::uint64_t beginUs_ = 0;  // the user confirmed
    std::uint64_t attemptStartUs_ = 0;
    std::uint64_t phaseStartUs_ = 0;
    std::uint64_t eraseUs_ = 0;  // measured once the erase ended
    bool eraseDone_ = false;
    std::uint32_t blocksDone_ = 0;     // of the current pass, by the last reported address
    std::uint64_t requestUs_ = 0;      // request time measured by the reads; 0 until measured
    std::uint64_t pollRequestUs_ = 0;  // the same from the erase polls' spacing; 0 until measured
    std::uint64_t lastPollUs_ = 0;
    std::uint64_t pollGapsUs_ = 0;  // the erase polls' gaps beyond their sleep, summed
    std::uint32_t pollGaps_ = 0;
};

}  // namespace tavric
