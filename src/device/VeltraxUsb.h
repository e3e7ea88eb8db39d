// The device link: finds the chip by a text in its device path, opens it, and carries
// one vendor control request at a time on the vendor-driver path or the audio path.
#pragma once

#include <cstdint>

#include "device/DeviceIo.h"

namespace tavric {

class VeltraxUsb {
public:
    static constexpr std::size_t kDevicePathSize = 512;  // 511 characters and the NUL
    static constexpr std::size_t kMatchTextSize = 50;    // 49 characters and the NUL

    // `io` is the road to the devices; nullptr means this platform's own backend.
    explicit VeltraxUsb(DeviceIo* io = nullptr);
    virtual ~VeltraxUsb();
    VeltraxUsb(const VeltraxUsb&) = delete;
    VeltraxUsb& operator=(const VeltraxUsb&) = delete;

    // Searches the current path's interface class for the match text; every match
    // is stored and probed, so the last one enumerated wins. Returns its probe.
    // Paths that could not be stored whole (over 511 characters, or with a NUL
    // inside) are skipped by both searches.
    virtual bool Connect();
    // Searches again without storing or probing; `found` becomes the outcome.
    virtual bool Rescan();
    virtual bool IsFound();
    // The stored device path is still listed by the system (its device is still
    // attached). Sends no request and changes nothing; false without a stored path.
    bool StillListed();

    void ClearFound();
    void SetAudioPath(bool audio);
    bool IsAudioPath() const;
    // Copies the text into the match text. A text of more than 49 characters is
    // refused (false) and the previous one kept.
    bool SetMatchText(const char* text);

    bool Open();
    void Close();
    bool VendorRequest(std::uint8_t bmRequestType, std::uint8_t bRequest, std::uint16_t wValue, std::uint16_t wIndex,
                       std::uint8_t* data, std::uint32_t length);

    // Inspection and the DeviceIo seam.
    const char* DevicePath() const { return devicePath; }
    const char* MatchText() const { return matchText; }
    bool IsOpen() const { return handle != kNoHandle; }
    // Closes any open handle and switches to another backend (nullptr: the platform's).
    void SetDeviceIo(DeviceIo* io);
    // Back to the state of a new link: closed, nothing found, the vendor-driver path,
    // the match text "vid_0ea0&pid_6000". The backend stays, like the other seams.
    void Reset();
    DeviceIo& Io() const;

private:
    bool Search(bool store);
    bool Probe();

    bool found;
    bool audioPath;
    char devicePath[kDevicePathSize];
    char matchText[kMatchTextSize];
    DeviceHandle handle;
    DeviceIo* io_;
};

// The program's one link; every layer above talks to the chip through it.
extern VeltraxUsb Usb;

// The device layer's program-wide state back to its start: Usb.Reset().
void ResetDeviceState();

}  // namespace tavric
