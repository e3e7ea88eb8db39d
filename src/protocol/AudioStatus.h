// The chip's audio status registers, the texts that show them, and the HID media
// keys sent through the firmware's command mailbox.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tavric {

// Sample-rate texts, exactly 8 characters each, indexed by bits 0-3 of the rate index.
extern const std::array<std::string_view, 16> FrequencyTexts;  // PCM input
extern const std::array<std::string_view, 16> DsdRateTexts;    // DSD input

// Status words.
namespace status_text {
inline constexpr std::string_view kConnected = "USB connected";
inline constexpr std::string_view kDisconnected = "USB Disconnected";
inline constexpr std::string_view kPlaying = "Playing";
inline constexpr std::string_view kMute = "Mute";
inline constexpr std::string_view kPcm = "PCM";
inline constexpr std::string_view kDsd = "DSD";
}  // namespace status_text

// Bits of the status register 0xA6.
inline constexpr std::uint8_t kStatusConnected = 0x01;
inline constexpr std::uint8_t kStatusDsd = 0x02;
inline constexpr std::uint8_t kStatusMuted = 0x04;

// The last values read from 0xA4 to 0xA6; a failed read keeps the previous value.
struct AudioStatusRegisters {
    std::uint8_t rate = 0;    // 0xA4
    std::uint8_t unused = 0;  // 0xA5, read with the others
    std::uint8_t status = 0;  // 0xA6
};
extern AudioStatusRegisters AudioStatusShadow;

// Opens the link, reads the three registers of bank 0 into AudioStatusShadow, closes.
void ReadAudioStatus();

// What the status labels show for a set of register values. A text left unset means
// the label keeps the text it has.
struct AudioStatusView {
    std::string_view connect;
    bool muteEnabled = false;
    std::optional<std::string_view> mute;
    bool formatEnabled = false;  // the two format and the two rate labels
    std::optional<std::string_view> format;
    std::optional<std::string_view> rate;
};
AudioStatusView StatusView(const AudioStatusRegisters& registers);

// Kept apart from src/sim on purpose: the simulator has its own copy of these values
// (src/sim/SimConstants.h) and checks the tool's against it, so it never includes this.

// The media keys of the chip's HID interface, indexed like the buttons.
inline constexpr std::array<std::uint8_t, 5> kHidKeyCodes{0x40, 0x02, 0x10, 0x01, 0x20};
inline constexpr std::uint8_t kHidCommand = 0x30;
inline constexpr std::uint8_t kHidDone = 0x31;
inline constexpr int kHidPolls = 10;
inline constexpr std::uint32_t kHidPollMs = 10;

// Opens the link, hands the key code to the firmware and polls for its answer (up to
// 10 polls, 10 ms apart), closes. True when the firmware answered.
bool SendHidKey(std::uint8_t code);

}  // namespace tavric
