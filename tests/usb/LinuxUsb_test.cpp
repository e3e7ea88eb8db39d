// The Linux backend carrying the link's requests through real libusb to emulated USB
// devices (umockdev), answered by the simulated chip.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "UmockdevBus.h"
#include "device/DriverRequests.h"
#include "device/LinuxDeviceIo.h"
#include "device/VeltraxUsb.h"
#include "platform/Clock.h"
#include "protocol/Registers.h"

namespace tavric {
namespace {

class LinuxUsb : public ::testing::Test {
protected:
    // The bus first: libusb reads the emulated sysfs when it starts.
    void Start() {
        io = std::make_unique<LinuxDeviceIo>();
        Usb.SetDeviceIo(io.get());
        Usb.ClearFound();
    }
    void TearDown() override {
        Usb.Close();
        Usb.ClearFound();
        Usb.SetDeviceIo(nullptr);
    }
    static bool Find(const sim::SimUsbId& id) {
        Usb.SetAudioPath(id.driver == sim::SimDriver::Audio);
        char match[20];
        std::snprintf(match, sizeof match, "vid_%04x&pid_%04x", id.vid, id.pid);
        Usb.SetMatchText(match);
        Usb.ClearFound();
        return Usb.Connect();
    }

    VirtualClock clock;
    ScopedClock scoped{clock};
    test::UmockdevBus bus;
    std::unique_ptr<LinuxDeviceIo> io;
};

TEST_F(LinuxUsb, ListsEveryDeviceOnTheUsbClassAndOnlyTheProductOnTheAudioClass) {
    bus.Plug(sim::kSimProduct);
    bus.Plug(sim::kSimUpdateMode);
    bus.Plug(sim::kSimUpdateModeAlt);
    Start();
    std::vector<std::string> paths;
    ASSERT_TRUE(io->ListInterfaces(kGuidUsbDeviceInterface, paths));
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{
                         LinuxDevicePath(kGuidUsbDeviceInterface, 0x0EA0, 0x6000, 1, bus.Address(2)),
                         LinuxDevicePath(kGuidUsbDeviceInterface, 0x2FC6, 0x6000, 1, bus.Address(1)),
                         LinuxDevicePath(kGuidUsbDeviceInterface, 0x2FC6, 0xF0F5, 1, bus.Address(0)),
                     }));
    ASSERT_TRUE(io->ListInterfaces(kGuidAudioInterface, paths));
    EXPECT_EQ(paths, (std::vector<std::string>{
                         LinuxDevicePath(kGuidAudioInterface, 0x2FC6, 0xF0F5, 1, bus.Address(0))}));
}

TEST_F(LinuxUsb, RegisterWriteReadsBack) {
    bus.Plug(sim::kSimUpdateMode);
    Start();
    ASSERT_TRUE(Find(sim::kSimUpdateMode));
    ASSERT_TRUE(Usb.Open());
    EXPECT_TRUE(WriteReg(0x40, 0x5A));
    std::uint8_t v = 0;
    EXPECT_TRUE(ReadReg(0x40, v));
    EXPECT_EQ(v, 0x5A);
}

}  // namespace
}  // namespace tavric
