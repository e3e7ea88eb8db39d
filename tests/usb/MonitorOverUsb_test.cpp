// The device monitor's search over the Linux backend, real libusb and the emulated
// bus: a plugged, unplugged and replugged device, and the monitor's rest during the
// update and its end of searching after it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UsbFixture.h"
#include "UsbUpdate.h"
#include "control/DeviceMonitor.h"

namespace tavric {
namespace {

using test::UsbFault;
using test::UsbSetup;

class ShownDevice final : public MonitorView {
public:
    std::string device;
    int shown = 0;
    void ShowDevice(const std::string& text) override {
        device = text;
        ++shown;
    }
    void ShowFileStatus(const std::string&) override { ++shown; }
    void ShowProcess(const std::string&) override { ++shown; }
    void SetLamp(Lamp) override { ++shown; }
    void EnableStart(bool) override { ++shown; }
    void OfferUpdateFile() override { ++shown; }
};

// Counts the searches that reach the backend.
class CountingIo final : public DeviceIo {
public:
    explicit CountingIo(DeviceIo& inner) : inner_(inner) {}
    int lists = 0;
    bool ListInterfaces(const Guid& c, std::vector<std::string>& paths) override {
        ++lists;
        return inner_.ListInterfaces(c, paths);
    }
    DeviceHandle Open(const std::string& path) override { return inner_.Open(path); }
    bool Control(DeviceHandle h, std::uint32_t code, const std::uint8_t* in, std::uint32_t inLength, std::uint8_t* out,
                 std::uint32_t outLength) override {
        return inner_.Control(h, code, in, inLength, out, outLength);
    }
    void Close(DeviceHandle h) override { inner_.Close(h); }

private:
    DeviceIo& inner_;
};

class MonitorOverUsb : public test::UsbFixture {
protected:
    void StartMonitor() {
        Start();
        counting = std::make_unique<CountingIo>(*io);
        Usb.SetDeviceIo(counting.get());
        EnableDetect("2fc6", "f800");
    }
    // Ticks until the shown device text is `text`, at most `ticks` times.
    bool TickUntil(const std::string& text, int ticks = 8) {
        for (int i = 0; i < ticks; ++i) {
            RunMonitorTick(view);
            if (view.device == text) return true;
        }
        return false;
    }

    test::UpdateScope update;
    std::unique_ptr<CountingIo> counting;
    ShownDevice view;
};

TEST_F(MonitorOverUsb, SeesAnUnplugAndAReplugOutsideAnUpdate) {
    bus.Plug(sim::kSimProduct);
    StartMonitor();
    ASSERT_TRUE(TickUntil("Find Device TR1"));
    bus.Unplug(0);
    EXPECT_TRUE(TickUntil(kNoDeviceAvailableText));
    bus.Replug(0);
    EXPECT_TRUE(TickUntil("Find Device TR1"));
}

TEST_F(MonitorOverUsb, FindsTheChipInUpdateMode) {
    bus.Plug(sim::kSimUpdateMode);
    StartMonitor();
    EXPECT_TRUE(TickUntil(kUpdateDevice2fc6Text));
}

TEST_F(MonitorOverUsb, RestsDuringAnUnpluggedUpdateAndStopsSearchingAfterIt) {
    bus.Plug(sim::kSimProduct);
    StartMonitor();
    ASSERT_TRUE(TickUntil("Find Device TR1"));
    test::LoadTestImage(4096);
    const std::uint64_t at = bus.TransferCount() + 300;
    bus.SetBeforeTransfer(
        [&](std::uint64_t n, const UsbSetup&) { return n == at ? UsbFault::Unplug : UsbFault::None; });
    // Timer ticks arrive while the update pumps events.
    int ticksDuringUpdate = 0;
    int monitorLists = 0;  // the update itself asks the bus once whether the device is still there
    const int shownBefore = view.shown;
    update.view.onPump = [&] {
        ++ticksDuringUpdate;
        const int before = counting->lists;
        RunMonitorTick(view);
        monitorLists += counting->lists - before;
    };

    EXPECT_EQ(RunSimpleUpdate(update.view).result, SimpleUpdateResult::Fail);
    EXPECT_GT(ticksDuringUpdate, 0);
    EXPECT_EQ(monitorLists, 0);  // the monitor rested
    EXPECT_EQ(view.shown, shownBefore);
    EXPECT_FALSE(Usb.Rescan());  // the device is gone
    const int listsAfter = counting->lists;
    for (int i = 0; i < 5; ++i) RunMonitorTick(view);
    EXPECT_EQ(counting->lists, listsAfter);  // and the search has ended
}

}  // namespace
}  // namespace tavric
