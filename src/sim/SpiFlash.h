// An SPI NOR flash as seen on its pins: chip select, one byte in and one byte out per
// clocked byte, and commands executed when chip select rises. Strict as the silicon:
// write commands need the write-enable latch, block-protect bits refuse erase and
// program, programming only clears bits, a busy part ignores all but the status read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/FaultPlan.h"
#include "sim/FlashParts.h"

namespace tavric::sim {

struct FlashCounters {
    std::uint64_t chipErases = 0;
    std::uint64_t sectorErases = 0;
    std::uint64_t blockErases = 0;
    std::uint64_t pagePrograms = 0;  // executed 0x02 commands
    std::uint64_t aaiWords = 0;      // executed 0xAD words
    std::uint64_t bytesProgrammed = 0;
    std::uint64_t statusWrites = 0;
    std::uint64_t ignored = 0;  // commands the part refused or did not understand
};

class SpiFlash {
public:
    explicit SpiFlash(const FlashPart& part = DefaultFlashPart());

    const FlashPart& Part() const { return *part_; }

    // Pin side. Time is read from the installed clock.
    void Select();
    std::uint8_t Exchange(std::uint8_t mosi);
    // `count` bytes in a row, as that many Exchange calls would: `mosi` null clocks out
    // 0xFF, `miso` null drops the answers.
    void Exchange(const std::uint8_t* mosi, std::uint8_t* miso, std::size_t count);
    void Deselect();
    bool Selected() const { return selected_; }

    // Loss of power: the latch, an AAI sequence and a running operation end; the
    // memory and the non-volatile status bits stay; volatile ones take their power-up value.
    void PowerCycle();

    // Inspection and presetting.
    std::vector<std::uint8_t>& Memory() { return memory_; }
    const std::vector<std::uint8_t>& Memory() const { return memory_; }
    void Preset(std::uint32_t address, const std::vector<std::uint8_t>& bytes);  // raw, wraps
    std::uint8_t Status();                                                       // as a status read would answer now
    std::uint8_t StoredStatus() const { return statusNv_; }  // the stored bits: protect and the like
    void SetStoredStatus(std::uint8_t bits);                 // any bit outside busy/WEL/AAI, raw
    bool Busy();
    bool WriteEnabled();
    bool InAai() const { return aai_; }
    std::uint32_t AaiAddress() const { return aaiAddress_; }
    const FlashCounters& Counters() const { return counters_; }
    void ResetCounters() { counters_ = {}; }
    const std::string& LastIgnored() const { return lastIgnored_; }

    // Faults: busy for ever, bits that stay 1 in programmed bytes, refused status writes.
    void AttachFaults(FaultState* faults) {
        faults_ = faults;
        plan_ = &faults->Plan();
        rng_ = &faults->Random();
    }

private:
    void Settle();
    void StartBusy(std::uint32_t us, bool clearWel);
    void Ignore(const char* why);
    bool Protected() const { return (statusNv_ & part_->protectBits) != 0; }
    std::uint32_t Address() const;  // bytes 1-3 of the command, wrapped at the size
    void ProgramByte(std::uint32_t address, std::uint8_t value);
    // `count` bytes from `address` on, as ProgramByte one after the other.
    void ProgramBytes(std::uint32_t address, const std::uint8_t* values, std::size_t count);
    bool FlipsPossible() const;  // a fault plan could make a programmed bit stay 1
    void Execute();
    void Erase(std::uint32_t address, std::uint32_t size, std::uint32_t us, std::uint64_t& counter);

    const FlashPart* part_;
    std::vector<std::uint8_t> memory_;
    std::uint8_t statusNv_ = 0;
    bool wel_ = false;
    bool busy_ = false;
    bool welClearsWhenDone_ = false;
    std::uint64_t busyUntil_ = 0;
    bool aai_ = false;
    std::uint32_t aaiAddress_ = 0;

    bool selected_ = false;
    bool refused_ = false;  // this transaction is ignored as a whole (busy, AAI rules)
    std::vector<std::uint8_t> command_;
    // The page buffer of a page program, kept between commands.
    std::vector<std::uint8_t> pageBuffer_;
    std::vector<std::uint8_t> pageTouched_;

    FlashCounters counters_;
    std::string lastIgnored_;
    const FaultPlan* plan_ = nullptr;
    Rng* rng_ = nullptr;
    FaultState* faults_ = nullptr;
};

}  // namespace tavric::sim
