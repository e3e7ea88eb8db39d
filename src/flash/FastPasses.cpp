#include "flash/FastPasses.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "image/FirmwareImage.h"
#include "platform/Clock.h"
#include "platform/Paths.h"

namespace tavric {

namespace {

bool Busy(std::uint8_t status) { return (status & kFlashStatusBusy) != 0; }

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

bool Refuse(PassReporter& reporter, const std::string& text) {
    reporter.ShowStep(text);
    return false;
}

bool FitsFlash(std::uint32_t end) { return end <= kFlashAddressLimit; }

bool FitsImage(std::uint32_t start, std::uint32_t end) {
    return start >= RangeStart && std::uint64_t{end} - RangeStart <= kImageSize;
}

std::uint8_t ImageByte(std::uint64_t address) {
    const std::uint64_t offset = address - RangeStart;
    return offset < kImageSize ? FirmwareImage[offset] : kErasedByte;
}

// Up to 101 status reads, 1 ms after each busy one (the full pass's short busy wait).
bool ShortBusyWait() {
    for (int read = 0; read < kShortBusyReads; ++read) {
        if (!Busy(FlashReadStatus())) return true;
        Sleep(kShortBusySleepMs);
    }
    return false;
}

// After a page program: status reads back to back, then the short busy wait.
bool ProgramPoll() {
    for (int read = 0; read < kFastProgramPolls; ++read) {
        if (!Busy(FlashReadStatus())) return true;
    }
    return ShortBusyWait();
}

enum class BlockCheck { Blank, Verify, ReadBack };

// As the full passes prime their block: bytes the comparison cannot accept, so that a
// read that delivered fewer bytes than asked never passes.
void PrimeBlock(BlockCheck check, std::uint32_t a, std::uint32_t end, std::uint8_t* block) {
    if (check != BlockCheck::Verify) {
        std::memset(block, check == BlockCheck::Blank ? static_cast<std::uint8_t>(~kErasedByte) : 0x00, kFastReadBlock);
        return;
    }
    for (std::uint32_t i = 0; i < kFastReadBlock; ++i)
        block[i] = a + i < end ? static_cast<std::uint8_t>(~ImageByte(std::uint64_t{a} + i)) : 0x00;
}

std::uint32_t FirstMismatch(BlockCheck check, std::uint32_t a, std::uint32_t end, const std::uint8_t* block) {
    const std::uint32_t n = end - a < kFastReadBlock ? end - a : kFastReadBlock;
    if (check == BlockCheck::Verify && a >= RangeStart && std::uint64_t{a} - RangeStart + n <= kImageSize &&
        std::memcmp(block, FirmwareImage + (a - RangeStart), n) == 0)
        return kFastReadBlock;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint8_t expected = check == BlockCheck::Blank ? kErasedByte : ImageByte(std::uint64_t{a} + i);
        if (block[i] != expected) return i;
    }
    return kFastReadBlock;
}

// The full passes' block loop with blocks of kFastReadBlock bytes (the last one only as
// long as the range): three failed tries of a block in a row fail the pass.
bool BlockLoop(BlockCheck check, std::uint32_t start, std::uint32_t end, PassReporter& reporter) {
    const char* progressText = check == BlockCheck::Blank ? kTextBlankingAddr : kTextVerifyingAddr;
    const char* failText = check == BlockCheck::Blank ? kTextBlankingFail : kTextVerifyingFail;
    int errors = 0;
    std::uint32_t a = start;
    std::uint8_t block[kFastReadBlock];
    std::string text;
    while (a < end) {
        const auto count = static_cast<std::uint16_t>(end - a < kFastReadBlock ? end - a : kFastReadBlock);
        std::uint32_t failedAt = 0;
        PrimeBlock(check, a, end, block);
        if (FlashRead(a, count, block)) {
            bool failed = false;
            if (check == BlockCheck::ReadBack) {
                std::uint8_t copy[kFastReadBlock];
                std::memcpy(copy, block, count);
                std::memcpy(ReadBackBuffer + a, copy, count);  // a + count <= end <= kReadBackSize
                for (std::uint32_t i = 0; i < count; ++i) block[i] = static_cast<std::uint8_t>(~copy[i]);
                FlashRead(a, count, block);
                for (std::uint32_t i = 0; i < count && !failed; ++i) {
                    if (block[i] != copy[i]) {
                        failed = true;
                        failedAt = i;
                    }
                }
            } else {
                const std::uint32_t mismatch = FirstMismatch(check, a, end, block);
                if (mismatch < kFastReadBlock) {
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
        if (errors >= kBlockTries) {
            SetWithAddress(text, failText, std::uint64_t{a} + failedAt);
            return Refuse(reporter, text);
        }
        if (errors == 0) a += count;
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

// The read-back pass's dump: rows of sixteen "0xHH, " entries from address 0, each ended
// by a single carriage return. False when the file could not be created or fully written.
bool WriteDump(const std::string& path, std::uint32_t end) {
    std::FILE* file = OpenFile(path, "wb");
    if (!file) return false;
    static constexpr char kDigits[] = "0123456789ABCDEF";
    bool good = true;
    char row[16 * 6 + 1];
    for (std::uint32_t r = 0; r < end && good; r += 16) {
        char* p = row;
        for (std::uint32_t i = 0; i < 16; ++i) {
            const std::uint8_t b = ReadBackBuffer[r + i];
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

bool FastProgramPolls(const FlashPartInfo* part) {
    return part && !part->aaiWordProgram && part->pageProgramUs > 0 &&
           part->pageProgramUs < std::uint64_t{kBridgeWaitSleepMs} * 1000u;
}

bool FastProgramPolls() { return FastProgramPolls(FindKnownFlashPart({FlashId[0], FlashId[1], FlashId[2]})); }

bool FastBlankCheckPass(std::uint32_t start, std::uint32_t end, PassReporter& reporter) {
    if (start >= end) return true;
    if (!FitsFlash(end)) return Refuse(reporter, kTextRangeError);
    return BlockLoop(BlockCheck::Blank, start, end, reporter);
}

bool FastVerifyPass(std::uint32_t start, std::uint32_t end, PassReporter& reporter) {
    if (start >= end) return true;
    if (!FitsFlash(end) || !FitsImage(start, end)) return Refuse(reporter, kTextRangeError);
    return BlockLoop(BlockCheck::Verify, start, end, reporter);
}

bool FastReadBackPass(std::uint32_t start, std::uint32_t end, PassReporter& reporter) {
    if (end > kReadBackSize) return Refuse(reporter, kTextRangeError);
    if (start < end) std::memset(ReadBackBuffer + start, kReadBackFill, end - start);
    const bool read = BlockLoop(BlockCheck::ReadBack, start, end, reporter);
    std::string path;
    if (!reporter.ChooseDumpFile(path)) return read;
    if (!WriteDump(path, end)) return Refuse(reporter, kTextDumpWriteFail);
    return read;
}

bool FastProgramPass(std::uint32_t start, std::uint32_t end, PassReporter& reporter) {
    if (AaiFlash || !FastProgramPolls()) return ProgramPass(start, end, reporter);
    const std::uint16_t b = ProgramBlockSize;
    if (b != kSmallProgramBlock && b != kLargeProgramBlock) return Refuse(reporter, kTextNoBlockSize);
    if (start >= end) return true;
    if (!FitsFlash(end) || !FitsImage(start, end) || start % b != 0) return Refuse(reporter, kTextRangeError);
    std::uint8_t block[kLargeProgramBlock];
    std::string text;
    // Before the first page the flash's state is not known: the full pass's wait. After
    // a page, the poll that followed it says whether the flash is ready.
    bool programmed = false;
    bool ready = false;
    for (std::uint64_t a = start; a < end; a += b) {
        const auto address = static_cast<std::uint32_t>(a);
        if (CopyBlock(a, b, block)) continue;
        if (!programmed) ready = ShortBusyWait();
        FlashWriteEnable();
        SetWithAddress(text, kTextProgramAddr, address);
        reporter.ShowProgress(text);
        reporter.PumpMessages();
        if (!ready || reporter.ShouldStop()) return false;
        FlashPageProgram(address, b, block);
        programmed = true;
        ready = ProgramPoll();
    }
    return !programmed || ready;
}

void FastBlankProgramVerify(std::uint32_t start, std::uint32_t end, PassChoice choice, PassReporter& steps,
                            PassReporter& passes) {
    if (choice.blank && !IspFailed) {
        steps.ShowStep(kTextStartBlanking);
        IspFailed = !FastBlankCheckPass(start, end, passes);
        if (!IspFailed) steps.ShowStep("Blanking Success");
    }
    if (choice.program && !IspFailed) {
        steps.ShowStep(kTextStartProgramming);
        IspFailed = !FastProgramPass(start, end, passes);
        if (!IspFailed) steps.ShowStep("Programming Success");
    }
    if (choice.verify && !IspFailed) {
        steps.ShowStep(kTextStartVerifying);
        IspFailed = !FastVerifyPass(start, end, passes);
        if (!IspFailed) steps.ShowStep("Verifying Success");
    }
}

}  // namespace tavric
