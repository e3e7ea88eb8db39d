// A DeviceIo in front of another that counts what reaches it: listings, opens and
// requests. For tests that must show that an action sent nothing at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/DeviceIo.h"

namespace tavric::test {

class CountingDeviceIo final : public DeviceIo {
public:
    explicit CountingDeviceIo(DeviceIo& inner) : inner_(inner) {}
    bool ListInterfaces(const Guid& interfaceClass, std::vector<std::string>& paths) override {
        ++lists;
        return inner_.ListInterfaces(interfaceClass, paths);
    }
    DeviceHandle Open(const std::string& path) override {
        ++opens;
        return inner_.Open(path);
    }
    bool Control(DeviceHandle handle, std::uint32_t code, const std::uint8_t* in, std::uint32_t inLength,
                 std::uint8_t* out, std::uint32_t outLength) override {
        ++controls;
        return inner_.Control(handle, code, in, inLength, out, outLength);
    }
    void Close(DeviceHandle handle) override { inner_.Close(handle); }
    bool Describe(const std::string& path, DeviceIdentity& identity) override {
        ++describes;
        return inner_.Describe(path, identity);
    }

    int lists = 0;
    int opens = 0;
    int controls = 0;
    int describes = 0;

private:
    DeviceIo& inner_;
};

}  // namespace tavric::test
