// The window's progress bar, faults on demand, the update log and the replug of the
// simulated product, each through the window as a user meets them.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "WindowFixture.h"
#include "control/ActionGate.h"
#include "control/SimulatedProduct.h"
#include "control/StartOptions.h"
#include "pages/BinFilePage.h"
#include "pages/IspPage.h"
#include "sim/SimDeviceIo.h"

namespace tavric::test {
namespace {

// What the window shows at each point where the update lets events run.
struct Frame {
    std::uint64_t us;
    int value;
    bool barVisible;
    std::string line;           // the attempt and time-left line
    std::string process;        // the panel's process text
    QRect ispProgressGeometry;  // the hidden ISP page's per-block label
};

// Seconds in "about 20 s left" / "about 3 min left"; -1 when the line has no time.
double SecondsLeft(const std::string& line) {
    const std::size_t about = line.find("about ");
    if (about == std::string::npos) return -1;
    std::istringstream in(line.substr(about + 6));
    double n = 0;
    std::string unit;
    in >> n >> unit;
    return unit == "min" ? n * 60 : n;
}

class ProgressWindowTest : public WindowTest {
protected:
    void TearDown() override {
        sampler_.reset();
        WindowTest::TearDown();
    }

    // The product with `part` on the link, TR1.hex of `size` bytes in the folder,
    // found by the monitor.
    TForm1& Detected(const sim::FlashPart& part, std::uint32_t size, sim::LatencyProfile profile,
                     const WindowOptions& options = WindowOptions{}) {
        image = SampleImage(size);
        WriteFile("TR1.hex", IntelHexOf(image));
        device = simIo.Plug(sim::kSimProduct, part);
        simIo.SetLatencyProfile(profile);
        simIo.SetLogging(false);
        Usb.SetDeviceIo(&simIo);
        TForm1& w = Window(options);
        w.Timer1Timer();
        EXPECT_TRUE(w.btnSimpleAuto->isEnabled());
        return w;
    }

    // Samples the window at every processEvents of the update: a zero timer runs once
    // per pass through the event loop, which is exactly when the update pumps events.
    void Sample(TForm1& w, std::function<void(const Frame&)> each = {}) {
        sampler_ = std::make_unique<QTimer>();
        sampler_->setInterval(0);
        QObject::connect(sampler_.get(), &QTimer::timeout, [this, &w, each] {
            if (!UpdateBusy) return;
            frames.push_back({clock.NowUs(), w.prgUpdate->value(), w.prgUpdate->isVisible(), Text(w.lblUpdateProgress),
                              Text(w.lblISPProcStatus), w.PageISPCtrl->lblUSBISPProcess->geometry()});
            if (each) each(frames.back());
        });
        sampler_->start();
    }

    std::size_t Seen(const std::string& process) const {
        std::size_t n = 0;
        std::string last;
        for (const Frame& f : frames) {
            if (f.process == process && last != process) ++n;
            last = f.process;
        }
        return n;
    }

