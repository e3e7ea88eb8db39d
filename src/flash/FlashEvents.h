// What the flash passes and sequences report, as typed events to one observer: the
// steps they take, the blocks they read and write, the attempts of the update, the
// erase polls, ISP mode entered and left, the device lost, and at the end the outcome.
// The texts a display shows are rendered from these events by one adapter
// (flash/FlashTexts.h); every other consumer (the progress bar, the update log, the
// command line) takes the events themselves.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace tavric {

// The steps of the flash sequences, in the order the update takes them.
enum class FlashStep : std::uint8_t {
    None,
    EnterIsp,     // open the link and enter ISP mode
    ReadId,       // the flash ID and the programming mode it selects
    ClearStatus,  // write enable, status 0x00, busy poll
    ChipErase,
    SectorErase,
    BlankCheck,
    Program,
    Verify,
    ReadBack,
    Protect,     // write enable, the protect value, busy poll
    RetryPause,  // the update's pause between two attempts
    LeaveIsp,    // leave ISP mode and close the link
    Compare,     // the smart update's reading of the image range, sector by sector
};

// Why a step, an attempt or a sequence did not succeed.
enum class FlashCause : std::uint8_t {
    None,
    DeviceLost,       // the device is gone from the bus
    NoAnswer,         // a request brought no answer (the device may still be attached)
    VerifyMismatch,   // the flash differs from the image at the event's address
    NotBlank,         // the blank check found a byte that is not erased at the address
    EraseNeverBegan,  // the flash was not busy at the first answered erase poll
    BusyTimeout,      // the flash stayed busy for the whole wait
    Interrupted,      // the front end asked to stop
    RangeError,       // a range the image, the buffer or the address space cannot hold
    NoFlashMode,      // a program pass before the programming mode was chosen
    FileNotWritten,   // the dump file could not be written
    Refused,          // the sequence refused to start (nothing was sent)
    // Why the smart update takes the full update instead, where no step failed:
    SectorsSlower,  // the differing sectors' erases would take longer than the full update
    NoPartTimes,    // the flash has no row in the part table: nothing to weigh
};

enum class FlashEventKind : std::uint8_t {
    StepBegan,       // `step`; for a pass `address` and `count` give its range
    StepEnded,       // `step`; `cause` None when it succeeded
    PassFailed,      // `step` failed now, for `cause`, at `address`
    BlockStarted,    // program: the block at `address` (`count` bytes) is about to be written
    BlockDone,       // the block at `address` (`count` bytes) was read (blank check, verify,
                     // read-back) or sent to the flash (program; `ok`: the link took it)
    EraseSent,       // the erase of `address` (0 for the chip erase) went out; `ok`: the link took it
    ErasePolled,     // poll `count` (from 0) read `status`; `ok`: the read was answered
    AttemptStarted,  // `attempt`, from 1
    AttemptEnded,    // `attempt`; `cause` None when it succeeded, else `step` is where it failed
    IspEntered,      // `ok`: the request went through
    IspLeft,         // `ok`: the chip left ISP mode (false: every try failed)
    DeviceLost,      // the device is no longer on the bus
    Finished,        // the sequence has ended; `outcome` says how
    // The smart update:
    SectorsCompared,  // `count` of the `address` sectors of the image range differ
    FullInstead,      // it takes the full update: `cause` says why, `step` (where one failed) where
};

struct FlashOutcome;

struct FlashEvent {
    FlashEventKind kind = FlashEventKind::StepBegan;
    FlashStep step = FlashStep::None;
    FlashCause cause = FlashCause::None;
    bool ok = true;
    std::uint8_t status = 0;
    int attempt = 0;
    std::uint32_t address = 0;
    std::uint32_t count = 0;
    const FlashOutcome* outcome = nullptr;  // Finished only
};

// The event a block loop emits for each block, filled in but for its address.
inline FlashEvent BlockEvent(FlashEventKind kind, FlashStep step, std::uint32_t count = 0) {
    FlashEvent e;
    e.kind = kind;
    e.step = step;
    e.count = count;
    return e;
}

// The one interface through which every consumer follows a sequence.
class FlashObserver {
public:
    virtual ~FlashObserver() = default;
    virtual void OnFlashEvent(const FlashEvent& event) = 0;
    // Asked at each block boundary of a pass and between the steps of a sequence: true
    // stops it there. Only a front end that can be interrupted answers true.
    virtual bool ShouldStop() { return false; }
    // Whether a device the bus no longer lists is given up at once: no more waiting on
    // its polls, no further attempt. Asked only after a request went unanswered. The
    // window answers no (its sequences keep every wait and attempt); the command line
    // answers yes.
    virtual bool GiveUpOnLoss() { return false; }
};

// Several observers as one, in the order added (none of them owned).
class FlashObservers final : public FlashObserver {
public:
    FlashObservers() = default;
    FlashObservers(std::initializer_list<FlashObserver*> observers) {
        for (FlashObserver* o : observers) Add(o);
    }
    void Add(FlashObserver* observer) {
        if (observer) observers_.push_back(observer);
    }
    void OnFlashEvent(const FlashEvent& event) override {
        for (FlashObserver* o : observers_) o->OnFlashEvent(event);
    }
    bool ShouldStop() override {
        bool stop = false;
        for (FlashObserver* o : observers_) stop = o->ShouldStop() || stop;
        return stop;
    }
    bool GiveUpOnLoss() override {
        for (FlashObserver* o : observers_)
            if (o->GiveUpOnLoss()) return true;
        return false;
    }

private:
    std::vector<FlashObserver*> observers_;
};

// Stable lower-case names ("enter-isp", "blank-check", "device-lost"), for JSON lines,
// logs and ledgers.
const char* FlashStepName(FlashStep step);
const char* FlashCauseName(FlashCause cause);

}  // namespace tavric
