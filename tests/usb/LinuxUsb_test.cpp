// The Linux backend carrying the link's requests through real libusb to emulated USB
// devices (umockdev), answered by the simulated chip.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "UsbFixture.h"
#include "device/DriverRequests.h"
#include "protocol/Registers.h"

namespace tavric {
namespace {

using test::UsbFault;
using test::UsbFixture;
using test::UsbSetup;

class LinuxUsb : public UsbFixture {};

// The three devices get plug indexes 0, 1 and 2 in this order, and the expected paths take their
// addresses from those indexes.
TEST_F(LinuxUsb, ListsEveryDeviceOnTheUsbClassAndOnlyTheProductOnTheAudioClass) {
    bus.Plug(sim::kSimProduct);
    bus.Plug(sim::kSimUpdateMode);
    bus.Plug(sim::kSimUpdateModeAlt);
    Start();
    std::vector<std::string> paths;
    ASSERT_TRUE(io->ListInterfaces(kGuidUsbDeviceInterface, paths));
    // The order of the listing is not under test. Sorting puts 0EA0 before 2FC6 and 6000 before
    // F0F5, which is the order the expected list is written in.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{
                         LinuxDevicePath(kGuidUsbDeviceInterface, 0x0EA0, 0x6000, 1, bus.Address(2)),
                         LinuxDevicePath(kGuidUsbDeviceInterface, 0x2FC6, 0x6000, 1, bus.Address(1)),
                         LinuxDevicePath(kGuidUsbDeviceInterface, 0x2FC6, 0xF0F5, 1, bus.Address(0)),
                     }));
    // The vector still holds the three paths from above, so the comparison with a single path also
    // requires the call to replace the old contents.
    ASSERT_TRUE(io->ListInterfaces(kGuidAudioInterface, paths));
    EXPECT_EQ(paths,
              (std::vector<std::string>{LinuxDevicePath(kGuidAudioInterface, 0x2FC6, 0xF0F5, 1, bus.Address(0))}));
}

// The bus numbers ports in plug order from 1, so the first device is at 1-1 and the second at 1-2.
TEST_F(LinuxUsb, DescribeGivesThePortChainAndTheSerialWithoutATransfer) {
    bus.Plug(sim::kSimProduct, sim::DefaultFlashPart(), "TV0042");
    bus.Plug(sim::kSimUpdateMode);  // no serial string
    Start();
    std::vector<std::string> audio, usb;
    ASSERT_TRUE(io->ListInterfaces(kGuidAudioInterface, audio));
    ASSERT_TRUE(io->ListInterfaces(kGuidUsbDeviceInterface, usb));
    ASSERT_EQ(audio.size(), 1u);
    // Taken after both listings, so the comparison below covers the Describe calls alone.
    const std::uint64_t before = bus.TransferCount();
    DeviceIdentity identity;
    ASSERT_TRUE(io->Describe(audio[0], identity));
    EXPECT_EQ(identity, (DeviceIdentity{"1-1", "TV0042"}));
    const std::string updateMode = LinuxDevicePath(kGuidUsbDeviceInterface, 0x2FC6, 0x6000, 1, bus.Address(1));
    ASSERT_TRUE(io->Describe(updateMode, identity));
    EXPECT_EQ(identity, (DeviceIdentity{"1-2", ""}));
    // The kernel's copy: nothing went to either device.
    EXPECT_EQ(bus.TransferCount(), before);

    // The same socket after a replug: a new address, the same port path.
    bus.Unplug(0);
    // The old path still names the address that went away. The identity was filled by the previous
    // call, so the next check shows that a failed Describe empties it.
    EXPECT_FALSE(io->Describe(audio[0], identity));
    EXPECT_EQ(identity, DeviceIdentity{});
    bus.Replug(0);
    // A fresh listing is needed because the path contains the address: the two plugs took 2 and 3,
    // and the replug takes 4.
    ASSERT_TRUE(io->ListInterfaces(kGuidAudioInterface, audio));
    ASSERT_EQ(audio.size(), 1u);
    ASSERT_TRUE(io->Describe(audio[0], identity));
    EXPECT_EQ(identity, (DeviceIdentity{"1-1", "TV0042"}));
}

