#include "flash/FlashPasses.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "flash/FlashPartTable.h"
#include "image/FirmwareImage.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "protocol/SpiFlash.h"

namespace tavric {

std::uint16_t ProgramBlockSize = 0;
bool AaiFlash = false;
std::uint32_t RangeStart = 0;
std::uint32_t RangeSize = 0;
std::uint8_t ReadBackBuffer[kReadBackSize] = {};
bool IspFailed = false;

namespace {

bool Busy(std::uint8_t status) { return (status & kFlashStatusBusy) != 0; }

// Writes `text` followed by the address in at least six upper-case hex digits into
// `into`, reusing its room: the passes give one such text per block.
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

// A text that ends in "0x" followed by an address in at least six upper-case digits.
std::string WithAddress(const char* text, std::uint64_t address) {
    std::string result;
    SetWithAddress(result, text, address);
    return result;
}

// Status register busy poll; running out is not reported. Returns the last status read.
std::uint8_t BusyPoll() {
    std::uint8_t status = kFlashStatusNoAnswer;
    for (int round = 0; round < kBusyPollRounds; ++round) {
        status = FlashReadStatus();
        if (!Busy(status)) return status;
        Sleep(kBusyPollSleepMs);
    }
    return status;
}

// The erase poll: true at the first status with the busy bit clear.
template <typename PollText>
bool ErasePoll(PassReporter& reporter, PollText pollText) {
    for (int k = 0; k < kErasePolls; ++k) {
        bool answered = false;
        const std::uint8_t status = FlashReadStatus(answered);
        reporter.ShowStep(pollText(k));
        reporter.ShowStatusPoll(status, answered);
        reporter.PumpMessages();
        if (!Busy(status)) return true;
        Sleep(kEraseSleepMs);
    }
    return false;
}

// Up to 101 status reads, 1 ms after each busy one.
bool ShortBusyWait() {
    for (int read = 0; read < kShortBusyReads; ++read) {
        if (!Busy(FlashReadStatus())) return true;
        Sleep(kShortBusySleepMs);
    }
    return false;
}

bool Refuse(PassReporter& reporter, const std::string& text) {
    reporter.ShowStep(text);
    return false;
}

// Addresses beyond 24 bits cannot be sent; a pass over them is refused.
bool FitsFlash(std::uint32_t end) { return end <= kFlashAddressLimit; }

// The image holds the bytes of flash addresses RangeStart .. RangeStart + kImageSize - 1.
bool FitsImage(std::uint32_t start, std::uint32_t end) {
    return start >= RangeStart && std::uint64_t{end} - RangeStart <= kImageSize;
}

// Image byte of a flash address; past the buffer the flash is left erased.
std::uint8_t ImageByte(std::uint64_t address) {
    const std::uint64_t offset = address - RangeStart;
    return offset < kImageSize ? FirmwareImage[offset] : kErasedByte;
}

enum class BlockCheck { Blank, Verify, ReadBack };

// The image bytes of flash addresses a .. a + n - 1 when they all lie in the buffer,
// else null (then ImageByte gives each).
const std::uint8_t* ImageBytes(std::uint32_t a, std::uint32_t n) {
    if (a < RangeStart || std::uint64_t{a} - RangeStart + n > kImageSize) return nullptr;
    return FirmwareImage + (a - RangeStart);
}

// Before each read the block buffer is given bytes that the comparison cannot accept.
// A transfer that completes with fewer bytes than asked still counts as a good read
// on the link, so the bytes it did not deliver must never pass: not the 0xFF of the
// block read before (blank check), not a zero that the image also holds (verify).
void PrimeBlock(BlockCheck check, std::uint32_t a, std::uint32_t end, std::uint8_t* block) {
    if (check != BlockCheck::Verify) {
        // Read-back: its first read keeps the zeros.
        std::memset(block, check == BlockCheck::Blank ? static_cast<std::uint8_t>(~kErasedByte) : 0x00,
                    kFlashBlockSize);
        return;
    }
    const std::uint8_t* image = ImageBytes(a, kFlashBlockSize);
    for (std::uint32_t i = 0; i < kFlashBlockSize; ++i) {
        std::uint8_t never = 0x00;
        if (image && a + i < end) never = static_cast<std::uint8_t>(~image[i]);
        else if (a + i < end) never = static_cast<std::uint8_t>(~ImageByte(a + i));
        block[i] = never;
    }
}

// The first of the block's bytes below `end` that is not what the pass expects (the
// erased byte, or the image's), or the block size when all are.
std::uint32_t FirstMismatch(BlockCheck check, std::uint32_t a, std::uint32_t end, const std::uint8_t* block) {
    const std::uint32_t n = end - a < kFlashBlockSize ? end - a : kFlashBlockSize;
    const std::uint8_t* image = check == BlockCheck::Verify ? ImageBytes(a, n) : nullptr;
    // The common case, a block that matches, is settled in one comparison.
    if (image && std::memcmp(block, image, n) == 0) return kFlashBlockSize;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint8_t expected = check == BlockCheck::Blank ? kErasedByte : ImageByte(a + i);
        if (block[i] != expected) return i;
    }
    return kFlashBlockSize;
}

// The block loop shared by blank check, verify and read-back: a block fails the pass
// after three failed tries in a row; a good try in between clears the count.
bool BlockLoop(BlockCheck check, std::uint32_t start, std::uint32_t end, PassReporter& reporter) {
    const char* progressText = check == BlockCheck::Blank ? kTextBlankingAddr : kTextVerifyingAddr;
    const char* failText = check == BlockCheck::Blank ? kTextBlankingFail : kTextVerifyingFail;
    int errors = 0;
    std::uint32_t a = start;
    std::uint8_t block[kFlashBlockSize];
    std::string text;
    while (a < end) {
        std::uint32_t failedAt = 0;
        PrimeBlock(check, a, end, block);
        if (FlashRead(a, kFlashBlockSize, block)) {
            bool failed = false;
            if (check == BlockCheck::ReadBack) {
                std::uint8_t copy[kFlashBlockSize];
                std::memcpy(copy, block, sizeof copy);
                const std::uint32_t room = kReadBackSize - a;  // a < end <= kReadBackSize
                std::memcpy(ReadBackBuffer + a, copy, room < kFlashBlockSize ? room : kFlashBlockSize);
                // The second read's result is not looked at, but only bytes it delivered
                // can match the copy: a read that brought nothing is no confirmation.
                for (std::uint32_t i = 0; i < kFlashBlockSize; ++i) block[i] = static_cast<std::uint8_t>(~copy[i]);
                FlashRead(a, kFlashBlockSize, block);
                for (std::uint32_t i = 0; i < kFlashBlockSize && !failed; ++i) {
                    if (block[i] != copy[i]) {
                        failed = true;
                        failedAt = i;
                    }
                }
            } else {
                const std::uint32_t mismatch = FirstMismatch(check, a, end, block);
                if (mismatch < kFlashBlockSize) {
                    failed = true;
                    failedAt = mismatch;
                }
            }
            errors = failed ? errors + 1 : 0;
            SetWithAddress(text, progressText, a);
            reporter.ShowProgress(text);
            reporter.PumpMessages();
            if (reporter.ShouldStop()) return false;
        } else {
            ++errors;
        }
        if (errors >= kBlockTries) return Refuse(reporter, WithAddress(failText, std::uint64_t{a} + failedAt));
        if (errors == 0) a += kFlashBlockSize;
    }
    return true;
}

// Copies the program block of flash address a; true when all of it is 0xFF.
bool CopyBlock(std::uint64_t a, std::uint16_t size, std::uint8_t* block) {
    bool blank = true;
    for (std::uint16_t i = 0; i < size; ++i) {
        block[i] = ImageByte(a + i);
        blank = blank && block[i] == kErasedByte;
    }
    return blank;
}

// Writes the dump: rows of sixteen "0xHH, " entries from address 0, each ended by a
// single carriage return. False when the file could not be created or fully written.
bool WriteDump(const std::string& path, std::uint32_t end) {
    std::FILE* file = OpenFile(path, "wb");
    if (!file) return false;
    static constexpr char kDigits[] = "0123456789ABCDEF";
    bool good = true;
    char row[16 * 6 + 1];
    for (std::uint32_t r = 0; r < end && good; r += 16) {
        char* p = row;
        for (std::uint32_t i = 0; i < 16; ++i) {
            const std::uint8_t b = ReadBackBuffer[r + i];  // r + 15 < kReadBackSize, as end <= kReadBackSize
            *p++ = '0';
            *p++ = 'x';
            *p++ = kDigits[b >> 4];
            *p++ = kDigits[b & 0x0F];
            *p++ = ',';
            *p++ = ' ';
        }
        *p++ = '\r';
        good = std::fwrite(row, 1, sizeof row, file) == sizeof row;
    }
    if (std::fflush(file) != 0) good = false;
    if (std::fclose(file) != 0) good = false;
    return good;
}

}  // namespace