    sim::SimDeviceIo simIo;
    sim::SimDeviceId device = 0;
    std::vector<std::uint8_t> image;
    std::vector<Frame> frames;

private:
    std::unique_ptr<QTimer> sampler_;
};

struct Job {
    std::size_t part;
    sim::LatencyProfile profile;
    std::uint32_t size;
};

class ProgressBarOnJob : public ProgressWindowTest, public ::testing::WithParamInterface<Job> {};

TEST_P(ProgressBarOnJob, FillsWithTheModeledTime) {
    const Job job = GetParam();
    TForm1& w = Detected(sim::FlashParts()[job.part], job.size, job.profile);
    w.show();
    // The start-up view is as it was: no bar until the update is confirmed.
    EXPECT_FALSE(w.prgUpdate->isVisible());
    EXPECT_FALSE(w.lblUpdateProgress->isVisible());
    const QRect ispProgressBefore = w.PageISPCtrl->lblUSBISPProcess->geometry();

    const char* png = std::getenv("TAVRIC_PROGRESS_SCREENSHOT");
    bool grabbed = false;
    Sample(w, [&](const Frame& f) {
        if (png && !grabbed && f.process == "Start Programming" && f.line.find("left") != std::string::npos) {
            grabbed = true;
            EXPECT_TRUE(w.grab().save(png, "PNG"));
        }
    });
    const std::uint64_t startUs = clock.NowUs();
    w.btnSimpleAuto->click();
    const std::uint64_t endUs = clock.NowUs();
    ASSERT_EQ(Text(w.lblISPProcStatus), "Firmware update success!");
    ASSERT_FALSE(frames.empty());

    // Hidden before the confirmation, shown from the first step on.
    for (const Frame& f : frames) EXPECT_TRUE(f.barVisible);
    // The bar never moves back within the (one) attempt.
    for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_GE(frames[i].value, frames[i - 1].value) << i;
    // Kept after the verdict, full.
    EXPECT_TRUE(w.prgUpdate->isVisible());
    EXPECT_EQ(w.prgUpdate->value(), 100);
    EXPECT_EQ(Text(w.lblUpdateProgress), "attempt 1 of 3");

    const double total = static_cast<double>(endUs - startUs);
    auto firstWith = [&](const std::string& process) {
        return std::find_if(frames.begin(), frames.end(), [&](const Frame& f) { return f.process == process; });
    };
    for (const char* pass : {"Start Programming", "Start Verifying Check"}) {
        const auto at = firstWith(pass);
        ASSERT_NE(at, frames.end()) << pass;
        const double spent = 100.0 * static_cast<double>(at->us - startUs) / total;
        EXPECT_NEAR(at->value, spent, 10.0) << pass;
    }
    const auto mid =
        std::find_if(frames.begin(), frames.end(), [&](const Frame& f) { return f.us - startUs >= total / 2; });
    ASSERT_NE(mid, frames.end());
    const double left = SecondsLeft(mid->line);
    const double remaining = static_cast<double>(endUs - mid->us) / 1e6;
    ASSERT_GE(left, 0) << mid->line;
    EXPECT_NEAR(left, remaining, 0.25 * remaining) << mid->line;

    // The ISP page's label that the passes report each block to is hidden here: it is
    // never laid out again during the update.
    for (const Frame& f : frames) EXPECT_EQ(f.ispProgressGeometry, ispProgressBefore);
    EXPECT_EQ(Text(w.PageISPCtrl->lblUSBISPProcess).rfind("Verifying Addr: 0x", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(PartsAndLinks, ProgressBarOnJob,
                         ::testing::Values(Job{0, sim::LatencyProfile::FullSpeed, 0x10000},
                                           Job{1, sim::LatencyProfile::HighSpeed, 0x10000},
                                           Job{2, sim::LatencyProfile::FullSpeed, 0x4000}));

TEST_F(ProgressWindowTest, CancelShowsNoBar) {
    TForm1& w = Detected(sim::DefaultFlashPart(), 0x1000, sim::LatencyProfile::HighSpeed);
    w.show();
    dialogs.messageAnswers = {kIdCancel};
    w.btnSimpleAuto->click();
    EXPECT_EQ(Text(w.lblISPProcStatus), "Abort Firmware update process");
    EXPECT_FALSE(w.prgUpdate->isVisible());
    EXPECT_FALSE(w.lblUpdateProgress->isVisible());
}

// The bar and its line sit in the strip below the panel, inside the window, in both
// window sizes; in the engineering layout below the page control.
TEST_F(ProgressWindowTest, BarFitsBelowThePanel) {
    for (int ppi : {96, 144}) {
        ScopedScreenDensity density(ppi);
        TForm1& w = Window();
        SCOPED_TRACE(ppi);
        const QRect panel = w.pnlUSB->geometry();
        for (QWidget* widget : {static_cast<QWidget*>(w.prgUpdate), static_cast<QWidget*>(w.lblUpdateProgress)}) {
            EXPECT_GE(widget->geometry().top(), panel.bottom() + 1);
            EXPECT_LE(widget->geometry().bottom(), w.height() - 1);
            EXPECT_LE(widget->geometry().right(), w.width() - 1);
        }
        EXPECT_LT(w.prgUpdate->geometry().right(), w.lblUpdateProgress->geometry().left());
        // The longest line fits its place.
        const QFontMetrics metrics(w.lblUpdateProgress->font());
        EXPECT_LE(metrics.horizontalAdvance("attempt 3 of 3, about 55 min left"), w.lblUpdateProgress->width());
    }
    TForm1& e = Window(WindowOptions(true));
    EXPECT_GE(e.prgUpdate->geometry().top(), e.MainPageControl->geometry().bottom() + 1);
    EXPECT_LE(e.prgUpdate->geometry().bottom(), e.height() - 1);
}

// With --simulate-fault the retries and the red verdict are reachable; the log holds
// every attempt.
TEST_F(ProgressWindowTest, AFaultOnDemandFailsThreeAttemptsAndTheLogHoldsThem) {
    const StartOptions options =
        ParseStartOptions({"--simulate", "--simulate-fault=program-flip:1", "--log=" + PathOf("update.log")});
    ASSERT_TRUE(options.error.empty()) << options.error;
    image = SampleImage(0x2000);
    WriteFile("TR1.hex", IntelHexOf(image));
    SimulatedProduct bus;
    std::string problem;
    ASSERT_TRUE(bus.Attach(options.device, options.flashPart, problem)) << problem;
    bus.SetFaults(options.faults, options.seed);
    WindowOptions windowOptions;
    windowOptions.logPath = options.logPath;
    windowOptions.simulatedProduct = &bus;
    TForm1& w = Window(windowOptions);
    w.Timer1Timer();
    ASSERT_TRUE(w.btnSimpleAuto->isEnabled());
    Sample(w);
    w.btnSimpleAuto->click();

    EXPECT_EQ(Seen("ISP Fail and retry"), 3u);
    EXPECT_EQ(Text(w.lblISPProcStatus), "Firmware update Fail!");
    EXPECT_EQ(TextColour(w.lblISPProcStatus), ClRed());
    // The bar started again on each attempt and says which one it is on.
    std::vector<std::string> attempts;
    for (const Frame& f : frames)
        if (attempts.empty() || attempts.back() != f.line.substr(0, 14)) attempts.push_back(f.line.substr(0, 14));
    EXPECT_EQ(attempts, (std::vector<std::string>{"attempt 1 of 3", "attempt 2 of 3", "attempt 3 of 3"}));
    for (std::size_t i = 1; i < frames.size(); ++i) {
        if (frames[i].line.substr(0, 14) == frames[i - 1].line.substr(0, 14)) {
            EXPECT_GE(frames[i].value, frames[i - 1].value) << i;
        }
    }
    EXPECT_FALSE(w.prgUpdate->isHidden());  // kept after the verdict

    std::ifstream in(PathOf("update.log"), std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const char* line :
         {"  device 2FC6:F0F5 ", "  file TR1.hex, 8192 bytes, checksum 0x", "  step: Enter ISP Mode\n",
          "  step: Flash Erase All \n", "  attempt 1 failed: Verifying Fail at 0x000000\n",
          "  attempt 2 failed: Verifying Fail at 0x000000\n", "  attempt 3 failed: Verifying Fail at 0x000000\n",
          "  verdict: Firmware update Fail!\n"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    EXPECT_EQ(log.find("Flash Erase All ."), std::string::npos);  // the dots are not logged
    EXPECT_LE(log.size(), 2048u) << log;
}

// The ISP page's labels are left alone while nobody can see them; turned to during the
// update, the page shows at once what the passes last reported: here, after the first
// attempt, the verify's failure address.
TEST_F(ProgressWindowTest, TheIspPageTurnedToDuringTheUpdateShowsTheLastTexts) {
    const StartOptions options = ParseStartOptions({"--simulate", "--simulate-fault=program-flip:1"});
    ASSERT_TRUE(options.error.empty()) << options.error;
    image = SampleImage(0x2000);
    WriteFile("TR1.hex", IntelHexOf(image));
    SimulatedProduct bus;
    std::string problem;
    ASSERT_TRUE(bus.Attach(options.device, options.flashPart, problem)) << problem;
    bus.SetFaults(options.faults, options.seed);
    WindowOptions windowOptions(true);
    windowOptions.simulatedProduct = &bus;
    TForm1& w = Window(windowOptions);
    w.show();
    w.Timer1Timer();
    ASSERT_TRUE(w.btnSimpleAuto->isEnabled());
    ASSERT_FALSE(w.PageISPCtrl->isVisible());
    std::string step;
    std::string progress;
    Sample(w, [&](const Frame& f) {
        if (f.process != "ISP Fail and retry" || w.PageISPCtrl->isVisible()) return;
        w.MainPageControl->setCurrentWidget(w.PageISPCtrl);
        step = Text(w.PageISPCtrl->lblUSBProcessInfo);
        progress = Text(w.PageISPCtrl->lblUSBISPProcess);
    });
    w.btnSimpleAuto->click();

    EXPECT_EQ(step, "Verifying Fail at 0x000000");
    EXPECT_EQ(progress, "Verifying Addr: 0x000000");
    EXPECT_EQ(Text(w.lblISPProcStatus), "Firmware update Fail!");
    EXPECT_EQ(Text(w.PageISPCtrl->lblUSBProcessInfo), "Verifying Fail at 0x000000");
}

TEST_F(ProgressWindowTest, ALogThatCannotBeOpenedWarnsOnceAndTheUpdateGoesOn) {
    WindowOptions options;
    options.logPath = PathOf("no-such-folder/update.log");
    TForm1& w = Detected(sim::DefaultFlashPart(), 0x1000, sim::LatencyProfile::HighSpeed, options);
    ::testing::internal::CaptureStderr();
    w.btnSimpleAuto->click();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Text(w.lblISPProcStatus), "Firmware update success!");
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("cannot be opened"), std::string::npos) << err;
    EXPECT_TRUE(std::equal(image.begin(), image.end(), simIo.Flash(device).Memory().begin()));
}

// After "Current File" the panel withdraws "Start"; under simulation the context menu
// unplugs and replugs the product, and the monitor reloads the update file.
TEST_F(ProgressWindowTest, ReplugFromTheContextMenuOffersStartAgain) {
    image = SampleImage(0x800);
    WriteFile("TR1.hex", IntelHexOf(image));
    WriteFile("other.bin", std::string(0x400, '\x11'));
    SimulatedProduct bus;
    std::string problem;
    ASSERT_TRUE(bus.Attach(SimulatedDevice::Product, "", problem));
    WindowOptions options;
    options.simulatedProduct = &bus;
    TForm1& w = Window(options);
    w.Timer1Timer();
    ASSERT_TRUE(w.btnSimpleAuto->isEnabled());

    dialogs.fileAnswers = {PathOf("other.bin")};
    w.BinFile->CurrentFileBitBtn->click();
    EXPECT_FALSE(w.btnSimpleAuto->isEnabled());
    EXPECT_EQ(Text(w.lblUpdaeFileStatus), "Image replaced by Current File: plug in again to reload");

    auto* menu = w.findChild<QMenu*>("pnlUSBMenu");
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text().toStdString(), "Unplug and plug in again");
    EXPECT_EQ(w.pnlUSB->contextMenuPolicy(), Qt::CustomContextMenu);
    menu->actions()[0]->trigger();
    EXPECT_EQ(Text(w.lblDetectDevice), "No device is available");
    for (int tick = 0; tick < 8 && !w.btnSimpleAuto->isEnabled(); ++tick) w.Timer1Timer();
    EXPECT_TRUE(w.btnSimpleAuto->isEnabled());
    EXPECT_EQ(Text(w.lblDetectDevice), "Find Device TR1");
    EXPECT_EQ(Text(w.lblUpdaeFileStatus), "Firmware Update file   TR1.hex    is Ready!");
    EXPECT_TRUE(std::equal(image.begin(), image.end(), FirmwareImage));
}

// The replug is most wanted during the update: it pulls the product at once, the
// update ends as after a real unplug, and the product is back a second later on the
// program's clock. The window stays finished.
TEST_F(ProgressWindowTest, ReplugFromTheContextMenuDuringTheUpdate) {
    image = SampleImage(0x2000);
    WriteFile("TR1.hex", IntelHexOf(image));
    SimulatedProduct bus;
    std::string problem;
    ASSERT_TRUE(bus.Attach(SimulatedDevice::Product, "", problem));
    WindowOptions options;
    options.simulatedProduct = &bus;
    TForm1& w = Window(options);
    w.Timer1Timer();
    ASSERT_TRUE(w.btnSimpleAuto->isEnabled());
    QAction* replug = w.findChild<QAction*>("actReplug");
    ASSERT_NE(replug, nullptr);

    std::uint64_t pulledUs = 0;
    bool pulledAtOnce = false;
    std::uint64_t backUs = 0;
    Sample(w, [&](const Frame& f) {
        if (pulledUs == 0 && f.process == "Start Programming") {
            EXPECT_TRUE(replug->isEnabled());
            replug->trigger();
            pulledUs = clock.NowUs();
            pulledAtOnce = !bus.Plugged();
        } else if (pulledUs != 0 && backUs == 0 && bus.Plugged()) {
            backUs = f.us;
        }
    });
    w.btnSimpleAuto->click();
    ASSERT_NE(pulledUs, 0u);
    EXPECT_TRUE(pulledAtOnce);
    EXPECT_GE(backUs, pulledUs + 1'000'000);
    EXPECT_EQ(Text(w.lblISPProcStatus), "Firmware update Fail!");
    EXPECT_NE(Text(w.lblUpdaeFileStatus), "Device still in update mode: unplug it and plug it in again");
    EXPECT_TRUE(bus.Plugged());
    // Finished as after any update: the monitor no longer offers the product.
    for (int tick = 0; tick < 4; ++tick) w.Timer1Timer();
    EXPECT_EQ(w.btnSimpleAuto->text().toStdString(), "Finish");
    EXPECT_FALSE(w.btnSimpleAuto->isEnabled());
    EXPECT_TRUE(UpdateFinished);
}

// Pulled while the update holds the gate, the product comes back once the program's
// clock has passed the second: at a pump point of the update, or on its timer when no
// pump point is left.
TEST_F(ProgressWindowTest, AProductPulledDuringTheUpdateComesBackOnItsTimer) {
    SimulatedProduct bus;
    std::string problem;
    ASSERT_TRUE(bus.Attach(SimulatedDevice::Product, "", problem));
    WindowOptions options;
    options.simulatedProduct = &bus;
    TForm1& w = Window(options);
    auto* timer = w.findChild<QTimer*>("simReplugTimer");
    ASSERT_NE(timer, nullptr);
    {
        ActionGate::Entry update(Activity::SimpleUpdate);
        ASSERT_TRUE(update);
        w.SimulatedReplugClick();
        EXPECT_FALSE(bus.Plugged());
        w.SimulatedReplugClick();  // a second click does not cut the second short
        EXPECT_FALSE(bus.Plugged());
    }
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 1000);
    clock.AdvanceUs(999'000);
    w.SimulatedReplugDue();
    EXPECT_FALSE(bus.Plugged());
    clock.AdvanceUs(1'000);
    w.SimulatedReplugDue();
    EXPECT_TRUE(bus.Plugged());
    EXPECT_FALSE(timer->isActive());
}

TEST_F(ProgressWindowTest, RealDevicesHaveNoReplugMenu) {
    TForm1& w = Window();
    EXPECT_EQ(w.findChild<QMenu*>("pnlUSBMenu"), nullptr);
    EXPECT_NE(w.pnlUSB->contextMenuPolicy(), Qt::CustomContextMenu);
}

}  // namespace
}  // namespace tavric::test
