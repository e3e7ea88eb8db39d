#include "protocol/I2cMaster.h"

#include "device/VeltraxUsb.h"
#include "platform/Clock.h"
#include "protocol/Registers.h"

namespace tavric {

std::uint8_t I2cSlaveAddress = kDefaultI2cSlaveAddress;

namespace {

// One status read. A failed read yields nothing, so callers treat it as the unsafe
// answer: not finished, not acknowledged.
bool ReadStatus(std::uint8_t& status) { return ReadReg(reg::kI2cControl, status); }

void WaitTransferDone() {
    for (int i = 0; i < i2c::kStatusPolls; ++i) {
        std::uint8_t status = 0;
        if (ReadStatus(status) && (status & i2c::kStatusDone)) return;
    }
}

bool AddressPhase(std::uint8_t addressByte) {
    for (int attempt = 0; attempt < i2c::kAddressAttempts; ++attempt) {
        I2cStart();
        if (I2cWriteByte(addressByte)) return true;
    }
    return false;
}

void WriteBytes(std::uint8_t count, const std::uint8_t* bytes) {
    for (int i = 0; i < count; ++i) I2cWriteByte(bytes[i]);
}

void ReadBytes(std::uint8_t count, std::uint8_t* bytes) {
    for (int i = 0; i < count; ++i) I2cReadByte(i == count - 1, bytes[i]);
}

// The shared shape of all four transactions: address phase, the bytes to send, and for
// a read a second address phase and the received bytes; always a stop at the end.
bool Transaction(std::uint8_t address, std::uint8_t sendCount1, const std::uint8_t* send1, std::uint8_t sendCount2,
                 const std::uint8_t* send2, std::uint8_t readCount, std::uint8_t* read, bool isRead) {
    const std::uint8_t writeForm = static_cast<std::uint8_t>(address & ~i2c::kReadBit);
    if (!AddressPhase(writeForm)) {
        I2cStop();
        return false;
    }
    WriteBytes(sendCount1, send1);
    WriteBytes(sendCount2, send2);
    if (isRead) {
        if (!AddressPhase(static_cast<std::uint8_t>(writeForm | i2c::kReadBit))) {
            I2cStop();
            return false;
        }
        ReadBytes(readCount, read);
    }
    I2cStop();
    return true;
}

}  // namespace

bool I2cStart() { return WriteReg(reg::kI2cControl, i2c::kCtrlStart); }

bool I2cStop() { return WriteReg(reg::kI2cControl, i2c::kCtrlStop); }

bool I2cWriteByte(std::uint8_t byte) {
    WriteReg(reg::kI2cStart, i2c::kGoTransmit);
    WriteReg(reg::kI2cTransmit, byte);
    WaitTransferDone();
    std::uint8_t status = 0;
    if (!ReadStatus(status)) return false;
    return (status & i2c::kStatusNack) == 0;
}

bool I2cReadByte(bool last, std::uint8_t& byte) {
    WriteReg(reg::kI2cControl, last ? i2c::kCtrlReadLast : i2c::kCtrlReadAck);
    WriteReg(reg::kI2cStart, i2c::kGoReceive);
    WaitTransferDone();
    ReadReg(reg::kI2cReceive, byte);
    return true;
}

bool I2cPrepare() {
    const bool bank = SelectBank(kBankI2c);
    const bool setup = WriteReg(reg::kI2cSetup, i2c::kSetupValue);
    return bank && setup;
}

bool I2cWriteRegisters(std::uint8_t address, std::uint8_t reg, std::uint8_t count, const std::uint8_t* data) {
    if (count && !data) return false;
    return Transaction(address, 1, &reg, count, data, 0, nullptr, false);
}

bool I2cReadRegisters(std::uint8_t address, std::uint8_t reg, std::uint8_t count, std::uint8_t* buffer) {
    if (count && !buffer) return false;
    return Transaction(address, 1, &reg, 0, nullptr, count, buffer, true);
}

bool I2cWriteWithCommand(std::uint8_t address, std::uint8_t commandCount, const std::uint8_t* command,
                         std::uint8_t dataCount, const std::uint8_t* data) {
    if ((commandCount && !command) || (dataCount && !data)) return false;
    return Transaction(address, commandCount, command, dataCount, data, 0, nullptr, false);
}

bool I2cReadWithCommand(std::uint8_t address, std::uint8_t commandCount, const std::uint8_t* command,
                        std::uint8_t readCount, std::uint8_t* buffer) {
    if ((commandCount && !command) || (readCount && !buffer)) return false;
    return Transaction(address, commandCount, command, 0, nullptr, readCount, buffer, true);
}

bool EepromTransfer(std::uint8_t command, std::uint8_t item, std::uint8_t chunk, std::uint8_t count,
                    std::uint8_t* data) {
    if (count && !data) return false;
    if (!Usb.Open()) return false;
    const bool isRead = (item & mailbox::kItemReadBit) != 0;
    bool ok = SelectBank(kBankMailbox);
    if (!isRead) {
        for (int i = 0; i < count; ++i) ok &= WriteReg(static_cast<std::uint16_t>(reg::kMailboxData + i), data[i]);
    }
    ok &= WriteReg(reg::kMailboxArg1, item);
    ok &= WriteReg(reg::kMailboxArg2, chunk);
    ok &= WriteReg(reg::kMailboxCommand, command);

    bool done = false;
    for (int round = 0; round < mailbox::kPolls && !done; ++round) {
        Sleep(mailbox::kPollMs);
        std::uint8_t reply = 0;
        done = ReadReg(reg::kMailboxCommand, reply) && reply == mailbox::kEepromDone;
    }

    if (isRead) {
        // Without completion the data registers hold no answer; keep the caller's bytes.
        if (done) {
            for (int i = 0; i < count; ++i) ok &= ReadReg(static_cast<std::uint16_t>(reg::kMailboxData + i), data[i]);
        }
    } else {
        ok &= WriteReg(reg::kMailboxCommand, 0);
    }
    Usb.Close();
    return ok && done;
}

}  // namespace tavric
