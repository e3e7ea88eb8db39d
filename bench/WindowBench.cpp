// Host CPU of the window's one-button update next to the library's alone, as a share of
// the modeled bus time, on the simulated product at the high-speed profile (125 us per
// request) with a 256 KiB image. Both run on the virtual clock, so the modeled time is
// exact and the CPU time is what the host spends on top of it: for the library, the
// sequence and the simulator; for the window, also its labels, the progress bar and
// the events it lets run at the pump points (offscreen, painting included).
#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "QuietUi.h"
#include "app/Unit1.h"
#include "control/ProgramState.h"
#include "device/VeltraxUsb.h"
#include "flash/SimpleUpdate.h"
#include "image/FirmwareImage.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "sim/SimDeviceIo.h"

namespace {

using namespace tavric;
using namespace tavric::bench;

constexpr int kDefaultRuns = 11;
constexpr double kGoalPercent = 0.5;

struct Run {
    double cpuPercent = 0;
    bool ok = false;
};

// The simulated product with `part` on a fresh virtual clock, handed to Usb for `update`
// and taken back after it.
template <typename Update>
Run OnProduct(const sim::FlashPart& part, Update update) {
    ResetProgramState();
    VirtualClock clock;
    ScopedClock scoped(clock);
    sim::SimDeviceIo io;
    io.SetLogging(false);
    const sim::SimDeviceId device = io.Plug(sim::kSimProduct, part);
    Usb.SetDeviceIo(&io);
    const Run run = update(clock, io.Flash(device).Memory());
    Usb.Close();
    Usb.ClearFound();
    Usb.SetDeviceIo(nullptr);
    return run;
}

// The host CPU that `work` takes, as a share of the modeled time it passes on `clock`.
template <typename Work>
double CpuPercent(VirtualClock& clock, Work work) {
    const std::uint64_t startUs = clock.NowUs();
    const double startCpu = CpuSeconds();
    work();
    const double cpu = CpuSeconds() - startCpu;
    const double device_s = static_cast<double>(clock.NowUs() - startUs) / 1e6;
    return 100.0 * cpu / device_s;
}

// The library alone: the sequence with a view that shows nothing.
Run LibraryRun(const sim::FlashPart& part, const std::vector<std::uint8_t>& image) {
    return OnProduct(part, [&](VirtualClock& clock, const std::vector<std::uint8_t>& flash) {
        Usb.SetAudioPath(true);
        Usb.SetMatchText("vid_2fc6&pid_f0f5");
        Usb.Connect();
        std::copy(image.begin(), image.end(), FirmwareImage);
        ImageLength = static_cast<std::uint32_t>(image.size());
        NullView view;
        SimpleUpdateResult result{};
        Run run;
        run.cpuPercent = CpuPercent(clock, [&] { result = RunSimpleUpdate(view).result; });
        run.ok = result == SimpleUpdateResult::Success && std::equal(image.begin(), image.end(), flash.begin());
        return run;
    });
}

// The window: found by its monitor, TR1.bin loaded, "Start" clicked.
Run WindowRun(const sim::FlashPart& part, const std::vector<std::uint8_t>& image) {
    return OnProduct(part, [&](VirtualClock& clock, const std::vector<std::uint8_t>& flash) {
        Run run;
        TForm1 w;
        w.Timer1->stop();
        w.show();
        w.Timer1Timer();
        QCoreApplication::processEvents();
        if (!w.btnSimpleAuto->isEnabled()) return run;
        run.cpuPercent = CpuPercent(clock, [&] {
            w.btnSimpleAuto->click();
            QCoreApplication::processEvents();  // the verdict's repaint
        });
        run.ok = w.prgUpdate->value() == 100 && std::equal(image.begin(), image.end(), flash.begin());
        return run;
    });
}

struct Stats {
    double median, min, max;
};

Stats Of(const std::vector<double>& v) {
    const auto [min, max] = std::minmax_element(v.begin(), v.end());
    return {Median(v), *min, *max};
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // tavric_window_bench [RUNS]: fewer runs for a profiler.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultRuns;
    OkDialogs dialogs;
    ScopedDialogs installed(dialogs);

    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tavric-window-bench";
    std::filesystem::create_directories(dir);
    const std::vector<std::uint8_t> image = RandomImage();
    {
        std::ofstream out(dir / "TR1.bin", std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir);

#ifdef TAVRIC_BENCH_BUILD_TYPE
    std::printf("Build type: %s\n\n", TAVRIC_BENCH_BUILD_TYPE);
#endif
    std::printf("One-button update, 256 KiB image, high-speed profile (125 us per request), %d runs each\n", runs);
    std::printf("host CPU as %% of modeled bus time: median (min - max)\n");
    std::printf("%-34s %-24s %-24s\n", "part", "library alone", "window, bar included");
    bool allOk = true;
    bool goalMet = true;
    for (const sim::FlashPart& part : sim::FlashParts()) {
        std::vector<double> library, window;
        for (int i = 0; i < runs; ++i) {
            const Run l = LibraryRun(part, image);
            const Run w = WindowRun(part, image);
            allOk = allOk && l.ok && w.ok;
            library.push_back(l.cpuPercent);
            window.push_back(w.cpuPercent);
        }
        const Stats l = Of(library);
        const Stats w = Of(window);
        char ls[40], ws[40];
        std::snprintf(ls, sizeof ls, "%.3f (%.3f - %.3f)", l.median, l.min, l.max);
        std::snprintf(ws, sizeof ws, "%.3f (%.3f - %.3f)", w.median, w.min, w.max);
        std::printf("%-34s %-24s %-24s\n", part.name, ls, ws);
        goalMet = goalMet && w.median <= kGoalPercent;
    }
    std::printf("\nGoals\n");
    std::printf("  window's median at most %.1f%% of modeled bus time: %s\n", kGoalPercent,
                goalMet ? "met" : "NOT met");
    std::printf("  every update succeeded and the flash holds the image: %s\n", allOk ? "met" : "NOT met");
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(dir);
    return goalMet && allOk ? 0 : 1;
}
