// The chip's I2C master (bank 14, registers 16 to 20) and the firmware's command
// mailbox (bank 0, registers 144 and up).
//
// The I2C operations work on a link the caller has opened with Usb.Open() and select
// no bank: the caller runs I2cPrepare() once (it selects bank 14) before using them.
// EepromTransfer opens and closes the link itself.
#pragma once

#include <cstdint>

namespace tavric {

// The I2C slave address in 8-bit bus form (7-bit address in bits 7..1, bit 0 the
// read/write bit), shared by every page that talks to a slave. 0x20 at start.
inline constexpr std::uint8_t kDefaultI2cSlaveAddress = 0x20;
extern std::uint8_t I2cSlaveAddress;

// Kept apart from src/sim on purpose: the simulator has its own copy of these values
// (src/sim/SimConstants.h) and checks the tool's against it, so it never includes this.

// Values of the I2C master registers.
namespace i2c {
inline constexpr std::uint8_t kCtrlStart = 0xC0;  // start, also a repeated start
inline constexpr std::uint8_t kCtrlStop = 0xA0;
inline constexpr std::uint8_t kCtrlReadAck = 0x80;   // next received byte is acknowledged
inline constexpr std::uint8_t kCtrlReadLast = 0x90;  // next received byte is the last, not acknowledged
inline constexpr std::uint8_t kStatusDone = 0x01;    // status bit 0: byte transfer finished
inline constexpr std::uint8_t kStatusNack = 0x08;    // status bit 3: slave did not acknowledge
inline constexpr std::uint8_t kSetupValue = 4;       // register 17, written by I2cPrepare
inline constexpr std::uint8_t kGoTransmit = 1;       // register 20
inline constexpr std::uint8_t kGoReceive = 3;        // register 20
inline constexpr int kStatusPolls = 20;              // status reads per byte, back to back
inline constexpr int kAddressAttempts = 10;          // start + address byte attempts
inline constexpr std::uint8_t kReadBit = 0x01;       // bit 0 of the address byte
}  // namespace i2c

// Values of the firmware command mailbox.
namespace mailbox {
inline constexpr std::uint8_t kCmdEeprom = 0x10;    // parameter-store command
inline constexpr std::uint8_t kEepromDone = 0xEE;   // written by the firmware when it is done
inline constexpr std::uint8_t kItemReadBit = 0x01;  // item bit 0 set: a read
inline constexpr int kPolls = 20;                   // completion polls ...
inline constexpr std::uint32_t kPollMs = 10;        // ... each after this sleep
}  // namespace mailbox

// Byte operations. A failed read of the status register (16) counts as "transfer not
// finished" while polling and as "not acknowledged" in the acknowledge test.
bool I2cStart();  // WriteReg(16, 0xC0)
bool I2cStop();   // WriteReg(16, 0xA0)
// Sends one byte; true when the slave acknowledged it. Running out of the 20 status
// polls is not reported: the acknowledge test decides.
bool I2cWriteByte(std::uint8_t byte);
// Receives one byte, acknowledging it unless `last`. Always true. A failed read of the
// receive register leaves `byte` as it was.
bool I2cReadByte(bool last, std::uint8_t& byte);
// SelectBank(14), then WriteReg(17, 4). Result: both requests accepted.
bool I2cPrepare();

// Transactions. `address` is the write form (bit 0 clear); the read phase sends it with
// bit 0 set. Each starts with an address phase of up to 10 start + address attempts and
// always ends with a stop. False when an address phase found no acknowledge (nothing
// more is sent then) or when a buffer is missing for a non-zero count (nothing is sent);
// acknowledges of register, command and data bytes are not examined. Bytes of a read
// whose address phase fails are left untouched.
bool I2cWriteRegisters(std::uint8_t address, std::uint8_t reg, std::uint8_t count, const std::uint8_t* data);
bool I2cReadRegisters(std::uint8_t address, std::uint8_t reg, std::uint8_t count, std::uint8_t* buffer);
bool I2cWriteWithCommand(std::uint8_t address, std::uint8_t commandCount, const std::uint8_t* command,
                         std::uint8_t dataCount, const std::uint8_t* data);
bool I2cReadWithCommand(std::uint8_t address, std::uint8_t commandCount, const std::uint8_t* command,
                        std::uint8_t readCount, std::uint8_t* buffer);

// One mailbox command: Open; bank 0; for a write item (bit 0 clear) data[i] into
// registers 147 + i; then 145 := item, 146 := chunk, 144 := command; up to 20 polls of
// register 144 for 0xEE, 10 ms apart; for a read item registers 147 + i into data[i],
// for a write item 144 := 0; Close.
// True when the link opened, every request was accepted and the firmware reported
// completion. When completion never came, a read item leaves `data` untouched (the data
// registers hold no answer); a write item still clears register 144. When the link
// cannot be opened nothing is sent and nothing waits. `data` may be null when `count`
// is 0.
bool EepromTransfer(std::uint8_t command, std::uint8_t item, std::uint8_t chunk, std::uint8_t count,
                    std::uint8_t* data);

}  // namespace tavric
