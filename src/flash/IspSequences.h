// The ISP page's actions without a window: each handler's device work and texts,
// and the Auto sequence. The page binds them to its controls, its PassReporter and
// the window's busy guard; every step text goes to the reporter's ShowStep.
#pragma once

#include <cstdint>
#include <string>

#include "flash/FlashEvents.h"
#include "flash/FlashOutcome.h"
#include "flash/PassReporter.h"

namespace tavric {

// State of the Enter ISP / Exit ISP toggle; only that toggle changes it.
extern bool IspEntered;

inline constexpr char kCaptionEnterIsp[] = "Enter ISP";
inline constexpr char kCaptionExitIsp[] = "Exit ISP";
inline constexpr char kCaptionAuto[] = "Auto";
inline constexpr char kCaptionStop[] = "Stop";

inline constexpr char kDialogCaption[] = "Dialog";
inline constexpr char kNoDeviceText[] = "USB device is NOT available !!    ";
inline constexpr char kFileNotReadyText[] = "Program File Not Ready !!    ";

// Refusals of this tool (the sequence then sends nothing).
inline constexpr char kRangeRefusedText[] = "Range refused: outside the 24-bit flash address space";
inline constexpr char kReloadFailedText[] = "Reload File failed: the update file cannot be loaded";
inline constexpr char kNothingToProgramText[] = "Nothing to program: the image is empty";

// The step buttons' own texts (the passes add theirs).
inline constexpr char kTextStartProgrammingButton[] = "Start Programming...";
inline constexpr char kTextReadBackStart[] = "Read Flash data back";
inline constexpr char kTextReadBackSuccess[] = "Read Flash content Success";

inline constexpr std::uint32_t kAllRangeSize = 0x8000;
inline constexpr std::uint32_t kReadBackEnd = 0x8000;

// A range in bytes, from the range edits (decimal KiB).
struct IspRange {
    std::uint32_t start = 0;
    std::uint32_t size = kAllRangeSize;
};

// "All": 0 and 0x8000. Otherwise both edit texts are converted (EConvertError for a
// text that is not a number) and multiplied by 1024. False when a value is negative
// or start + size lies beyond the flash address space.
bool ParseIspRange(bool all, const std::string& startText, const std::string& sizeText, IspRange& range);
// True when [start, start + length) lies inside the 24-bit flash address space.
bool RangeFitsAddressSpace(std::uint64_t start, std::uint64_t length);

// The three ID bytes as "0xC2,  0x20,  0x13,  ".
std::string ChipIdText(const std::uint8_t id[3]);
// "0x" and the byte in two upper-case digits.
std::string ByteText(std::uint8_t value);

// The toggle. Nothing happens without a found device (returns false).
bool ToggleIspMode(std::string& caption);
// Chip ID: returns the text for lblUSBChipID (FlashId after the read).
std::string ReadChipId();
// Read Status: returns the text for lblUSBStatus.
std::string ReadStatus();
void WriteEnable();
void WriteDisable();
// The write-status edit: "0x" + text converted, low 8 bits written. Conversion errors
// propagate before anything is sent.
void WriteStatusFromText(const std::string& text);

// rbnRangeClick's state change: RangeStart and RangeSize. A range whose start plus
// size lies beyond the flash is refused with kRangeRefusedText and leaves both as they
// were. The image need not fit (the pass buttons check that for program and verify).
bool ApplyRange(bool all, const std::string& startText, const std::string& sizeText, PassReporter& reporter);

// The single-step buttons, over the range that the last radio click (or Auto) left.
// Their texts go to `reporter`, their events also to `observer` when one is given.
bool EraseAction(bool all, PassReporter& reporter, FlashObserver* observer = nullptr);
bool BlankAction(bool all, PassReporter& reporter, FlashObserver* observer = nullptr);
bool ProgramAction(bool all, PassReporter& reporter, FlashObserver* observer = nullptr);
bool VerifyAction(bool all, PassReporter& reporter, FlashObserver* observer = nullptr);
bool ReadBackAction(PassReporter& reporter, FlashObserver* observer = nullptr);

// What Auto reads from and writes to its page.
class IspAutoView {
public:
    virtual ~IspAutoView() = default;
    virtual std::string AutoCaption() const = 0;
    virtual void SetAutoCaption(const std::string& caption) = 0;
    // Text of the panel's file box cbxReadISPFile.
    virtual std::string FileBoxText() const = 0;
    // The window's ReadProgramFile (loads UpdateFilePath).
    virtual void ReadProgramFile() = 0;
};

struct AutoOptions {
    bool ispMode = true;
    bool protect = false;
    bool reloadFile = true;
    bool erase = true;
    bool blank = true;
    bool program = true;
    bool verify = true;
    bool allRange = true;
    std::string startText = "64";
    std::string sizeText = "64";
};

// True while an Auto run is between its "Stop" caption and its end; a click on the
// Auto button then only puts the caption back to "Auto".
bool IspAutoRunning();

// IspEntered false and no Auto run, as at the program's start.
void ResetIspSequences();

// The Auto sequence and its outcome. Message boxes go through the dialogs seam;
// conversion errors of the range edits propagate before any state has changed. Its
// texts go to `reporter`, its events also to `observer` when one is given.
FlashOutcome RunAuto(const AutoOptions& options, IspAutoView& view, PassReporter& reporter,
                     FlashObserver* observer = nullptr);

}  // namespace tavric
