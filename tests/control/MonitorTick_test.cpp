/*
 * Drives the device monitor one timer tick at a time and checks what it shows, which device path
 * it looks for and the timer interval it asks for. RunMonitorTick reports through the MonitorView
 * it is given; ShownMonitor records those calls, and a recording device I/O stands in for USB and
 * counts the searches. The search position, the link and the detection switch live in program-wide
 * state, so a tick depends on the ticks before it and on a reset between cases.
 */
#include "control/DeviceMonitor.h"

#include <optional>
#include <string>
#include <vector>

#include "ControlFixture.h"
#include "control/ActionGate.h"
#include "control/UpdateOffer.h"
#include "flash/SimpleUpdate.h"
#include "image/FirmwareImage.h"

namespace tavric::test {
namespace {

// Each path contains one of the match texts that the ticks take in turn, which ties each device to
// the tick that finds it.
constexpr const char* kProductPath = "\\\\?\\usb#vid_2fc6&pid_f0f5&mi_00#7&1a2b3c4d&0&0000#{audio}";
constexpr const char* kUpdate2fc6Path = "\\\\?\\usb#vid_2fc6&pid_6000#5&1f2e3d4c&0&1#{usb}";
constexpr const char* kUpdate0ea0Path = "\\\\?\\usb#vid_0ea0&pid_6000#5&1f2e3d4c&0&2#{usb}";

// What a front end would show; its file offer is the control layer's own.
class ShownMonitor final : public MonitorView {
public:
    // Empty means the tick did not touch that part of the view, which is different from showing an
    // empty text.
    std::optional<std::string> device, file, process;
    std::optional<Lamp> lamp;
    std::optional<bool> start;
    int offers = 0;
    UpdateOffer offer;

    void ShowDevice(const std::string& text) override { device = text; }
    void ShowFileStatus(const std::string& text) override { file = text; }
    void ShowProcess(const std::string& text) override { process = text; }
    void SetLamp(Lamp l) override { lamp = l; }
    void EnableStart(bool enabled) override { start = enabled; }
    void OfferUpdateFile() override {
        ++offers;
        const UpdateFileOffer o = offer.OfferForDevice();
        file = o.statusText;
        // The lamp changes only if the offer says so; otherwise the one set earlier in the tick
        // stays.
        if (o.setsLamp) lamp = o.lamp;
        start = o.startEnabled;
    }
    bool ShowedNothing() const { return !device && !file && !process && !lamp && !start && offers == 0; }
    // Leaves offers alone, because tests count offers over several ticks. ShowedNothing also looks
    // at that count, so a test that had offers must zero it first.
    void Forget() {
        device.reset();
        file.reset();
        process.reset();
        lamp.reset();
        start.reset();
    }
};

class MonitorTest : public ControlTest {
protected:
    void SetUp() override {
        ControlTest::SetUp();
        EnableDetect("2fc6", "f800");
    }
    MonitorTick Tick() {
        // Clearing first makes every value seen afterwards the work of this one tick.
        view.Forget();
        return RunMonitorTick(view);
    }
    std::size_t Lists() const { return io.CountOf(RecordingDeviceIo::Call::List); }

