#include "sim/SpiFlash.h"

#include <algorithm>
#include <limits>

#include "platform/Clock.h"
#include "sim/SimConstants.h"

namespace tavric::sim {

SpiFlash::SpiFlash(const FlashPart& part) : part_(&part), memory_(part.sizeBytes, 0xFF), statusNv_(part.powerUpBits) {}

void SpiFlash::Settle() {
    if (!busy_ || ModeledNowUs() < busyUntil_) return;
    busy_ = false;
    if (welClearsWhenDone_) wel_ = false;
    welClearsWhenDone_ = false;
}

void SpiFlash::StartBusy(std::uint32_t us, bool clearWel) {
    welClearsWhenDone_ = clearWel;
    const bool forever = (plan_ && plan_->flashBusyForever) || (faults_ && faults_->Strikes(FaultKind::StuckBusy));
    if (us == 0 && !forever) {
        if (clearWel) wel_ = false;
        return;
    }
    busy_ = true;
    busyUntil_ = forever ? std::numeric_limits<std::uint64_t>::max() : ModeledNowUs() + us;
}

void SpiFlash::Ignore(const char* why) {
    ++counters_.ignored;
    lastIgnored_ = why;
}

bool SpiFlash::Busy() {
    Settle();
    return busy_;
}

bool SpiFlash::WriteEnabled() {
    Settle();
    return wel_;
}

std::uint8_t SpiFlash::Status() {
    Settle();
    std::uint8_t s = statusNv_;
    if (busy_) s |= part_->busyBit;
    if (wel_) s |= part_->welBit;
    if (aai_) s |= part_->aaiBit;
    return s;
}

void SpiFlash::SetStoredStatus(std::uint8_t bits) {
    statusNv_ = static_cast<std::uint8_t>(bits & ~(part_->busyBit | part_->welBit | part_->aaiBit));
}

void SpiFlash::Preset(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) memory_[(address + i) % memory_.size()] = bytes[i];
}

void SpiFlash::PowerCycle() {
    selected_ = false;
    command_.clear();
    wel_ = false;
    busy_ = false;
    welClearsWhenDone_ = false;
    aai_ = false;
    // Volatile protect bits come back as the part powers up, whatever was written.
    statusNv_ =
        static_cast<std::uint8_t>((statusNv_ & ~part_->volatileBits) | (part_->powerUpBits & part_->volatileBits));
}

void SpiFlash::Select() {
    Settle();
    selected_ = true;
    refused_ = false;
    command_.clear();
}

std::uint32_t SpiFlash::Address() const {
    const std::uint32_t a =
        static_cast<std::uint32_t>(command_[1]) << 16 | static_cast<std::uint32_t>(command_[2]) << 8 | command_[3];
    return a & (part_->sizeBytes - 1);
}

std::uint8_t SpiFlash::Exchange(std::uint8_t mosi) {
    if (!selected_) return 0xFF;
    command_.push_back(mosi);
    const std::size_t p = command_.size() - 1;
    const std::uint8_t opcode = command_[0];
    if (p == 0) {
        // A busy part listens only for the status read; during AAI only the AAI word,
        // write disable and the status read are taken.
        Settle();
        if (busy_ && opcode != op::kReadStatus) refused_ = true;
        if (aai_ && opcode != op::kAaiWord && opcode != op::kWriteDisable && opcode != op::kReadStatus) refused_ = true;
        return 0xFF;
    }
    if (opcode == op::kReadStatus) return Status();  // live, repeated for every byte
    if (refused_) return 0xFF;                       // nobody drives the line
    switch (opcode) {
    case op::kReadId: return p <= 3 ? part_->jedecId[p - 1] : 0xFF;
    case op::kRead:
        if (p < 4) return 0xFF;
        return memory_[(Address() + (p - 4)) % memory_.size()];
    default: return 0xFF;
    }
}

