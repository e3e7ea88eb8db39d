#include "control/UpdateProgress.h"

#include <algorithm>
#include <cmath>

#include "flash/FlashPartTable.h"
#include "flash/FlashPasses.h"
#include "flash/SimpleUpdate.h"
#include "image/FirmwareImage.h"
#include "platform/Clock.h"
#include "protocol/SpiFlash.h"

namespace tavric {

namespace {

// Requests of the building blocks (docs/performance.md derives them).
constexpr double kStatusReadRequests = 3;
constexpr double kBlockReadRequests = 3;
// Clear and protect: write enable, status write, status reads around the write's busy time.
constexpr double kStatusWriteRequests = 8;
constexpr double kStatusWriteBusyUs = 10'000;
// Page program per data block: status read, write enable, address and data, one ready
// poll after the bridge wait's 1 ms sleep.
constexpr double kPageProgramRequests = 7;
constexpr double kPageProgramSleepUs = 1'000;

std::uint32_t Blocks(std::uint32_t length, std::uint32_t block) { return (length + block - 1) / block; }

}  // namespace

std::uint32_t UpdatePlan::ProgramBlocks() const {
    return dataBlocksBefore.empty() ? 0 : static_cast<std::uint32_t>(dataBlocksBefore.size() - 1);
}

std::uint32_t UpdatePlan::DataBlocks() const { return dataBlocksBefore.empty() ? 0 : dataBlocksBefore.back(); }

UpdatePlan MakeUpdatePlan(const std::uint8_t* image, std::uint32_t length, std::uint16_t block, bool wordProgramming) {
    UpdatePlan plan;
    plan.imageLength = length;
    plan.programBlock = block == 0 ? kLargeProgramBlock : block;
    plan.wordProgramming = wordProgramming;
    const std::uint32_t blocks = Blocks(length, plan.programBlock);
    plan.dataBlocksBefore.assign(std::size_t{blocks} + 1, 0);
    for (std::uint32_t i = 0; i < blocks; ++i) {
        // The program pass skips a block that is all 0xFF, past the image included.
        bool data = false;
        for (std::uint32_t k = 0; k < plan.programBlock && !data; ++k) {
            const std::uint64_t offset = std::uint64_t{i} * plan.programBlock + k;
            data = offset < kImageSize && image && image[offset] != kErasedByte;
        }
        plan.dataBlocksBefore[i + 1] = plan.dataBlocksBefore[i] + (data ? 1 : 0);
    }
    return plan;
}

std::uint64_t ChipEraseEstimateUs(const std::uint8_t id[3]) {
    const FlashPartInfo* part = FindKnownFlashPart({id[0], id[1], id[2]});
    return part ? part->chipEraseUs : UpdateProgress::kErasePriorUs;
}

UpdatePlan CurrentUpdatePlan() {
    UpdatePlan plan =
        MakeUpdatePlan(FirmwareImage, std::min<std::uint32_t>(ImageLength, kImageSize), ProgramBlockSize, AaiFlash);
    plan.eraseUs = ChipEraseEstimateUs(FlashId);
    return plan;
}

std::string TimeLeftText(std::uint64_t us) {
    const std::uint64_t seconds = (us + 999'999) / 1'000'000;
    if (seconds < 10) return "about " + std::to_string(std::max<std::uint64_t>(seconds, 1)) + " s left";
    if (seconds < 60) return "about " + std::to_string((seconds + 2) / 5 * 5) + " s left";
    return "about " + std::to_string((seconds + 30) / 60) + " min left";
}

std::uint64_t UpdateProgress::Now() const { return CurrentClock().NowUs(); }

std::uint64_t UpdateProgress::RequestUs() const {
    if (requestUs_ != 0) return requestUs_;
    return pollRequestUs_ != 0 ? pollRequestUs_ : kRequestPriorUs;
}

void UpdateProgress::Begin() {
    *this = UpdateProgress{};
    phase_ = UpdatePhase::Starting;
    beginUs_ = attemptStartUs_ = phaseStartUs_ = Now();
}

void UpdateProgress::StartAttempt(const UpdatePlan& plan) {
    if (phase_ == UpdatePhase::Idle || phase_ == UpdatePhase::Finished) Begin();
    ++attempt_;
    plan_ = plan;
    shownPercent_ = 0;
    eraseDone_ = false;
    blocksDone_ = 0;
    attemptStartUs_ = phaseStartUs_ = Now();
    phase_ = UpdatePhase::Clear;
}

void UpdateProgress::EnterPhase(UpdatePhase phase) {
    if (phase == phase_) return;
    const std::uint64_t now = Now();
    if (phase_ == UpdatePhase::Erase) {
        eraseUs_ = now - phaseStartUs_;
        eraseDone_ = true;
    }
    phase_ = phase;
    phaseStartUs_ = now;
    blocksDone_ = 0;
    lastPollUs_ = 0;
}

void UpdateProgress::ErasePolled() {
    if (phase_ != UpdatePhase::Erase) return;
    // Between two polls: the poll's sleep and one status read of three requests.
    const std::uint64_t now = Now();
    const std::uint64_t sleepUs = std::uint64_t{kEraseSleepMs} * 1000;
    if (lastPollUs_ != 0 && now - lastPollUs_ > sleepUs) {
        pollGapsUs_ += now - lastPollUs_ - sleepUs;
        ++pollGaps_;
        pollRequestUs_ =
            std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::llround(static_cast<double>(pollGapsUs_) /
                                                                               (kStatusReadRequests * pollGaps_))));
    }
    lastPollUs_ = now;
}

