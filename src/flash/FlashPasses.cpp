#include "flash/FlashPasses.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "flash/FastPasses.h"
#include "flash/FlashPartTable.h"
#include "flash/FlashTexts.h"
#include "image/FirmwareImage.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/Text.h"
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

// Status register busy poll; running out is not reported. Returns the last status read.
// A poll that went unanswered ends it early when the front end gives the device up.
std::uint8_t BusyPoll(FlashReport* report) {
    std::uint8_t status = kFlashStatusNoAnswer;
    for (int round = 0; round < kBusyPollRounds; ++round) {
        bool answered = false;
        status = FlashReadStatus(answered);
        if (!Busy(status)) return status;
        if (!answered && report != nullptr && report->GivenUp()) return status;
        Sleep(kBusyPollSleepMs);
    }
    return status;
}

// The erase poll of the erase just sent (the sector at `address`): None at the first
// status with the busy bit clear; else BusyTimeout when some poll was answered, NoAnswer
// when none was.
FlashCause ErasePoll(FlashReport& report, FlashStep step, std::uint32_t address) {
    FlashEvent poll;
    poll.kind = FlashEventKind::ErasePolled;
    poll.step = step;
    poll.address = address;
    bool anyAnswer = false;
    for (int k = 0; k < kErasePolls; ++k) {
        bool answered = false;
        const std::uint8_t status = FlashReadStatus(answered);
        poll.ok = answered;
        poll.status = status;
        poll.count = static_cast<std::uint32_t>(k);
        anyAnswer = anyAnswer || answered;
        report.Emit(poll);
        if (!Busy(status)) return FlashCause::None;
        if (!answered && report.GivenUp()) return FlashCause::DeviceLost;
        Sleep(kEraseSleepMs);
    }
    return anyAnswer ? FlashCause::BusyTimeout : FlashCause::NoAnswer;
}

void EraseSent(FlashReport& report, FlashStep step, std::uint32_t address, bool sent) {
    FlashEvent e;
    e.kind = FlashEventKind::EraseSent;
    e.step = step;
    e.address = address;
    e.ok = sent;
    report.Emit(e);
}

// Up to 101 status reads, 1 ms after each busy one: None when the flash is ready.
FlashCause ShortBusyWait() {
    bool anyAnswer = false;
    for (int read = 0; read < kShortBusyReads; ++read) {
        bool answered = false;
        const std::uint8_t status = FlashReadStatus(answered);
        anyAnswer = anyAnswer || answered;
        if (!Busy(status)) return FlashCause::None;
        Sleep(kShortBusySleepMs);
    }
    return anyAnswer ? FlashCause::BusyTimeout : FlashCause::NoAnswer;
}

// A pass that fails now: its failure, then its end.
bool Fail(FlashReport& report, FlashStep step, FlashCause cause, std::uint32_t address = 0) {
    report.PassFailed(step, cause, address);
    report.StepEnded(step, cause);
    return false;
}

bool Done(FlashReport& report, FlashStep step) {
    report.StepEnded(step);
    return true;
}

// Addresses beyond 24 bits cannot be sent; a pass over them is refused.
bool EndFitsAddressSpace(std::uint32_t end) { return end <= kFlashAddressLimit; }

