// The Windows backend against the real system calls (under Wine in CI): no product is
// plugged in there, so what can be checked is that every call fails cleanly.
#include <gtest/gtest.h>

#include "device/DeviceIo.h"
#include "device/DriverRequests.h"
#include "device/VeltraxUsb.h"

#ifdef _WIN32
#include "device/WinDeviceIo.h"
#endif

namespace tavric {
namespace {

// The serial is the instance part of a whole device's path; a generated instance ID,
// and every interface of a composite device, carry none.
TEST(SerialFromInterfacePath, TakesTheInstancePartOnlyWhereItIsTheSerial) {
    struct Case {
        const char* path;
        const char* serial;
    };
    const Case cases[] = {
        {"\\\\?\\usb#vid_2fc6&pid_f0f5#tv0042a7#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", "tv0042a7"},
        {"\\\\?\\USB#VID_2FC6&PID_6000#A1B2C3#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", "A1B2C3"},
        {"\\\\?\\usb#vid_2fc6&pid_6000#5&2b6c1a3f&0&1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", ""},
        {"\\\\?\\usb#vid_2fc6&pid_f0f5&mi_00#6&1d3e5f7a&0&1&0000#{50894fa4-9206-4a91-8728-cf6f268f271d}\\global", ""},
        // An interface of a composite device whose instance part looks like a serial.
        {"\\\\?\\usb#vid_2fc6&pid_f0f5&mi_00#tv0042a7#{50894fa4-9206-4a91-8728-cf6f268f271d}", ""},
        {"\\\\?\\hid#vid_2fc6&pid_f0f5#7&aa&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}", ""},
        {"\\\\?\\usb#vid_2fc6&pid_f0f5##{a5dcbf10-6530-11d2-901f-00c04fb951ed}", ""},
        {"\\\\?\\usb#vid_2fc6&pid_f0f5#tv0042a7", ""},
        {"", ""},
        {"#", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(SerialFromInterfacePath(c.path), c.serial) << c.path;
}

#ifdef _WIN32

TEST(WinDeviceIo, DescribesAPathByItselfAndItsInstancePart) {
    WinDeviceIo io;
    DeviceIdentity identity;
    const std::string path = "\\\\?\\usb#vid_2fc6&pid_f0f5#tv0042a7#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
    EXPECT_TRUE(io.Describe(path, identity));
    EXPECT_EQ(identity.port, path);
    EXPECT_EQ(identity.serial, "tv0042a7");
}

TEST(WinDeviceIo, ListsInterfaceClassesWithoutError) {
    WinDeviceIo io;
    for (const Guid& cls : {kGuidUsbDeviceInterface, kGuidAudioInterface}) {
        std::vector<std::string> paths{"stale"};
        EXPECT_TRUE(io.ListInterfaces(cls, paths));
        for (const auto& p : paths) EXPECT_NE(p, "stale");
    }
}

TEST(WinDeviceIo, OpenOfAMissingDeviceGivesNoHandle) {
    WinDeviceIo io;
    EXPECT_EQ(io.Open("\\\\?\\usb#vid_0ea0&pid_6000#0#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"), kNoHandle);
}

TEST(WinDeviceIo, ControlWithoutHandleFailsAndCloseIsHarmless) {
    WinDeviceIo io;
    std::uint8_t in[24] = {};
    std::uint8_t out[4] = {};
    EXPECT_FALSE(io.Control(kNoHandle, kIoctlVendorHostToDevice, in, sizeof in, out, sizeof out));
    io.Close(kNoHandle);
}

TEST(WinDeviceIo, LinkFindsNothingOnAMachineWithoutTheProduct) {
    VeltraxUsb link;
    link.SetDeviceIo(&PlatformDeviceIo());
    link.Connect();
    EXPECT_FALSE(link.IsFound());
    EXPECT_FALSE(link.Open());
}

#endif

}  // namespace
}  // namespace tavric
