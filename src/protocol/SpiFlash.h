// The SPI flash bridge of the chip and the flash operations built on it. The caller
// has opened the link and put the chip into ISP mode. No operation waits for an
// erase or a program to finish: callers poll FlashReadStatus for that.
#pragma once

#include <cstdint>

namespace tavric {

// Kept apart from src/sim on purpose: the simulator has its own copy of these values
// (src/sim/SimConstants.h) and checks the tool's against it, so it never includes this.

// Bridge requests.
inline constexpr std::uint8_t kReqSpiCommandOut = 0x80;   // 0x43; wIndex 1 ends the command, 0 continues it
inline constexpr std::uint8_t kReqSpiCommandRead = 0x81;  // 0x43; wValue = answer bytes to collect, wIndex 1
inline constexpr std::uint8_t kReqSpiFetch = 0x82;        // 0xC3; the collected answer
inline constexpr std::uint8_t kReqSpiReady = 0x83;        // 0xC3; one byte, non-zero when finished

inline constexpr std::uint16_t kSpiCommandContinues = 0;
inline constexpr std::uint16_t kSpiCommandEnds = 1;

// Standard SPI NOR opcodes.
inline constexpr std::uint8_t kFlashOpWriteStatus = 0x01;
inline constexpr std::uint8_t kFlashOpPageProgram = 0x02;
inline constexpr std::uint8_t kFlashOpRead = 0x03;
inline constexpr std::uint8_t kFlashOpWriteDisable = 0x04;
inline constexpr std::uint8_t kFlashOpReadStatus = 0x05;
inline constexpr std::uint8_t kFlashOpWriteEnable = 0x06;
inline constexpr std::uint8_t kFlashOpSectorErase = 0x20;
inline constexpr std::uint8_t kFlashOpReadId = 0x9F;
inline constexpr std::uint8_t kFlashOpAaiProgram = 0xAD;
inline constexpr std::uint8_t kFlashOpChipErase = 0xC7;

// Limits of one operation. Requests beyond them are refused (false, nothing sent).
inline constexpr std::uint8_t kFlashCommandMaxData = 3;         // bytes after the opcode in FlashCommand
inline constexpr std::uint16_t kFlashPageProgramMax = 256;      // data bytes of one page program
inline constexpr std::uint16_t kFlashReadMax = 255;             // the fetch count is 8 bits
inline constexpr std::uint16_t kFlashAaiMin = 2;                // AAI blocks: even, at least 2
inline constexpr std::uint32_t kFlashAddressLimit = 0x1000000;  // 24-bit flash addresses

// Poll counts.
inline constexpr int kFlashReadReadyPolls = 100;   // 1 ms sleep after each not-ready poll
inline constexpr int kFlashIdReadyPolls = 100;     // back to back
inline constexpr int kFlashStatusReadyPolls = 10;  // back to back
inline constexpr std::uint32_t kFlashReadPollSleepMs = 1;

inline constexpr std::uint8_t kFlashStatusNoAnswer = 0xFF;  // reads as busy (bit 0 set)
inline constexpr std::uint8_t kFlashStatusBusy = 0x01;

inline constexpr int kFlashIdSize = 3;
// The JEDEC ID bytes in the order received; zero until the first successful read.
extern std::uint8_t FlashId[kFlashIdSize];
// A word-programming (AAI) sequence was started and no write disable has gone through
// since: the flash may still be in it, ignoring every command but 0xAD, 0x04 and 0x05.
extern bool AaiSequenceOpen;

// Bridge primitives.
// The ready poll: true when the request succeeded and the byte is non-zero.
bool FlashReady();
// One command-out request, wIndex 1: the opcode and `count` (0 to 3) bytes of `data`.
bool FlashCommand(std::uint8_t opcode, std::uint8_t count, const std::uint8_t* data = nullptr);
// One command-with-answer request carrying the opcode alone; wValue = answer count.
bool FlashCommandForRead(std::uint8_t opcode, std::uint8_t answerCount);
// One fetch-answer request for `count` bytes into `buffer`.
bool FlashReadData(std::uint8_t count, std::uint8_t* buffer);

// Flash operations.
// Fills FlashId; on failure FlashId keeps its value.
bool FlashReadId();
// The status byte; 0xFF when no answer was obtained.
std::uint8_t FlashReadStatus();
// The same requests; `answered` is true only when the command, the ready poll and the
// fetch all went through, so the status came from the flash and not from the 0xFF
// that stands for no answer.
std::uint8_t FlashReadStatus(bool& answered);
bool FlashWriteStatus(std::uint8_t value);
bool FlashWriteEnable();
bool FlashWriteDisable();
bool FlashChipErase();
bool FlashSectorErase(std::uint32_t address);
// count 1 to 256. When the header request (opcode and address) fails, the data is
// not sent: it would otherwise go out as a command of its own.
bool FlashPageProgram(std::uint32_t address, std::uint16_t count, const std::uint8_t* data);
// count even, at least 2. One request per two bytes, no pause between them.
bool FlashAaiProgram(std::uint32_t address, std::uint16_t count, const std::uint8_t* data);
// count 1 to 255.
bool FlashRead(std::uint32_t address, std::uint16_t count, std::uint8_t* buffer);

}  // namespace tavric
