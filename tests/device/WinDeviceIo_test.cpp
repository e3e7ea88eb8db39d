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

#ifdef _WIN32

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
