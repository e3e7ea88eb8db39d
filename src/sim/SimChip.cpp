/*
 * Plays the chip's side of the control requests: registers, ISP mode, the SPI bridge to the flash,
 * and the I2C controller and mailbox reached through banked registers. Request checks each one
 * against a rule table and hands it on; a broken rule ends in Stall, which makes the request fail.
 * Nothing runs in the background: SPI and I2C bytes move at once and only their completion is held
 * back to a stored time on the modelled clock, while a mailbox command takes effect when the chip
 * is next asked after its time. The bank last selected decides which registers a request reaches.
 */
#include "sim/SimChip.h"

#include <algorithm>
#include <cstring>

#include "platform/Clock.h"
#include "sim/SimConstants.h"

namespace tavric::sim {

namespace {
std::uint64_t Now() { return ModeledNowUs(); }

// Builds a 32-byte string record: the length in byte 0, then up to 31 characters, then zeros.
// "Tavric Audio" gives 12 in byte 0; longer text is cut.
std::array<std::uint8_t, 32> StringRecord(const char* text) {
    std::array<std::uint8_t, 32> r{};
    const std::size_t n = std::min<std::size_t>(std::strlen(text), 31);
    r[0] = static_cast<std::uint8_t>(n);
    std::memcpy(&r[1], text, n);
    return r;
}
}  // namespace

ParameterStore SimChip::DefaultParameters() {
    ParameterStore p;
    p.vid = {'2', 'f', 'c', '6'};
    p.pid = {'f', '0', 'f', '5'};
    p.strings = {StringRecord("Tavric Audio"), StringRecord("Tavric USB DAC"), StringRecord("TR1000001")};
    p.options = {0xA1, 0x00, 0x00, 0x00};
    return p;
}

SimChip::SimChip(const FlashPart& part) : banks_(kBankCount), flash_(part) {
    bus_.Attach(kI2cRegisterSlaveAddress, std::make_unique<RegisterSlave>());
    bus_.Attach(kI2cEepromAddress, std::make_unique<Eeprom24C02>());
    // The EEPROM must already be attached, since SetParameters does nothing without one. The power
    // cycle that follows leaves its memory alone.
    SetParameters(DefaultParameters());
    PowerCycle();
}

// The chip keeps the pointers, so `faults` must not be null and must outlive it. plan_ points into
// the FaultState, whose Install copies into the same member, so a plan installed later takes
// effect without attaching again.
void SimChip::AttachFaults(FaultState* faults) {
    faults_ = faults;
    plan_ = &faults->Plan();
    flash_.AttachFaults(faults);
    bus_.AttachFaults(plan_);
}

// Clears what lives only while there is power, a stuck bridge included. EEPROM contents, version,
// audio status, recorded keys and counters stay. The finish times of I2C and mailbox may stay too,
// because they are read only while their flags are set.
void SimChip::PowerCycle() {
    for (auto& b : banks_) b.fill(0);
    bank_ = 0;
    isp_ = false;
    flash_.PowerCycle();
    chipSelect_ = false;
    answer_.clear();
    spiBusyUntil_ = 0;
    pollsBeforeReady_ = 0;
    bridgeStuck_ = false;
    mailboxStuck_ = false;
    bus_.Reset();
    transmitArmed_ = false;
    receiveAck_ = true;
    transferStarted_ = false;
    nack_ = false;
    received_ = 0xFF;
    mailboxPending_ = false;
    mailboxCommand_ = 0;
}

std::uint8_t SimChip::Register(std::uint8_t bank, std::uint8_t reg) const {
    if (reg == creg::kBankSelect) return bank_;
    if (bank == creg::kMailboxBank) {
        if (reg >= creg::kAudioStatus0 && reg <= creg::kAudioStatus2) return audio_[reg - creg::kAudioStatus0];
        if (reg == creg::kFwVersionMajor) return version_[0];
        if (reg == creg::kFwVersionMinor) return version_[1];
    }
    return banks_[bank][reg];
}

// Has none of the side effects of WriteRegister: a mailbox command stored this way does not start,
// and no I2C register moves the bus.
void SimChip::SetRegister(std::uint8_t bank, std::uint8_t reg, std::uint8_t value) {
    if (reg == creg::kBankSelect) {
        bank_ = value;
        return;
    }
    banks_[bank][reg] = value;
}

void SimChip::SetFirmwareVersion(std::uint8_t major, std::uint8_t minor) { version_ = {major, minor}; }

void SimChip::SetAudioStatus(std::uint8_t rate, std::uint8_t reserved, std::uint8_t flags) {
    audio_ = {rate, reserved, flags};
}

bool SimChip::Stall(const char* why) {
    ++counters_.stalls;
    lastStall_ = why;
    return false;
}

// Carries out a mailbox command whose time has come. The plan is looked at here and not when the
// command starts, so mailboxNeverCompletes also holds back a command already pending.
void SimChip::Settle() {
    if (mailboxPending_ && !mailboxStuck_ && !(plan_ && plan_->mailboxNeverCompletes) && Now() >= mailboxDoneAt_)
        CompleteMailbox();
}

namespace {
// Direction and mode of every request the chip knows.
struct RequestRule {
    std::uint8_t request;
    bool deviceToHost;
    bool bridge;  // answered in ISP mode only
};
// Request refuses a code without a row as unknown. Its switch takes the ready poll as the default,
// so a new row needs a case there too, or it would be answered as a poll.
constexpr RequestRule kRules[] = {
    {kReqRegWrite, false, false}, {kReqRegRead, true, false},    {kReqIspEnter, false, false},
    {kReqIspLeave, false, false}, {kReqSpiCommand, false, true}, {kReqSpiCommandRead, false, true},
    {kReqSpiFetch, true, true},   {kReqSpiReady, true, true},
};
}  // namespace

bool SimChip::Request(bool in, std::uint8_t bRequest, std::uint16_t wValue, std::uint16_t wIndex,
                      const std::uint8_t* dataOut, std::uint8_t* dataIn, std::uint32_t length) {
    // Comes first so that a register read in this very request sees the completion code of a
    // command that is due.
    Settle();
    const auto rule =
        std::find_if(std::begin(kRules), std::end(kRules), [&](const RequestRule& r) { return r.request == bRequest; });
    if (rule == std::end(kRules)) return Stall("unknown request");
    if (rule->deviceToHost != in) return Stall("request in the wrong direction");
    if (rule->bridge && !isp_) return Stall("bridge request outside ISP mode");
    switch (bRequest) {
    case kReqRegWrite:
        if (wValue != 0 || wIndex > 0xFF || length != 1) return Stall("bad register write");
        WriteRegister(static_cast<std::uint8_t>(wIndex), dataOut[0]);
        return true;
    case kReqRegRead:
        if (wValue != 0 || wIndex > 0xFF || length != 1) return Stall("bad register read");
        dataIn[0] = ReadRegister(static_cast<std::uint8_t>(wIndex));
        return true;
    case kReqIspEnter:
        if (length != 0) return Stall("ISP request with data");
        if (wValue != kGuardEnterValue || wIndex != kGuardEnterIndex) return Stall("wrong ISP enter guard");
        isp_ = true;
        return true;
    case kReqIspLeave:
        if (length != 0) return Stall("ISP request with data");
        if (wValue != kGuardLeaveValue || wIndex != kGuardLeaveIndex) return Stall("wrong ISP leave guard");
        if (chipSelect_) flash_.Deselect();
        chipSelect_ = false;
        answer_.clear();
        isp_ = false;
        return true;
    case kReqSpiCommand:
        if (wValue != 0) return Stall("command out with a non-zero wValue");
        return SpiCommand(wIndex, dataOut, length);
    case kReqSpiCommandRead:
        if (wIndex != 1) return Stall("command with answer without wIndex 1");
        return SpiCommandRead(wValue, dataOut, length);
    case kReqSpiFetch:
        if (wValue != 0 || wIndex != 0) return Stall("fetch with non-zero wValue or wIndex");
        return SpiFetch(dataIn, length);
    default:  // kReqSpiReady
        if (wValue != 0 || wIndex != 0 || length != 1) return Stall("bad ready poll");
        dataIn[0] = SpiReady();
        return true;
    }
}

// ---- SPI bridge -----------------------------------------------------------------

// A bridge that never gets ready is still busy with its last command: it takes no other.
bool SimChip::BridgeBusy() { return bridgeStuck_ || (plan_ && plan_->bridgeNeverReady) || Now() < spiBusyUntil_; }

// Sets the busy time for `bytes` bytes in microseconds, rounded up: 4 bytes at 12000 kHz are 32
// bits, and (32000 + 11999) / 12000 = 3. The poll count is set anew, so polls left over from an
// earlier command are forgotten.
void SimChip::StartSpi(std::size_t bytes) {
    ++counters_.spiCommands;
    const std::uint64_t bits = std::uint64_t{bytes} * 8u;
    spiBusyUntil_ = Now() + (bits * 1000u + timing_.spiClockKHz - 1) / timing_.spiClockKHz;
    pollsBeforeReady_ = plan_ ? plan_->bridgeReadyAfterPolls : 0;
    if (faults_ && faults_->Strikes(FaultKind::SlowBridge)) pollsBeforeReady_ += kSlowBridgePolls;
    if (faults_ && faults_->Strikes(FaultKind::BridgeStuck)) bridgeStuck_ = true;
}

// wIndex 0 leaves the flash selected, so the next request continues the same flash command: a page
// program can send 4 bytes of opcode and address with 0, then up to 256 data bytes with 1. The
// checks come before the flash is touched, so a stalled request changes neither it nor the chip
// select.
bool SimChip::SpiCommand(std::uint16_t wIndex, const std::uint8_t* data, std::uint32_t length) {
    if (wIndex > 1) return Stall("command out with wIndex other than 0 or 1");
    if (length == 0 || length > 256) return Stall("command out of 0 or more than 256 bytes");
    // BridgeBusy does not look at pollsBeforeReady_, so a new command is taken once the transfer
    // time is over, even if no poll has answered ready. SpiFetch is stricter.
    if (BridgeBusy()) return Stall("bridge busy");
    if (!chipSelect_) flash_.Select();
    flash_.Exchange(data, nullptr, length);
    chipSelect_ = wIndex == 0;
    if (!chipSelect_) flash_.Deselect();
    answer_.clear();
    StartSpi(length);
    return true;
}

// The whole exchange, select to deselect, happens within this request, and answer_ keeps the
// result for SpiFetch. An opcode and a 24-bit address fill the 4 bytes allowed. One opcode byte
// with a 3-byte answer costs the clock time of 4 bytes.
bool SimChip::SpiCommandRead(std::uint16_t count, const std::uint8_t* data, std::uint32_t length) {
    if (chipSelect_) return Stall("command with answer inside an open command");
    if (count == 0 || count > 255) return Stall("answer count not 1 to 255");
    if (length == 0 || length > 4) return Stall("command with answer of 0 or more than 4 bytes");
    if (BridgeBusy()) return Stall("bridge busy");
    flash_.Select();
    flash_.Exchange(data, nullptr, length);
    answer_.resize(count);
    flash_.Exchange(nullptr, answer_.data(), count);
    flash_.Deselect();
    StartSpi(length + count);
    return true;
}

std::uint8_t SimChip::SpiReady() {
    ++counters_.readyPolls;
    if (BridgeBusy()) return 0;
    if (pollsBeforeReady_ > 0) {
        --pollsBeforeReady_;
        return 0;
    }
    return 1;
}

bool SimChip::SpiFetch(std::uint8_t* data, std::uint32_t length) {
    if (BridgeBusy() || pollsBeforeReady_ > 0) return Stall("fetch while busy");
    if (answer_.empty()) return Stall("fetch without an answer");
    if (length == 0 || length > answer_.size()) return Stall("fetch of more bytes than collected");
    std::copy(answer_.begin(), answer_.begin() + length, data);
    ++counters_.fetches;
    // An answer can be fetched once; if fewer bytes were asked for than collected, the rest is
    // dropped here.
    answer_.clear();
    return true;
}

// ---- Registers ------------------------------------------------------------------

void SimChip::WriteRegister(std::uint8_t reg, std::uint8_t value) {
    if (reg == creg::kBankSelect) {
        bank_ = value;
        return;
    }
    if (bank_ == creg::kMailboxBank) {
        if ((reg >= creg::kAudioStatus0 && reg <= creg::kAudioStatus2) || reg == creg::kFwVersionMajor ||
            reg == creg::kFwVersionMinor)
            return;  // read-only: the firmware owns them
        // The register keeps the command until CompleteMailbox puts the completion code over it.
        // The arguments must be written before the command, because StartMailbox looks at the
        // first one at once.
        banks_[bank_][reg] = value;
        if (reg == creg::kMailboxCommand) StartMailbox(value);
        return;
    }
    banks_[bank_][reg] = value;
    if (bank_ != creg::kI2cBank) return;
    const std::uint64_t now = Now();
    switch (reg) {
    case creg::kI2cControl:
        if (value == creg::kI2cCtlStart) {
            bus_.Start();
            nack_ = false;
        } else if (value == creg::kI2cCtlStop) {
            bus_.Stop();
        } else if (value == creg::kI2cCtlAck) {
            receiveAck_ = true;
        } else if (value == creg::kI2cCtlNack) {
            receiveAck_ = false;
        }
        break;
    case creg::kI2cGo:
        // Sending takes two writes: this one arms the transfer, then the byte written to the
        // transmit register goes out. Clearing transferStarted_ hides the done bit of the previous
        // byte in between.
        if (value == creg::kI2cGoTransmit) {
            transmitArmed_ = true;
            transferStarted_ = false;
        } else if (value == creg::kI2cGoReceive) {
            received_ = bus_.Read(receiveAck_);
            ++counters_.i2cBytes;
            nack_ = false;
            transferStarted_ = true;
            transferDoneAt_ = now + timing_.i2cByteUs;
        }
        break;
    case creg::kI2cTransmit:
        if (!transmitArmed_) break;  // latched only: nothing moves on the bus
        transmitArmed_ = false;
        nack_ = !bus_.Write(value);
        ++counters_.i2cBytes;
        transferStarted_ = true;
        transferDoneAt_ = now + timing_.i2cByteUs;
        break;
    default: break;
    }
}

std::uint8_t SimChip::ReadRegister(std::uint8_t reg) {
    if (bank_ == creg::kI2cBank) {
        // The control register reads as status, not as the value last written. The nack bit shows
        // at once, the done bit only after the byte time.
        if (reg == creg::kI2cControl) {
            std::uint8_t s = 0;
            if (transferStarted_ && Now() >= transferDoneAt_) s |= creg::kI2cStatusDone;
            if (nack_) s |= creg::kI2cStatusNack;
            return s;
        }
        if (reg == creg::kI2cReceive) return received_;
    }
    return Register(bank_, reg);
}

// ---- Mailbox --------------------------------------------------------------------

void SimChip::StartMailbox(std::uint8_t command) {
    mailboxCommand_ = command;
    mailboxPending_ = false;
    if (command == kCmdParameterStore) {
        const bool read = (banks_[creg::kMailboxBank][creg::kMailboxArg1] & 1) != 0;
        mailboxPending_ = true;
        mailboxDoneAt_ = Now() + (read ? timing_.mailboxReadUs : timing_.mailboxWriteUs);
    } else if (command == kCmdHidKey) {
        mailboxPending_ = true;
        mailboxDoneAt_ = Now() + timing_.hidKeyUs;
    } else {
        return;  // 0 is the host's acknowledgement; anything else the firmware ignores
    }
    mailboxStuck_ = faults_ && faults_->Strikes(FaultKind::MailboxStuck);
    ++counters_.mailboxCommands;
}

ParameterStore SimChip::Parameters() {
    Settle();
    Eeprom24C02* e = I2cEeprom();
    if (!e) return DefaultParameters();
    const auto& m = e->Memory();
    ParameterStore p;
    std::copy_n(&m[eeprom_map::kVid], 4, p.vid.begin());
    std::copy_n(&m[eeprom_map::kPid], 4, p.pid.begin());
    std::copy_n(&m[eeprom_map::kOptions], 4, p.options.begin());
    for (int s = 0; s < 3; ++s)
        std::copy_n(&m[eeprom_map::kString1 + s * eeprom_map::kStringStride], 32, p.strings[s].begin());
    return p;
}

// Writes straight into the memory, past the bus, so no EEPROM write cycle starts or is counted.
void SimChip::SetParameters(const ParameterStore& p) {
    Eeprom24C02* e = I2cEeprom();
    if (!e) return;
    auto& m = e->Memory();
    std::copy(p.vid.begin(), p.vid.end(), &m[eeprom_map::kVid]);
    std::copy(p.pid.begin(), p.pid.end(), &m[eeprom_map::kPid]);
    std::copy(p.options.begin(), p.options.end(), &m[eeprom_map::kOptions]);
    for (int s = 0; s < 3; ++s)
        std::copy(p.strings[s].begin(), p.strings[s].end(), &m[eeprom_map::kString1 + s * eeprom_map::kStringStride]);
}

bool SimChip::EepromReachable() {
    return EepromPresent() && !(plan_ && plan_->deafSlaves.count(kI2cEepromAddress) != 0);
}

void SimChip::CompleteMailbox() {
    // Has to come first: Parameters below calls Settle, which would find the command still pending
    // and due and enter here again without end.
    mailboxPending_ = false;
    auto& regs = banks_[creg::kMailboxBank];
    std::uint8_t* data = &regs[creg::kMailboxData];
    if (mailboxCommand_ == kCmdHidKey) {
        hidKeys_.push_back(regs[creg::kMailboxArg1]);
        regs[creg::kMailboxCommand] = kDoneHidKey;
        return;
    }
    const std::uint8_t itemCode = regs[creg::kMailboxArg1];
    const std::uint8_t chunk = regs[creg::kMailboxArg2];
    const bool read = (itemCode & 1) != 0;
    const std::uint8_t item = static_cast<std::uint8_t>(itemCode & 0xFE);
    // The firmware reaches the store over the I2C bus: an EEPROM that does not
    // acknowledge is as good as none.
    const bool present = EepromReachable();
    // A write changes one field in a copy of the whole store, which then goes back complete, so
    // the other fields keep their values. Without a reachable EEPROM a read gets the defaults, and
    // a write stores nothing but still completes.
    ParameterStore p = present ? Parameters() : DefaultParameters();
    auto move = [&](std::uint8_t* field, std::size_t n) {
        if (read) std::copy_n(field, n, data);
        else std::copy_n(data, n, field);
    };
    // (item - kString1) / 4 picks the string, so the string codes must lie 4 apart: kString1 + 8
    // with chunk 3 moves bytes 24 to 31 of the third record. A chunk above 3 moves nothing and
    // still completes.
    switch (item) {
    case item::kVid: move(p.vid.data(), 4); break;
    case item::kPid: move(p.pid.data(), 4); break;
    case item::kString1:
    case item::kString2:
    case item::kString3:
        // Chunk k is record bytes 8k to 8k + 7; the length byte tells what counts.
        if (chunk < 4) move(p.strings[(item - item::kString1) / 4].data() + 8 * chunk, 8);
        break;
    case item::kOptions:
        move(p.options.data(), 4);
        // The top bit of the fourth option byte tells the host whether the store is there: a
        // stored 0x00 is read as 0x80. Only the mailbox data changes, not the store.
        if (read) data[3] = static_cast<std::uint8_t>(present ? (data[3] | 0x80) : (data[3] & 0x7F));
        break;
    default: break;  // unknown items complete without effect
    }
    if (!read && present) SetParameters(p);
    regs[creg::kMailboxCommand] = kDoneParameterStore;
}

}  // namespace tavric::sim
