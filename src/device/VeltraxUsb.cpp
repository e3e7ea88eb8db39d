#include "device/VeltraxUsb.h"

#include <cstring>
#include <string>
#include <vector>

#include "device/DriverRequests.h"

namespace tavric {

VeltraxUsb Usb;

namespace {
constexpr const char* kStartMatchText = "vid_0ea0&pid_6000";
}  // namespace

VeltraxUsb::VeltraxUsb(DeviceIo* io)
    : found(false), audioPath(false), devicePath{}, matchText{}, handle(kNoHandle), io_(io) {
    std::strcpy(matchText, kStartMatchText);
}

void VeltraxUsb::Reset() {
    Close();
    found = false;
    audioPath = false;
    std::memset(devicePath, 0, sizeof devicePath);
    std::memset(matchText, 0, sizeof matchText);
    std::strcpy(matchText, kStartMatchText);
}

void ResetDeviceState() { Usb.Reset(); }

VeltraxUsb::~VeltraxUsb() { Close(); }

DeviceIo& VeltraxUsb::Io() const { return io_ ? *io_ : PlatformDeviceIo(); }

void VeltraxUsb::SetDeviceIo(DeviceIo* io) {
    Close();
    io_ = io;
}

bool VeltraxUsb::Connect() { return Search(true); }

bool VeltraxUsb::Rescan() {
    found = Search(false);
    return found;
}

bool VeltraxUsb::IsFound() { return found; }

bool VeltraxUsb::StillListed() {
    if (devicePath[0] == '\0') return false;
    std::vector<std::string> paths;
    if (!Io().ListInterfaces(audioPath ? kGuidAudioInterface : kGuidUsbDeviceInterface, paths)) return false;
    for (const std::string& path : paths)
        if (path == devicePath) return true;
    return false;
}
void VeltraxUsb::ClearFound() { found = false; }
void VeltraxUsb::SetAudioPath(bool audio) { audioPath = audio; }
bool VeltraxUsb::IsAudioPath() const { return audioPath; }

bool VeltraxUsb::SetMatchText(const char* text) {
    if (text == nullptr) return false;
    const std::size_t n = std::strlen(text);
    if (n >= kMatchTextSize) return false;
    std::memcpy(matchText, text, n + 1);
    return true;
}

bool VeltraxUsb::Search(bool store) {
    const Guid& cls = audioPath ? kGuidAudioInterface : kGuidUsbDeviceInterface;
    std::vector<std::string> paths;
    if (!Io().ListInterfaces(cls, paths)) return false;
    bool result = false;
    for (const std::string& path : paths) {
        // A path that does not fit is skipped: a shortened path would name another device.
        if (path.size() >= kDevicePathSize) continue;
        // So is one with a NUL inside: stored as text it would end there, naming another
        // device, and the match might lie only in the part cut off.
        if (path.find('\0') != std::string::npos) continue;
        if (path.find(matchText) == std::string::npos) continue;
        if (store) {
            std::memcpy(devicePath, path.c_str(), path.size() + 1);
            found = true;
            result = Probe();
        } else {
            result = true;
        }
    }
    return result;
}

bool VeltraxUsb::Probe() {
    DeviceIo& io = Io();
    const DeviceHandle h = io.Open(devicePath);
    if (h == kNoHandle) return false;
    bool ok;
    if (audioPath) {
        const auto header = EncodeKsPropertyHeader(kVendorPropertySet, 0, kKsPropertyTypeSetSupport);
        ok = io.Control(h, kIoctlKsProperty, header.data(), kKsPropertyHeaderSize, nullptr, 0);
    } else {
        const auto setup = EncodeSetupBlock(ProbeSetupPacket());
        std::uint8_t descriptor[kDeviceDescriptorSize] = {};
        ok = io.Control(h, kIoctlVendorDeviceToHost, setup.data(), kSetupBlockSize, descriptor, kDeviceDescriptorSize);
    }
    io.Close(h);
    return ok;
}

bool VeltraxUsb::Open() {
    if (handle != kNoHandle) Close();
    if (devicePath[0] == '\0') return false;
    handle = Io().Open(devicePath);
    return handle != kNoHandle;
}

void VeltraxUsb::Close() {
    if (handle == kNoHandle) return;
    Io().Close(handle);
    handle = kNoHandle;
}

bool VeltraxUsb::VendorRequest(std::uint8_t bmRequestType, std::uint8_t bRequest, std::uint16_t wValue,
                               std::uint16_t wIndex, std::uint8_t* data, std::uint32_t length) {
    if (handle == kNoHandle) return false;
    if (length != 0 && data == nullptr) return false;
    // A USB control transfer carries at most 65535 bytes; larger lengths would also
    // wrap the property buffer's size.
    if (length > kMaxControlLength) return false;
    const bool deviceToHost = (bmRequestType & 0x80) != 0;
    if (audioPath) {
        // The flash requests carry at most a page: their property buffer fits on the stack.
        std::uint8_t small[512];
        std::vector<std::uint8_t> large;
        std::uint8_t* property = small;
        if (KsPropertyBufferSize(length) > sizeof small) {
            large.resize(KsPropertyBufferSize(length));
            property = large.data();
        }
        const std::uint32_t size = EncodeKsVendorRequest(bmRequestType, bRequest, wValue, wIndex, data, length,
                                                         property, KsPropertyBufferSize(length));
        return Io().Control(handle, kIoctlKsProperty, property, size, length ? data : nullptr, length);
    }
    const auto setup = EncodeSetupBlock(SetupPacket{bmRequestType, bRequest, wValue, wIndex, 0});
    return Io().Control(handle, deviceToHost ? kIoctlVendorDeviceToHost : kIoctlVendorHostToDevice, setup.data(),
                        kSetupBlockSize, length ? data : nullptr, length);
}

}  // namespace tavric
