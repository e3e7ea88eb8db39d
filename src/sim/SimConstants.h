// What the simulated silicon answers to: request codes, guard values and the register
// map as the chip defines them. Kept apart from src/protocol on purpose: the simulator
// checks the tool's values against its own, so a wrong constant on the tool's side
// shows up as a stalled request. Do not include the tool's protocol headers here.
#pragma once

#include <cstdint>

namespace tavric::sim {

inline constexpr std::uint8_t kTypeVendorOut = 0x43;
inline constexpr std::uint8_t kTypeVendorIn = 0xC3;

inline constexpr std::uint8_t kReqSpiCommand = 0x80;      // command out, wIndex 1 ends it
inline constexpr std::uint8_t kReqSpiCommandRead = 0x81;  // command with answer, wValue = count
inline constexpr std::uint8_t kReqSpiFetch = 0x82;
inline constexpr std::uint8_t kReqSpiReady = 0x83;
inline constexpr std::uint8_t kReqIspEnter = 0x84;
inline constexpr std::uint8_t kReqIspLeave = 0x85;
inline constexpr std::uint8_t kReqRegWrite = 0x90;
inline constexpr std::uint8_t kReqRegRead = 0x91;

inline constexpr std::uint16_t kGuardEnterValue = TAVRIC_ISP_ENTER_VALUE;
inline constexpr std::uint16_t kGuardEnterIndex = TAVRIC_ISP_ENTER_INDEX;
inline constexpr std::uint16_t kGuardLeaveValue = TAVRIC_ISP_LEAVE_VALUE;
inline constexpr std::uint16_t kGuardLeaveIndex = TAVRIC_ISP_LEAVE_INDEX;

inline constexpr unsigned kRegistersPerBank = 256;
inline constexpr unsigned kBankCount = 256;

namespace creg {
inline constexpr std::uint8_t kBankSelect = 0;
// bank 14: I2C master
inline constexpr std::uint8_t kI2cBank = 14;
inline constexpr std::uint8_t kI2cControl = 16;  // write: C0 start, A0 stop, 80 ack, 90 nack; read: status
inline constexpr std::uint8_t kI2cSetup = 17;
inline constexpr std::uint8_t kI2cTransmit = 18;
inline constexpr std::uint8_t kI2cReceive = 19;
inline constexpr std::uint8_t kI2cGo = 20;  // 1 transmit, 3 receive
inline constexpr std::uint8_t kI2cStatusDone = 0x01;
inline constexpr std::uint8_t kI2cStatusNack = 0x08;
inline constexpr std::uint8_t kI2cCtlStart = 0xC0;
inline constexpr std::uint8_t kI2cCtlStop = 0xA0;
inline constexpr std::uint8_t kI2cCtlAck = 0x80;
inline constexpr std::uint8_t kI2cCtlNack = 0x90;
inline constexpr std::uint8_t kI2cGoTransmit = 1;
inline constexpr std::uint8_t kI2cGoReceive = 3;
// bank 0: firmware mailbox, audio status, version
inline constexpr std::uint8_t kMailboxBank = 0;
inline constexpr std::uint8_t kMailboxCommand = 0x90;
inline constexpr std::uint8_t kMailboxArg1 = 0x91;
inline constexpr std::uint8_t kMailboxArg2 = 0x92;
inline constexpr std::uint8_t kMailboxData = 0x93;
inline constexpr unsigned kMailboxDataCount = 16;
inline constexpr std::uint8_t kAudioStatus0 = 0xA4;
inline constexpr std::uint8_t kAudioStatus1 = 0xA5;
inline constexpr std::uint8_t kAudioStatus2 = 0xA6;
inline constexpr std::uint8_t kFwVersionMajor = 0xAE;
inline constexpr std::uint8_t kFwVersionMinor = 0xAF;
}  // namespace creg

// Firmware mailbox commands and their completion codes.
inline constexpr std::uint8_t kCmdParameterStore = 0x10;
inline constexpr std::uint8_t kDoneParameterStore = 0xEE;
inline constexpr std::uint8_t kCmdHidKey = 0x30;
inline constexpr std::uint8_t kDoneHidKey = 0x31;

// Parameter-store item codes (bit 0 set: read).
namespace item {
inline constexpr std::uint8_t kVid = 0x08;
inline constexpr std::uint8_t kPid = 0x0A;
inline constexpr std::uint8_t kString1 = 0x10;
inline constexpr std::uint8_t kString2 = 0x14;
inline constexpr std::uint8_t kString3 = 0x18;
inline constexpr std::uint8_t kOptions = 0x20;
}  // namespace item

// SPI NOR opcodes the flash models know.
namespace op {
inline constexpr std::uint8_t kWriteStatus = 0x01;
inline constexpr std::uint8_t kPageProgram = 0x02;
inline constexpr std::uint8_t kRead = 0x03;
inline constexpr std::uint8_t kWriteDisable = 0x04;
inline constexpr std::uint8_t kReadStatus = 0x05;
inline constexpr std::uint8_t kWriteEnable = 0x06;
inline constexpr std::uint8_t kSectorErase = 0x20;
inline constexpr std::uint8_t kBlockErase32 = 0x52;
inline constexpr std::uint8_t kChipErase60 = 0x60;
inline constexpr std::uint8_t kReadId = 0x9F;
inline constexpr std::uint8_t kAaiWord = 0xAD;
inline constexpr std::uint8_t kChipErase = 0xC7;
inline constexpr std::uint8_t kBlockErase64 = 0xD8;
}  // namespace op

}  // namespace tavric::sim
