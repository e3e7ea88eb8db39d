#include "app/Unit1.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <QImage>
#include <QPixmap>
#include <cstdlib>

#include "CountingDeviceIo.h"
#include "RealDevices.h"
#include "WindowFixture.h"
#include "control/BehaviourTexts.h"
#include "control/StartOptions.h"
#include "image/UpdateFile.h"
#include "pages/IspPage.h"
#include "pages/PageKit.h"
#include "pages/RegisterPage.h"
#include "sim/SimDeviceIo.h"

namespace tavric::test {
namespace {

class Unit1Test : public WindowTest {};

TEST_F(Unit1Test, WindowSizeFollowsTheScreenDensity) {
    struct Case {
        int ppi;
        int width;
        int height;
        int pageControlHeight;
    };
    for (const Case& c :
         {Case{96, 606, 200, 100}, Case{119, 606, 200, 100}, Case{120, 746, 340, 240}, Case{144, 746, 340, 240}}) {
        SCOPED_TRACE(c.ppi);
        ScopedScreenDensity density(c.ppi);
        TForm1& w = Window();
        EXPECT_EQ(w.width(), c.width);
        EXPECT_EQ(w.height(), c.height);
        EXPECT_EQ(w.MainPageControl->height(), c.pageControlHeight);
        // The panel and its controls keep their design places at every density.
        EXPECT_EQ(w.pnlUSB->geometry(), QRect(16, 8, 537, 120));
        EXPECT_EQ(w.btnSimpleAuto->geometry(), QRect(424, 0, 75, 25));
    }
}

// The window opens at its designed place where it fits the screen's available area,
// and otherwise moves only as far as it must to lie inside it.
TEST_F(Unit1Test, TheWindowOpensInsideTheScreensAvailableArea) {
    struct Case {
        const char* label;
        QRect available;
        bool engineering;
        QPoint at;
    };
    const Case cases[] = {
        {"a wide screen", QRect(0, 0, 1920, 1040), false, QPoint(351, 47)},
        // 1280 x 1024 pixels at 144 dpi: Qt's scaling leaves 853 x 683, less a task bar.
        {"1280 px at 144 dpi", QRect(0, 0, 853, 653), false, QPoint(853 - 606, 47)},
        {"a task bar on the left and top", QRect(400, 60, 1000, 600), false, QPoint(400, 60)},
        {"the engineering layout on a low screen", QRect(0, 0, 853, 653), true, QPoint(853 - 606, 0)},
        {"a screen smaller than the window", QRect(0, 0, 500, 150), false, QPoint(0, 0)},
    };
    ScopedScreenDensity density(96);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedScreenArea area(c.available);
        TForm1& w = Window(WindowOptions{c.engineering});
        EXPECT_EQ(w.geometry().topLeft(), c.at);
        // "Start" is on the screen.
        const QRect start(w.btnSimpleAuto->mapTo(&w, QPoint(0, 0)) + w.geometry().topLeft(), w.btnSimpleAuto->size());
        if (c.available.width() >= w.width()) {
            EXPECT_TRUE(c.available.contains(start));
        }
        // Once shown, the frame counts too: inside the area along each side it fits,
        // else from the area's near edge.
        w.show();
        const QRect frame = w.frameGeometry();
        if (c.at == QPoint(351, 47)) {
            EXPECT_EQ(w.geometry().topLeft(), c.at);
        }
        if (frame.width() <= c.available.width()) {
            EXPECT_GE(frame.left(), c.available.left());
            EXPECT_LE(frame.right(), c.available.right());
        } else {
            EXPECT_EQ(frame.left(), c.available.left());
        }
        if (frame.height() <= c.available.height()) {
            EXPECT_GE(frame.top(), c.available.top());
            EXPECT_LE(frame.bottom(), c.available.bottom());
        } else {
            EXPECT_EQ(frame.top(), c.available.top());
        }
        w.hide();
    }
}

TEST_F(Unit1Test, QtScalingLeavesTheDesignDensity) {
    // Qt scales device-independent pixels itself; what remains is the design density.
    TForm1& w = Window();
    EXPECT_EQ(ScreenDensity(w), 96);
    EXPECT_EQ(w.size(), QSize(606, 200));
}

TEST_F(Unit1Test, StartupStateIsTheCompactUpdater) {
    ScopedScreenDensity density(96);
    TForm1 w;
    EXPECT_EQ(w.windowTitle().toStdString(), "Tavric Audio Firmware Update Tool V1.0");
    EXPECT_TRUE(w.Timer1->isActive());
    EXPECT_EQ(w.Timer1->interval(), 1000);
    EXPECT_TRUE(io.calls.empty());  // start-up sends nothing

    EXPECT_FALSE(w.MainPageControl->isVisibleTo(&w));
    const char* captions[] = {"Register", "I2C Access", "ISP", "Parameter", "Information", "Gen. Bin File"};
    const char* names[] = {"TabSheet1", "PageMI2CCtrl", "PageISPCtrl", "Parameter", "Information", "BinFile"};
    ASSERT_EQ(w.MainPageControl->count(), 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(w.MainPageControl->tabText(i).toStdString(), captions[i]);
        EXPECT_EQ(w.MainPageControl->widget(i)->objectName().toStdString(), names[i]);
        EXPECT_EQ(w.MainPageControl->isTabVisible(i), i == 2) << names[i];
    }

    EXPECT_TRUE(w.pnlUSB->isVisibleTo(&w));
    EXPECT_EQ(PanelColour(w.pnlUSB), ClBtnFace());
    EXPECT_EQ(w.pnlUSBExist->geometry(), QRect(20, 8, 73, 23));
    EXPECT_TRUE(w.pnlUSBExist->isVisibleTo(&w));
    EXPECT_EQ(Text(w.lblDetectDevice), "No device is available");
    EXPECT_EQ(w.lblDetectDevice->pos(), QPoint(100, 10));
    EXPECT_EQ(w.lblDetectDevice->font().pixelSize(), 16);
    EXPECT_EQ(Text(w.lblUpdaeFileStatus), "No Updated File !");
    EXPECT_EQ(w.lblUpdaeFileStatus->pos(), QPoint(100, 50));
    EXPECT_EQ(Text(w.lblISPProcStatus), "");
    EXPECT_EQ(w.lblISPProcStatus->pos(), QPoint(98, 88));
    EXPECT_EQ(w.lblISPProcStatus->font().pixelSize(), 21);
    EXPECT_EQ(w.btnSimpleAuto->text().toStdString(), "Start");
    EXPECT_FALSE(w.btnSimpleAuto->isEnabled());
    EXPECT_TRUE(w.btnSimpleAuto->isVisibleTo(&w));
    for (QWidget* hidden :
         {static_cast<QWidget*>(w.Image1), static_cast<QWidget*>(w.chkDetectUSB), static_cast<QWidget*>(w.lbledtVID),
          static_cast<QWidget*>(w.lbledtPID), static_cast<QWidget*>(w.lblFWVer),
          static_cast<QWidget*>(w.cbxReadISPFile), static_cast<QWidget*>(w.USBLoadFileBitBtn)}) {
        EXPECT_FALSE(hidden->isVisibleTo(&w)) << hidden->objectName().toStdString();
    }
    EXPECT_TRUE(w.chkDetectUSB->isChecked());
    EXPECT_TRUE(DetectEnabled);
    EXPECT_FALSE(w.lbledtVID->isEnabled());
    EXPECT_EQ(w.lbledtVID->text().toStdString(), "2fc6");
    EXPECT_EQ(w.lbledtPID->text().toStdString(), "f800");
    EXPECT_EQ(VidText, "2fc6");
    EXPECT_EQ(PidText, "f800");
    EXPECT_FALSE(UpdateBusy);
    // Every control is found by its name.
    for (const char* name : {"pnlUSB", "pnlUSBExist", "lblDetectDevice", "lblUpdaeFileStatus", "lblISPProcStatus",
                             "lblFWVer", "btnSimpleAuto", "cbxReadISPFile", "USBLoadFileBitBtn", "chkDetectUSB",
                             "lbledtVID", "lbledtPID", "Image1", "MainPageControl"}) {
        EXPECT_NE(w.findChild<QWidget*>(name), nullptr) << name;
    }
}

TEST_F(Unit1Test, EngineeringLayoutShowsAllPagesBelowThePanel) {
    ScopedScreenDensity density(96);
    TForm1& w = Window(WindowOptions{true});
    EXPECT_TRUE(w.MainPageControl->isVisibleTo(&w));
    for (int i = 0; i < w.MainPageControl->count(); ++i) EXPECT_TRUE(w.MainPageControl->isTabVisible(i));
    EXPECT_EQ(w.MainPageControl->geometry(), QRect(3, 136, 585, 489));
    EXPECT_GE(w.height(), 136 + 489);
    EXPECT_EQ(w.width(), 606);
    EXPECT_EQ(w.pnlUSB->geometry(), QRect(16, 8, 537, 120));
    EXPECT_EQ(w.MainPageControl->currentWidget(), w.TabSheet1);
    EXPECT_TRUE(io.calls.empty());
}

TEST_F(Unit1Test, FileChoiceOnThePanel) {
    TForm1& w = Window();
    w.ReadProgramFile1();
    EXPECT_EQ(Text(w.lblUpdaeFileStatus), "No Updated File !");
    EXPECT_FALSE(w.btnSimpleAuto->isEnabled());
    EXPECT_EQ(UpdateFilePath, PathOf("TR1.bin"));
    EXPECT_FALSE(UpdateFileLoaded);

    WriteFile("TR1.bin", "\x01\x02\x03\x04\x05");
    WriteFile("TR1.hex", IntelHexOf({0x41, 0x42}));
    w.USBLoadFileBitBtn->click();
    EXPECT_EQ(Text(w.lblUpdaeFileStatus), "Firmware Update file   TR1.hex    is Ready!");
    EXPECT_EQ(UpdateFilePath, PathOf("TR1.hex"));
    EXPECT_EQ(ImageLength, 2u);
    EXPECT_TRUE(w.btnSimpleAuto->isEnabled());
    EXPECT_EQ(PanelColour(w.pnlUSBExist), ClLime());
    EXPECT_TRUE(UpdateFileLoaded);
    EXPECT_TRUE(ProgramFileReady);
    EXPECT_EQ(w.cbxReadISPFile->count(), 0);  // the file box is not touched
}

struct RefusedFile {
    const char* label;
    const char* name;
    std::string bytes;  // "" with directory: a directory of that name
    bool directory;
    const char* text;
};

class RefusedFileOnThePanel : public Unit1Test, public ::testing::WithParamInterface<RefusedFile> {};

TEST_P(RefusedFileOnThePanel, IsNotOfferedForTheUpdate) {
    const RefusedFile& c = GetParam();
    if (c.directory) {
        std::filesystem::create_directories(dir_ / c.name);
    } else {
        WriteFile(c.name, c.bytes);
    }
    TForm1& w = Window();
    ImageLength = 77;
    w.ReadProgramFile1();
    EXPECT_EQ(Text(w.lblUpdaeFileStatus), c.text);
    EXPECT_FALSE(w.btnSimpleAuto->isEnabled());
    EXPECT_NE(PanelColour(w.pnlUSBExist), ClLime());
    EXPECT_FALSE(UpdateFileLoaded);
    EXPECT_FALSE(ProgramFileReady);
    EXPECT_EQ(ImageLength, 77u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedFileOnThePanel,
    ::testing::Values(
        RefusedFile{"Empty", "TR1.bin", "", false, "TR1.bin refused: no data"},
        RefusedFile{"Unreadable", "TR1.hex", "", true, "TR1.hex refused: cannot be read"},
        RefusedFile{"BinOverTheBuffer", "TR1.bin", std::string(kImageSize + 16, 'x'), false,
                    "TR1.bin refused: larger than the image buffer"},
        RefusedFile{"WrongChecksum", "TR1.hex", ":0300100041424328\r\n:00000001FF\r\n", false,
                    "TR1.hex refused: bad record checksum in line 1"},
        RefusedFile{"StartAddress", "TR1.hex", ":0400000001020304F2\r\n:0400000500000000F7\r\n:00000001FF\r\n", false,
                    "TR1.hex refused: start address record in line 2"},
        RefusedFile{"CutShort", "TR1.hex", ":0400000001020304F2\r\n", false, "TR1.hex refused: no end record"}),
    [](const ::testing::TestParamInfo<RefusedFile>& info) { return std::string(info.param.label); });

TEST_F(Unit1Test, RefusedFileWithdrawsAnEarlierReadyFile) {
    WriteFile("TR1.hex", IntelHexOf({1, 2, 3}));
    TForm1& w = Window();
    w.ReadProgramFile1();
    ASSERT_TRUE(w.btnSimpleAuto->isEnabled());
    WriteFile("TR1.hex", ":0300100041424328\r\n");
    w.ReadProgramFile1();
    EXPECT_FALSE(w.btnSimpleAuto->isEnabled());
    EXPECT_EQ(PanelColour(w.pnlUSBExist), ClBtnFace());
    EXPECT_EQ(ImageLength, 3u);
}

TEST_F(Unit1Test, RefusedFileIsLookedForAgainWhileTheProductStays) {
    WriteFile("TR1.hex", IntelHexOf({1, 2, 3}));
    io.AddInterface(kGuidAudioInterface, kProductPath);
    TForm1& w = Window();
    w.Timer1Timer();
    ASSERT_TRUE(w.btnSimpleAuto->isEnabled());
    WriteFile("TR1.hex", ":0300100041424328\r\n:00000001FF\r\n");
    w.USBLoadFileBitBtnClick();
    EXPECT_FALSE(w.btnSimpleAuto->isEnabled());
    EXPECT_FALSE(UpdateFileLoaded);
    // Once the file is mended the next tick offers it again.
    WriteFile("TR1.hex", IntelHexOf({4, 5, 6, 7}));
    w.Timer1Timer();
    EXPECT_EQ(Text(w.lblUpdaeFileStatus), "Firmware Update file   TR1.hex    is Ready!");
    EXPECT_TRUE(w.btnSimpleAuto->isEnabled());
    EXPECT_EQ(ImageLength, 4u);
}

TEST_F(Unit1Test, ReadProgramFileForTheEngineeringSequence) {
    TForm1& w = Window();
    QLabel* checksum = w.PageISPCtrl->lblUSBChecksum;
    w.ReadProgramFile();
    EXPECT_EQ(dialogs.LastMessage(), "Program File Not Ready !!    ");
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].caption, "Dialog");
    EXPECT_EQ(dialogs.calls[0].flags, static_cast<unsigned>(kMbOk));
    EXPECT_FALSE(ProgramFileReady);

