// The only road to the operating system's devices. Shaped after the calls the link
// needs; implementations carry bytes (Windows) or decode them as the drivers would
// (Linux libusb backend, simulator).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tavric {

struct Guid {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::array<std::uint8_t, 8> data4;

    friend bool operator==(const Guid&, const Guid&) = default;

    // The standard 16-byte binary form: the first three fields little-endian.
    std::array<std::uint8_t, 16> Bytes() const;
    static Guid FromBytes(const std::uint8_t* bytes);
};

// "a5dcbf10-6530-11d2-901f-00c04fb951ed": lower case, as a device path spells it.
std::string GuidText(const Guid& guid);

// Who a listed device is, as the system knows it without asking the device anything.
struct DeviceIdentity {
    // Where the device is plugged in, in the platform's own form: on Linux the bus and
    // port chain ("1-4.2", the same after a replug into the same socket), on Windows
    // the device's interface path.
    std::string port;
    // The USB serial number string; empty when the device has none or it is not known.
    std::string serial;

    friend bool operator==(const DeviceIdentity&, const DeviceIdentity&) = default;
};

// Opaque device handle; kNoHandle is never a valid one.
using DeviceHandle = std::uintptr_t;
inline constexpr DeviceHandle kNoHandle = 0;

class DeviceIo {
public:
    virtual ~DeviceIo() = default;

    // The device-interface paths of a class, in enumeration order. False when the
    // class could not be listed at all (then `paths` is left empty).
    virtual bool ListInterfaces(const Guid& interfaceClass, std::vector<std::string>& paths) = 0;

    // Opens a device path for reading and writing, shared. kNoHandle on failure.
    virtual DeviceHandle Open(const std::string& path) = 0;

    // One synchronous I/O control request. `out` may carry data to the device
    // (method in-direct) or receive data from it. True when the driver completed it.
    virtual bool Control(DeviceHandle handle, std::uint32_t code, const std::uint8_t* in, std::uint32_t inLength,
                         std::uint8_t* out, std::uint32_t outLength) = 0;

    virtual void Close(DeviceHandle handle) = 0;

    // The port path and serial of the device behind a listed interface path, from what
    // the system keeps about it: no I/O control request is sent, the device is not
    // opened for requests. False when the backend finds no present device at the path
    // (`identity` is then cleared). A backend that knows nothing more gives the path itself as the
    // port and no serial.
    virtual bool Describe(const std::string& path, DeviceIdentity& identity);
};

// The serial number in a Windows USB interface path
// ("\\?\usb#vid_2fc6&pid_f0f5#SERIAL#{guid}"), or "" when it carries none: the
// instance part of a device without a serial, and that of one interface of a composite
// device ("...&mi_00#..."), is an ID the system made up, which holds '&'.
std::string SerialFromInterfacePath(const std::string& path);

// This platform's own backend: SetupAPI on Windows, a backend of its own elsewhere.
DeviceIo& PlatformDeviceIo();

}  // namespace tavric