void UpdateProgress::BlockReported(std::uint32_t address) {
    std::uint32_t done = blocksDone_;
    switch (phase_) {
    case UpdatePhase::BlankCheck:
    case UpdatePhase::Verify:
        // The block at `address` has been read.
        done = address / kFlashBlockSize + 1;
        break;
    case UpdatePhase::Program:
        // The block at `address` is about to be written.
        done = address / plan_.programBlock;
        break;
    default: return;
    }
    blocksDone_ = std::max(blocksDone_, done);
    MeasureRequestTime();
}

void UpdateProgress::MeasureRequestTime() {
    // The reads of the blank check and verify are requests and nothing else.
    if (phase_ != UpdatePhase::BlankCheck && phase_ != UpdatePhase::Verify) return;
    if (blocksDone_ < kStableBlocks) return;
    const double elapsed = static_cast<double>(Now() - phaseStartUs_);
    requestUs_ = std::max<std::uint64_t>(
        1, static_cast<std::uint64_t>(std::llround(elapsed / (kBlockReadRequests * blocksDone_))));
}

void UpdateProgress::AttemptFailed() {
    if (phase_ == UpdatePhase::Erase) EnterPhase(UpdatePhase::Retrying);
    phase_ = UpdatePhase::Retrying;
}

void UpdateProgress::Finish(bool success) {
    if (phase_ == UpdatePhase::Idle) return;
    success_ = success;
    if (success) shownPercent_ = 100;
    phase_ = UpdatePhase::Finished;
}

void UpdateProgress::OnFlashEvent(const FlashEvent& e) {
    switch (e.kind) {
    case FlashEventKind::StepBegan:
        switch (e.step) {
        case FlashStep::EnterIsp: Begin(); return;
        case FlashStep::ChipErase: EnterPhase(UpdatePhase::Erase); return;
        case FlashStep::BlankCheck: EnterPhase(UpdatePhase::BlankCheck); return;
        case FlashStep::Program: EnterPhase(UpdatePhase::Program); return;
        case FlashStep::Verify: EnterPhase(UpdatePhase::Verify); return;
        case FlashStep::RetryPause: AttemptFailed(); return;
        default: return;
        }
    case FlashEventKind::AttemptStarted: StartAttempt(CurrentUpdatePlan()); return;
    case FlashEventKind::ErasePolled: ErasePolled(); return;
    case FlashEventKind::BlockDone:
        // The read passes report a block once it has been read.
        if (e.step == FlashStep::BlankCheck || e.step == FlashStep::Verify) BlockReported(e.address);
        return;
    case FlashEventKind::BlockStarted:
        // The program pass reports a block as it is about to write it.
        BlockReported(e.address);
        return;
    case FlashEventKind::Finished:
        if (e.outcome && (e.outcome->result == FlashResult::Success || e.outcome->result == FlashResult::Fail))
            Finish(e.outcome->Succeeded());
        return;
    default: return;
    }
}

std::uint64_t UpdateProgress::PhaseCostUs(UpdatePhase phase) const {
    const double t = static_cast<double>(RequestUs());
    switch (phase) {
    case UpdatePhase::Clear: return static_cast<std::uint64_t>(kStatusWriteRequests * t + kStatusWriteBusyUs);
    case UpdatePhase::Erase: {
        if (eraseUs_ != 0) return eraseUs_;
        // The write enable and the erase command, the part's erase time, and on average
        // half a poll (its sleep and one status read) until a poll sees it done.
        const double poll = kEraseSleepMs * 1000.0 + kStatusReadRequests * t;
        return static_cast<std::uint64_t>(2 * t + static_cast<double>(plan_.eraseUs) + poll / 2 +
                                          kStatusReadRequests * t);
    }
    case UpdatePhase::BlankCheck:
    case UpdatePhase::Verify:
        return static_cast<std::uint64_t>(Blocks(plan_.imageLength, kFlashBlockSize) * kBlockReadRequests * t);
    case UpdatePhase::Program: {
        const double data = plan_.DataBlocks();
        if (plan_.wordProgramming) {
            const double blank = plan_.ProgramBlocks() - data;
            return static_cast<std::uint64_t>((kStatusReadRequests + data * (2.0 + plan_.programBlock / 2.0) + blank) *
                                              t);
        }
        return static_cast<std::uint64_t>(data * (kPageProgramRequests * t + kPageProgramSleepUs));
    }
    case UpdatePhase::Finished:  // protect and leave ISP mode
        return static_cast<std::uint64_t>(kStatusWriteRequests * t + kStatusWriteBusyUs);
    default: return 0;
    }
}

