// What a pass or a sequence reports into. Every event goes, in this order, to the
// report's own record of the flash state, to the front end's observer, and to the
// display's texts: the texts come last because they pump the display's events, and
// what the display then paints (the bar) must already know the event. The two
// questions of a front end (stop now? which dump file?) go to the display and the
// observer.
#pragma once

#include <cstdint>
#include <string>

#include "flash/FlashEvents.h"
#include "flash/FlashOutcome.h"

namespace tavric {

class FlashTexts;

class FlashReport {
public:
    // Either may be null: nothing is shown, or no one else follows.
    explicit FlashReport(FlashTexts* texts = nullptr, FlashObserver* observer = nullptr)
        : texts_(texts), observer_(observer) {}
    FlashReport(const FlashReport&) = delete;
    FlashReport& operator=(const FlashReport&) = delete;

    void Emit(const FlashEvent& event);
    void StepBegan(FlashStep step, std::uint32_t address = 0, std::uint32_t count = 0);
    void StepEnded(FlashStep step, FlashCause cause = FlashCause::None);
    void PassFailed(FlashStep step, FlashCause cause, std::uint32_t address = 0);

    bool ShouldStop();
    // The read-back pass's dump file; false (no file) without a display.
    bool ChooseDumpFile(std::string& path);

    FlashTexts* Texts() const { return texts_; }
    FlashObserver* Observer() const { return observer_; }

    // What the events so far say.
    FlashState State() const { return state_; }
    std::uint32_t StateAddress() const { return stateAddress_; }
    // The last failure a pass or step reported.
    FlashStep FailedStep() const { return failedStep_; }
    FlashCause FailedCause() const { return failedCause_; }
    std::uint32_t FailedAddress() const { return failedAddress_; }
    // The first answered poll of the last erase saw the flash busy: the erase began.
    bool EraseBegan() const { return eraseBegan_; }
    bool Compared() const { return compared_; }
    bool DeviceLostSeen() const { return deviceLost_; }
    // The flash state, the comparison and the last failure into `outcome`.
    void Fill(FlashOutcome& outcome) const;
    // The sequence has ended: Fill, then the Finished event. Returns `outcome`.
    const FlashOutcome& Finish(FlashOutcome& outcome);
    // Whether the device is still on the bus (no request is sent); the first time it
    // is not, the DeviceLost event. Once lost, it stays lost for this report.
    bool CheckAttached();
    // After a request that went unanswered: true when the front end gives up on a lost
    // device (FlashObserver::GiveUpOnLoss) and the bus no longer lists it. The bus is
    // asked at most every kLossCheckUs of the clock while the device stays listed.
    bool GivenUp();
    // The front end gives a lost device up (it may still be there).
    bool GiveUpOnLoss() const { return observer_ != nullptr && observer_->GiveUpOnLoss(); }
    static constexpr std::uint64_t kLossCheckUs = 250'000;

private:
    void Track(const FlashEvent& event);

    FlashTexts* texts_;
    FlashObserver* observer_;
    FlashState state_ = FlashState::Untouched;
    std::uint32_t stateAddress_ = 0;
    FlashStep failedStep_ = FlashStep::None;
    FlashCause failedCause_ = FlashCause::None;
    std::uint32_t failedAddress_ = 0;
    bool eraseAnswered_ = false;
    bool eraseBegan_ = false;
    bool compared_ = false;
    bool deviceLost_ = false;
    bool lossChecked_ = false;
    std::uint64_t lossCheckUs_ = 0;
    std::uint32_t programStart_ = 0;
    std::uint32_t programEnd_ = 0;
    bool programWhole_ = true;  // every program request of the pass so far went through
    // The smart update compares and rewrites sectors: until a chip erase goes out, what
    // it erases or programs leaves the flash partly rewritten, never wholly erased.
    bool sectorsOnly_ = false;
};

}  // namespace tavric