void SelectFlashMode() {
    const FlashProgramMode mode = ProgramModeFor({FlashId[0], FlashId[1], FlashId[2]});
    ProgramBlockSize = mode.programBlockSize;
    AaiFlash = mode.aaiWordProgram;
}

void ClearStatusRegister() {
    FlashWriteEnable();
    FlashWriteStatus(kStatusUnprotected);
    BusyPoll();
}

void ProtectFlash() { ProtectFlashStatus(); }

std::uint8_t ProtectFlashStatus() {
    // A word sequence whose closing write disable failed makes the flash ignore the
    // protect. Sent only then, so a sound sequence gains no request.
    if (AaiSequenceOpen) FlashWriteDisable();
    FlashWriteEnable();
    FlashWriteStatus(AaiFlash ? kStatusProtectAai : kStatusProtect);
    return BusyPoll();
}

namespace {

// A status that shows the protect bits set; no answer (0xFF) shows nothing.
bool ShowsProtected(std::uint8_t status) {
    return status != kFlashStatusNoAnswer && (status & kStatusProtectCheck) == kStatusProtectCheck;
}

}  // namespace

bool ProtectFlashChecked() {
    const std::uint8_t status = ProtectFlashStatus();
    if (ShowsProtected(status)) return true;
    if (status == kFlashStatusNoAnswer) return false;
    return ShowsProtected(ProtectFlashStatus());
}