TEST_F(LinuxUsb, WithoutTheSerialInSysfsDescribeReadsTheStringDescriptor) {
    // Has to come before Plug, which copies this setting into the new device.
    bus.SetSerialInSysfs(false);
    bus.Plug(sim::kSimUpdateMode, sim::DefaultFlashPart(), "A7-0001");
    Start();
    std::vector<UsbSetup> seen;
    // Records the setup packets and lets each transfer run normally. It is set after Start so that
    // only later transfers are collected.
    bus.SetBeforeTransfer([&](std::uint64_t, const UsbSetup& s) {
        seen.push_back(s);
        return UsbFault::None;
    });
    DeviceIdentity identity;
    ASSERT_TRUE(io->Describe(LinuxDevicePath(kGuidUsbDeviceInterface, 0x2FC6, 0x6000, 1, bus.Address(0)), identity));
    EXPECT_EQ(identity, (DeviceIdentity{"1-1", "A7-0001"}));
    // Standard GET_DESCRIPTOR requests of strings only: none of the link's vendor requests.
    ASSERT_FALSE(seen.empty());
    for (const UsbSetup& s : seen) {
        EXPECT_EQ(s.bmRequestType, 0x80);
        EXPECT_EQ(s.bRequest, 0x06);
        // The high byte of wValue is the descriptor type and the low byte the string index. The
        // language list is 0x0300 and the serial 0x0303, so both give 3 here.
        EXPECT_EQ(s.wValue >> 8, 0x03);
    }
}

TEST_F(LinuxUsb, DescribeOfAPathThatIsNotOneOfOursIsFalse) {
    bus.Plug(sim::kSimUpdateMode);
    Start();
    // Filled beforehand, so an identity left untouched by the failed call would be noticed.
    DeviceIdentity identity{"stale", "stale"};
    EXPECT_FALSE(
        io->Describe("\\\\?\\usb#vid_2fc6&pid_6000#5&2b6c1a3f&0&1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", identity));
    EXPECT_EQ(identity, DeviceIdentity{});
    // This path has the right form but no device has address 99; the only one plugged here has
    // address 2.
    EXPECT_FALSE(io->Describe(LinuxDevicePath(kGuidUsbDeviceInterface, 0x2FC6, 0x6000, 1, 99), identity));
}

// Both paths: the product through its audio interface, the chip in update mode
// through the USB device class.
class OnEachPath : public UsbFixture, public ::testing::WithParamInterface<sim::SimUsbId> {};
INSTANTIATE_TEST_SUITE_P(LinuxUsb, OnEachPath,
                         ::testing::Values(sim::kSimProduct, sim::kSimUpdateMode, sim::kSimUpdateModeAlt),
                         [](const auto& info) {
                             // Test names must be unique within the suite, so the two update mode
                             // ids get their index: UpdateMode1 and UpdateMode2.
                             return info.param.driver == sim::SimDriver::Audio
                                        ? std::string("Product")
                                        : "UpdateMode" + std::to_string(info.index);
                         });

TEST_P(OnEachPath, ConnectFindsTheDeviceAndItsProbeSucceeds) {
    bus.Plug(GetParam());
    Start();
    std::vector<UsbSetup> seen;
    // Set before Find, because the probe runs inside that call.
    bus.SetBeforeTransfer([&](std::uint64_t, const UsbSetup& s) {
        seen.push_back(s);
        return UsbFault::None;
    });
    EXPECT_TRUE(Find(GetParam()));
    EXPECT_TRUE(Usb.IsFound());
    // The probe is one GET_DESCRIPTOR of the device descriptor.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].bmRequestType, 0x80);
    EXPECT_EQ(seen[0].bRequest, 0x06);
    EXPECT_EQ(seen[0].wValue, 0x0100);
    // 18 is the full length of a device descriptor, so one request is enough.
    EXPECT_EQ(seen[0].wLength, 18);
}

TEST_P(OnEachPath, AProbeTheDeviceStallsStillCountsAsFound) {
    bus.Plug(GetParam());
    Start();
    // Every transfer stalls, so the probe cannot succeed by a retry. The search and the probe are
    // judged separately: Find reports the failure while IsFound stays true.
    bus.SetBeforeTransfer([](std::uint64_t, const UsbSetup&) { return UsbFault::Stall; });
    EXPECT_FALSE(Find(GetParam()));
    EXPECT_TRUE(Usb.IsFound());
}

TEST_P(OnEachPath, RegistersBanksAndIspModeReachTheChip) {
    bus.Plug(GetParam());
    Start();
    ASSERT_TRUE(Find(GetParam()));
    ASSERT_TRUE(Usb.Open());
    sim::SimChip& chip = bus.Chip(0);

    EXPECT_TRUE(WriteReg(0x40, 0x5A));
    std::uint8_t value = 0;
    EXPECT_TRUE(ReadReg(0x40, value));
    EXPECT_EQ(value, 0x5A);
    // Looks into the chip itself, because a write and a read that were wrong in the same way would
    // still agree with each other.
    EXPECT_EQ(chip.Register(0, 0x40), 0x5A);

    EXPECT_TRUE(SelectBank(kBankI2c));
    EXPECT_EQ(chip.CurrentBank(), kBankI2c);
    // The request carries only the register number; the bank chosen before it decides where the
    // value lands, so the chip is asked for 0x41 in that bank.
    EXPECT_TRUE(WriteReg(0x41, 0xC3));
    EXPECT_EQ(chip.Register(kBankI2c, 0x41), 0xC3);

    EXPECT_TRUE(SetIspMode(true));
    EXPECT_TRUE(chip.InIspMode());
    EXPECT_TRUE(SetIspMode(false));
    EXPECT_FALSE(chip.InIspMode());
}