void SpiFlash::Exchange(const std::uint8_t* mosi, std::uint8_t* miso, std::size_t count) {
    std::size_t i = 0;
    // The opcode byte, and every byte of a status or ID read, go one at a time.
    while (i < count &&
           (!selected_ || command_.empty() || command_[0] == op::kReadStatus || command_[0] == op::kReadId)) {
        const std::uint8_t answer = Exchange(mosi ? mosi[i] : std::uint8_t{0xFF});
        if (miso) miso[i] = answer;
        ++i;
    }
    if (i == count) return;
    // After the opcode nothing but a read past its address answers, from memory at
    // consecutive addresses; every other command only collects the bytes.
    // Byte i of the call is byte first + (i - start) of the command.
    const std::size_t start = i;
    const std::size_t first = command_.size();
    if (mosi) command_.insert(command_.end(), mosi + i, mosi + count);
    else command_.insert(command_.end(), count - i, std::uint8_t{0xFF});
    if (!miso) return;
    if (refused_ || command_[0] != op::kRead) {
        std::fill(miso + i, miso + count, std::uint8_t{0xFF});
        return;
    }
    while (i < count && first + (i - start) < 4) miso[i++] = 0xFF;  // the address bytes
    if (i == count) return;
    const std::size_t size = memory_.size();
    std::size_t at = (Address() + (first + (i - start) - 4)) % size;
    for (; i < count; ++i) {
        miso[i] = memory_[at];
        if (++at == size) at = 0;
    }
}

void SpiFlash::Deselect() {
    if (!selected_) return;
    selected_ = false;
    if (command_.empty()) return;
    const std::uint8_t opcode = command_[0];
    if (opcode == op::kReadStatus || opcode == op::kReadId || opcode == op::kRead) return;
    if (refused_) {
        Ignore(busy_ ? "command while busy" : "command refused during auto address increment");
        return;
    }
    Execute();
}

void SpiFlash::ProgramByte(std::uint32_t address, std::uint8_t value) {
    const std::size_t size = memory_.size();
    std::uint8_t& cell = memory_[address < size ? address : address % size];
    // Programming can only clear bits, so the one fault it has is a bit that should have
    // been cleared and stayed 1; a byte programmed as 0xFF clears nothing and cannot fail.
    // (A zero rate draws no random number, so it is not asked for.)
    const auto clearing = static_cast<std::uint8_t>(cell & ~value);
    cell = static_cast<std::uint8_t>(cell & value);
    const bool flip =
        clearing != 0 && ((plan_ && rng_ && plan_->bitFlipRate > 0.0 && rng_->Chance(plan_->bitFlipRate)) ||
                          (faults_ && faults_->Strikes(FaultKind::ProgramFlip)));
    if (flip) {
        std::uint8_t bits[8];
        std::uint32_t count = 0;
        for (std::uint8_t bit = 0; bit < 8; ++bit)
            if (clearing & (1u << bit)) bits[count++] = bit;
        cell = static_cast<std::uint8_t>(cell | (1u << bits[rng_->Below(count)]));
    }
    ++counters_.bytesProgrammed;
}

bool SpiFlash::FlipsPossible() const {
    return (plan_ && rng_ && plan_->bitFlipRate > 0.0) || (faults_ && !faults_->Plan().faults.empty());
}

void SpiFlash::ProgramBytes(std::uint32_t address, const std::uint8_t* values, std::size_t count) {
    if (FlipsPossible()) {
        for (std::size_t i = 0; i < count; ++i) ProgramByte(static_cast<std::uint32_t>(address + i), values[i]);
        return;
    }
    // Without faults a programmed byte is the AND of the old and the new one.
    const std::size_t size = memory_.size();
    std::size_t at = address < size ? address : address % size;
    for (std::size_t i = 0; i < count; ++i) {
        memory_[at] = static_cast<std::uint8_t>(memory_[at] & values[i]);
        if (++at == size) at = 0;
    }
    counters_.bytesProgrammed += count;
}

void SpiFlash::Erase(std::uint32_t address, std::uint32_t size, std::uint32_t us, std::uint64_t& counter) {
    const std::uint32_t base = address & ~(size - 1);
    std::fill(memory_.begin() + base, memory_.begin() + base + size, std::uint8_t{0xFF});
    ++counter;
    StartBusy(us, true);
}

