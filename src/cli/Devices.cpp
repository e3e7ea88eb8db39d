#include "cli/Devices.h"

#include "control/DeviceMonitor.h"
#include "device/DriverRequests.h"
#include "device/VeltraxUsb.h"

namespace tavric::cli {

namespace {

// The device monitor's table row of the product (the first and only one).
constexpr const char* kProductMatch = SupportedDevices[0].matchText;
constexpr const char* kProductFileBase = SupportedDevices[0].fileBaseName;

const char* MatchText(DeviceKind kind) {
    switch (kind) {
    case DeviceKind::Product: return kProductMatch;
    case DeviceKind::Update2fc6: return kUpdateMatch2fc6;
    case DeviceKind::Update0ea0: return kUpdateMatch0ea0;
    }
    return kProductMatch;
}

// The link's own rule for a path it can store (VeltraxUsb::Search).
bool Storable(const std::string& path) {
    return path.size() < VeltraxUsb::kDevicePathSize && path.find('\0') == std::string::npos;
}

}  // namespace

const char* KindName(DeviceKind kind) {
    switch (kind) {
    case DeviceKind::Product: return "product";
    case DeviceKind::Update2fc6: return "2FC6";
    case DeviceKind::Update0ea0: return "0EA0";
    }
    return "product";
}

bool OnAudioPath(DeviceKind kind) { return kind == DeviceKind::Product; }
const char* DriverName(DeviceKind kind) { return OnAudioPath(kind) ? "audio" : "vendor"; }
const char* UpdateFileBase() { return kProductFileBase; }

std::vector<FoundDevice> ListDevices() {
    std::vector<FoundDevice> found;
    DeviceIo& io = Usb.Io();
    for (const DeviceKind kind : {DeviceKind::Product, DeviceKind::Update2fc6, DeviceKind::Update0ea0}) {
        std::vector<std::string> paths;
        if (!io.ListInterfaces(OnAudioPath(kind) ? kGuidAudioInterface : kGuidUsbDeviceInterface, paths)) continue;
        for (const std::string& path : paths) {
            if (Storable(path) && path.find(MatchText(kind)) != std::string::npos) found.push_back({path, kind});
        }
    }
    return found;
}

bool OneDeviceIo::ListInterfaces(const Guid& interfaceClass, std::vector<std::string>& paths) {
    std::vector<std::string> all;
    const bool listed = inner_.ListInterfaces(interfaceClass, all);
    paths.clear();
    for (const std::string& path : all)
        if (path == path_) paths.push_back(path);
    return listed;
}

DeviceHandle OneDeviceIo::Open(const std::string& path) {
    if (path != path_) return kNoHandle;
    return inner_.Open(path);
}

bool ConnectLink(const FoundDevice& device) {
    Usb.SetAudioPath(OnAudioPath(device.kind));
    Usb.SetMatchText(MatchText(device.kind));
    Usb.Connect();
    return Usb.IsFound();
}

}  // namespace tavric::cli
