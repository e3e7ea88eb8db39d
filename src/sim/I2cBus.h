// The chip's I2C bus and the devices on it, at the level of conditions and bytes.
// Addresses are 8-bit bus form (7-bit address in bits 7-1, bit 0 read).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "sim/FaultPlan.h"

namespace tavric::sim {

// A device on the bus. The bus calls Addressed after an address byte that matches,
// then Write or Read for each byte, and Stop at a stop condition or RepeatedStart
// when a start comes without a stop.
class I2cDevice {
public:
    virtual ~I2cDevice() = default;
    // False: the device does not acknowledge its address now (busy, for instance).
    virtual bool Addressed(bool read) = 0;
    // True when the device acknowledges the byte.
    virtual bool Write(std::uint8_t byte) = 0;
    // The next byte; `ack` tells whether the master acknowledges it (more to come).
    virtual std::uint8_t Read(bool ack) = 0;
    virtual void Stop() {}
    virtual void RepeatedStart() { Stop(); }
};

// A slave with 256 8-bit registers: the first byte written sets the register pointer,
// further bytes are stored from it on; reads go on from the pointer. The pointer wraps.
class RegisterSlave final : public I2cDevice {
public:
    bool Addressed(bool read) override;
    bool Write(std::uint8_t byte) override;
    std::uint8_t Read(bool ack) override;
    void Stop() override { expectPointer_ = false; }

    std::array<std::uint8_t, 256>& Registers() { return regs_; }
    std::uint8_t Pointer() const { return pointer_; }

private:
    std::array<std::uint8_t, 256> regs_{};
    std::uint8_t pointer_ = 0;
    bool expectPointer_ = false;
};

// A 24C02-style EEPROM: 256 bytes, one word-address byte, sequential reads that wrap
// at the end, page writes of 8 bytes that wrap inside the page and are committed at
// the stop (a repeated start drops them). While the write cycle runs it does not
// acknowledge its address.
class Eeprom24C02 final : public I2cDevice {
public:
    static constexpr std::uint32_t kSize = 256;
    static constexpr std::uint32_t kPageSize = 8;
    static constexpr std::uint32_t kWriteCycleUs = 5000;

    Eeprom24C02() { memory_.fill(0xFF); }

    bool Addressed(bool read) override;
    bool Write(std::uint8_t byte) override;
    std::uint8_t Read(bool ack) override;
    void Stop() override;
    void RepeatedStart() override;

    std::array<std::uint8_t, kSize>& Memory() { return memory_; }
    std::uint8_t AddressPointer() const { return pointer_; }
    std::uint64_t WriteCycles() const { return writeCycles_; }

private:
    std::array<std::uint8_t, kSize> memory_{};
    std::uint8_t pointer_ = 0;
    bool expectPointer_ = false;
    bool writing_ = false;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> pending_;
    std::uint64_t busyUntil_ = 0;
    std::uint64_t writeCycles_ = 0;
};

class I2cBus {
public:
    // Puts a device on the bus at `address` (bit 0 ignored), replacing any there.
    void Attach(std::uint8_t address, std::unique_ptr<I2cDevice> device);
    void Detach(std::uint8_t address);
    I2cDevice* Find(std::uint8_t address) const;
    template <class T>
    T* FindAs(std::uint8_t address) const {
        return dynamic_cast<T*>(Find(address));
    }

    // Bus conditions and bytes as the master drives them.
    void Start();
    void Stop();
    bool Write(std::uint8_t byte);  // true when acknowledged
    std::uint8_t Read(bool ack);    // 0xFF when nobody drives the line
    void Reset();                   // back to idle without conditions

    bool Idle() const { return state_ == State::Idle; }
    void AttachFaults(const FaultPlan* plan) { plan_ = plan; }

private:
    enum class State { Idle, Address, Writing, Reading, Ignored };
    std::map<std::uint8_t, std::unique_ptr<I2cDevice>> devices_;
    State state_ = State::Idle;
    I2cDevice* selected_ = nullptr;
    const FaultPlan* plan_ = nullptr;
};

}  // namespace tavric::sim
