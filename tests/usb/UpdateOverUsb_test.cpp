// The one-button update over the Linux backend, real libusb and the emulated bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "UsbFixture.h"
#include "UsbUpdate.h"

namespace tavric {
namespace {

using test::UsbFault;
using test::UsbSetup;

// The base fixture's members are built before `update` and destroyed after it, so the virtual
// clock and the bus outlive the view and the scripted dialogs. Each test gets a new scope and thus
// starts from reset program state.
class UpdateOverUsb : public test::UsbFixture {
protected:
    test::UpdateScope update;
};

TEST_F(UpdateOverUsb, A4KiBUpdateOfTheProductSucceeds) {
    bus.Plug(sim::kSimProduct);
    Start();
    ASSERT_TRUE(Find(sim::kSimProduct));
    const auto image = test::LoadTestImage(4096);

    EXPECT_EQ(RunSimpleUpdate(update.view).result, SimpleUpdateResult::Success);
    EXPECT_EQ(update.view.process, "Firmware update success!");
    EXPECT_EQ(update.view.colour, ProcessColour::Blue);
    EXPECT_EQ(update.view.caption, "Finish");
    // Compares only as many bytes as the image holds, from the start of flash; what lies beyond
    // them is not checked.
    EXPECT_TRUE(std::equal(image.begin(), image.end(), bus.Chip(0).Flash().Memory().begin()));
    EXPECT_FALSE(bus.Chip(0).InIspMode());
    EXPECT_TRUE(UpdateFinished);
    EXPECT_FALSE(UpdateBusy);
}

// Unplugged at several points of the update: erase, programming, verify.
class UnplugDuringUpdate : public UpdateOverUsb, public ::testing::WithParamInterface<std::uint64_t> {};
INSTANTIATE_TEST_SUITE_P(UpdateOverUsb, UnplugDuringUpdate, ::testing::Values(20u, 300u, 700u));

TEST_P(UnplugDuringUpdate, EndsInTheFailureVerdictAndTheDeviceIsGoneAfterwards) {
    bus.Plug(sim::kSimUpdateMode);
    Start();
    ASSERT_TRUE(Find(sim::kSimUpdateMode));
    test::LoadTestImage(4096);
    // The hook's number counts all transfers on the bus, so the parameter is added to the count so
    // far: with 5 already made, 20 gives 25, the 20th transfer from here.
    const std::uint64_t at = bus.TransferCount() + GetParam();
    bool busyWhenUnplugged = false;
    bus.SetBeforeTransfer([&](std::uint64_t n, const UsbSetup&) {
        if (n != at) return UsbFault::None;
        // Sampled here because the flag is clear again once the update returns. It also stays
        // false if the update ends before transfer `at`, so the check below catches a parameter
        // that is too large.
        busyWhenUnplugged = UpdateBusy;
        return UsbFault::Unplug;
    });

    EXPECT_EQ(RunSimpleUpdate(update.view).result, SimpleUpdateResult::Fail);
    EXPECT_TRUE(busyWhenUnplugged);
    EXPECT_FALSE(bus.IsPlugged(0));
    EXPECT_EQ(update.view.process, "Firmware update Fail!");
    EXPECT_EQ(update.view.colour, ProcessColour::Red);
    EXPECT_EQ(update.view.caption, "Finish");
    EXPECT_FALSE(update.view.enabled);
    EXPECT_TRUE(UpdateFinished);
    EXPECT_FALSE(UpdateBusy);
    // `process` holds just the last text, so the recorded steps are searched for a success message
    // that the failure later replaced.
    EXPECT_EQ(std::count(update.view.steps.begin(), update.view.steps.end(), "Firmware update success!"), 0);
    // What the monitor's next search would see.
    EXPECT_FALSE(Usb.Rescan());
}

TEST_F(UpdateOverUsb, ADeviceTheUserMayNotOpenFailsTheUpdateWithoutARequest) {
    bus.Plug(sim::kSimProduct);
    Start();
    bus.DenyAccess(0, true);
    ::testing::internal::CaptureStderr();
    Find(sim::kSimProduct);
    ASSERT_TRUE(Usb.IsFound());  // listed all the same: listing opens nothing
    test::LoadTestImage(4096);
    const std::uint64_t before = bus.TransferCount();
    EXPECT_EQ(RunSimpleUpdate(update.view).result, SimpleUpdateResult::Fail);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(bus.TransferCount(), before);
    EXPECT_EQ(update.view.process, "Firmware update Fail!");
    // Exact equality over the search and the update together: the text must appear once, with
    // nothing else on stderr.
    EXPECT_EQ(err, LinuxAccessDeniedText(0x2FC6, 0xF0F5, 1, bus.Address(0)));
    bus.DenyAccess(0, false);
}

}  // namespace
}  // namespace tavric
