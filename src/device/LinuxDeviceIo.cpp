#ifndef _WIN32

#include "device/LinuxDeviceIo.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "device/DriverRequests.h"
#include "device/NullDeviceIo.h"

#ifdef TAVRIC_HAVE_LIBUSB
#include <libusb.h>
#endif

namespace tavric {

std::string LinuxDevicePath(const Guid& interfaceClass, std::uint16_t vid, std::uint16_t pid, unsigned bus,
                            unsigned address) {
    const bool audio = interfaceClass == kGuidAudioInterface;
    char text[160];
    std::snprintf(text, sizeof text, "\\\\?\\usb#vid_%04x&pid_%04x%s#%u.%u#{%s}", vid, pid, audio ? "&mi_00" : "", bus,
                  address, GuidText(audio ? kGuidAudioInterface : kGuidUsbDeviceInterface).c_str());
    return text;
}

bool ParseLinuxDevicePath(const std::string& path, unsigned& bus, unsigned& address) {
    // The instance part sits between the second and the third '#'.
    const auto first = path.find('#');
    if (first == std::string::npos) return false;
    const auto second = path.find('#', first + 1);
    if (second == std::string::npos) return false;
    const auto third = path.find('#', second + 1);
    if (third == std::string::npos) return false;
    const std::string instance = path.substr(second + 1, third - second - 1);
    unsigned b = 0, a = 0;
    char tail = 0;
    if (std::sscanf(instance.c_str(), "%u.%u%c", &b, &a, &tail) != 2) return false;
    if (b > 255 || a > 255) return false;
    bus = b;
    address = a;
    return true;
}

std::string LinuxPortPath(unsigned bus, const std::uint8_t* ports, int count) {
    std::string text = std::to_string(bus);
    for (int i = 0; i < count; ++i) text += (i == 0 ? "-" : ".") + std::to_string(ports[i]);
    return text;
}

std::string LinuxAccessDeniedText(std::uint16_t vid, std::uint16_t pid, unsigned bus, unsigned address) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "No permission to open the USB device %04x:%04x (bus %u, address %u): install the udev rule "
                  "60-tavric-usb.rules and replug the device (see docs/hardware.md)\n",
                  vid, pid, bus, address);
    return text;
}

#ifdef TAVRIC_HAVE_LIBUSB

namespace {
constexpr unsigned kTransferTimeoutMs = 1000;
constexpr std::uint8_t kAudioInterfaceClass = 1;

bool HasAudioInterface(libusb_device* device) {
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != 0 || config == nullptr) return false;
    bool audio = false;
    for (int i = 0; i < config->bNumInterfaces && !audio; ++i) {
        const libusb_interface& itf = config->interface[i];
        for (int s = 0; s < itf.num_altsetting; ++s) {
            if (itf.altsetting[s].bInterfaceClass == kAudioInterfaceClass) audio = true;
        }
    }
    libusb_free_config_descriptor(config);
    return audio;
}
// The serial as the kernel read it when the device arrived: no request, and readable
// without the udev rule. Empty when there is none.
std::string SysfsSerial(const std::string& port) {
    std::FILE* file = std::fopen(("/sys/bus/usb/devices/" + port + "/serial").c_str(), "r");
    if (file == nullptr) return {};
    char text[256] = {};
    const bool read = std::fgets(text, sizeof text, file) != nullptr;
    std::fclose(file);
    if (!read) return {};
    std::string serial = text;
    while (!serial.empty() && (serial.back() == '\n' || serial.back() == '\r')) serial.pop_back();
    return serial;
}

// The serial string descriptor, read by libusb (a standard request on endpoint 0, not
// one of the link's). Empty when the device cannot be opened or does not answer.
std::string DescriptorSerial(libusb_device* device, std::uint8_t index) {
    libusb_device_handle* handle = nullptr;
    if (libusb_open(device, &handle) != 0 || handle == nullptr) return {};
    unsigned char text[256] = {};
    const int n = libusb_get_string_descriptor_ascii(handle, index, text, sizeof text);
    libusb_close(handle);
    if (n <= 0) return {};
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(n));
}
}  // namespace

struct LinuxDeviceIo::Context {
    libusb_context* usb = nullptr;
    // The device last reported as not openable: the monitor's probe and the update's
    // Open meet the same refusal, and the user needs to read it once.
    std::string deniedPath;
};

LinuxDeviceIo::LinuxDeviceIo() : context_(new Context) {
    if (libusb_init(&context_->usb) != 0) context_->usb = nullptr;
}

LinuxDeviceIo::~LinuxDeviceIo() {
    if (context_->usb) libusb_exit(context_->usb);
    delete context_;
}

bool LinuxDeviceIo::ListInterfaces(const Guid& interfaceClass, std::vector<std::string>& paths) {
    paths.clear();
    if (!context_->usb) return false;
    if (!(interfaceClass == kGuidUsbDeviceInterface) && !(interfaceClass == kGuidAudioInterface)) return true;
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context_->usb, &list);
    if (count < 0) return false;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor desc{};
        if (libusb_get_device_descriptor(list[i], &desc) != 0) continue;
        if (interfaceClass == kGuidAudioInterface && !HasAudioInterface(list[i])) continue;
        paths.push_back(LinuxDevicePath(interfaceClass, desc.idVendor, desc.idProduct, libusb_get_bus_number(list[i]),
                                        libusb_get_device_address(list[i])));
    }
    libusb_free_device_list(list, 1);
    return true;
}

