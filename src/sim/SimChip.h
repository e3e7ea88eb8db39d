// The bridge chip as its vendor requests see it: 256 registers in each bank with
// register 0 selecting the bank, ISP mode behind the guard values, the SPI bridge to
// the flash, the I2C master of bank 14 and the firmware's mailbox in bank 0.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/FaultPlan.h"
#include "sim/FlashParts.h"
#include "sim/I2cBus.h"
#include "sim/SpiFlash.h"

namespace tavric::sim {

struct ChipTiming {
    std::uint32_t spiClockKHz = 24000;    // a full 259-byte transfer stays under 125 us
    std::uint32_t i2cByteUs = 23;         // 9 clocks at 400 kHz
    std::uint32_t mailboxReadUs = 2000;   // parameter-store read
    std::uint32_t mailboxWriteUs = 8000;  // parameter-store write (an EEPROM page)
    std::uint32_t hidKeyUs = 1000;
};

// The firmware's parameter store, as kept in the EEPROM at 0xA0.
struct ParameterStore {
    std::array<std::uint8_t, 4> vid{};
    std::array<std::uint8_t, 4> pid{};
    std::array<std::array<std::uint8_t, 32>, 3> strings{};  // records: length byte, characters
    std::array<std::uint8_t, 4> options{};
    bool operator==(const ParameterStore&) const = default;
};

// Where the firmware keeps each item in the EEPROM.
namespace eeprom_map {
inline constexpr std::uint8_t kVid = 0x00;
inline constexpr std::uint8_t kPid = 0x04;
inline constexpr std::uint8_t kOptions = 0x08;
inline constexpr std::uint8_t kString1 = 0x10;  // then 0x30, 0x50
inline constexpr std::uint8_t kStringStride = 0x20;
}  // namespace eeprom_map

inline constexpr std::uint8_t kI2cRegisterSlaveAddress = 0x20;
inline constexpr std::uint8_t kI2cEepromAddress = 0xA0;

// Counts of what the chip saw, for tests and benchmarks.
struct ChipCounters {
    std::uint64_t stalls = 0;
    std::uint64_t spiCommands = 0;  // command-out and command-with-answer requests
    std::uint64_t readyPolls = 0;
    std::uint64_t fetches = 0;
    std::uint64_t i2cBytes = 0;
    std::uint64_t mailboxCommands = 0;
};

class SimChip {
public:
    explicit SimChip(const FlashPart& part = DefaultFlashPart());

    // One vendor request. `dataOut` holds the host's bytes (host to device); `dataIn`
    // receives the answer (device to host). False: the chip stalls the request.
    bool Request(bool deviceToHost, std::uint8_t bRequest, std::uint16_t wValue, std::uint16_t wIndex,
                 const std::uint8_t* dataOut, std::uint8_t* dataIn, std::uint32_t length);
    const std::string& LastStall() const { return lastStall_; }

    // Power lost (unplug): registers, ISP mode, bridge, I2C master and mailbox start
    // afresh; flash, EEPROM and the parameter store keep their contents.
    void PowerCycle();

    // Registers as stored (register 0 reads as the bank in every bank).
    std::uint8_t Register(std::uint8_t bank, std::uint8_t reg) const;
    void SetRegister(std::uint8_t bank, std::uint8_t reg, std::uint8_t value);
    std::uint8_t CurrentBank() const { return bank_; }
    bool InIspMode() const { return isp_; }
    // What the firmware reports in bank 0; kept over power cycles.
    void SetFirmwareVersion(std::uint8_t major, std::uint8_t minor);
    void SetAudioStatus(std::uint8_t rate, std::uint8_t reserved, std::uint8_t flags);

    SpiFlash& Flash() { return flash_; }
    I2cBus& Bus() { return bus_; }
    RegisterSlave* I2cRegisterSlave() { return bus_.FindAs<RegisterSlave>(kI2cRegisterSlaveAddress); }
    Eeprom24C02* I2cEeprom() { return bus_.FindAs<Eeprom24C02>(kI2cEepromAddress); }

    // Mailbox and parameter store, as of the clock's present time.
    bool MailboxPending() {
        Settle();
        return mailboxPending_;
    }
    const std::vector<std::uint8_t>& HidKeys() {
        Settle();
        return hidKeys_;
    }
    // The store as the firmware would serve it (its defaults when no EEPROM is fitted).
    ParameterStore Parameters();
    // Writes the store into the EEPROM (ignored when none is fitted).
    void SetParameters(const ParameterStore& store);
    bool EepromPresent() { return I2cEeprom() != nullptr; }
    // Fitted and answering its address (the fault plan may make it deaf).
    bool EepromReachable();
    static ParameterStore DefaultParameters();

    // Bridge state.
    bool BridgeBusy();
    bool CommandOpen() const { return chipSelect_; }

    ChipTiming& Timing() { return timing_; }
    const ChipCounters& Counters() const { return counters_; }
    void ResetCounters() { counters_ = {}; }
    void AttachFaults(FaultState* faults);
    // A new plan is in force: nothing of the old one lingers (a slow or stuck bridge).
    void PlanChanged() {
        pollsBeforeReady_ = 0;
        bridgeStuck_ = false;
        mailboxStuck_ = false;
    }

private:
    bool Stall(const char* why);
    void Settle();
    void WriteRegister(std::uint8_t reg, std::uint8_t value);
    std::uint8_t ReadRegister(std::uint8_t reg);
    void StartMailbox(std::uint8_t command);
    void CompleteMailbox();
    void StartSpi(std::size_t bytes);
    bool SpiCommand(std::uint16_t wIndex, const std::uint8_t* data, std::uint32_t length);
    bool SpiCommandRead(std::uint16_t count, const std::uint8_t* data, std::uint32_t length);
    bool SpiFetch(std::uint8_t* data, std::uint32_t length);
    std::uint8_t SpiReady();

    std::vector<std::array<std::uint8_t, 256>> banks_;
    std::uint8_t bank_ = 0;
    bool isp_ = false;
    std::array<std::uint8_t, 2> version_{1, 0};
    std::array<std::uint8_t, 3> audio_{0x03, 0x00, 0x01};

    // SPI bridge.
    SpiFlash flash_;
    bool chipSelect_ = false;           // a command-out sequence is still open (wIndex 0)
    std::vector<std::uint8_t> answer_;  // collected by the last command with answer
    std::uint64_t spiBusyUntil_ = 0;
    std::uint32_t pollsBeforeReady_ = 0;
    bool bridgeStuck_ = false;  // a stuck-bridge fault struck

    // I2C master.
    I2cBus bus_;
    bool transmitArmed_ = false;
    bool receiveAck_ = true;
    bool transferStarted_ = false;
    bool nack_ = false;
    std::uint64_t transferDoneAt_ = 0;
    std::uint8_t received_ = 0xFF;

    // Mailbox.
    bool mailboxPending_ = false;
    std::uint8_t mailboxCommand_ = 0;
    std::uint64_t mailboxDoneAt_ = 0;
    std::vector<std::uint8_t> hidKeys_;
    bool mailboxStuck_ = false;  // the command now pending never completes

    ChipTiming timing_;
    ChipCounters counters_;
    std::string lastStall_;
    const FaultPlan* plan_ = nullptr;
    FaultState* faults_ = nullptr;
};

}  // namespace tavric::sim
