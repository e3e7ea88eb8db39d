// The devices the command line can talk to, and the choice of one of them. Listing
// only asks the system for interface paths; it sends no request to any device.
#pragma once

#include <string>
#include <vector>

#include "device/DeviceIo.h"

namespace tavric::cli {

enum class DeviceKind {
    Product,     // the product on the audio driver
    Update2fc6,  // the chip in update mode, ID 2FC6, on the vendor driver
    Update0ea0,  // the chip in update mode, ID 0EA0 (the window offers it no update)
};

struct FoundDevice {
    std::string path;
    DeviceKind kind = DeviceKind::Product;
};

// "product", "2FC6", "0EA0".
const char* KindName(DeviceKind kind);
// "audio" or "vendor": the driver whose path reaches the device.
const char* DriverName(DeviceKind kind);
bool OnAudioPath(DeviceKind kind);
// Base name of the update file of the device's table row ("TR1").
const char* UpdateFileBase();

// Every device found on both paths, product first, in enumeration order.
std::vector<FoundDevice> ListDevices();

// Hides every device but one from the link, so that the window's search (match text,
// Connect) finds exactly that path and nothing another process is using.
class OneDeviceIo final : public DeviceIo {
public:
    OneDeviceIo(DeviceIo& inner, std::string path) : inner_(inner), path_(std::move(path)) {}
    bool ListInterfaces(const Guid& interfaceClass, std::vector<std::string>& paths) override;
    DeviceHandle Open(const std::string& path) override;
    bool Control(DeviceHandle handle, std::uint32_t code, const std::uint8_t* in, std::uint32_t inLength,
                 std::uint8_t* out, std::uint32_t outLength) override {
        return inner_.Control(handle, code, in, inLength, out, outLength);
    }
    void Close(DeviceHandle handle) override { inner_.Close(handle); }

private:
    DeviceIo& inner_;
    std::string path_;
};

// Sets the link's path and match text for the device and runs its search and probe,
// as the device monitor does when it finds that device. True when it was found.
bool ConnectLink(const FoundDevice& device);

}  // namespace tavric::cli
