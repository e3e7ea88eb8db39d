// The firmware version read (GetFWVersion): the two version registers of the mailbox
// bank, and the text the window shows for them.
#pragma once

#include <cstdint>
#include <string>

namespace tavric {

struct FirmwareVersion {
    bool read = false;  // both registers answered
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
};

inline constexpr const char* kFwVersionUnknownText = "Current Firmware:unknown";

// "Current Firmware:V<major>.<minor>" in decimal, or "Current Firmware:unknown".
std::string FirmwareVersionText(const FirmwareVersion& version);

// Opens the link, selects the mailbox bank, reads both registers, closes. False (and
// nothing sent) while another device action holds the ActionGate.
bool ReadFirmwareVersion(FirmwareVersion& version);

}  // namespace tavric
