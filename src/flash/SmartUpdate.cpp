#include "flash/SmartUpdate.h"

#include <algorithm>
#include <cstring>

#include "flash/FastPasses.h"
#include "flash/FlashPasses.h"
#include "flash/IspScope.h"
#include "image/FirmwareImage.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "protocol/SpiFlash.h"

namespace tavric {

namespace {

constexpr std::uint32_t kRetryPauseMs = 1000;
constexpr int kStepPoints = 12;
constexpr int kVerdictPoints = 16;

void SetWithAddress(std::string& into, const char* text, std::uint64_t address) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    char digits[16];
    int n = 0;
    do {
        digits[n++] = kDigits[address & 0x0F];
        address >>= 4;
    } while (address != 0);
    while (n < 6) digits[n++] = '0';
    into.assign(text);
    while (n > 0) into.push_back(digits[--n]);
}

std::uint8_t ImageByte(std::uint64_t address) {
    const std::uint64_t offset = address - RangeStart;
    return offset < kImageSize ? FirmwareImage[offset] : kErasedByte;
}

// The erases and the steps report on the panel's process label; the first answered
// status of each erase poll shows whether the erase started.
class ProcessReporter final : public PassReporter {
public:
    explicit ProcessReporter(SimpleUpdateView& view) : view_(view) {}
    // A sector's erase poll gives the same text at every poll: the label shows it once.
    // (The chip erase's dots change, and each of its polls is shown as the full update's.)
    void ShowStep(const std::string& text) override {
        const bool sectorPoll = text.rfind(kTextSectorErasePoll, 0) == 0;
        if (sectorPoll && text == last_) return;
        last_ = sectorPoll ? text : std::string();
        view_.ShowProcess(text);
    }
    void ShowStatusPoll(std::uint8_t status, bool answered) override {
        if (!answered || polled_) return;
        firstPoll_ = status;
        polled_ = true;
    }
    void PumpMessages() override { view_.PumpMessages(); }
    bool ShouldStop() override { return view_.ShouldStop(); }

    void StartPoll() { polled_ = false; }
    bool FirstPollBusy() const { return polled_ && (firstPoll_ & kFlashStatusBusy) != 0; }

private:
    SimpleUpdateView& view_;
    std::string last_;
    bool polled_ = false;
    std::uint8_t firstPoll_ = 0;
};

class PumpOnlyReporter final : public PassReporter {
public:
    explicit PumpOnlyReporter(SimpleUpdateView& view) : view_(view) {}
    void PumpMessages() override { view_.PumpMessages(); }
    bool ShouldStop() override { return view_.ShouldStop(); }

private:
    SimpleUpdateView& view_;
};

enum class SmartEnd {
    Verified,  // the flash holds the image: protect and verdict
    Stopped,   // the front end asked to stop
    FullInstead,  // the full update's attempts follow (the reason was shown)
};

std::string SectorsText(std::size_t differing, std::uint32_t of) {
    return std::to_string(differing) + kTextSectorsDifferOf + std::to_string(of) + kTextSectorsDiffer;
}

// The smart update's own work, after the flash mode was chosen. IspFailed is set when
// it did not reach the verified image.
SmartEnd SmartWork(std::uint32_t end, SimpleUpdateView& view, ProcessReporter& steps, PassReporter& passes) {
    IspFailed = true;
    const FlashPartInfo* part = FindKnownFlashPart({FlashId[0], FlashId[1], FlashId[2]});
    if (!part || part->sectorSize != kSectorSize || part->sectorEraseUs == 0) {
        view.ShowProcess(kTextFallbackNoTimes);
        return SmartEnd::FullInstead;
    }
    view.ShowProcess(kTextCompare);
    const SmartDiff diff = CompareSectors(*part, end, passes);
    if (diff.stopped) return SmartEnd::Stopped;
    if (diff.slower) {
        view.ShowProcess(kTextFallbackSlower);
        return SmartEnd::FullInstead;
    }
    if (!diff.read) {
        view.ShowProcess(kTextFallbackUnreadable);
        return SmartEnd::FullInstead;
    }
    view.ShowProcess(SectorsText(diff.sectors.size(), diff.sectorCount));
    bool failed = false;
    if (!diff.sectors.empty()) {
        if (view.ShouldStop()) return SmartEnd::Stopped;
        view.ShowProcess(kTextClearStatus);
        if (AaiSequenceOpen) FlashWriteDisable();
        ClearStatusRegister();
        for (const std::uint32_t sector : diff.sectors) {
            if (view.ShouldStop()) return SmartEnd::Stopped;
            steps.StartPoll();
            // As for the chip erase: a flash not busy at its first answered poll has not erased.
            if (!SectorErasePass(sector, kSectorSize, steps) || !steps.FirstPollBusy()) {
                view.ShowProcess(kTextEraseFail);
                failed = true;
                break;
            }
        }
        if (!failed) {
            view.ShowProcess(kTextStartProgramming);
            for (const std::uint32_t sector : diff.sectors) {
                if (!FastProgramPass(sector, std::min(sector + kSectorSize, end), passes)) {
                    failed = true;
                    break;
                }
            }
            if (!failed) view.ShowProcess("Programming Success");
        }
    }
    if (!failed) {
        view.ShowProcess(kTextStartVerifying);
        failed = !FastVerifyPass(0, end, passes);
        if (!failed) view.ShowProcess("Verifying Success");
    }
    // A pass that was stopped reports a failure.
    if (view.ShouldStop()) return SmartEnd::Stopped;
    if (failed) {
        view.ShowProcess(kTextFallbackFailed);
        return SmartEnd::FullInstead;
    }
    IspFailed = false;
    return SmartEnd::Verified;
}

}  // namespace