    WriteFile("fw.BIN", "\x01\x02");
    UpdateFilePath = PathOf("fw.BIN");
    w.ReadProgramFile();
    w.ReadProgramFile();
    EXPECT_EQ(w.cbxReadISPFile->count(), 1);
    EXPECT_EQ(w.cbxReadISPFile->currentText().toStdString(), PathOf("fw.BIN"));
    EXPECT_EQ(ImageLength, 2u);
    EXPECT_TRUE(ProgramFileReady);
    EXPECT_EQ(Text(checksum), "Checksum : 0x0003");

    WriteFile("fw.h00", ":0300100041424327\r\n:00000001FF\r\n");
    UpdateFilePath = PathOf("fw.h00");
    w.ReadProgramFile();
    EXPECT_EQ(Text(checksum), "Checksum : 0x10B6");

    UpdateFilePath = PathOf("notes.txt");
    w.ReadProgramFile();
    EXPECT_EQ(w.cbxReadISPFile->count(), 3);
    EXPECT_EQ(ImageLength, 0x13u);  // no loader for .txt
    EXPECT_EQ(Text(checksum), "Checksum : 0x0000");
    EXPECT_TRUE(ProgramFileReady);
}

TEST_F(Unit1Test, ReplacedImageWithdrawsStart) {
    WriteFile("TR1.hex", IntelHexOf({1, 2, 3}));
    TForm1& w = Window();
    w.ImageReplaced("not offered");  // nothing offered yet: nothing changes
    EXPECT_EQ(Text(w.lblUpdaeFileStatus), "No Updated File !");
    w.ReadProgramFile1();
    ASSERT_TRUE(w.btnSimpleAuto->isEnabled());
    w.ImageReplaced("Image replaced by Current File");
    EXPECT_FALSE(w.btnSimpleAuto->isEnabled());
    EXPECT_EQ(Text(w.lblUpdaeFileStatus), "Image replaced by Current File");
    EXPECT_NE(PanelColour(w.pnlUSBExist), ClLime());

    // Loading the panel's own file for the engineering sequence keeps "Start" offered;
    // another file withdraws it.
    w.ReadProgramFile1();
    w.ReadProgramFile();
    EXPECT_TRUE(w.btnSimpleAuto->isEnabled());
    WriteFile("other.hex", IntelHexOf({7}));
    UpdateFilePath = PathOf("other.hex");
    w.ReadProgramFile();
    EXPECT_FALSE(w.btnSimpleAuto->isEnabled());
}