void SpiFlash::Execute() {
    const std::uint8_t opcode = command_[0];
    const std::size_t n = command_.size();
    // Write commands run only when chip select rises right after their last byte.
    auto needs = [&](std::size_t length) {
        if (n == length) return true;
        Ignore("wrong command length");
        return false;
    };
    auto enabled = [&]() {
        if (wel_) return true;
        Ignore("write enable latch not set");
        return false;
    };
    auto unprotected = [&]() {
        if (!Protected()) return true;
        wel_ = false;
        Ignore("block protect bits set");
        return false;
    };
    switch (opcode) {
    case op::kWriteEnable:
        if (needs(1)) wel_ = true;
        return;
    case op::kWriteDisable:
        if (!needs(1)) return;
        wel_ = false;
        aai_ = false;
        return;
    case op::kWriteStatus:
        if (!needs(2) || !enabled()) return;
        if (faults_ && faults_->Strikes(FaultKind::WpLow)) {
            // Write-protect pin low: the part refuses the write and drops the latch.
            wel_ = false;
            Ignore("status write refused: write-protect pin low");
            return;
        }
        statusNv_ = static_cast<std::uint8_t>((statusNv_ & ~part_->writableBits) | (command_[1] & part_->writableBits));
        ++counters_.statusWrites;
        StartBusy(part_->writeStatusUs, true);
        return;
    case op::kChipErase:
    case op::kChipErase60:
        if (!needs(1) || !enabled() || !unprotected()) return;
        Erase(0, part_->sizeBytes, part_->chipEraseUs, counters_.chipErases);
        return;
    case op::kSectorErase:
        if (!needs(4) || !enabled() || !unprotected()) return;
        Erase(Address(), part_->sectorSize, part_->sectorEraseUs, counters_.sectorErases);
        return;
    case op::kBlockErase32:
    case op::kBlockErase64: {
        const bool big = opcode == op::kBlockErase64;
        const std::uint32_t us = big ? part_->block64EraseUs : part_->block32EraseUs;
        if (us == 0) {
            Ignore("unknown opcode");
            return;
        }
        if (!needs(4) || !enabled() || !unprotected()) return;
        Erase(Address(), big ? 0x10000u : 0x8000u, us, counters_.blockErases);
        return;
    }
    case op::kPageProgram: {
        if (n < 5) {
            Ignore("page program without data");
            return;
        }
        if (part_->pageSize == 1 && !needs(5)) return;  // byte-program part
        if (!enabled() || !unprotected()) return;
        // The page buffer wraps: bytes past the page end go to its start, later ones win.
        const std::uint32_t page = part_->pageSize;
        const std::uint32_t address = Address();
        const std::uint32_t base = address - address % page;
        const std::uint32_t offset = address % page;
        if (n - 4 <= page - offset) {
            // The usual case: the data does not wrap, so it is programmed as it came.
            ProgramBytes(base + offset, &command_[4], n - 4);
            ++counters_.pagePrograms;
            StartBusy(part_->pageProgramUs, true);
            return;
        }
        pageBuffer_.assign(page, 0xFF);
        pageTouched_.assign(page, 0);
        std::uint32_t at = address % page;
        for (std::size_t i = 4; i < n; ++i) {
            pageBuffer_[at] = command_[i];
            pageTouched_[at] = 1;
            if (++at == page) at = 0;
        }
        for (std::uint32_t i = 0; i < page; ++i)
            if (pageTouched_[i]) ProgramByte(base + i, pageBuffer_[i]);
        ++counters_.pagePrograms;
        StartBusy(part_->pageProgramUs, true);
        return;
    }
    case op::kAaiWord:
        if (!part_->aaiWordProgram) break;
        if (!aai_) {
            // The first word carries the address, which starts on an even byte.
            if (!needs(6) || !enabled() || !unprotected()) return;
            aai_ = true;
            aaiAddress_ = Address() & ~1u;
            ProgramByte(aaiAddress_, command_[4]);
            ProgramByte(aaiAddress_ + 1, command_[5]);
        } else {
            if (!needs(3)) return;
            ProgramByte(aaiAddress_, command_[1]);
            ProgramByte(aaiAddress_ + 1, command_[2]);
        }
        aaiAddress_ = (aaiAddress_ + 2) % part_->sizeBytes;
        ++counters_.aaiWords;
        StartBusy(part_->aaiWordUs, false);  // the latch stays set until write disable
        return;
    default: break;
    }
    Ignore("unknown opcode");
}

}  // namespace tavric::sim