// The image holds the bytes of flash addresses RangeStart .. RangeStart + kImageSize - 1.
bool FitsImage(std::uint32_t start, std::uint32_t end) {
    return start >= RangeStart && std::uint64_t{end} - RangeStart <= kImageSize;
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
void PrimeBlock(BlockCheck check, std::uint32_t a, std::uint32_t end, std::uint32_t size, std::uint8_t* block) {
    if (check != BlockCheck::Verify) {
        // Read-back: its first read keeps the zeros.
        std::memset(block, check == BlockCheck::Blank ? static_cast<std::uint8_t>(~kErasedByte) : 0x00, size);
        return;
    }
    const std::uint8_t* image = ImageBytes(a, size);
    for (std::uint32_t i = 0; i < size; ++i) {
        std::uint8_t never = 0x00;
        if (image && a + i < end) never = static_cast<std::uint8_t>(~image[i]);
        else if (a + i < end) never = static_cast<std::uint8_t>(~ImageByte(a + i));
        block[i] = never;
    }
}

// The first of the block's bytes below `end` that is not what the pass expects (the
// erased byte, or the image's), or the block size when all are.
std::uint32_t FirstMismatch(BlockCheck check, std::uint32_t a, std::uint32_t end, std::uint32_t size,
                            const std::uint8_t* block) {
    const std::uint32_t n = end - a < size ? end - a : size;
    const std::uint8_t* image = check == BlockCheck::Verify ? ImageBytes(a, n) : nullptr;
    // The common case, a block that matches, is settled in one comparison.
    if (image && std::memcmp(block, image, n) == 0) return size;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint8_t expected = check == BlockCheck::Blank ? kErasedByte : ImageByte(a + i);
        if (block[i] != expected) return i;
    }
    return size;
}

FlashStep StepOf(BlockCheck check) {
    switch (check) {
    case BlockCheck::Blank: return FlashStep::BlankCheck;
    case BlockCheck::Verify: return FlashStep::Verify;
    case BlockCheck::ReadBack: break;
    }
    return FlashStep::ReadBack;
}

// The block loop shared by blank check, verify and read-back: a block fails the pass
// after three failed tries in a row; a good try in between clears the count. None
// when every block passed; else the failure, reported as it happens. Each read asks
// for `size` bytes (64, or up to the 255 one fetch carries), also past the range's end.
// A read-back goes to `target`.
FlashCause BlockLoop(BlockCheck check, std::uint32_t start, std::uint32_t end, std::uint16_t size, FlashReport& report,
                     ReadBackTarget target = WindowReadBack()) {
    const FlashStep step = StepOf(check);
    const FlashCause mismatchCause = check == BlockCheck::Blank ? FlashCause::NotBlank : FlashCause::VerifyMismatch;
    FlashEvent done = BlockEvent(FlashEventKind::BlockDone, step, size);
    int errors = 0;
    FlashCause cause = FlashCause::None;
    std::uint32_t a = start;
    std::uint8_t block[kFlashReadMax];
    while (a < end) {
        std::uint32_t failedAt = 0;
        PrimeBlock(check, a, end, size, block);
        if (FlashRead(a, size, block)) {
            bool failed = false;
            if (check == BlockCheck::ReadBack) {
                std::uint8_t copy[kFlashReadMax];
                std::memcpy(copy, block, size);
                const std::uint32_t room = target.size - a;  // a < end <= target.size
                std::memcpy(target.bytes + a, copy, room < size ? room : size);
                // The second read's result is not looked at, but only bytes it delivered
                // can match the copy: a read that brought nothing is no confirmation.
                for (std::uint32_t i = 0; i < size; ++i) block[i] = static_cast<std::uint8_t>(~copy[i]);
                FlashRead(a, size, block);
                for (std::uint32_t i = 0; i < size && !failed; ++i) {
                    if (block[i] != copy[i]) {
                        failed = true;
                        failedAt = i;
                    }
                }
            } else {
                const std::uint32_t mismatch = FirstMismatch(check, a, end, size, block);
                if (mismatch < size) {
                    failed = true;
                    failedAt = mismatch;
                }
            }
            errors = failed ? errors + 1 : 0;
            cause = mismatchCause;
            done.address = a;
            report.Emit(done);
            if (report.ShouldStop()) {
                report.PassFailed(step, FlashCause::Interrupted, a);
                return FlashCause::Interrupted;
            }
        } else {
            ++errors;
            cause = FlashCause::NoAnswer;
            if (report.GivenUp()) {
                report.PassFailed(step, FlashCause::DeviceLost, a);
                return FlashCause::DeviceLost;
            }
        }
        if (errors >= kBlockTries) {
            report.PassFailed(step, cause, a + failedAt);
            return cause;
        }
        if (errors == 0) a += size;
    }
    return FlashCause::None;
}

