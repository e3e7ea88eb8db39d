// The passes that move data between FirmwareImage and the external SPI flash: status
// register clear and protect, chip and sector erase, blank check, program, verify and
// read-back with its dump file. A pass runs on a link its caller has opened (and put
// into ISP mode); no pass opens or closes the link or reads the flash ID itself.
// Start and end are flash addresses; a pass covers start up to, not including, end.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "flash/FlashReport.h"
#include "flash/PassReporter.h"
#include "image/FirmwareImage.h"

namespace tavric {

inline constexpr std::uint32_t kReadBackSize = 0x40000;
inline constexpr std::uint32_t kFlashBlockSize = 64;  // blank check, verify, read-back
inline constexpr std::uint32_t kSectorSize = 4096;
inline constexpr std::uint16_t kSmallProgramBlock = 32;  // flash ID C2 22
inline constexpr std::uint16_t kLargeProgramBlock = 256;

// Wait budgets.
inline constexpr int kBusyPollRounds = 1000;  // status register busy poll, 10 ms apart
inline constexpr std::uint32_t kBusyPollSleepMs = 10;
inline constexpr int kErasePolls = 1000;  // erase poll, 10 ms apart
inline constexpr std::uint32_t kEraseSleepMs = 10;
inline constexpr int kShortBusyReads = 101;  // before programming, 1 ms apart
inline constexpr std::uint32_t kShortBusySleepMs = 1;
inline constexpr int kBridgeWaitRounds = 10;  // after a page program, 1 ms each
inline constexpr std::uint32_t kBridgeWaitSleepMs = 1;
inline constexpr int kBlockTries = 3;  // failed tries in a row that end a pass

inline constexpr std::uint8_t kStatusUnprotected = 0x00;
inline constexpr std::uint8_t kStatusProtectAai = 0x7F;
inline constexpr std::uint8_t kStatusProtect = 0xFF;
inline constexpr std::uint8_t kReadBackFill = 0x5A;

// Texts of the passes.
inline constexpr char kTextEraseAll[] = "Flash Erase All ";
inline constexpr char kTextSectorErase[] = "Flash Sector Erase";
inline constexpr char kTextSectorErasePoll[] = "Flash Sector Erase: 0x ";
inline constexpr char kTextEraseFail[] = "Erase Flash Fail";
inline constexpr char kTextStartBlanking[] = "Start Blanking Check";
inline constexpr char kTextStartProgramming[] = "Start Programming";
inline constexpr char kTextStartVerifying[] = "Start Verifying Check";
inline constexpr char kTextBlankingAddr[] = "Blanking Addr: 0x";
inline constexpr char kTextVerifyingAddr[] = "Verifying Addr: 0x";
inline constexpr char kTextProgramAddr[] = "0x";
inline constexpr char kTextBlankingSuccess[] = "Blanking Success";
inline constexpr char kTextProgrammingSuccess[] = "Programming Success";
inline constexpr char kTextVerifyingSuccess[] = "Verifying Success";
inline constexpr char kTextBlankingFail[] = "Blanking Fail at 0x";
inline constexpr char kTextVerifyingFail[] = "Verifying Fail at 0x";
// Refusals of this implementation: a program pass without a chosen mode, a range the
// image, the read-back buffer or the 24-bit address space cannot hold, a dump file
// that could not be written.
inline constexpr char kTextNoBlockSize[] = "Program Fail: Flash Mode Not Selected";
inline constexpr char kTextRangeError[] = "Address Range Error";
inline constexpr char kTextDumpWriteFail[] = "Save Flash Dump File Fail";

// Bytes per program request: 32 or 256, set by SelectFlashMode; 0 until first set.
extern std::uint16_t ProgramBlockSize;
// Word programming with auto address increment; protected with 0x7F.
extern bool AaiFlash;
// Flash address of image byte 0 (programming and verify).
extern std::uint32_t RangeStart;
// The image byte of a flash address; past the image the flash is left erased.
inline std::uint8_t ImageByte(std::uint64_t address) {
    const std::uint64_t offset = address - RangeStart;
    return offset < kImageSize ? FirmwareImage[offset] : kErasedByte;
}
// Length of the range that the engineering page's sector erase covers.
extern std::uint32_t RangeSize;
// Copy of the flash indexed by flash address, filled by ReadBackPass.
extern std::uint8_t ReadBackBuffer[kReadBackSize];
// Failure flag of a flash sequence; owned by the sequences.
extern bool IspFailed;

// Chooses ProgramBlockSize and AaiFlash from FlashId, whatever it holds.
void SelectFlashMode();
// The ReadId step that begins a sequence in ISP mode: FlashReadId, then SelectFlashMode
// (whatever the read gave); true when the ID was read.
bool ReadIdStep(FlashReport& report);
// Write enable, status 0x00, busy poll.
void ClearStatusRegister();
// The same; returns the last status the busy poll read (kFlashStatusNoAnswer when none).
// With a report, an unanswered poll ends the wait once the front end gives the device
// up (FlashReport::GivenUp).
std::uint8_t ClearStatusRegisterStatus(FlashReport* report = nullptr);
// Write enable, status 0x7F (AAI) or 0xFF, busy poll; a write disable first while a
// word-programming sequence is still open.
void ProtectFlash();
// The same; returns the last status the busy poll read (kFlashStatusNoAnswer when none).
std::uint8_t ProtectFlashStatus(FlashReport* report = nullptr);
// The two lowest block-protect bits, set by the protect step on every supported part.
inline constexpr std::uint8_t kStatusProtectCheck = 0x0C;
// A status that shows the protect bits set; no answer (0xFF) shows nothing.
bool ShowsProtected(std::uint8_t status);
// A status read after a status write: the outcome takes the protect bits it shows, when
// it was answered.
void NoteProtection(FlashOutcome& outcome, std::uint8_t status);
// How a step that ends with a status write went, from the last status of its busy poll:
// NoAnswer when unanswered, BusyTimeout when still busy, else None.
FlashCause StatusCause(std::uint8_t status);
// Protect, judged from the last status of its own busy poll; once more when it did not
// take, unless the status read brought no answer (the device is gone). True when the
// status shows the protect bits. `answered`, when given: the last status read answered.
bool ProtectFlashChecked(bool* answered = nullptr, FlashReport* report = nullptr);

// The passes, each reporting its steps, blocks and failures as events. The forms with a
// PassReporter render the texts of the pass alone onto it (the window's texts and pump
// points); the sequences pass their own report, whose texts show the steps too.
//
// Blank check, verify and read-back read `readSize` bytes a read: 64 as specified, or
// up to the 255 one fetch carries (the command line's --fast, flash/FastPasses.h).
// `pollPages`: the program pass reads the status after each page until it has ended,
// instead of its fixed 1 ms wait and the next page's busy wait (--fast, where the part
// table says a page ends sooner); it then also fails when the flash is still busy after
// its last page.
bool ChipErasePass(FlashReport& report);
bool SectorErasePass(std::uint32_t first, std::uint32_t length, FlashReport& report);
bool BlankCheckPass(std::uint32_t start, std::uint32_t end, FlashReport& report,
                    std::uint16_t readSize = kFlashBlockSize);
// Refused (false, kTextNoBlockSize) unless ProgramBlockSize is 32 or 256.
bool ProgramPass(std::uint32_t start, std::uint32_t end, FlashReport& report, bool pollPages = false);
bool VerifyPass(std::uint32_t start, std::uint32_t end, FlashReport& report, std::uint16_t readSize = kFlashBlockSize);
// Reads the range into ReadBackBuffer and writes the dump file the report names (none
// without a display).
bool ReadBackPass(std::uint32_t start, std::uint32_t end, FlashReport& report,
                  std::uint16_t readSize = kFlashBlockSize);
// Where a read-back goes, indexed by flash address: the window's ReadBackBuffer, or for
// a flash larger than it a buffer the caller holds for that read.
struct ReadBackTarget {
    std::uint8_t* bytes;
    std::uint32_t size;  // the range must end at or below it
};
inline ReadBackTarget WindowReadBack() { return {ReadBackBuffer, kReadBackSize}; }
bool ReadBackPass(std::uint32_t start, std::uint32_t end, FlashReport& report, ReadBackTarget target,
                  std::uint16_t readSize = kFlashBlockSize);

bool ChipErasePass(PassReporter& reporter);
bool SectorErasePass(std::uint32_t first, std::uint32_t length, PassReporter& reporter);
bool BlankCheckPass(std::uint32_t start, std::uint32_t end, PassReporter& reporter);
bool ProgramPass(std::uint32_t start, std::uint32_t end, PassReporter& reporter);
bool VerifyPass(std::uint32_t start, std::uint32_t end, PassReporter& reporter);
bool ReadBackPass(std::uint32_t start, std::uint32_t end, PassReporter& reporter);

// The dump of ReadBackBuffer from address 0 up to `end`: rows of sixteen "0xHH, "
// entries, each ended by a single carriage return. False when the file could not be
// created or fully written.
bool WriteFlashDump(const std::string& path, std::uint32_t end);
// The same dump of `source` (ReadBackBuffer's layout, at least `end` bytes) to a stream.
bool WriteFlashDump(std::FILE* file, const std::uint8_t* source, std::uint32_t end);

// Which of the passes after the erase a sequence runs.
struct PassChoice {
    bool blank = true;
    bool program = true;
    bool verify = true;
};
// Blank check, program and verify of [start, end), in that order, as the update
// sequences run them: a chosen pass runs only while IspFailed is clear and sets it
// from its result. The report's texts show their start and success texts. `fast`: the
// reads and the program of the command line's --fast (flash/FastPasses.h).
void BlankProgramVerify(std::uint32_t start, std::uint32_t end, PassChoice choice, FlashReport& report,
                        bool fast = false);

}  // namespace tavric
