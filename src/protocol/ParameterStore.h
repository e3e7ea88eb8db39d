// The firmware's parameter store as the host sees it: the four-byte option block,
// the items of the parameter-store command and the records that carry the IDs and
// strings. Transfers go through EepromTransfer, which opens and closes the link.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tavric {

inline constexpr std::size_t kParameterBlockSize = 4;
using OptionBlock = std::array<std::uint8_t, kParameterBlockSize>;

// The host's copy of the firmware's option block. The Parameter page's start-up sets
// it to kParameterBlockStart; the option controls change it bit by bit.
extern OptionBlock ParameterBlock;
inline constexpr OptionBlock kParameterBlockStart{0xA1, 0x00, 0x00, 0x00};

// Kept apart from src/sim on purpose: the simulator has its own copy of these values
// (src/sim/SimConstants.h) and checks the tool's against it, so it never includes this.

// Command code and item codes of the parameter store (bit 0 set: read).
namespace param {
inline constexpr std::uint8_t kCommand = 0x10;
inline constexpr std::uint8_t kItemVid = 0x08;
inline constexpr std::uint8_t kItemPid = 0x0A;
inline constexpr std::uint8_t kItemString1 = 0x10;
inline constexpr std::uint8_t kItemString2 = 0x14;
inline constexpr std::uint8_t kItemString3 = 0x18;
inline constexpr std::uint8_t kItemWriteBlock = 0x20;
inline constexpr std::uint8_t kItemReadBlock = 0x21;

// Bits of the option block.
// byte 0
inline constexpr std::uint8_t kI2sLength32 = 0x01;    // 1: 32 bit, 0: 24 bit
inline constexpr std::uint8_t kSpdifLength32 = 0x02;  // 1: 32 bit, 0: 24 bit
inline constexpr std::uint8_t kI2sSwap = 0x04;
inline constexpr std::uint8_t kDsdSwap = 0x08;
inline constexpr std::uint8_t kMclkRatioMask = 0x30;  // n: 128 Fs << n
inline constexpr unsigned kMclkRatioShift = 4;
inline constexpr std::uint8_t kI2sLeftJustify = 0x40;  // 0: standard
inline constexpr std::uint8_t kDsdNative = 0x80;       // 0: DoP
// byte 1 (bits 0-4 belong to the firmware)
inline constexpr std::uint8_t kSpdifOff = 0x20;
inline constexpr std::uint8_t kI2sOff = 0x40;
inline constexpr std::uint8_t kMclkOff = 0x80;
// byte 3 (set by the firmware)
inline constexpr std::uint8_t kEepromPresent = 0x80;

// A string record is a length byte and the characters; four chunks of eight bytes
// hold at most 31 characters.
inline constexpr std::size_t kChunkSize = 8;
inline constexpr std::size_t kMaxChunks = 4;
inline constexpr std::size_t kMaxStringLength = kChunkSize * kMaxChunks - 1;
inline constexpr std::size_t kIdLength = 4;
}  // namespace param

// Sets the bits of `mask` in byte `index` of ParameterBlock to those of `value`;
// the other bits stay as they are.
void SetParameterBits(std::size_t index, std::uint8_t mask, std::uint8_t value);
inline void SetParameterFlag(std::size_t index, std::uint8_t mask, bool on) {
    SetParameterBits(index, mask, on ? mask : 0);
}
inline bool ParameterFlag(std::size_t index, std::uint8_t mask) { return (ParameterBlock[index] & mask) != 0; }
inline unsigned MclkRatio() { return (ParameterBlock[0] & param::kMclkRatioMask) >> param::kMclkRatioShift; }

// What the chip can store: printable ASCII, one byte per character.
bool IsStorableText(std::string_view text);

// The four ID bytes: the first four characters as typed, zero bytes for missing ones.
std::array<std::uint8_t, param::kIdLength> IdRecord(std::string_view text);

// The string record: byte 0 the number of characters L, then the L characters.
// A text longer than 31 characters is cut to 31, so the length byte never claims
// more than is sent.
struct StringRecord {
    std::array<std::uint8_t, param::kChunkSize * param::kMaxChunks> bytes{};
    std::size_t size = 0;  // L + 1
};
StringRecord MakeStringRecord(std::string_view text);

// Transfers. Each opens and closes the link (through EepromTransfer); none reports a
// failure, as the firmware gives no verdict the page could show.
// Item 0x20: sends ParameterBlock.
void WriteParameterBlock();
// Item 0x21: the firmware's block overwrites ParameterBlock; an unanswered read
// leaves it as it was.
void ReadParameterBlock();
// Item 0x08 or 0x0A, chunk 0: the four ID bytes of `text`.
void SendIdRecord(std::uint8_t item, std::string_view text);
// Item 0x10, 0x14 or 0x18: the string record in chunks of 8 bytes (the last one
// shorter), chunk index 0 to 3, with a 50 ms wait after each chunk.
inline constexpr std::uint32_t kChunkWaitMs = 50;
void SendStringRecord(std::uint8_t item, std::string_view text);

}  // namespace tavric
