// The one door to the device for every front end: list the devices, read a device's
// information, update, verify, read and erase, each with its typed outcome. The window
// and the command line call these; so can any other front end (a test rig's daemon),
// with an observer of its own for the events. Each operation holds the action gate
// while it runs, so that nothing else touches the device meanwhile.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "control/FirmwareVersion.h"
#include "device/DeviceIo.h"
#include "flash/FlashEvents.h"
#include "flash/FlashOutcome.h"
#include "flash/PassReporter.h"
#include "flash/SimpleUpdate.h"

namespace tavric {

enum class DeviceKind {
    Product,     // the product on the audio driver
    Update2fc6,  // the chip in update mode, ID 2FC6, on the vendor driver
    Update0ea0,  // the chip in update mode, ID 0EA0 (the window offers it no update)
};

struct FoundDevice {
    std::string path;  // the interface path the link opens
    DeviceKind kind = DeviceKind::Product;
    DeviceIdentity identity;  // its port path and serial, as the system keeps them
};

// "product", "2FC6", "0EA0".
const char* KindName(DeviceKind kind);
// "audio" or "vendor": the driver whose path reaches the device.
const char* DriverName(DeviceKind kind);
bool OnAudioPath(DeviceKind kind);
// Base name of the update file of the device's table row ("TR1").
const char* UpdateFileBase();

// Every device found on both paths, product first, in enumeration order, with its port
// path and serial. Only asks the system for interface paths and what it keeps about
// them: no request reaches any device.
std::vector<FoundDevice> ListDevices();
// Whether `name` names the device: its port path, its serial (in any case) or its
// interface path.
bool DeviceNamed(const FoundDevice& device, const std::string& name);

// Sets the link's path and match text for the device and runs its search and probe,
// as the device monitor does when it finds that device. True when it was found.
bool ConnectDevice(const FoundDevice& device);

// What a device says about itself.
struct DeviceInfo {
    FlashResult result = FlashResult::Fail;  // Success: everything asked for was read
    FlashCause cause = FlashCause::None;     // DeviceLost or NoAnswer when it failed
    bool deviceAttached = true;
    bool firmwareAsked = false;  // the product's firmware version (the window's read)
    FirmwareVersion firmware;
    bool flashIdAsked = false;  // ISP mode, the flash ID and the mode it chooses
    bool flashIdRead = false;
    std::uint8_t flashId[3] = {};
    std::string programming;  // "256-byte pages", "32-byte pages", "word programming"
    bool ispLeft = true;
};

// The connected device's information; with `flashId` it also enters ISP mode, reads
// the flash ID and leaves again. A device that answers nothing is told from one that
// is gone by the bus.
DeviceInfo ReadDeviceInfo(DeviceKind kind, bool flashId, FlashObserver* observer = nullptr);

// The programming mode that the flash ID in FlashId chooses, in words.
std::string ProgrammingModeText();

// The one-button update of the loaded image on the connected device, as "Start" runs
// it (the confirmation through the dialogs seam). The window gives its panel and its
// passes' reporter; a front end without them follows the events alone.
// `mode`: the window's sequence, or one of the command line's quicker two
// (flash/SimpleUpdate.h: UpdateMode; the window always runs Full).
FlashOutcome UpdateDevice(FlashObserver* observer, SimpleUpdateView* view = nullptr, PassReporter* passes = nullptr,
                          UpdateMode mode = UpdateMode::Full);
// The flash against the loaded image; `fastReads`: 255-byte reads (--fast).
FlashOutcome VerifyDevice(FlashObserver* observer, bool fastReads = false);

enum class DumpFormat {
    Binary,  // the bytes of the range
    Text,    // the ISP page's dump format, from address 0 (rows below the range unread)
};
struct ReadRequest {
    std::uint32_t start = 0;
    // 0: from `start` to the end of the flash, whose size the flash ID tells (the ID is
    // read first). Up to kReadBackSize the read goes into ReadBackBuffer as the ISP
    // page's does; a larger one into a buffer of its size, held for this read only.
    std::uint32_t length = 0;
    std::string path;             // written only after a good read; empty: not written
    std::FILE* stream = nullptr;  // written there instead of `path` when given (stdout)
    DumpFormat format = DumpFormat::Binary;
    bool fastReads = false;  // 255-byte reads (--fast), each block still read twice
};
// The flash into a buffer and, after a good read, into the request's file or stream (a
// file that cannot be written fails with FileNotWritten). `end`, when given, gets the
// end of the range read (0 when the flash's size could not be told).
FlashOutcome ReadDevice(const ReadRequest& request, FlashObserver* observer, std::uint32_t* end = nullptr);
// Clears the status register, erases the chip and protects it, after the update's
// confirmation through the dialogs seam (Cancelled when declined: nothing sent).
FlashOutcome EraseDevice(FlashObserver* observer);

}  // namespace tavric
