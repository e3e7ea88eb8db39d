// A view of the system's devices that holds only one of them, for a front end that
// works on the one device it was given (the command line's --device).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/DeviceIo.h"

namespace tavric {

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
    bool Describe(const std::string& path, DeviceIdentity& identity) override;

private:
    DeviceIo& inner_;
    std::string path_;
};

}  // namespace tavric
