#include "device/DeviceIo.h"

#include <cstdio>

#include "platform/Text.h"

namespace tavric {

std::array<std::uint8_t, 16> Guid::Bytes() const {
    std::array<std::uint8_t, 16> b{};
    for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(data1 >> (8 * i));
    for (int i = 0; i < 2; ++i) b[4 + i] = static_cast<std::uint8_t>(data2 >> (8 * i));
    for (int i = 0; i < 2; ++i) b[6 + i] = static_cast<std::uint8_t>(data3 >> (8 * i));
    for (int i = 0; i < 8; ++i) b[8 + i] = data4[i];
    return b;
}

Guid Guid::FromBytes(const std::uint8_t* b) {
    Guid g{};
    g.data1 = static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
              static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    g.data2 = static_cast<std::uint16_t>(b[4] | b[5] << 8);
    g.data3 = static_cast<std::uint16_t>(b[6] | b[7] << 8);
    for (int i = 0; i < 8; ++i) g.data4[i] = b[8 + i];
    return g;
}

std::string GuidText(const Guid& g) {
    char text[40];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g.data1, g.data2, g.data3,
                  g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    return text;
}

bool DeviceIo::Describe(const std::string& path, DeviceIdentity& identity) {
    identity = DeviceIdentity{path, {}};
    return true;
}

std::string SerialFromInterfacePath(const std::string& path) {
    // \\?\usb#vid_xxxx&pid_xxxx[&mi_nn]#INSTANCE#{class guid}[\reference]
    const std::size_t first = path.find('#');
    if (first == std::string::npos) return {};
    const std::size_t second = path.find('#', first + 1);
    if (second == std::string::npos) return {};
    const std::size_t third = path.find('#', second + 1);
    if (third == std::string::npos) return {};
    const std::string hardware = ToLower(path.substr(first + 1, second - first - 1));
    // Only a whole USB device's instance ID is its serial; an interface's never is.
    if (hardware.rfind("vid_", 0) != 0 || hardware.find("&mi_") != std::string::npos) return {};
    const std::string instance = path.substr(second + 1, third - second - 1);
    if (instance.empty() || instance.find('&') != std::string::npos) return {};
    return instance;
}

}  // namespace tavric
