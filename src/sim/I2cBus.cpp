/*
 * Models an I2C bus as a small state machine, with a register slave and an EEPROM to put on it.
 * After a start, the next byte written is taken as an address; the device that acknowledges it
 * becomes selected_ and gets the bytes that follow until a stop, a new start or a reset. In the
 * Writing and Reading states selected_ is therefore set.
 */
#include "sim/I2cBus.h"

#include "platform/Clock.h"

namespace tavric::sim {

bool RegisterSlave::Addressed(bool read) {
    expectPointer_ = !read;
    return true;
}

bool RegisterSlave::Write(std::uint8_t byte) {
    if (expectPointer_) {
        pointer_ = byte;
        expectPointer_ = false;
    } else {
        regs_[pointer_++] = byte;
    }
    return true;
}

std::uint8_t RegisterSlave::Read(bool) { return regs_[pointer_++]; }

bool Eeprom24C02::Addressed(bool read) {
    if (ModeledNowUs() < busyUntil_) return false;  // write cycle: no acknowledge
    expectPointer_ = !read;
    writing_ = false;
    pending_.clear();
    return true;
}

bool Eeprom24C02::Write(std::uint8_t byte) {
    if (expectPointer_) {
        pointer_ = byte;
        expectPointer_ = false;
        writing_ = true;
        return true;
    }
    if (!writing_) return false;
    // Stop copies the pairs in order, so a later byte for the same address wins: ten bytes from
    // 0x08 end with the last two at 0x08 and 0x09.
    pending_.emplace_back(pointer_, byte);
    // The address counter wraps inside the 8-byte page.
    pointer_ = static_cast<std::uint8_t>((pointer_ & ~(kPageSize - 1)) | ((pointer_ + 1) & (kPageSize - 1)));
    return true;
}

std::uint8_t Eeprom24C02::Read(bool) { return memory_[pointer_++]; }

void Eeprom24C02::Stop() {
    // A transfer that sent only the word address has nothing pending: it moves the pointer for a
    // later read and starts no write cycle.
    if (writing_ && !pending_.empty()) {
        for (const auto& [at, value] : pending_) memory_[at] = value;
        ++writeCycles_;
        busyUntil_ = ModeledNowUs() + kWriteCycleUs;
    }
    writing_ = false;
    expectPointer_ = false;
    pending_.clear();
}

// The inherited version would call Stop and so commit the pending bytes.
void Eeprom24C02::RepeatedStart() {
    // The write cycle starts only at a stop; the word address set so far stays.
    writing_ = false;
    expectPointer_ = false;
    pending_.clear();
}

void I2cBus::Attach(std::uint8_t address, std::unique_ptr<I2cDevice> device) {
    devices_[static_cast<std::uint8_t>(address & 0xFE)] = std::move(device);
}

void I2cBus::Detach(std::uint8_t address) {
    const auto it = devices_.find(static_cast<std::uint8_t>(address & 0xFE));
    if (it == devices_.end()) return;
    // Resetting before the erase keeps selected_ from pointing at a destroyed device.
    if (selected_ == it->second.get()) Reset();
    devices_.erase(it);
}

I2cDevice* I2cBus::Find(std::uint8_t address) const {
    const auto it = devices_.find(static_cast<std::uint8_t>(address & 0xFE));
    return it == devices_.end() ? nullptr : it->second.get();
}

void I2cBus::Start() {
    if (selected_) selected_->RepeatedStart();
    selected_ = nullptr;
    state_ = State::Address;
}

void I2cBus::Stop() {
    if (selected_) selected_->Stop();
    selected_ = nullptr;
    state_ = State::Idle;
}

void I2cBus::Reset() {
    selected_ = nullptr;
    state_ = State::Idle;
}

bool I2cBus::Write(std::uint8_t byte) {
    switch (state_) {
    case State::Address: {
        I2cDevice* device = Find(byte);
        const bool deaf = plan_ && plan_->deafSlaves.count(static_cast<std::uint8_t>(byte & 0xFE)) != 0;
        const bool read = (byte & 1) != 0;
        // The order matters: a deaf slave is never asked, so its own state stays untouched.
        if (!device || deaf || !device->Addressed(read)) {
            state_ = State::Ignored;
            return false;
        }
        selected_ = device;
        state_ = read ? State::Reading : State::Writing;
        return true;
    }
    case State::Writing: return selected_->Write(byte);
    default: return false;  // no start, nobody addressed, or a slave that is sending
    }
}

std::uint8_t I2cBus::Read(bool ack) {
    if (state_ != State::Reading) return 0xFF;
    const std::uint8_t byte = selected_->Read(ack);
    // selected_ stays set, so the device still hears of the stop or repeated start that follows.
    if (!ack) state_ = State::Ignored;  // a byte not acknowledged is the last one the slave drives
    return byte;
}

}  // namespace tavric::sim