    ShownMonitor view;
};

TEST_F(MonitorTest, NothingAttachedAlternatesThePathsAndSpeedsUp) {
    struct Step {
        const char* match;
        bool audio;
        int intervalMs;  // 0: the timer keeps its interval
    };
    // The product's audio path comes up on every second tick, and the two update devices share the
    // ticks between, so the pattern repeats after four. Ticks 1, 2 and 4 are therefore the first
    // that can find the product, 2FC6 and 0EA0.
    const Step steps[] = {
        {"vid_2fc6&pid_f0f5", true, 0},    {"vid_2fc6&pid_6000", false, 100}, {"vid_2fc6&pid_f0f5", true, 0},
        {"vid_0ea0&pid_6000", false, 100}, {"vid_2fc6&pid_f0f5", true, 0},    {"vid_2fc6&pid_6000", false, 100},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.match);
        EXPECT_EQ(Tick().intervalMs, s.intervalMs);
        EXPECT_STREQ(Usb.MatchText(), s.match);
        EXPECT_EQ(Usb.IsAudioPath(), s.audio);
        EXPECT_EQ(view.device, "No device is available");
        EXPECT_EQ(view.file, "No Updated File !");
        EXPECT_EQ(view.process, "");
        EXPECT_EQ(view.lamp, Lamp::Off);
        EXPECT_EQ(view.start, false);
    }
    EXPECT_EQ(view.offers, 0);
    // One device search a tick: six ticks, six lists.
    EXPECT_EQ(Lists(), 6u);
    EXPECT_EQ(DeviceRow, 0);
}

TEST_F(MonitorTest, AFoundDeviceIsShownAndItsFileOfferedAsItsPathSays) {
    struct Case {
        const char* name;
        const Guid* cls;
        const char* path;
        int ticksToFind;
        const char* shown;
        int offersWhenFound;
        int offersOneTickLater;  // product: once; 2FC6: every tick; 0EA0: never
    };
    const Case cases[] = {
        {"product", &kGuidAudioInterface, kProductPath, 1, "Find Device TR1", 1, 1},
        {"2FC6", &kGuidUsbDeviceInterface, kUpdate2fc6Path, 2, "Firmware update device 2FC6 is exist", 1, 2},
        {"0EA0", &kGuidUsbDeviceInterface, kUpdate0ea0Path, 4, "Firmware update device 0EA0 is exist", 0, 0},
    };
    // One record of three data bytes at address 0 and an end record, hence the image length of 3
    // below.
    scratch.Write("TR1.hex", std::string(":03000000010203F7\r\n:00000001FF\r\n"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetProgramState();
        // The reset switches detection off and restarts the search at its first path, which the
        // ticksToFind numbers count from.
        EnableDetect("2fc6", "f800");
        Usb.SetDeviceIo(&io);
        // Removes the device of the previous case, which could otherwise be found first.
        io.interfaces.clear();
        io.AddInterface(*c.cls, c.path);
        view = ShownMonitor{};
        for (int i = 0; i < c.ticksToFind; ++i) Tick();
        ASSERT_TRUE(Usb.IsFound());
        EXPECT_EQ(view.device, c.shown);
        EXPECT_EQ(view.offers, c.offersWhenFound);
        if (c.offersWhenFound > 0) {
            EXPECT_EQ(view.file, "Firmware Update file   TR1.hex    is Ready!");
            EXPECT_EQ(view.lamp, Lamp::Ready);
            EXPECT_EQ(view.start, true);
            EXPECT_EQ(ImageLength, 3u);
        }
        EXPECT_EQ(Tick().intervalMs, 1000);  // found: back to the slow tick
        EXPECT_EQ(view.offers, c.offersOneTickLater);
    }
}

TEST_F(MonitorTest, RestsWhileAnUpdateOrAnyDeviceActionRuns) {
    Tick();
    // The paused ticks below must add nothing to this count, so they may not even search for a
    // device.
    const std::size_t calls = io.calls.size();
    UpdateBusy = true;
    EXPECT_EQ(Tick().intervalMs, 0);
    EXPECT_TRUE(view.ShowedNothing());
    UpdateBusy = false;
    {
        ActionGate::Entry running(Activity::Engineering);
        EXPECT_EQ(Tick().intervalMs, 0);
        EXPECT_TRUE(view.ShowedNothing());
    }
    EXPECT_EQ(io.calls.size(), calls);
    // Work resumes as soon as the flag and the gate are clear: this tick looks for an update
    // device and asks for the short interval.
    EXPECT_EQ(Tick().intervalMs, 100);
}

TEST_F(MonitorTest, SwitchedOffOrFinishedOnlyClosesTheLinkOnceNothingRuns) {
    io.AddInterface(kGuidAudioInterface, kProductPath);
    for (const bool finished : {false, true}) {
        SCOPED_TRACE(finished ? "update finished" : "detection off");
        EnableDetect("2fc6", "f800");
        UpdateFinished = false;
        Tick();
        // In the second round the tick may be looking for another device, so Connect makes sure
        // there is a link to open.
        ASSERT_TRUE(Usb.IsFound() || Usb.Connect());
        ASSERT_TRUE(Usb.Open());
        if (finished) {
            UpdateFinished = true;
        } else {
            DisableDetect();
            EXPECT_FALSE(Usb.IsFound());
            ASSERT_TRUE(Usb.Connect());  // found again, the search stays off
        }
        const std::size_t lists = Lists();
        // Forget does not clear the offers made while the device was found, and ShowedNothing
        // needs zero.
        view.offers = 0;
        {
            ActionGate::Entry running(Activity::Engineering);
            Tick();
            EXPECT_TRUE(Usb.IsOpen());  // a running action keeps its link
        }
        EXPECT_EQ(Tick().intervalMs, 0);
        EXPECT_FALSE(Usb.IsOpen());
        EXPECT_TRUE(view.ShowedNothing());
        // Closing the link must not start another search.
        EXPECT_EQ(Lists(), lists);
    }
}

TEST_F(MonitorTest, DetectionKeepsTheIdTexts) {
    EnableDetect("abcd", "1234");
    EXPECT_TRUE(DetectEnabled);
    EXPECT_EQ(VidText, "abcd");
    EXPECT_EQ(PidText, "1234");
    DisableDetect();
    EXPECT_FALSE(DetectEnabled);
    EXPECT_EQ(VidText, "abcd");
}

}  // namespace
}  // namespace tavric::test