// The read size a pass asked for, as the loop takes it: 64 unless 1 to 255.
std::uint16_t ReadSize(std::uint16_t asked) {
    return asked >= 1 && asked <= kFlashReadMax ? asked : static_cast<std::uint16_t>(kFlashBlockSize);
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

// After a page program: status reads back to back until the page has ended, then the
// short busy wait. None when the flash is ready.
FlashCause ProgramPoll() {
    for (int read = 0; read < kFastProgramPolls; ++read) {
        bool answered = false;
        if (!Busy(FlashReadStatus(answered))) return FlashCause::None;
    }
    return ShortBusyWait();
}

// A page of the page loops: write enable and the page's start; then, unless the flash
// was not ready or the pass must stop, the page program and the page's end. None when
// the page went out, else the cause the pass fails with at the page.
FlashCause SendPage(FlashReport& report, FlashCause ready, std::uint32_t address, std::uint16_t size,
                    const std::uint8_t* block, FlashEvent& started, FlashEvent& done) {
    FlashWriteEnable();
    started.address = done.address = address;
    report.Emit(started);
    if (ready != FlashCause::None) return ready;
    if (report.ShouldStop()) return FlashCause::Interrupted;
    done.ok = FlashPageProgram(address, size, block);
    report.Emit(done);
    return FlashCause::None;
}

// The page loop of the program pass with each page's end polled instead of waited for:
// after a page, status reads until it has ended, so the next page needs no wait of its
// own; before the first, the full pass's short busy wait. Unlike the full loop it also
// fails when the flash is still busy after its last page: the verify could not read it.
bool PolledPages(std::uint32_t start, std::uint32_t end, FlashReport& report) {
    constexpr FlashStep kStep = FlashStep::Program;
    const std::uint16_t b = ProgramBlockSize;
    std::uint8_t block[kLargeProgramBlock];
    FlashEvent started = BlockEvent(FlashEventKind::BlockStarted, kStep, b);
    FlashEvent done = BlockEvent(FlashEventKind::BlockDone, kStep, b);
    bool programmed = false;
    FlashCause ready = FlashCause::None;
    std::uint32_t last = start;
    for (std::uint64_t a = start; a < end; a += b) {
        const auto address = static_cast<std::uint32_t>(a);
        if (CopyBlock(a, b, block)) continue;
        if (!programmed) ready = ShortBusyWait();
        const FlashCause sent = SendPage(report, ready, address, b, block, started, done);
        if (sent != FlashCause::None) return Fail(report, kStep, sent, address);
        programmed = true;
        last = address;
        ready = ProgramPoll();
    }
    if (ready != FlashCause::None) return Fail(report, kStep, ready, last);
    return Done(report, kStep);
}

// The dump of `source`'s first `end` bytes in a new file at `path`.
bool WriteDumpFile(const std::string& path, const std::uint8_t* source, std::uint32_t end) {
    std::FILE* file = OpenFile(path, "wb");
    if (!file) return false;
    bool good = WriteFlashDump(file, source, end);
    if (std::fclose(file) != 0) good = false;
    return good;
}

}  // namespace

bool WriteFlashDump(const std::string& path, std::uint32_t end) {
    return end <= kReadBackSize && WriteDumpFile(path, ReadBackBuffer, end);
}

