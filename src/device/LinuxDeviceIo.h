// Linux backend on libusb-1.0. It presents USB devices with interface paths in the form
// the Windows drivers give them, so that the link's match texts work unchanged:
//   \\?\usb#vid_0ea0&pid_6000#<bus>.<address>#{a5dcbf10-6530-11d2-901f-00c04fb951ed}
// for every device on the USB-device class, and
//   \\?\usb#vid_2fc6&pid_f0f5&mi_00#<bus>.<address>#{50894fa4-9206-4a91-8728-cf6f268f271d}
// for devices with an audio interface on the audio class. Requests are decoded with the
// shared decoder and sent as control transfers on endpoint 0. Describe gives the bus and
// port chain of a path's device ("1-4.2") and its serial: the kernel's copy in sysfs,
// else the string descriptor that libusb reads.
#pragma once

#include <cstdint>
#include <string>

#include "device/DeviceIo.h"

namespace tavric {

// The bus number and address a path names; false when the path is not one of ours.
bool ParseLinuxDevicePath(const std::string& path, unsigned& bus, unsigned& address);
std::string LinuxDevicePath(const Guid& interfaceClass, std::uint16_t vid, std::uint16_t pid, unsigned bus,
                            unsigned address);

// "1-4.2": the bus number, then the port numbers from the root hub down, as the
// kernel names the device in sysfs.
std::string LinuxPortPath(unsigned bus, const std::uint8_t* ports, int count);

// The one line on stderr when the device node may not be opened (no udev rule).
std::string LinuxAccessDeniedText(std::uint16_t vid, std::uint16_t pid, unsigned bus, unsigned address);

// On the audio path the driver turns the property request into a vendor control
// request to the chip; Linux sends it directly with the vendor path's request types.
inline constexpr std::uint8_t kLinuxAudioRequestTypeOut = 0x43;
inline constexpr std::uint8_t kLinuxAudioRequestTypeIn = 0xC3;

#ifdef TAVRIC_HAVE_LIBUSB
class LinuxDeviceIo final : public DeviceIo {
public:
    LinuxDeviceIo();
    ~LinuxDeviceIo() override;
    LinuxDeviceIo(const LinuxDeviceIo&) = delete;
    LinuxDeviceIo& operator=(const LinuxDeviceIo&) = delete;

    bool ListInterfaces(const Guid& interfaceClass, std::vector<std::string>& paths) override;
    DeviceHandle Open(const std::string& path) override;
    bool Control(DeviceHandle handle, std::uint32_t code, const std::uint8_t* in, std::uint32_t inLength,
                 std::uint8_t* out, std::uint32_t outLength) override;
    void Close(DeviceHandle handle) override;
    bool Describe(const std::string& path, DeviceIdentity& identity) override;

private:
    struct Context;
    Context* context_;
};
#endif

}  // namespace tavric