TEST_F(Unit1Test, PanelFileChangedOnDiskWithdrawsStartWhenReloaded) {
    WriteFile("TR1.hex", IntelHexOf({1, 2, 3}));
    TForm1& w = Window();
    w.ReadProgramFile1();
    ASSERT_TRUE(w.btnSimpleAuto->isEnabled());
    // The engineering sequence reloads the panel's own file, which has been cut short
    // since it was checked: the buffer no longer holds what "is Ready!" offers.
    WriteFile("TR1.hex", ":020000000102FB\r\n");
    UpdateFilePath = PathOf("TR1.hex");
    w.ReadProgramFile();
    EXPECT_EQ(ImageLength, 2u);
    EXPECT_FALSE(w.btnSimpleAuto->isEnabled());
    EXPECT_NE(PanelColour(w.pnlUSBExist), ClLime());
}

TEST_F(Unit1Test, CloseWithADeviceClosesTheLink) {
    io.AddInterface(kGuidAudioInterface, kProductPath);
    TForm1& w = Window();
    w.Timer1Timer();
    ASSERT_TRUE(Usb.IsFound());
    Usb.Open();
    ASSERT_TRUE(Usb.IsOpen());
    EXPECT_TRUE(w.close());
    EXPECT_FALSE(Usb.IsOpen());
    EXPECT_TRUE(io.openHandles.empty());
}

