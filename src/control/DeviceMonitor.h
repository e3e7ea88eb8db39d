// The device monitor's table and state: what it looks for on each path and what it
// found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tavric {

// One supported product: the text its audio interface path contains, the name shown
// after "Find Device ", and the update file's base name. 20 characters each with the NUL.
struct SupportedDevice {
    char matchText[20];
    char displayName[20];
    char fileBaseName[20];
};

inline constexpr SupportedDevice SupportedDevices[] = {
    {"vid_2fc6&pid_f0f5", "TR1", "TR1"},
};
inline constexpr std::size_t kSupportedDeviceCount = sizeof(SupportedDevices) / sizeof(SupportedDevices[0]);

// Match texts of the chip in update mode on the vendor-driver path.
inline constexpr const char* kUpdateMatch2fc6 = "vid_2fc6&pid_6000";
inline constexpr const char* kUpdateMatch0ea0 = "vid_0ea0&pid_6000";

// Timer intervals of the monitor.
inline constexpr int kSlowTickMs = 1000;
inline constexpr int kFastTickMs = 100;

extern bool DetectEnabled;
extern std::uint8_t DeviceRow;
extern bool UpdateIdIs2fc6;
extern bool UpdateFileLoaded;
extern std::string VidText;
extern std::string PidText;

}  // namespace tavric