bool ChipErasePass(PassReporter& reporter) {
    reporter.ShowStep(kTextEraseAll);
    FlashWriteEnable();
    FlashChipErase();
    Sleep(kEraseSleepMs);
    const bool done = ErasePoll(reporter, [](int k) { return std::string(kTextEraseAll) + std::string((k / 20) % 10, '.'); });
    if (!done) return Refuse(reporter, kTextEraseFail);
    return true;
}

bool SectorErasePass(std::uint32_t first, std::uint32_t length, PassReporter& reporter) {
    const std::uint64_t limit = std::uint64_t{first} + length;
    if (length != 0 && limit > kFlashAddressLimit) return Refuse(reporter, kTextRangeError);
    // The flash erases the whole sector that holds the address it is given: from a
    // start inside a sector, the loop would wipe bytes below the range and leave the
    // top of the range unerased.
    if (length != 0 && first % kSectorSize != 0) return Refuse(reporter, kTextRangeError);
    reporter.ShowStep(kTextSectorErase);
    // Any sector whose poll ran out fails the pass, not only the last one: the flash
    // ignores the next erase while still busy, so later polls prove nothing.
    bool allDone = true;
    for (std::uint64_t a = first; a < limit; a += kSectorSize) {
        const auto address = static_cast<std::uint32_t>(a);
        FlashWriteEnable();
        FlashSectorErase(address);
        Sleep(kEraseSleepMs);
        const std::string text = WithAddress(kTextSectorErasePoll, address);
        if (!ErasePoll(reporter, [&](int) { return text; })) allDone = false;
    }
    if (!allDone) return Refuse(reporter, kTextEraseFail);
    return true;
}