TEST_F(Unit1Test, CloseWithoutADeviceDoesNothingMore) {
    TForm1& w = Window();
    const std::size_t calls = io.calls.size();
    EXPECT_TRUE(w.close());
    EXPECT_EQ(io.calls.size(), calls);
}

TEST_F(Unit1Test, CloseIsRefusedWhileADeviceActionRuns) {
    TForm1& w = Window();
    w.show();
    {
        DeviceActionGuard action;
        EXPECT_FALSE(w.close());
        EXPECT_TRUE(w.isVisible());
        EXPECT_EQ(Text(w.lblUpdaeFileStatus), TForm1::kCloseRefusedText);
    }
    // Once the action has ended the panel shows its own text again.
    w.RestoreFileStatusAfterRefusedClose();
    EXPECT_EQ(Text(w.lblUpdaeFileStatus), "No Updated File !");
    UpdateBusy = true;
    EXPECT_FALSE(w.close());
    UpdateBusy = false;
    EXPECT_TRUE(w.close());
}

TEST_F(Unit1Test, FirmwareVersionOrADefinedTextWhenUnreadable) {
    io.AddInterface(kGuidUsbDeviceInterface, kUpdate2fc6Path);
    TForm1& w = Window();
    w.Timer1Timer();
    w.Timer1Timer();
    ASSERT_TRUE(Usb.IsFound());
    io.replies = {{1}, {12}};
    w.GetFWVersion();
    EXPECT_EQ(Text(w.lblFWVer), "Current Firmware:V1.12");
    EXPECT_FALSE(Usb.IsOpen());
    io.replies = {{2}, {0}};
    w.GetFWVersion();
    EXPECT_EQ(Text(w.lblFWVer), "Current Firmware:V2.0");
    io.controlResult = false;
    w.GetFWVersion();
    EXPECT_EQ(Text(w.lblFWVer), "Current Firmware:unknown");
    EXPECT_FALSE(w.lblFWVer->isVisibleTo(&w));
}