// A transfer the device stalls, the host refuses or that meets an unplugged device
// fails at once; only the unplug lasts.
struct FaultCase {
    const char* name;
    UsbFault fault;
    // Whether the requests after the failed one work: a stall or a host error hits one transfer,
    // while an unplug leaves no device to answer.
    bool nextSucceeds;
};
class TransferFaults : public UsbFixture, public ::testing::WithParamInterface<FaultCase> {};
INSTANTIATE_TEST_SUITE_P(LinuxUsb, TransferFaults,
                         ::testing::Values(FaultCase{"Stall", UsbFault::Stall, true},
                                           FaultCase{"HostError", UsbFault::Fail, true},
                                           FaultCase{"Unplug", UsbFault::Unplug, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(TransferFaults, FailTheRequestWithoutHanging) {
    bus.Plug(sim::kSimUpdateMode);
    Start();
    ASSERT_TRUE(Find(sim::kSimUpdateMode));
    ASSERT_TRUE(Usb.Open());
    // The hook receives the transfer's own number, already counted. With 3 transfers done so far,
    // the next one is number 4 and is the one that fails.
    std::uint64_t faultAt = bus.TransferCount() + 1;
    bus.SetBeforeTransfer(
        [&](std::uint64_t n, const UsbSetup&) { return n == faultAt ? GetParam().fault : UsbFault::None; });
    std::uint8_t value = 0x11;
    EXPECT_FALSE(ReadReg(0x40, value));
    EXPECT_EQ(value, 0x11);  // nothing came back, the caller's byte stays
    // The hook's number has passed, so no further fault is injected and the result depends on
    // whether the device is still plugged.
    EXPECT_EQ(WriteReg(0x40, 0x22), GetParam().nextSucceeds);
    EXPECT_EQ(ReadReg(0x40, value), GetParam().nextSucceeds);
}

TEST_F(LinuxUsb, UnplugAndReplugAreSeenBySearchesOutsideAnUpdate) {
    bus.Plug(sim::kSimUpdateMode);
    Start();
    ASSERT_TRUE(Find(sim::kSimUpdateMode));
    EXPECT_TRUE(Usb.Rescan());

    bus.Unplug(0);
    EXPECT_FALSE(Usb.Rescan());
    EXPECT_FALSE(Usb.IsFound());
    EXPECT_FALSE(Usb.Connect());

    bus.Replug(0);
    // The search must succeed before the new path is stored, so it cannot depend on the old
    // address.
    EXPECT_TRUE(Usb.Rescan());
    // The device came back at another address: Connect stores the new path.
    EXPECT_TRUE(Usb.Connect());
    ASSERT_TRUE(Usb.Open());
    std::uint8_t value = 0;
    EXPECT_TRUE(ReadReg(0x40, value));
}

TEST_F(LinuxUsb, AHandleOpenedBeforeAnUnplugFailsAfterIt) {
    bus.Plug(sim::kSimProduct);
    Start();
    ASSERT_TRUE(Find(sim::kSimProduct));
    ASSERT_TRUE(Usb.Open());
    bus.Unplug(0);
    bus.Replug(0);
    std::uint8_t value = 0;
    // The device is plugged again, but the handle belongs to the node of the old address, where
    // the bus no longer finds a device.
    EXPECT_FALSE(ReadReg(0x40, value));
    // Open again finds nothing at the old address.
    EXPECT_FALSE(Usb.Open());
}

TEST_F(LinuxUsb, ANodeTheUserMayNotOpenGivesOneLinePointingToTheUdevRule) {
    bus.Plug(sim::kSimUpdateMode);
    Start();
    // Denied after Start and before the search, so the device is listed normally and only opening
    // its node fails.
    bus.DenyAccess(0, true);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(Find(sim::kSimUpdateMode));  // the probe cannot open it
    EXPECT_TRUE(Usb.IsFound());
    EXPECT_FALSE(Usb.Open());  // nor can the update
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Two opens have failed by now. Equality with a single text shows that the second failure
    // added no line.
    EXPECT_EQ(err, LinuxAccessDeniedText(0x2FC6, 0x6000, 1, bus.Address(0)));
    EXPECT_NE(err.find("60-tavric-usb.rules"), std::string::npos);

    bus.DenyAccess(0, false);
    // No new search is made: the path found earlier is enough once the node may be opened.
    EXPECT_TRUE(Usb.Open());
}

}  // namespace
}  // namespace tavric