bool WriteFlashDump(std::FILE* file, const std::uint8_t* source, std::uint32_t end) {
    bool good = true;
    char row[16 * 6 + 1];
    // Whole rows: a range that ends inside a row reads its last bytes too (the buffers'
    // sizes are multiples of 16).
    for (std::uint32_t r = 0; r < end && good; r += 16) {
        char* p = row;
        for (std::uint32_t i = 0; i < 16; ++i) {
            const std::uint8_t b = source[r + i];
            *p++ = '0';
            *p++ = 'x';
            *p++ = kHexDigitsUpper[b >> 4];
            *p++ = kHexDigitsUpper[b & 0x0F];
            *p++ = ',';
            *p++ = ' ';
        }
        *p++ = '\r';
        good = std::fwrite(row, 1, sizeof row, file) == sizeof row;
    }
    if (std::fflush(file) != 0) good = false;
    return good;
}

void SelectFlashMode() {
    const FlashProgramMode mode = ProgramModeFor({FlashId[0], FlashId[1], FlashId[2]});
    ProgramBlockSize = mode.programBlockSize;
    AaiFlash = mode.aaiWordProgram;
}

bool ReadIdStep(FlashReport& report) {
    report.StepBegan(FlashStep::ReadId);
    const bool idRead = FlashReadId();
    SelectFlashMode();
    report.StepEnded(FlashStep::ReadId, idRead ? FlashCause::None : FlashCause::NoAnswer);
    return idRead;
}

void ClearStatusRegister() { ClearStatusRegisterStatus(); }

std::uint8_t ClearStatusRegisterStatus(FlashReport* report) {
    FlashWriteEnable();
    FlashWriteStatus(kStatusUnprotected);
    return BusyPoll(report);
}

void ProtectFlash() { ProtectFlashStatus(); }

std::uint8_t ProtectFlashStatus(FlashReport* report) {
    // A word sequence whose closing write disable failed makes the flash ignore the
    // protect. Sent only then, so a sound sequence gains no request.
    if (AaiSequenceOpen) FlashWriteDisable();
    FlashWriteEnable();
    FlashWriteStatus(AaiFlash ? kStatusProtectAai : kStatusProtect);
    return BusyPoll(report);
}

bool ShowsProtected(std::uint8_t status) {
    return status != kFlashStatusNoAnswer && (status & kStatusProtectCheck) == kStatusProtectCheck;
}

void NoteProtection(FlashOutcome& outcome, std::uint8_t status) {
    outcome.protectKnown = status != kFlashStatusNoAnswer;
    outcome.isProtected = ShowsProtected(status);
}

FlashCause StatusCause(std::uint8_t status) {
    if (status == kFlashStatusNoAnswer) return FlashCause::NoAnswer;
    return Busy(status) ? FlashCause::BusyTimeout : FlashCause::None;
}

bool ProtectFlashChecked(bool* answered, FlashReport* report) {
    std::uint8_t status = ProtectFlashStatus(report);
    if (!ShowsProtected(status) && status != kFlashStatusNoAnswer) status = ProtectFlashStatus(report);
    if (answered) *answered = status != kFlashStatusNoAnswer;
    return ShowsProtected(status);
}

bool ChipErasePass(FlashReport& report) {
    report.StepBegan(FlashStep::ChipErase);
    FlashWriteEnable();
    EraseSent(report, FlashStep::ChipErase, 0, FlashChipErase());
    Sleep(kEraseSleepMs);
    const FlashCause cause = ErasePoll(report, FlashStep::ChipErase, 0);
    if (cause != FlashCause::None) return Fail(report, FlashStep::ChipErase, cause);
    return Done(report, FlashStep::ChipErase);
}