// The window on the simulated product, found by the monitor with TR1.hex in the folder.
class WindowUpdateTest : public WindowTest {
protected:
    TForm1& Detected(const sim::FlashPart& part = sim::DefaultFlashPart()) {
        image = SampleImage(6000);
        WriteFile("TR1.hex", IntelHexOf(image));
        device = simIo.Plug(sim::kSimProduct, part);
        Usb.SetDeviceIo(&simIo);
        TForm1& w = Window();
        w.Timer1Timer();
        EXPECT_EQ(Text(w.lblDetectDevice), "Find Device TR1");
        EXPECT_TRUE(w.btnSimpleAuto->isEnabled());
        return w;
    }
    bool FlashHoldsTheFile() { return std::equal(image.begin(), image.end(), simIo.Flash(device).Memory().begin()); }

    sim::SimDeviceIo simIo;
    sim::SimDeviceId device = 0;
    std::vector<std::uint8_t> image;
};

TEST_F(WindowUpdateTest, SuccessShowsTheVerdictInBlue) {
    TForm1& w = Detected();
    // The ISP page's labels that the blank check, program and verify report to.
    QLabel* progress = w.PageISPCtrl->lblUSBISPProcess;
    QLabel* info = w.PageISPCtrl->lblUSBProcessInfo;
    // A click on "Stop" while the sequence runs starts nothing and sends nothing.
    int stopClicks = 0;
    simIo.SetBeforeRequest([&](std::uint64_t, sim::SimDeviceId) {
        if (stopClicks == 0 && w.btnSimpleAuto->text() == "Stop") {
            ++stopClicks;
            w.btnSimpleAuto->click();
        }
    });
    w.btnSimpleAuto->click();
    EXPECT_EQ(stopClicks, 1);
    EXPECT_EQ(dialogs.CountOf(DialogCall::Message), 1u);
    EXPECT_EQ(Text(w.lblISPProcStatus), "Firmware update success!");
    EXPECT_EQ(TextColour(w.lblISPProcStatus), ClBlue());
    EXPECT_EQ(w.lblISPProcStatus->font().pointSize(), 16);
    EXPECT_EQ(w.btnSimpleAuto->text().toStdString(), "Finish");
    EXPECT_FALSE(w.btnSimpleAuto->isEnabled());
    EXPECT_TRUE(FlashHoldsTheFile());
    EXPECT_EQ(Text(progress), "Verifying Addr: 0x001740");
    EXPECT_EQ(Text(info), "Status:");
    EXPECT_TRUE(UpdateFinished);
    EXPECT_FALSE(UpdateBusy);
    EXPECT_FALSE(DeviceActionGuard::Busy());
    EXPECT_FALSE(simIo.Chip(device).InIspMode());
    EXPECT_EQ(simIo.OpenHandleCount(), 0u);
    // From now on the monitor only closes the link.
    const std::uint64_t requests = simIo.RequestCount();
    w.Timer1Timer();
    EXPECT_EQ(simIo.RequestCount(), requests);
    EXPECT_EQ(Text(w.lblISPProcStatus), "Firmware update success!");

    if (const char* png = std::getenv("TAVRIC_SCREENSHOT")) {
        w.show();
        EXPECT_TRUE(w.grab().save(png, "PNG"));
    }
}

