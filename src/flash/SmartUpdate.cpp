#include "flash/SmartUpdate.h"

#include <algorithm>

#include "flash/FastPasses.h"
#include "flash/FlashPasses.h"
#include "image/FirmwareImage.h"
#include "protocol/SpiFlash.h"

namespace tavric {

namespace {

SmartEnd FullInstead(FlashReport& report, FlashStep step, FlashCause cause) {
    FlashEvent e;
    e.kind = FlashEventKind::FullInstead;
    e.step = step;
    e.cause = cause;
    e.ok = false;
    report.Emit(e);
    return SmartEnd::FullInstead;
}

}  // namespace

std::string SectorsDifferText(std::uint32_t differing, std::uint32_t of) {
    return std::to_string(differing) + kTextSectorsDifferOf + std::to_string(of) + kTextSectorsDiffer;
}

const char* FullInsteadText(FlashStep step, FlashCause cause) {
    if (cause == FlashCause::SectorsSlower) return kTextFallbackSlower;
    if (cause == FlashCause::NoPartTimes) return kTextFallbackNoTimes;
    if (step == FlashStep::Compare) return kTextFallbackUnreadable;
    return kTextFallbackFailed;
}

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

SmartDiff CompareSectors(const FlashPartInfo& part, std::uint32_t end, FlashReport& report) {
    constexpr FlashStep kStep = FlashStep::Compare;
    report.StepBegan(kStep, 0, end);
    SmartDiff diff;
    diff.sectorCount = (end + kSectorSize - 1) / kSectorSize;
    diff.estimate.fullUs = FullTimeUs(part, ProgramBlockSize, end);
    FlashEvent done = BlockEvent(FlashEventKind::BlockDone, kStep);
    std::uint8_t block[kFastReadBlock];
    for (std::uint32_t sector = 0; sector < end; sector += kSectorSize) {
        const std::uint32_t limit = std::min(sector + kSectorSize, end);
        bool differs = false;
        int errors = 0;
        for (std::uint32_t a = sector; a < limit && !differs;) {
            const auto count = static_cast<std::uint16_t>(std::min(kFastReadBlock, limit - a));
            // Bytes a short read did not deliver must read as a difference.
            for (std::uint32_t i = 0; i < count; ++i)
                block[i] = static_cast<std::uint8_t>(~ImageByte(std::uint64_t{a} + i));
            if (!FlashRead(a, count, block)) {
                // A read that fails three times in a row leaves the sector unknown.
                if (++errors >= kBlockTries) {
                    report.PassFailed(kStep, FlashCause::NoAnswer, a);
                    report.StepEnded(kStep, FlashCause::NoAnswer);
                    return diff;
                }
                continue;
            }
            errors = 0;
            for (std::uint32_t i = 0; i < count && !differs; ++i) differs = block[i] != ImageByte(std::uint64_t{a} + i);
            done.address = a;
            done.count = count;
            report.Emit(done);
            if (report.ShouldStop()) {
                diff.stopped = true;
                report.PassFailed(kStep, FlashCause::Interrupted, a);
                report.StepEnded(kStep, FlashCause::Interrupted);
                return diff;
            }
            a += count;
        }
        if (!differs) continue;
        diff.sectors.push_back(sector);
        diff.estimate.smartUs += SectorTimeUs(part, ProgramBlockSize, sector, end);
        if (diff.estimate.smartUs > diff.estimate.fullUs) {
            diff.slower = true;
            report.StepEnded(kStep);
            return diff;
        }
    }
    diff.read = true;
    report.StepEnded(kStep);
    return diff;
}

SmartEnd RunSmartWork(std::uint32_t end, FlashReport& report) {
    IspFailed = true;
    const FlashPartInfo* part = FindKnownFlashPart({FlashId[0], FlashId[1], FlashId[2]});
    if (!part || part->sectorSize != kSectorSize || part->sectorEraseUs == 0)
        return FullInstead(report, FlashStep::None, FlashCause::NoPartTimes);
    const SmartDiff diff = CompareSectors(*part, end, report);
    if (diff.stopped) return SmartEnd::Stopped;
    if (diff.slower) return FullInstead(report, FlashStep::None, FlashCause::SectorsSlower);
    if (!diff.read) return FullInstead(report, FlashStep::Compare, FlashCause::NoAnswer);
    FlashEvent compared;
    compared.kind = FlashEventKind::SectorsCompared;
    compared.count = static_cast<std::uint32_t>(diff.sectors.size());
    compared.address = diff.sectorCount;
    report.Emit(compared);

    bool failed = false;
    if (!diff.sectors.empty()) {
        if (report.ShouldStop()) return SmartEnd::Stopped;
        report.StepBegan(FlashStep::ClearStatus);
        if (AaiSequenceOpen) FlashWriteDisable();
        report.StepEnded(FlashStep::ClearStatus, StatusCause(ClearStatusRegisterStatus()));
        // Sector by sector, so that an interruption leaves at most one sector erased and
        // not yet programmed.
        for (const std::uint32_t sector : diff.sectors) {
            if (report.ShouldStop()) return SmartEnd::Stopped;
            // As for the chip erase: a flash not busy at its first answered poll has not
            // erased (protected, or the command was lost).
            const bool erased = SectorErasePass(sector, kSectorSize, report);
            if (erased && !report.EraseBegan())
                report.PassFailed(FlashStep::SectorErase, FlashCause::EraseNeverBegan, sector);
            failed = !erased || !report.EraseBegan() ||
                     !FastProgramPass(sector, std::min(sector + kSectorSize, end), report);
            if (failed) break;
        }
    }
    if (!failed) failed = !FastVerifyPass(0, end, report);
    if (!failed) {
        IspFailed = false;
        return SmartEnd::Verified;
    }
    // A pass that was stopped reports a failure.
    if (report.ShouldStop()) return SmartEnd::Stopped;
    return FullInstead(report, report.FailedStep(), report.FailedCause());
}

}  // namespace tavric