DeviceHandle LinuxDeviceIo::Open(const std::string& path) {
    unsigned bus = 0, address = 0;
    if (!context_->usb || !ParseLinuxDevicePath(path, bus, address)) return kNoHandle;
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context_->usb, &list);
    if (count < 0) return kNoHandle;
    libusb_device_handle* handle = nullptr;
    for (ssize_t i = 0; i < count && handle == nullptr; ++i) {
        if (libusb_get_bus_number(list[i]) == bus && libusb_get_device_address(list[i]) == address) {
            const int result = libusb_open(list[i], &handle);
            if (result != 0) handle = nullptr;
            if (result == LIBUSB_ERROR_ACCESS && context_->deniedPath != path) {
                context_->deniedPath = path;
                libusb_device_descriptor desc{};
                libusb_get_device_descriptor(list[i], &desc);
                std::fputs(LinuxAccessDeniedText(desc.idVendor, desc.idProduct, bus, address).c_str(), stderr);
            }
        }
    }
    libusb_free_device_list(list, 1);
    return reinterpret_cast<DeviceHandle>(handle);
}

bool LinuxDeviceIo::Describe(const std::string& path, DeviceIdentity& identity) {
    identity = DeviceIdentity{};
    unsigned bus = 0, address = 0;
    if (!context_->usb || !ParseLinuxDevicePath(path, bus, address)) return false;
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context_->usb, &list);
    if (count < 0) return false;
    bool found = false;
    for (ssize_t i = 0; i < count && !found; ++i) {
        if (libusb_get_bus_number(list[i]) != bus || libusb_get_device_address(list[i]) != address) continue;
        found = true;
        std::uint8_t ports[8] = {};
        int depth = libusb_get_port_numbers(list[i], ports, sizeof ports);
        if (depth <= 0) {
            // The hubs above it are not known: its own port on its hub, at least.
            ports[0] = libusb_get_port_number(list[i]);
            depth = ports[0] != 0 ? 1 : 0;
        }
        identity.port =
            depth > 0 ? LinuxPortPath(bus, ports, depth) : std::to_string(bus) + ":" + std::to_string(address);
        libusb_device_descriptor desc{};
        if (libusb_get_device_descriptor(list[i], &desc) == 0 && desc.iSerialNumber != 0) {
            identity.serial = SysfsSerial(identity.port);
            if (identity.serial.empty()) identity.serial = DescriptorSerial(list[i], desc.iSerialNumber);
        }
    }
    libusb_free_device_list(list, 1);
    return found;
}

bool LinuxDeviceIo::Control(DeviceHandle handle, std::uint32_t code, const std::uint8_t* in, std::uint32_t inLength,
                            std::uint8_t* out, std::uint32_t outLength) {
    if (handle == kNoHandle) return false;
    auto* usb = reinterpret_cast<libusb_device_handle*>(handle);
    DecodedRequest req;
    if (!DecodeDriverRequest(code, in, inLength, out, outLength, req)) return false;

    if (req.kind == RequestKind::SetSupport) {
        // The device answers for the vendor requests as long as it answers at all.
        std::uint8_t descriptor[kDeviceDescriptorSize];
        return libusb_get_descriptor(usb, LIBUSB_DT_DEVICE, 0, descriptor, sizeof descriptor) ==
               static_cast<int>(sizeof descriptor);
    }

    std::uint8_t type = req.bmRequestType;
    std::uint8_t* data = out;
    if (req.path == RequestPath::Audio) {
        type = req.deviceToHost ? kLinuxAudioRequestTypeIn : kLinuxAudioRequestTypeOut;
        // Host to device: the bytes travel inside the property buffer.
        if (!req.deviceToHost && !req.data.empty()) data = req.data.data();
    }
    const std::uint16_t length = static_cast<std::uint16_t>(req.dataLength);
    const int done =
        libusb_control_transfer(usb, type, req.bRequest, req.wValue, req.wIndex, data, length, kTransferTimeoutMs);
    // As with the Windows drivers, a completed transfer succeeds whatever count came back.
    return done >= 0;
}

void LinuxDeviceIo::Close(DeviceHandle handle) {
    if (handle != kNoHandle) libusb_close(reinterpret_cast<libusb_device_handle*>(handle));
}

DeviceIo& PlatformDeviceIo() {
    // Never destroyed: the global link may still close a handle through it at exit.
    static LinuxDeviceIo* io = new LinuxDeviceIo;
    return *io;
}

#else

DeviceIo& PlatformDeviceIo() {
    // Never destroyed: the global link may still close a handle through it at exit.
    static NullDeviceIo* io = new NullDeviceIo;
    return *io;
}

#endif  // TAVRIC_HAVE_LIBUSB

}  // namespace tavric

#endif  // !_WIN32