TEST_F(WindowUpdateTest, TheDemoFileUpdatesTheSimulatedProduct) {
    std::filesystem::copy_file(TAVRIC_DEMO_HEX, dir_ / "TR1.hex");
    device = simIo.Plug(sim::kSimProduct, sim::DefaultFlashPart());
    Usb.SetDeviceIo(&simIo);
    TForm1& w = Window();
    w.Timer1Timer();
    ASSERT_TRUE(w.btnSimpleAuto->isEnabled());
    EXPECT_EQ(ImageLength, 16384u);
    const std::vector<std::uint8_t> loaded(FirmwareImage, FirmwareImage + ImageLength);
    w.btnSimpleAuto->click();
    EXPECT_EQ(Text(w.lblISPProcStatus), "Firmware update success!");
    EXPECT_TRUE(std::equal(loaded.begin(), loaded.end(), simIo.Flash(device).Memory().begin()));
}

TEST_F(WindowUpdateTest, CancelKeepsStartAndTheMonitorGoesOn) {
    TForm1& w = Detected();
    dialogs.messageAnswers = {kIdCancel};
    const std::uint64_t requests = simIo.RequestCount();
    w.btnSimpleAuto->click();
    EXPECT_EQ(simIo.RequestCount(), requests);
    EXPECT_EQ(Text(w.lblISPProcStatus), "Abort Firmware update process");
    EXPECT_EQ(TextColour(w.lblISPProcStatus), ClRed());
    EXPECT_EQ(w.lblISPProcStatus->font().pointSize(), 16);
    EXPECT_EQ(w.btnSimpleAuto->text().toStdString(), "Start");
    EXPECT_TRUE(w.btnSimpleAuto->isEnabled());
    EXPECT_FALSE(UpdateBusy);
    simIo.Unplug(device);
    w.Timer1Timer();
    EXPECT_EQ(Text(w.lblDetectDevice), "No device is available");
}

