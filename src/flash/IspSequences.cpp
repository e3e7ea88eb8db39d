#include "flash/IspSequences.h"

#include <cstdio>

#include "device/VeltraxUsb.h"
#include "flash/FlashPasses.h"
#include "flash/FlashReport.h"
#include "flash/FlashTexts.h"
#include "flash/IspScope.h"
#include "flash/SimpleUpdate.h"
#include "image/FirmwareImage.h"
#include "image/UpdateFile.h"
#include "platform/Dialogs.h"
#include "platform/Paths.h"
#include "platform/StrToInt.h"
#include "protocol/Registers.h"
#include "protocol/SpiFlash.h"

namespace tavric {

bool IspEntered = false;

namespace {

bool g_autoRunning = false;

// The range of the pass buttons: the image is always written from its first byte,
// at the range start.
struct PassSpan {
    std::uint32_t start;
    std::uint32_t end;
};

bool SpanFor(bool all, PassReporter& reporter, PassSpan& span) {
    const std::uint32_t start = all ? 0u : RangeStart;
    if (!RangeFitsAddressSpace(start, ImageLength)) {
        reporter.ShowStep(kRangeRefusedText);
        return false;
    }
    span = {start, start + ImageLength};
    return true;
}

// The pass buttons' common frame: Open, the pass (which says its start and success
// texts in the button's frame), Close.
template <typename Pass>
bool RunPassButton(bool all, PassReporter& reporter, FlashObserver* observer, Pass pass) {
    PassSpan span{};
    if (!SpanFor(all, reporter, span)) return false;
    FlashTexts texts(reporter, FlashTexts::Frame::PageButton);
    FlashReport report(&texts, observer);
    Usb.Open();
    const bool ok = pass(span, report);
    Usb.Close();
    return ok;
}

// The erase button's action, in a sequence's report or its own.
bool Erase(bool all, FlashReport& report) {
    Usb.Open();
    const bool ok = all ? ChipErasePass(report) : SectorErasePass(RangeStart, RangeSize, report);
    Usb.Close();
    if (!ok) IspFailed = true;
    return ok;
}

bool CanLoad(const std::string& path) {
    if (ChooseLoader(path) == ImageLoader::None) return false;
    std::FILE* file = OpenFile(path, "rb");
    if (!file) return false;
    std::fclose(file);
    return true;
}

// Leaves the sequence's flags as an idle page expects them, however the run ends.
class AutoScope {
public:
    AutoScope() = default;
    ~AutoScope() {
        g_autoRunning = false;
        UpdateBusy = false;
    }
    AutoScope(const AutoScope&) = delete;
    AutoScope& operator=(const AutoScope&) = delete;
};

}  // namespace

bool RangeFitsAddressSpace(std::uint64_t start, std::uint64_t length) {
    return start <= kFlashAddressLimit && length <= kFlashAddressLimit - start;
}

bool ParseIspRange(bool all, const std::string& startText, const std::string& sizeText, IspRange& range) {
    if (all) {
        range = IspRange{};
        return true;
    }
    const std::int64_t start = std::int64_t{StrToInt(startText)} * 1024;
    const std::int64_t size = std::int64_t{StrToInt(sizeText)} * 1024;
    if (start < 0 || size < 0) return false;
    if (!RangeFitsAddressSpace(static_cast<std::uint64_t>(start), static_cast<std::uint64_t>(size))) return false;
    range.start = static_cast<std::uint32_t>(start);
    range.size = static_cast<std::uint32_t>(size);
    return true;
}

std::string ByteText(std::uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

std::string ChipIdText(const std::uint8_t id[3]) {
    std::string text;
    for (int i = 0; i < 3; ++i) text += ByteText(id[i]) + ",  ";
    return text;
}

bool ToggleIspMode(std::string& caption) {
    if (!Usb.IsFound()) return false;
    Usb.Open();
    if (IspEntered) {
        SetIspMode(false);
        IspEntered = false;
        caption = kCaptionEnterIsp;
    } else {
        SelectBank(kBankIsp);
        WriteReg(reg::kIspSetup1, reg::kIspSetup1Enter);
        SetIspMode(true);
        IspEntered = true;
        caption = kCaptionExitIsp;
    }
    Usb.Close();
    return true;
}

std::string ReadChipId() {
    Usb.Open();
    FlashReadId();
    Usb.Close();
    return ChipIdText(FlashId);
}

std::string ReadStatus() {
    Usb.Open();
    const std::uint8_t status = FlashReadStatus();
    Usb.Close();
    return ByteText(status);
}

void WriteEnable() {
    Usb.Open();
    FlashWriteEnable();
    Usb.Close();
}

void WriteDisable() {
    Usb.Open();
    FlashWriteDisable();
    Usb.Close();
}

void WriteStatusFromText(const std::string& text) {
    const std::int32_t value = StrToInt("0x" + text);
    Usb.Open();
    FlashWriteStatus(static_cast<std::uint8_t>(value & 0xFF));
    Usb.Close();
}

bool ApplyRange(bool all, const std::string& startText, const std::string& sizeText, PassReporter& reporter) {
    IspRange range;
    // Only the range itself must fit: erasing needs no image, and program and verify
    // check that the image fits when they run.
    if (!ParseIspRange(all, startText, sizeText, range)) {
        reporter.ShowStep(kRangeRefusedText);
        return false;
    }
    RangeStart = range.start;
    RangeSize = range.size;
    return true;
}

bool EraseAction(bool all, PassReporter& reporter, FlashObserver* observer) {
    FlashTexts texts(reporter, FlashTexts::Frame::PageButton);
    FlashReport report(&texts, observer);
    return Erase(all, report);
}

bool BlankAction(bool all, PassReporter& reporter, FlashObserver* observer) {
    return RunPassButton(all, reporter, observer,
                         [](PassSpan s, FlashReport& report) { return BlankCheckPass(s.start, s.end, report); });
}

bool ProgramAction(bool all, PassReporter& reporter, FlashObserver* observer) {
    return RunPassButton(all, reporter, observer, [](PassSpan s, FlashReport& report) {
        // No sequence has chosen the programming mode yet: a block size of 0 would
        // never advance, so ask the flash first.
        if (ProgramBlockSize == 0) {
            FlashReadId();
            SelectFlashMode();
        }
        return ProgramPass(s.start, s.end, report);
    });
}

bool VerifyAction(bool all, PassReporter& reporter, FlashObserver* observer) {
    return RunPassButton(all, reporter, observer,
                         [](PassSpan s, FlashReport& report) { return VerifyPass(s.start, s.end, report); });
}

bool ReadBackAction(PassReporter& reporter, FlashObserver* observer) {
    FlashTexts texts(reporter, FlashTexts::Frame::PageButton);
    FlashReport report(&texts, observer);
    Usb.Open();
    const bool ok = ReadBackPass(0, kReadBackEnd, report);
    Usb.Close();
    return ok;
}

bool IspAutoRunning() { return g_autoRunning; }

void ResetIspSequences() {
    IspEntered = false;
    g_autoRunning = false;
}

namespace {

FlashOutcome AutoEnd(FlashReport& report, FlashOutcome& outcome) { return report.Finish(outcome); }

FlashOutcome AutoRefused(FlashReport& report, FlashOutcome& outcome, FlashResult result = FlashResult::Refused) {
    outcome.result = result;
    outcome.cause = result == FlashResult::Refused ? FlashCause::Refused : FlashCause::None;
    return AutoEnd(report, outcome);
}

}  // namespace

FlashOutcome RunAuto(const AutoOptions& options, IspAutoView& view, PassReporter& reporter, FlashObserver* observer) {
    FlashTexts texts(reporter, FlashTexts::Frame::Sequence);
    FlashReport report(&texts, observer);
    FlashOutcome outcome;
    IspFailed = false;
    if (!Usb.IsFound()) {
        CurrentDialogs().MessageBox(kNoDeviceText, kDialogCaption, kMbOk);
        return AutoRefused(report, outcome);
    }
    if (!ProgramFileReady && view.FileBoxText().empty()) {
        CurrentDialogs().MessageBox(kFileNotReadyText, kDialogCaption, kMbOk);
        return AutoRefused(report, outcome);
    }
    // The range edits are read before anything changes, so that a text that is not
    // a number leaves the caption and the monitor's flag alone.
    IspRange range;
    if (!ParseIspRange(options.allRange, options.startText, options.sizeText, range)) {
        reporter.ShowStep(kRangeRefusedText);
        return AutoRefused(report, outcome);
    }

    UpdateBusy = true;
    AutoScope scope;
    if (view.AutoCaption() != kCaptionAuto) {
        view.SetAutoCaption(kCaptionAuto);
        return AutoRefused(report, outcome, FlashResult::Ignored);
    }
    view.SetAutoCaption(kCaptionStop);
    g_autoRunning = true;

    if (options.reloadFile) {
        // An empty box names no other file: the update file in use is reloaded, rather
        // than the path being emptied in the middle of the sequence (the panel's own load
        // never fills the box).
        const std::string box = view.FileBoxText();
        const std::string path = box.empty() ? UpdateFilePath : box;
        // A file that cannot be loaded would leave an all-0xFF buffer behind: refuse
        // it before the loader wipes the image, and keep the update file in use.
        if (!path.empty() && !CanLoad(path)) {
            reporter.ShowStep(kReloadFailedText);
            view.SetAutoCaption(kCaptionAuto);
            return AutoRefused(report, outcome);
        }
        if (path != UpdateFilePath) UpdateFilePath = path;
        view.ReadProgramFile();
        if (!ProgramFileReady) {
            view.SetAutoCaption(kCaptionAuto);
            return AutoRefused(report, outcome);
        }
    }
    if (ImageLength == 0) {
        reporter.ShowStep(kNothingToProgramText);
        view.SetAutoCaption(kCaptionAuto);
        return AutoRefused(report, outcome, FlashResult::NothingToWrite);
    }
    if (!RangeFitsAddressSpace(range.start, ImageLength)) {
        reporter.ShowStep(kRangeRefusedText);
        view.SetAutoCaption(kCaptionAuto);
        return AutoRefused(report, outcome);
    }
    RangeStart = range.start;
    RangeSize = range.size;
    const std::uint32_t start = range.start;
    const std::uint32_t end = range.start + ImageLength;

    {
        IspScope isp(options.ispMode, &report);
        ReadIdStep(report);
        if (options.erase) {
            report.StepBegan(FlashStep::ClearStatus);
            const std::uint8_t cleared = ClearStatusRegisterStatus();
            NoteProtection(outcome, cleared);
            report.StepEnded(FlashStep::ClearStatus,
                             cleared == kFlashStatusNoAnswer ? FlashCause::NoAnswer : FlashCause::None);
            // The erase button's action closes the link at its end.
            Erase(options.allRange, report);
        }
        isp.Reopen();
        BlankProgramVerify(start, end, PassChoice{options.blank, options.program, options.verify}, report);
        if (options.protect) {
            report.StepBegan(FlashStep::Protect);
            const std::uint8_t status = ProtectFlashStatus();
            NoteProtection(outcome, status);
            report.StepEnded(FlashStep::Protect, outcome.protectKnown ? FlashCause::None : FlashCause::NoAnswer);
        } else if (AaiSequenceOpen) {
            // Without the protect (which closes it itself) nothing else would end a word
            // sequence whose closing write disable failed: the flash would ignore every
            // later command, and a chip booting from it would read garbage until it is
            // powered off. Sent only then, so a sound sequence gains no request.
            FlashWriteDisable();
        }
        outcome.ispLeft = isp.LeaveStep();
    }
    outcome.result = IspFailed ? FlashResult::Fail : FlashResult::Success;
    if (IspFailed) {
        outcome.failedStep = report.FailedStep();
        outcome.cause = report.FailedCause();
        outcome.causeAddress = report.FailedAddress();
    }
    if (IspFailed || !outcome.ispLeft) outcome.deviceAttached = report.CheckAttached();
    // Auto's last word is its step label: a chip still in ISP mode is said there (the
    // texts render it from the outcome).
    AutoEnd(report, outcome);
    view.SetAutoCaption(kCaptionAuto);
    return outcome;
}

}  // namespace tavric