bool SectorErasePass(std::uint32_t first, std::uint32_t length, FlashReport& report) {
    const std::uint64_t limit = std::uint64_t{first} + length;
    // Refused before anything is said or sent.
    if (length != 0 && limit > kFlashAddressLimit)
        return Fail(report, FlashStep::SectorErase, FlashCause::RangeError, first);
    // The flash erases the whole sector that holds the address it is given: from a
    // start inside a sector, the loop would wipe bytes below the range and leave the
    // top of the range unerased.
    if (length != 0 && first % kSectorSize != 0)
        return Fail(report, FlashStep::SectorErase, FlashCause::RangeError, first);
    report.StepBegan(FlashStep::SectorErase, first, length);
    // Any sector whose poll ran out fails the pass, not only the last one: the flash
    // ignores the next erase while still busy, so later polls prove nothing.
    FlashCause failed = FlashCause::None;
    std::uint32_t failedAt = 0;
    for (std::uint64_t a = first; a < limit; a += kSectorSize) {
        const auto address = static_cast<std::uint32_t>(a);
        FlashWriteEnable();
        EraseSent(report, FlashStep::SectorErase, address, FlashSectorErase(address));
        Sleep(kEraseSleepMs);
        const FlashCause cause = ErasePoll(report, FlashStep::SectorErase, address);
        if (cause != FlashCause::None) {
            failed = cause;
            failedAt = address;
        }
    }
    if (failed != FlashCause::None) return Fail(report, FlashStep::SectorErase, failed, failedAt);
    return Done(report, FlashStep::SectorErase);
}

bool BlankCheckPass(std::uint32_t start, std::uint32_t end, FlashReport& report, std::uint16_t readSize) {
    report.StepBegan(FlashStep::BlankCheck, start, end > start ? end - start : 0);
    if (start >= end) return Done(report, FlashStep::BlankCheck);
    if (!EndFitsAddressSpace(end)) return Fail(report, FlashStep::BlankCheck, FlashCause::RangeError, start);
    const FlashCause cause = BlockLoop(BlockCheck::Blank, start, end, ReadSize(readSize), report);
    report.StepEnded(FlashStep::BlankCheck, cause);
    return cause == FlashCause::None;
}

bool VerifyPass(std::uint32_t start, std::uint32_t end, FlashReport& report, std::uint16_t readSize) {
    report.StepBegan(FlashStep::Verify, start, end > start ? end - start : 0);
    if (start >= end) return Done(report, FlashStep::Verify);
    if (!EndFitsAddressSpace(end) || !FitsImage(start, end))
        return Fail(report, FlashStep::Verify, FlashCause::RangeError, start);
    const FlashCause cause = BlockLoop(BlockCheck::Verify, start, end, ReadSize(readSize), report);
    report.StepEnded(FlashStep::Verify, cause);
    return cause == FlashCause::None;
}

bool ProgramPass(std::uint32_t start, std::uint32_t end, FlashReport& report, bool pollPages) {
    constexpr FlashStep kStep = FlashStep::Program;
    report.StepBegan(kStep, start, end > start ? end - start : 0);
    const std::uint16_t b = ProgramBlockSize;
    if (b != kSmallProgramBlock && b != kLargeProgramBlock) return Fail(report, kStep, FlashCause::NoFlashMode, start);
    if (start >= end) return Done(report, kStep);
    // A block must not cross a page: the flash would wrap inside the page.
    if (!EndFitsAddressSpace(end) || !FitsImage(start, end) || start % b != 0)
        return Fail(report, kStep, FlashCause::RangeError, start);
    std::uint8_t block[kLargeProgramBlock];
    FlashEvent started = BlockEvent(FlashEventKind::BlockStarted, kStep, b);
    FlashEvent done = BlockEvent(FlashEventKind::BlockDone, kStep, b);
    if (AaiFlash) {
        const FlashCause ready = ShortBusyWait();
        for (std::uint64_t a = start; a < end; a += b) {
            const auto address = static_cast<std::uint32_t>(a);
            started.address = done.address = address;
            report.Emit(started);
            if (report.ShouldStop()) return Fail(report, kStep, FlashCause::Interrupted, address);
            FlashWriteEnable();
            if (CopyBlock(a, b, block)) continue;
            if (ready != FlashCause::None) return Fail(report, kStep, ready, address);
            done.ok = FlashAaiProgram(address, b, block);
            FlashWriteDisable();
            report.Emit(done);
            if (!done.ok && report.GivenUp()) return Fail(report, kStep, FlashCause::DeviceLost, address);
        }
        return Done(report, kStep);
    }
    if (pollPages) return PolledPages(start, end, report);
    for (std::uint64_t a = start; a < end; a += b) {
        const auto address = static_cast<std::uint32_t>(a);
        if (CopyBlock(a, b, block)) continue;
        const FlashCause sent = SendPage(report, ShortBusyWait(), address, b, block, started, done);
        if (sent != FlashCause::None) return Fail(report, kStep, sent, address);
        if (!done.ok && report.GivenUp()) return Fail(report, kStep, FlashCause::DeviceLost, address);
        for (int round = 0; round < kBridgeWaitRounds; ++round) {
            Sleep(kBridgeWaitSleepMs);
            if (FlashReady()) break;
        }
    }
    return Done(report, kStep);
}

