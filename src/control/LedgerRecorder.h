// The ledger as an observer of one update in this process (update --ledger): the start
// record when ISP mode is about to be entered (on the disk before the request goes
// out), each step's time from the events, and the end record from the outcome and
// the command's verdict. A start record that cannot be written stops the update at its
// first safe point, before the flash is touched: no update goes unrecorded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "control/Ledger.h"
#include "flash/FlashEvents.h"
#include "flash/FlashOutcome.h"

namespace tavric {

class LedgerRecorder final : public FlashObserver {
public:
    LedgerRecorder(LedgerWriter& writer, LedgerStart start);

    void OnFlashEvent(const FlashEvent& event) override;
    bool ShouldStop() override { return failed_; }

    // The start record was written.
    bool Started() const { return !id_.empty(); }
    // A record could not be written: the reason.
    bool Failed() const { return failed_; }
    const std::string& Problem() const { return problem_; }

    // The end record: `end` as the command saw it (result, exit code, message, the
    // firmware versions, the device), with the phases, the duration, the attempts, the
    // flash state and the cause from the events and the outcome. Once; nothing when no
    // start was written. False when it could not be written.
    bool End(LedgerEnd end);

    // What the events said so far (for the station's child lines and tests).
    const std::vector<std::pair<std::string, double>>& Phases() const { return phases_; }

private:
    void Spend(FlashStep step, std::uint64_t nowUs);

    LedgerWriter& writer_;
    LedgerStart start_;
    std::string id_;
    bool failed_ = false;
    bool ended_ = false;
    std::string problem_;
    std::uint64_t startUs_ = 0;
    FlashStep open_ = FlashStep::None;
    std::uint64_t openUs_ = 0;
    std::vector<std::pair<std::string, double>> phases_;
    bool haveOutcome_ = false;
    FlashOutcome outcome_;
};

}  // namespace tavric
