// A DeviceIo for tests: presents scripted interfaces, records every call with its
// exact bytes, and answers requests from a script.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "device/DeviceIo.h"
#include "device/DriverRequests.h"

namespace tavric::test {

class RecordingDeviceIo : public DeviceIo {
public:
    struct Call {
        enum Kind { List, Open, Control, Close } kind;
        std::string path;                 // List: empty; Open: the path
        DeviceHandle handle = kNoHandle;  // Open: the result; Control/Close: the argument
        std::uint32_t code = 0;
        std::vector<std::uint8_t> in;         // input buffer as passed
        std::vector<std::uint8_t> outBefore;  // output buffer as it was before the call
        std::uint32_t outLength = 0;
        bool outIsNull = false;
        bool result = false;
    };

    // Interfaces per class, in enumeration order.
    std::map<std::string, std::vector<std::string>> interfaces;  // key: ClassKey(guid)
    std::set<std::string> unlistableClasses;
    std::set<std::string> unopenablePaths;
    bool controlResult = true;
    // Optional answer hook: fills `out` for a request; returns the call's result.
    std::function<bool(std::uint32_t code, const std::uint8_t* in, std::uint32_t inLength, std::uint8_t* out,
                       std::uint32_t outLength)>
        answer;
    // Bytes copied into the output buffer of device-to-host requests when no hook is set.
    std::deque<std::vector<std::uint8_t>> replies;

    std::vector<Call> calls;
    std::set<DeviceHandle> openHandles;

    static std::string ClassKey(const Guid& g);
    void AddInterface(const Guid& cls, const std::string& path) { interfaces[ClassKey(cls)].push_back(path); }

    bool ListInterfaces(const Guid& interfaceClass, std::vector<std::string>& paths) override;
    DeviceHandle Open(const std::string& path) override;
    bool Control(DeviceHandle handle, std::uint32_t code, const std::uint8_t* in, std::uint32_t inLength,
                 std::uint8_t* out, std::uint32_t outLength) override;
    void Close(DeviceHandle handle) override;

    // The Control calls only, decoded with the shared decoder.
    std::vector<DecodedRequest> DecodedControls() const;
    std::size_t CountOf(Call::Kind kind) const;

private:
    DeviceHandle next_ = 100;
};

}  // namespace tavric::test