std::uint64_t ProgramTimeUs(const FlashPartInfo& part, std::uint16_t blockSize, std::uint32_t start,
                            std::uint32_t end) {
    if (blockSize == 0) return 0;
    std::uint64_t us = 0;
    for (std::uint64_t a = start; a < end; a += blockSize) {
        bool blank = true;
        for (std::uint32_t i = 0; i < blockSize && blank; ++i) blank = ImageByte(a + i) == kErasedByte;
        if (blank) continue;
        us += part.aaiWordProgram ? std::uint64_t{blockSize / 2u} * part.aaiWordUs : part.pageProgramUs;
    }
    return us;
}

std::uint64_t SectorTimeUs(const FlashPartInfo& part, std::uint16_t blockSize, std::uint32_t sector,
                           std::uint32_t end) {
    return part.sectorEraseUs + ProgramTimeUs(part, blockSize, sector, std::min(sector + kSectorSize, end));
}

std::uint64_t FullTimeUs(const FlashPartInfo& part, std::uint16_t blockSize, std::uint32_t end) {
    return part.chipEraseUs + ProgramTimeUs(part, blockSize, 0, end);
}

SmartDiff CompareSectors(const FlashPartInfo& part, std::uint32_t end, PassReporter& reporter) {
    SmartDiff diff;
    diff.sectorCount = (end + kSectorSize - 1) / kSectorSize;
    diff.estimate.fullUs = FullTimeUs(part, ProgramBlockSize, end);
    std::uint8_t block[kFastReadBlock];
    std::string text;
    for (std::uint32_t sector = 0; sector < end; sector += kSectorSize) {
        const std::uint32_t limit = std::min(sector + kSectorSize, end);
        bool differs = false;
        int errors = 0;
        for (std::uint32_t a = sector; a < limit && !differs;) {
            const auto count = static_cast<std::uint16_t>(std::min(kFastReadBlock, limit - a));
            // Bytes a short read did not deliver must read as a difference.
            for (std::uint32_t i = 0; i < count; ++i) block[i] = static_cast<std::uint8_t>(~ImageByte(std::uint64_t{a} + i));
            if (!FlashRead(a, count, block)) {
                // A read that fails three times in a row leaves the sector unknown.
                if (++errors >= kBlockTries) return diff;
                continue;
            }
            errors = 0;
            for (std::uint32_t i = 0; i < count && !differs; ++i) differs = block[i] != ImageByte(std::uint64_t{a} + i);
            SetWithAddress(text, kTextComparingAddr, a);
            reporter.ShowProgress(text);
            reporter.PumpMessages();
            if (reporter.ShouldStop()) {
                diff.stopped = true;
                return diff;
            }
            a += count;
        }
        if (!differs) continue;
        diff.sectors.push_back(sector);
        diff.estimate.smartUs += SectorTimeUs(part, ProgramBlockSize, sector, end);
        if (diff.estimate.smartUs > diff.estimate.fullUs) {
            diff.slower = true;
            return diff;
        }
    }
    diff.read = true;
    return diff;
}

SimpleUpdateResult RunUpdate(UpdateMode mode, SimpleUpdateView& view) {
    PumpOnlyReporter passes(view);
    return RunUpdate(mode, view, passes);
}

SimpleUpdateResult RunUpdate(UpdateMode mode, SimpleUpdateView& view, PassReporter& passes) {
    if (mode == UpdateMode::Full) return RunSimpleUpdate(view, passes);
    if (UpdateBusy || UpdateFinished) return SimpleUpdateResult::Ignored;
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
    bool stopped = false;
    bool verified = false;
    if (mode == UpdateMode::Smart) {
        const SmartEnd smart = SmartWork(end, view, processReporter, passes);
        stopped = smart == SmartEnd::Stopped;
        verified = smart == SmartEnd::Verified;
    }
    for (int attempt = 0; attempt < kUpdateAttempts && !verified && !stopped;) {
        if ((stopped = view.ShouldStop())) break;
        IspFailed = false;
        view.ShowProcess(kTextClearStatus);
        // A word-programming sequence an earlier step could not close makes the flash
        // ignore the status write and the erase: close it first.
        if (AaiSequenceOpen) FlashWriteDisable();
        ClearStatusRegister();
        if ((stopped = view.ShouldStop())) break;
        processReporter.StartPoll();
        if (!ChipErasePass(processReporter) || !processReporter.FirstPollBusy()) {
            view.ShowProcess(kTextEraseFail);
            IspFailed = true;
        }
        isp.Reopen();
        FastBlankProgramVerify(0, end, PassChoice{}, processReporter, passes);
        ++attempt;
        if (!IspFailed) break;
        if ((stopped = view.ShouldStop())) break;
        view.ShowProcess(kTextRetry);
        view.SetProcessColour(ProcessColour::Red);
        view.PumpMessages();
        Sleep(kRetryPauseMs);
        view.SetProcessColour(ProcessColour::WindowText);
    }

    if (stopped) {
        isp.Leave();
        if (isp.StillInIspMode()) view.ShowFileStatus(kStillInUpdateModeText);
        UpdateFinished = true;
        UpdateBusy = false;
        return SimpleUpdateResult::Interrupted;
    }

    const bool isProtected = ProtectFlashChecked();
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
    if (isp.StillInIspMode()) {
        view.ShowFileStatus(kStillInUpdateModeText);
    } else if (!isProtected) {
        view.ShowFileStatus(kFlashLeftUnprotectedText);
    }
    UpdateFinished = true;
    UpdateBusy = false;
    return IspFailed ? SimpleUpdateResult::Fail : SimpleUpdateResult::Success;
}

}  // namespace tavric