bool ReadBackPass(std::uint32_t start, std::uint32_t end, FlashReport& report, std::uint16_t readSize) {
    return ReadBackPass(start, end, report, WindowReadBack(), readSize);
}

bool ReadBackPass(std::uint32_t start, std::uint32_t end, FlashReport& report, ReadBackTarget target,
                  std::uint16_t readSize) {
    constexpr FlashStep kStep = FlashStep::ReadBack;
    report.StepBegan(kStep, start, end > start ? end - start : 0);
    // The buffer and the dump are indexed by flash address.
    if (end > target.size) return Fail(report, kStep, FlashCause::RangeError, start);
    if (start < end) std::memset(target.bytes + start, kReadBackFill, end - start);
    const FlashCause read = BlockLoop(BlockCheck::ReadBack, start, end, ReadSize(readSize), report, target);
    std::string path;
    if (report.ChooseDumpFile(path) && !WriteDumpFile(path, target.bytes, end))
        return Fail(report, kStep, FlashCause::FileNotWritten, start);
    report.StepEnded(kStep, read);
    return read == FlashCause::None;
}

// The forms with a reporter: the pass's own texts on it.
bool ChipErasePass(PassReporter& reporter) {
    return RunWithPassTexts(reporter, [&](FlashReport& report) { return ChipErasePass(report); });
}

bool SectorErasePass(std::uint32_t first, std::uint32_t length, PassReporter& reporter) {
    return RunWithPassTexts(reporter, [&](FlashReport& report) { return SectorErasePass(first, length, report); });
}

bool BlankCheckPass(std::uint32_t start, std::uint32_t end, PassReporter& reporter) {
    return RunWithPassTexts(reporter, [&](FlashReport& report) { return BlankCheckPass(start, end, report); });
}

bool ProgramPass(std::uint32_t start, std::uint32_t end, PassReporter& reporter) {
    return RunWithPassTexts(reporter, [&](FlashReport& report) { return ProgramPass(start, end, report); });
}

bool VerifyPass(std::uint32_t start, std::uint32_t end, PassReporter& reporter) {
    return RunWithPassTexts(reporter, [&](FlashReport& report) { return VerifyPass(start, end, report); });
}

bool ReadBackPass(std::uint32_t start, std::uint32_t end, PassReporter& reporter) {
    return RunWithPassTexts(reporter, [&](FlashReport& report) { return ReadBackPass(start, end, report); });
}

void BlankProgramVerify(std::uint32_t start, std::uint32_t end, PassChoice choice, FlashReport& report, bool fast) {
    const auto readSize = static_cast<std::uint16_t>(fast ? kFastReadBlock : kFlashBlockSize);
    if (choice.blank && !IspFailed) IspFailed = !BlankCheckPass(start, end, report, readSize);
    if (choice.program && !IspFailed) IspFailed = !ProgramPass(start, end, report, fast && FastProgramPolls());
    if (choice.verify && !IspFailed) IspFailed = !VerifyPass(start, end, report, readSize);
}

}  // namespace tavric
