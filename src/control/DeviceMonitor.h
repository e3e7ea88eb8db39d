// The device monitor: what it looks for on each path, what it found, and one tick of
// its search as a function over a small view, so that the window and any other front
// end run the same search.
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

// The panel's lamp pnlUSBExist.
enum class Lamp {
    Off,       // the panel's button face: no file offered
    Ready,     // lime: the update file is loaded and offered
    Disabled,  // grey: the search is switched off
};

inline constexpr const char* kNoDeviceAvailableText = "No device is available";
inline constexpr const char* kNoUpdateFileText = "No Updated File !";
inline constexpr const char* kFoundDevicePrefix = "Find Device ";
inline constexpr const char* kUpdateDevice2fc6Text = "Firmware update device 2FC6 is exist";
inline constexpr const char* kUpdateDevice0ea0Text = "Firmware update device 0EA0 is exist";

// What the monitor shows, and the one thing it asks of its front end.
class MonitorView {
public:
    virtual ~MonitorView() = default;
    virtual void ShowDevice(const std::string& text) = 0;      // lblDetectDevice
    virtual void ShowFileStatus(const std::string& text) = 0;  // lblUpdaeFileStatus
    virtual void ShowProcess(const std::string& text) = 0;     // lblISPProcStatus
    virtual void SetLamp(Lamp lamp) = 0;
    virtual void EnableStart(bool enabled) = 0;  // "Start"
    // Looks for the found device's update file and offers it (ReadProgramFile1).
    virtual void OfferUpdateFile() = 0;
};

// What a tick leaves for the timer: its interval from now on, or 0 to keep the one
// it has (1000 ms at first and once a device is found, 100 ms while the search
// alternates between the paths).
struct MonitorTick {
    int intervalMs = 0;
};

// One tick of the search (Timer1Timer). Rests while a device action runs; after the
// search is switched off or the update has ended it only closes the link.
MonitorTick RunMonitorTick(MonitorView& view);

// "Detect Device" ticked: the search runs with these VID and PID texts.
void EnableDetect(const std::string& vid, const std::string& pid);
// "Detect Device" cleared: the search stops and forgets the device.
void DisableDetect();

}  // namespace tavric
