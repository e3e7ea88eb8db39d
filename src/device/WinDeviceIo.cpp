// Windows backend: SetupAPI to list interfaces, CreateFileA/DeviceIoControl to talk.
// It only carries bytes; VeltraxUsb builds the driver layouts.
#ifdef _WIN32

#include <windows.h>
#include <setupapi.h>

#include "device/WinDeviceIo.h"

namespace tavric {

// The structure sizes the system checks in cbSize, on 64-bit and on 32-bit builds.
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == (sizeof(void*) == 8 ? 32 : 28));
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) == (sizeof(void*) == 8 ? 8 : 5));

namespace {
GUID ToWinGuid(const Guid& g) {
    GUID w;
    w.Data1 = g.data1;
    w.Data2 = g.data2;
    w.Data3 = g.data3;
    for (int i = 0; i < 8; ++i) w.Data4[i] = g.data4[i];
    return w;
}
DeviceHandle FromHandle(HANDLE h) { return reinterpret_cast<DeviceHandle>(h); }
HANDLE ToHandle(DeviceHandle h) { return reinterpret_cast<HANDLE>(h); }
}  // namespace

bool WinDeviceIo::ListInterfaces(const Guid& interfaceClass, std::vector<std::string>& paths) {
    paths.clear();
    const GUID cls = ToWinGuid(interfaceClass);
    HDEVINFO set = SetupDiGetClassDevsA(&cls, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return false;
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA data{};
        // The platform's own structure sizes: 28/5 on 32-bit, 32/8 on 64-bit builds.
        data.cbSize = sizeof(SP_DEVICE_INTERFACE_DATA);
        // Any failure ends the list, not only ERROR_NO_MORE_ITEMS: otherwise an
        // unexpected error would repeat for ever.
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &cls, index, &data)) break;
        DWORD required = 0;
        SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr);
        if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) continue;
        auto* detail = static_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(LocalAlloc(LPTR, required));
        if (detail == nullptr) continue;
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, nullptr)) {
            // Bounded by the buffer the system filled, in case the text is not terminated.
            const char* text = detail->DevicePath;
            const std::size_t room = required - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
            std::size_t n = 0;
            while (n < room && text[n] != '\0') ++n;
            paths.emplace_back(text, n);
        }
        LocalFree(detail);
    }
    SetupDiDestroyDeviceInfoList(set);
    return true;
}

DeviceHandle WinDeviceIo::Open(const std::string& path) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return kNoHandle;
    return FromHandle(h);
}

bool WinDeviceIo::Control(DeviceHandle handle, std::uint32_t code, const std::uint8_t* in, std::uint32_t inLength,
                          std::uint8_t* out, std::uint32_t outLength) {
    if (handle == kNoHandle) return false;
    DWORD returned = 0;
    return DeviceIoControl(ToHandle(handle), code, const_cast<std::uint8_t*>(in), inLength, out, outLength, &returned,
                           nullptr) != 0;
}

void WinDeviceIo::Close(DeviceHandle handle) {
    if (handle != kNoHandle) CloseHandle(ToHandle(handle));
}

bool WinDeviceIo::Describe(const std::string& path, DeviceIdentity& identity) {
    identity = DeviceIdentity{path, SerialFromInterfacePath(path)};
    return !path.empty();
}

DeviceIo& PlatformDeviceIo() {
    // Never destroyed: the global link may still close a handle through it at exit.
    static WinDeviceIo* io = new WinDeviceIo;
    return *io;
}

}  // namespace tavric

#endif  // _WIN32