bool BlankCheckPass(std::uint32_t start, std::uint32_t end, PassReporter& reporter) {
    if (start >= end) return true;
    if (!FitsFlash(end)) return Refuse(reporter, kTextRangeError);
    return BlockLoop(BlockCheck::Blank, start, end, reporter);
}

bool VerifyPass(std::uint32_t start, std::uint32_t end, PassReporter& reporter) {
    if (start >= end) return true;
    if (!FitsFlash(end) || !FitsImage(start, end)) return Refuse(reporter, kTextRangeError);
    return BlockLoop(BlockCheck::Verify, start, end, reporter);
}

bool ProgramPass(std::uint32_t start, std::uint32_t end, PassReporter& reporter) {
    const std::uint16_t b = ProgramBlockSize;
    if (b != kSmallProgramBlock && b != kLargeProgramBlock) return Refuse(reporter, kTextNoBlockSize);
    if (start >= end) return true;
    // A block must not cross a page: the flash would wrap inside the page.
    if (!FitsFlash(end) || !FitsImage(start, end) || start % b != 0) return Refuse(reporter, kTextRangeError);
    std::uint8_t block[kLargeProgramBlock];
    std::string text;
    if (AaiFlash) {
        const bool ok = ShortBusyWait();
        for (std::uint64_t a = start; a < end; a += b) {
            const auto address = static_cast<std::uint32_t>(a);
            SetWithAddress(text, kTextProgramAddr, address);
            reporter.ShowProgress(text);
            reporter.PumpMessages();
            if (reporter.ShouldStop()) return false;
            FlashWriteEnable();
            if (CopyBlock(a, b, block)) continue;
            if (!ok) return false;
            FlashAaiProgram(address, b, block);
            FlashWriteDisable();
        }
        return true;
    }
    for (std::uint64_t a = start; a < end; a += b) {
        const auto address = static_cast<std::uint32_t>(a);
        if (CopyBlock(a, b, block)) continue;
        const bool ok = ShortBusyWait();
        FlashWriteEnable();
        SetWithAddress(text, kTextProgramAddr, address);
        reporter.ShowProgress(text);
        reporter.PumpMessages();
        if (!ok || reporter.ShouldStop()) return false;
        FlashPageProgram(address, b, block);
        for (int round = 0; round < kBridgeWaitRounds; ++round) {
            Sleep(kBridgeWaitSleepMs);
            if (FlashReady()) break;
        }
    }
    return true;
}

bool ReadBackPass(std::uint32_t start, std::uint32_t end, PassReporter& reporter) {
    // The buffer and the dump are indexed by flash address.
    if (end > kReadBackSize) return Refuse(reporter, kTextRangeError);
    if (start < end) std::memset(ReadBackBuffer + start, kReadBackFill, end - start);
    const bool read = BlockLoop(BlockCheck::ReadBack, start, end, reporter);
    std::string path;
    if (!reporter.ChooseDumpFile(path)) return read;
    if (!WriteDump(path, end)) return Refuse(reporter, kTextDumpWriteFail);
    return read;
}

void BlankProgramVerify(std::uint32_t start, std::uint32_t end, PassChoice choice, PassReporter& steps,
                        PassReporter& passes) {
    if (choice.blank && !IspFailed) {
        steps.ShowStep(kTextStartBlanking);
        IspFailed = !BlankCheckPass(start, end, passes);
        if (!IspFailed) steps.ShowStep("Blanking Success");
    }
    if (choice.program && !IspFailed) {
        steps.ShowStep(kTextStartProgramming);
        IspFailed = !ProgramPass(start, end, passes);
        if (!IspFailed) steps.ShowStep("Programming Success");
    }
    if (choice.verify && !IspFailed) {
        steps.ShowStep(kTextStartVerifying);
        IspFailed = !VerifyPass(start, end, passes);
        if (!IspFailed) steps.ShowStep("Verifying Success");
    }
}

}  // namespace tavric