// A build with the placeholder guard values cannot put a real chip into update mode:
// "Start" says so in place of the confirmation and sends nothing; the panel stays.
TEST_F(WindowUpdateTest, APlaceholderBuildSaysItCannotUpdateARealDevice) {
    ScopedRealDevices real;
    TForm1& w = Detected();
    CountingDeviceIo counting(simIo);
    Usb.SetDeviceIo(&counting);
    const std::string process = Text(w.lblISPProcStatus);
    const std::string file = Text(w.lblUpdaeFileStatus);
    const auto flashBefore = simIo.Flash(device).Memory();
    w.btnSimpleAuto->click();
    ASSERT_EQ(dialogs.CountOf(DialogCall::Message), 1u);
    if (!IspGuardsArePlaceholders()) {
        // Guard values set at build time: the usual question and update.
        EXPECT_EQ(dialogs.calls[0].text, kUpdateConfirmText);
        EXPECT_EQ(Text(w.lblISPProcStatus), "Firmware update success!");
        return;
    }
    EXPECT_EQ(dialogs.calls[0].text, kIspUnavailableText);
    EXPECT_EQ(dialogs.calls[0].flags, kMbOk | kMbIconWarning);
    EXPECT_EQ(counting.opens, 0);
    EXPECT_EQ(counting.controls, 0);
    EXPECT_EQ(simIo.Flash(device).Memory(), flashBefore);
    EXPECT_FALSE(simIo.Chip(device).InIspMode());
    // Not a failed update: the panel is as it was, and "Start" says it again.
    EXPECT_EQ(Text(w.lblISPProcStatus), process);
    EXPECT_EQ(Text(w.lblUpdaeFileStatus), file);
    EXPECT_EQ(w.btnSimpleAuto->text().toStdString(), "Start");
    EXPECT_TRUE(w.btnSimpleAuto->isEnabled());
    EXPECT_FALSE(UpdateBusy);
    EXPECT_FALSE(UpdateFinished);
    w.btnSimpleAuto->click();
    EXPECT_EQ(dialogs.CountOf(DialogCall::Message), 2u);
    EXPECT_EQ(counting.controls, 0);
}

TEST_F(WindowUpdateTest, FailureAfterThreeAttemptsShowsTheVerdictInRed) {
    TForm1& w = Detected();
    sim::FaultPlan flips;
    flips.bitFlipRate = 1.0;
    simIo.SetFaultPlan(flips);
    w.btnSimpleAuto->click();
    EXPECT_EQ(Text(w.lblISPProcStatus), "Firmware update Fail!");
    EXPECT_EQ(TextColour(w.lblISPProcStatus), ClRed());
    EXPECT_EQ(w.btnSimpleAuto->text().toStdString(), "Finish");
    EXPECT_FALSE(w.btnSimpleAuto->isEnabled());
    EXPECT_FALSE(simIo.Chip(device).InIspMode());
}

TEST_F(WindowUpdateTest, CloseDuringTheUpdateIsRefusedAndTheUpdateEnds) {
    TForm1& w = Detected();
    w.show();
    bool closed = true;
    simIo.SetBeforeRequest([&](std::uint64_t, sim::SimDeviceId) {
        if (closed && w.btnSimpleAuto->text() == "Stop") closed = w.close();
    });
    w.btnSimpleAuto->click();
    EXPECT_FALSE(closed);
    EXPECT_EQ(Text(w.lblISPProcStatus), "Firmware update success!");
    EXPECT_EQ(Text(w.lblUpdaeFileStatus), "Firmware Update file   TR1.hex    is Ready!");
    EXPECT_FALSE(simIo.Chip(device).InIspMode());
    EXPECT_TRUE(w.close());
}

// From the end of the verify on, the fault: the protect and the leave come after it.
void FaultAfterTheVerify(sim::SimDeviceIo& io, TForm1& w, sim::FaultKind kind) {
    io.SetBeforeRequest([&io, &w, kind, armed = false](std::uint64_t, sim::SimDeviceId) mutable {
        if (armed || w.lblISPProcStatus->text() != "Verifying Success") return;
        armed = true;
        sim::FaultPlan plan;
        plan.faults = {{kind, 1, 1.0}};
        io.SetFaultPlan(plan);
    });
}

