// The Linux backend's interface paths: the link's match texts must find the chip in
// them exactly as in the Windows drivers' paths, and Open must get the device back.
#include <gtest/gtest.h>

#ifndef _WIN32
#include "device/DriverRequests.h"
#include "device/LinuxDeviceIo.h"

namespace tavric {
namespace {

TEST(LinuxDevicePath, CarriesLowerCaseIdsAndTheInterfaceClass) {
    EXPECT_EQ(LinuxDevicePath(kGuidUsbDeviceInterface, 0x0EA0, 0x6000, 3, 17),
              "\\\\?\\usb#vid_0ea0&pid_6000#3.17#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
    EXPECT_EQ(LinuxDevicePath(kGuidAudioInterface, 0x2FC6, 0xF0F5, 1, 2),
              "\\\\?\\usb#vid_2fc6&pid_f0f5&mi_00#1.2#{50894fa4-9206-4a91-8728-cf6f268f271d}");
}

TEST(LinuxDevicePath, ParsesBackWhatItMade) {
    unsigned bus = 0, address = 0;
    ASSERT_TRUE(ParseLinuxDevicePath(LinuxDevicePath(kGuidAudioInterface, 0x2FC6, 0xF0F5, 255, 127), bus, address));
    EXPECT_EQ(bus, 255u);
    EXPECT_EQ(address, 127u);
}

TEST(LinuxDevicePath, RefusesForeignPaths) {
    unsigned bus = 9, address = 9;
    for (const char* path : {"", "\\\\?\\usb#vid_0ea0&pid_6000", "\\\\?\\usb#vid_0ea0&pid_6000#x.1#{a}",
                             "\\\\?\\usb#vid_0ea0&pid_6000#1.2x#{a}", "\\\\?\\usb#vid_0ea0&pid_6000#256.1#{a}"}) {
        EXPECT_FALSE(ParseLinuxDevicePath(path, bus, address)) << path;
    }
    EXPECT_EQ(bus, 9u);
}

TEST(LinuxPortPath, IsTheBusThenThePortChainAsSysfsNamesIt) {
    const std::uint8_t ports[] = {4, 2, 1};
    EXPECT_EQ(LinuxPortPath(1, ports, 1), "1-4");
    EXPECT_EQ(LinuxPortPath(3, ports, 3), "3-4.2.1");
    EXPECT_EQ(LinuxPortPath(2, ports, 0), "2");
}

}  // namespace
}  // namespace tavric
#endif
