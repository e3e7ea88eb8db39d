#pragma once

#include "device/DeviceIo.h"

namespace tavric {

// A backend that sees no devices: every class lists empty, nothing opens.
class NullDeviceIo final : public DeviceIo {
public:
    bool ListInterfaces(const Guid&, std::vector<std::string>& paths) override {
        paths.clear();
        return true;
    }
    DeviceHandle Open(const std::string&) override { return kNoHandle; }
    bool Control(DeviceHandle, std::uint32_t, const std::uint8_t*, std::uint32_t, std::uint8_t*,
                 std::uint32_t) override {
        return false;
    }
    void Close(DeviceHandle) override {}
    bool Describe(const std::string&, DeviceIdentity& identity) override {
        identity = DeviceIdentity{};
        return false;
    }
};

}  // namespace tavric