TEST_F(WindowUpdateTest, AChipLeftInUpdateModeIsSaidOnTheFileLabelAfterTheVerdict) {
    TForm1& w = Detected();
    FaultAfterTheVerify(simIo, w, sim::FaultKind::Fail);  // the protect and every leave try fail
    w.btnSimpleAuto->click();
    EXPECT_EQ(Text(w.lblISPProcStatus), "Firmware update success!");
    EXPECT_TRUE(FlashHoldsTheFile());
    EXPECT_TRUE(simIo.Chip(device).InIspMode());
    EXPECT_EQ(Text(w.lblUpdaeFileStatus), "Device still in update mode: unplug it and plug it in again");
    EXPECT_LE(w.lblUpdaeFileStatus->geometry().right(), w.pnlUSB->width());
}

// A chip that was unplugged during the update cannot be in update mode: the label says
// what to do instead, whatever the verdict, and the window stays finished.
TEST_F(WindowUpdateTest, AnUnpluggedChipIsNotSaidToBeInUpdateMode) {
    struct Case {
        const char* unplugAt;  // the first request once the process label shows this
        const char* verdict;
    };
    for (const Case& c :
         {Case{"Verifying Success", "Firmware update success!"}, Case{"Start Programming", "Firmware update Fail!"}}) {
        SCOPED_TRACE(c.unplugAt);
        ResetProgramState();
        TForm1& w = Detected();
        simIo.SetBeforeRequest([&](std::uint64_t, sim::SimDeviceId d) {
            if (simIo.IsPlugged(d) && w.lblISPProcStatus->text() == c.unplugAt) simIo.Unplug(d);
        });
        w.btnSimpleAuto->click();
        simIo.SetBeforeRequest(nullptr);
        EXPECT_FALSE(simIo.IsPlugged(device));
        EXPECT_EQ(Text(w.lblISPProcStatus), c.verdict);
        EXPECT_EQ(Text(w.lblUpdaeFileStatus), "Device disconnected: plug it in and start the tool again");
        EXPECT_LE(w.lblUpdaeFileStatus->geometry().right(), w.pnlUSB->width());
        EXPECT_EQ(w.btnSimpleAuto->text().toStdString(), "Finish");
        EXPECT_FALSE(w.btnSimpleAuto->isEnabled());
        EXPECT_TRUE(UpdateFinished);
    }
}

TEST_F(WindowUpdateTest, AFlashLeftUnprotectedIsSaidOnTheFileLabelAfterTheVerdict) {
    TForm1& w = Detected();
    FaultAfterTheVerify(simIo, w, sim::FaultKind::WpLow);
    w.btnSimpleAuto->click();
    EXPECT_EQ(Text(w.lblISPProcStatus), "Firmware update success!");
    EXPECT_FALSE(simIo.Chip(device).InIspMode());
    EXPECT_EQ(Text(w.lblUpdaeFileStatus), "Flash left unprotected");
}

TEST_F(WindowUpdateTest, EveryProcessTextFitsThePanel) {
    TForm1& w = Detected();
    for (const char* text : {"Abort Firmware update process", "Firmware update success!", "Firmware update Fail!",
                             "Flash Erase All .........", "Start Verifying Check"}) {
        SetCaption(w.lblISPProcStatus, text);
        EXPECT_LE(w.lblISPProcStatus->geometry().right(), w.pnlUSB->width()) << text;
    }
    SetCaption(w.lblUpdaeFileStatus, "Firmware Update file   TR1.hex    is Ready!");
    EXPECT_LE(w.lblUpdaeFileStatus->geometry().right(), w.pnlUSB->width());
}

TEST_F(WindowUpdateTest, EveryFileRefusalFitsThePanel) {
    TForm1& w = Detected();
    // The longest line number a text under the size limit can reach.
    const std::size_t lastLine = kHexTextLimit;
    for (const UpdateFileProblem& problem : kUpdateFileProblems) {
        for (const std::size_t line : {std::size_t{0}, problem.inLine ? lastLine : 0}) {
            const std::string text =
                UpdateFileRefusedText("TR1.hex", {UpdateFileVerdict::NotIntelHex, problem.text, line});
            SetCaption(w.lblUpdaeFileStatus, QString::fromStdString(text));
            EXPECT_LE(w.lblUpdaeFileStatus->geometry().right(), w.pnlUSB->width()) << text;
        }
    }
}

}  // namespace
}  // namespace tavric::test