std::uint64_t UpdateProgress::PhaseDoneCostUs() const {
    const double t = static_cast<double>(RequestUs());
    switch (phase_) {
    case UpdatePhase::BlankCheck:
    case UpdatePhase::Verify: return static_cast<std::uint64_t>(blocksDone_ * kBlockReadRequests * t);
    case UpdatePhase::Program: {
        const std::uint32_t index = std::min(blocksDone_, plan_.ProgramBlocks());
        const double data = plan_.dataBlocksBefore.empty() ? 0 : plan_.dataBlocksBefore[index];
        if (plan_.wordProgramming) {
            return static_cast<std::uint64_t>(
                (kStatusReadRequests + data * (2.0 + plan_.programBlock / 2.0) + (index - data)) * t);
        }
        return static_cast<std::uint64_t>(data * (kPageProgramRequests * t + kPageProgramSleepUs));
    }
    default: return 0;
    }
}

std::uint64_t UpdateProgress::RemainingUs() {
    static constexpr UpdatePhase kOrder[] = {UpdatePhase::Clear,   UpdatePhase::Erase,  UpdatePhase::BlankCheck,
                                             UpdatePhase::Program, UpdatePhase::Verify, UpdatePhase::Finished};
    const auto* current = std::find(std::begin(kOrder), std::end(kOrder), phase_);
    if (current == std::end(kOrder) || phase_ == UpdatePhase::Finished) return 0;
    const std::uint64_t elapsed = Now() - phaseStartUs_;
    const std::uint64_t cost = PhaseCostUs(phase_);
    std::uint64_t remaining = 0;
    if (phase_ == UpdatePhase::Erase) {
        // However long the erase has taken, at least one more poll is to come.
        const std::uint64_t poll = static_cast<std::uint64_t>(kStatusReadRequests) * RequestUs() + kEraseSleepMs * 1000;
        remaining = cost > elapsed + poll ? cost - elapsed : poll;
    } else {
        const std::uint64_t done = PhaseDoneCostUs();
        const std::uint64_t left = cost > done ? cost - done : 0;
        // Once enough blocks are done, the pass's own pace scales what is left of it.
        const bool measured = phase_ != UpdatePhase::Clear && blocksDone_ >= kStableBlocks && done > 0;
        if (measured) {
            remaining = static_cast<std::uint64_t>(static_cast<double>(left) * static_cast<double>(elapsed) /
                                                   static_cast<double>(done));
        } else {
            remaining = cost > elapsed ? cost - elapsed : 0;
        }
    }
    for (const auto* later = current + 1; later != std::end(kOrder); ++later) remaining += PhaseCostUs(*later);
    return remaining;
}

int UpdateProgress::Percent() {
    switch (phase_) {
    case UpdatePhase::Clear:
    case UpdatePhase::Erase:
    case UpdatePhase::BlankCheck:
    case UpdatePhase::Program:
    case UpdatePhase::Verify: {
        const double elapsed = static_cast<double>(Now() - attemptStartUs_);
        const double remaining = static_cast<double>(RemainingUs());
        const double total = elapsed + remaining;
        const int percent = total > 0 ? static_cast<int>(100.0 * elapsed / total) : 0;
        shownPercent_ = std::max(shownPercent_, std::min(percent, 99));
        return shownPercent_;
    }
    default: return shownPercent_;
    }
}

bool UpdateProgress::TimeLeftKnown() const {
    const bool running = phase_ == UpdatePhase::Clear || phase_ == UpdatePhase::Erase ||
                         phase_ == UpdatePhase::BlankCheck || phase_ == UpdatePhase::Program ||
                         phase_ == UpdatePhase::Verify;
    return running && Now() - beginUs_ >= kTimeLeftAfterUs;
}

std::uint64_t UpdateProgress::TimeLeftUs() { return RemainingUs(); }

std::string UpdateProgress::Text() {
    if (phase_ == UpdatePhase::Idle) return {};
    std::string text = "attempt " + std::to_string(std::max(attempt_, 1)) + " of " + std::to_string(kUpdateAttempts);
    if (TimeLeftKnown()) text += ", " + TimeLeftText(TimeLeftUs());
    return text;
}

}  // namespace tavric
