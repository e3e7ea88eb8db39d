#include "control/DeviceMonitor.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "PressKey.h"
#include "WindowFixture.h"
#include "pages/PageKit.h"

namespace tavric::test {
namespace {

class DeviceMonitorTest : public WindowTest {
protected:
    std::size_t ListCalls() const { return io.CountOf(RecordingDeviceIo::Call::List); }
};

TEST_F(DeviceMonitorTest, NothingAttachedAlternatesThePathsAndSpeedsUp) {
    TForm1& w = Window();
    EXPECT_EQ(w.Timer1->interval(), 1000);
    struct Tick {
        const char* match;
        bool audio;
        int intervalAfter;
    };
    const Tick ticks[] = {
        {"vid_2fc6&pid_f0f5", true, 1000}, {"vid_2fc6&pid_6000", false, 100}, {"vid_2fc6&pid_f0f5", true, 100},
        {"vid_0ea0&pid_6000", false, 100}, {"vid_2fc6&pid_f0f5", true, 100},  {"vid_2fc6&pid_6000", false, 100},
    };
    for (const Tick& t : ticks) {
        SCOPED_TRACE(t.match);
        w.Timer1Timer();
        EXPECT_STREQ(Usb.MatchText(), t.match);
        EXPECT_EQ(Usb.IsAudioPath(), t.audio);
        EXPECT_EQ(w.Timer1->interval(), t.intervalAfter);
        EXPECT_EQ(Text(w.lblDetectDevice), "No device is available");
        EXPECT_EQ(Text(w.lblUpdaeFileStatus), "No Updated File !");
        EXPECT_FALSE(w.btnSimpleAuto->isEnabled());
        EXPECT_EQ(PanelColour(w.pnlUSBExist), ClBtnFace());
    }
    EXPECT_EQ(ListCalls(), 6u);
    EXPECT_EQ(DeviceRow, 0);
}

TEST_F(DeviceMonitorTest, ProductFoundLoadsTheFileOnce) {
    WriteFile("TR1.hex", IntelHexOf({1, 2, 3, 4}));
    io.AddInterface(kGuidAudioInterface, kProductPath);
    TForm1& w = Window();
    w.Timer1Timer();
    EXPECT_EQ(Text(w.lblDetectDevice), "Find Device TR1");
    EXPECT_EQ(Text(w.lblUpdaeFileStatus), "Firmware Update file   TR1.hex    is Ready!");
    EXPECT_TRUE(w.btnSimpleAuto->isEnabled());
    EXPECT_EQ(PanelColour(w.pnlUSBExist), ClLime());
    EXPECT_TRUE(UpdateFileLoaded);
    EXPECT_TRUE(ProgramFileReady);
    EXPECT_EQ(ImageLength, 4u);

    // A changed file is not loaded again while the product stays.
    WriteFile("TR1.hex", IntelHexOf({9, 9}));
    for (int i = 0; i < 3; ++i) w.Timer1Timer();
    EXPECT_EQ(w.Timer1->interval(), 1000);
    EXPECT_EQ(ImageLength, 4u);
    EXPECT_EQ(FirmwareImage[0], 1);
    EXPECT_TRUE(Usb.IsFound());
    EXPECT_TRUE(w.btnSimpleAuto->isEnabled());
}

TEST_F(DeviceMonitorTest, ProductWithoutFileIsRetriedOnEveryTick) {
    io.AddInterface(kGuidAudioInterface, kProductPath);
    TForm1& w = Window();
    w.Timer1Timer();
    EXPECT_EQ(Text(w.lblDetectDevice), "Find Device TR1");
    EXPECT_EQ(Text(w.lblUpdaeFileStatus), "No Updated File !");
    EXPECT_FALSE(w.btnSimpleAuto->isEnabled());
    WriteFile("TR1.bin", "\x07\x08");
    w.Timer1Timer();
    EXPECT_TRUE(w.btnSimpleAuto->isEnabled());
    EXPECT_EQ(Text(w.lblUpdaeFileStatus), "Firmware Update file   TR1.bin    is Ready!");
}

TEST_F(DeviceMonitorTest, UpdateModeDevice2fc6LoadsTheFileOnEveryTick) {
    WriteFile("TR1.hex", IntelHexOf({1, 2, 3}));
    io.AddInterface(kGuidUsbDeviceInterface, kUpdate2fc6Path);
    TForm1& w = Window();
    w.Timer1Timer();  // the product's path first
    EXPECT_EQ(Text(w.lblDetectDevice), "No device is available");
    w.Timer1Timer();
    EXPECT_EQ(Text(w.lblDetectDevice), "Firmware update device 2FC6 is exist");
    EXPECT_EQ(DeviceRow, 0);
    EXPECT_EQ(ImageLength, 3u);
    EXPECT_TRUE(w.btnSimpleAuto->isEnabled());
    WriteFile("TR1.hex", IntelHexOf({5, 6, 7, 8, 9}));
    w.Timer1Timer();
    EXPECT_EQ(w.Timer1->interval(), 1000);
    EXPECT_EQ(ImageLength, 5u);
    EXPECT_EQ(FirmwareImage[0], 5);
}

TEST_F(DeviceMonitorTest, UpdateModeDevice0ea0LoadsNoFile) {
    WriteFile("TR1.hex", IntelHexOf({1, 2, 3}));
    io.AddInterface(kGuidUsbDeviceInterface, kUpdate0ea0Path);
    TForm1& w = Window();
    for (int i = 0; i < 4; ++i) w.Timer1Timer();
    EXPECT_EQ(Text(w.lblDetectDevice), "Firmware update device 0EA0 is exist");
    EXPECT_FALSE(w.btnSimpleAuto->isEnabled());
    EXPECT_EQ(Text(w.lblUpdaeFileStatus), "No Updated File !");
    EXPECT_EQ(ImageLength, 0u);
    w.Timer1Timer();
    EXPECT_EQ(Text(w.lblDetectDevice), "Firmware update device 0EA0 is exist");
    EXPECT_EQ(ImageLength, 0u);
}

TEST_F(DeviceMonitorTest, UnplugWhileFoundShowsItAtOnceThenSearchesTheOtherPath) {
    WriteFile("TR1.hex", IntelHexOf({1, 2}));
    io.AddInterface(kGuidAudioInterface, kProductPath);
    TForm1& w = Window();
    w.Timer1Timer();
    ASSERT_TRUE(w.btnSimpleAuto->isEnabled());
    io.interfaces.clear();
    w.Timer1Timer();
    EXPECT_EQ(Text(w.lblDetectDevice), "No device is available");
    EXPECT_FALSE(w.btnSimpleAuto->isEnabled());
    EXPECT_EQ(PanelColour(w.pnlUSBExist), ClBtnFace());
    EXPECT_TRUE(Usb.IsAudioPath());
    w.Timer1Timer();
    EXPECT_FALSE(Usb.IsAudioPath());
    EXPECT_STREQ(Usb.MatchText(), "vid_2fc6&pid_6000");
}

TEST_F(DeviceMonitorTest, RestsWhileAnUpdateOrADeviceActionRuns) {
    TForm1& w = Window();
    w.Timer1Timer();
    const std::size_t calls = io.calls.size();
    UpdateBusy = true;
    for (int i = 0; i < 3; ++i) w.Timer1Timer();
    EXPECT_EQ(w.Timer1->interval(), 1000);
    EXPECT_TRUE(Usb.IsAudioPath());
    UpdateBusy = false;
    {
        DeviceActionGuard action;
        w.Timer1Timer();
    }
    EXPECT_EQ(io.calls.size(), calls);
    w.Timer1Timer();
    EXPECT_EQ(w.Timer1->interval(), 100);
}

TEST_F(DeviceMonitorTest, FinishedOnlyClosesTheLink) {
    io.AddInterface(kGuidAudioInterface, kProductPath);
    TForm1& w = Window();
    w.Timer1Timer();
    ASSERT_TRUE(Usb.IsFound());
    SetCaption(w.lblISPProcStatus, "Firmware update success!");
    Usb.Open();
    UpdateFinished = true;
    {
        // A running device action keeps the link until it ends.
        DeviceActionGuard action;
        w.Timer1Timer();
        EXPECT_TRUE(Usb.IsOpen());
    }
    const std::size_t lists = ListCalls();
    w.Timer1Timer();
    EXPECT_FALSE(Usb.IsOpen());
    EXPECT_TRUE(io.openHandles.empty());
    EXPECT_EQ(ListCalls(), lists);
    EXPECT_EQ(Text(w.lblISPProcStatus), "Firmware update success!");
}

TEST_F(DeviceMonitorTest, ClearingDetectionGreysTheLampAndStopsTheMonitor) {
    io.AddInterface(kGuidAudioInterface, kProductPath);
    TForm1& w = Window();
    w.Timer1Timer();
    ASSERT_TRUE(Usb.IsFound());
    w.chkDetectUSB->setChecked(false);
    EXPECT_FALSE(DetectEnabled);
    EXPECT_EQ(PanelColour(w.pnlUSBExist), ClGray());
    EXPECT_FALSE(Usb.IsFound());
    EXPECT_TRUE(w.lbledtVID->isEnabled());
    const std::size_t calls = io.calls.size();
    w.Timer1Timer();
    EXPECT_EQ(io.calls.size(), calls);
    w.chkDetectUSB->setChecked(true);
    EXPECT_TRUE(DetectEnabled);
    EXPECT_FALSE(w.lbledtPID->isEnabled());
}

TEST_F(DeviceMonitorTest, EnterStoresTheEditTextAndNothingElseDoes) {
    TForm1& w = Window();
    w.lbledtPID->setEnabled(true);
    w.lbledtPID->setText("abcd");
    test::PressKey(w.lbledtPID, Qt::Key_A);
    EXPECT_EQ(PidText, "f800");
    test::PressKey(w.lbledtPID, Qt::Key_Return);
    EXPECT_EQ(PidText, "abcd");
    EXPECT_EQ(VidText, "2fc6");
    w.Timer1Timer();
    EXPECT_STREQ(Usb.MatchText(), "vid_2fc6&pid_f0f5");
}

}  // namespace
}  // namespace tavric::test
