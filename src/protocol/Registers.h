// Register access and ISP mode control over the one device link. None of these opens
// or closes the link: the caller brackets its work with Usb.Open() and Usb.Close().
#pragma once

#include <cstdint>

namespace tavric {

// Kept apart from src/sim on purpose: the simulator has its own copy of these values
// (src/sim/SimConstants.h) and checks the tool's against it, so it never includes this.
inline constexpr std::uint8_t kRequestTypeOut = 0x43;  // vendor, host to device
inline constexpr std::uint8_t kRequestTypeIn = 0xC3;   // vendor, device to host

inline constexpr std::uint8_t kReqWriteRegister = 0x90;
inline constexpr std::uint8_t kReqReadRegister = 0x91;
inline constexpr std::uint8_t kReqEnterIsp = 0x84;
inline constexpr std::uint8_t kReqLeaveIsp = 0x85;

// Guard values of the ISP-mode requests, fixed at build time (CMake cache variables).
// Braced so that a configured value beyond 16 bits stops the build instead of being cut.
inline constexpr std::uint16_t kIspEnterValue{TAVRIC_ISP_ENTER_VALUE};  // guard A
inline constexpr std::uint16_t kIspEnterIndex{TAVRIC_ISP_ENTER_INDEX};  // guard B
inline constexpr std::uint16_t kIspLeaveValue{TAVRIC_ISP_LEAVE_VALUE};  // guard C
inline constexpr std::uint16_t kIspLeaveIndex{TAVRIC_ISP_LEAVE_INDEX};  // guard D
static_assert(kIspEnterValue != kIspEnterIndex && kIspEnterValue != kIspLeaveValue &&
                  kIspEnterValue != kIspLeaveIndex && kIspEnterIndex != kIspLeaveValue &&
                  kIspEnterIndex != kIspLeaveIndex && kIspLeaveValue != kIspLeaveIndex,
              "the four ISP guard values must all differ");

// Register map as far as the program uses it.
namespace reg {
inline constexpr std::uint16_t kBankSelect = 0;
// bank 13
inline constexpr std::uint16_t kIspSetup1 = 1;
inline constexpr std::uint16_t kIspSetup7 = 7;
// What they are set to on entering and on leaving ISP mode.
inline constexpr std::uint8_t kIspSetup1Enter = 0x03;
inline constexpr std::uint8_t kIspSetup7Enter = 0x10;
inline constexpr std::uint8_t kIspSetup7Leave = 0x00;
// bank 14: I2C master
inline constexpr std::uint16_t kI2cControl = 16;
inline constexpr std::uint16_t kI2cSetup = 17;
inline constexpr std::uint16_t kI2cTransmit = 18;
inline constexpr std::uint16_t kI2cReceive = 19;
inline constexpr std::uint16_t kI2cStart = 20;
// bank 0: firmware mailbox and status
inline constexpr std::uint16_t kMailboxCommand = 0x90;
inline constexpr std::uint16_t kMailboxArg1 = 0x91;
inline constexpr std::uint16_t kMailboxArg2 = 0x92;
inline constexpr std::uint16_t kMailboxData = 0x93;  // data byte i at 0x93 + i
inline constexpr std::uint16_t kAudioStatus0 = 0xA4;
inline constexpr std::uint16_t kAudioStatus1 = 0xA5;
inline constexpr std::uint16_t kAudioStatus2 = 0xA6;
inline constexpr std::uint16_t kFwVersionMajor = 0xAE;
inline constexpr std::uint16_t kFwVersionMinor = 0xAF;
}  // namespace reg

inline constexpr std::uint8_t kBankMailbox = 0;
inline constexpr std::uint8_t kBankIsp = 13;
inline constexpr std::uint8_t kBankI2c = 14;

// Bank selections sent since the start (writes of register 0, whatever their result):
// a unit that set up a bank's registers sees from it whether someone switched away.
extern std::uint64_t BankSelections;

bool WriteReg(std::uint16_t reg, std::uint8_t value);
// On failure `value` keeps what it held before the call.
bool ReadReg(std::uint16_t reg, std::uint8_t& value);
bool SelectBank(std::uint8_t bank);
// Sends the mode request, then the bank-13 set-up whatever its result; returns the
// result of the mode request alone.
bool SetIspMode(bool enter);

}  // namespace tavric
