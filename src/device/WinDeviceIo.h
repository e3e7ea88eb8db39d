#pragma once

#ifdef _WIN32

#include "device/DeviceIo.h"

namespace tavric {

// SetupAPI and kernel32 device I/O.
class WinDeviceIo final : public DeviceIo {
public:
    bool ListInterfaces(const Guid& interfaceClass, std::vector<std::string>& paths) override;
    DeviceHandle Open(const std::string& path) override;
    bool Control(DeviceHandle handle, std::uint32_t code, const std::uint8_t* in, std::uint32_t inLength,
                 std::uint8_t* out, std::uint32_t outLength) override;
    void Close(DeviceHandle handle) override;
    // The path itself is the port path; the serial is the instance part of it.
    bool Describe(const std::string& path, DeviceIdentity& identity) override;
};

}  // namespace tavric

#endif  // _WIN32
