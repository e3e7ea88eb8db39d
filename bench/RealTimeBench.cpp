// How long a simulated update takes in real time against how long it says it takes: the
// one-button update of a 256 KiB image at the high-speed profile (125 us per request), on
// each simulated part. The modeled time comes from the same update on the virtual clock;
// then the update runs on the real clock, as under --simulate, and the wall time is taken.
// A plain program (no Google Benchmark), so the Windows build has it too and it runs under
// Wine. It exits non-zero when a part's median ratio is off by more than 5 %.
//
//   tavric_realtime_bench [--runs=N] [--part=EF4013]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "QuietUi.h"
#include "control/ProgramState.h"
#include "device/VeltraxUsb.h"
#include "flash/SimpleUpdate.h"
#include "image/FirmwareImage.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/ProgramRun.h"
#include "platform/Text.h"
#include "sim/FlashParts.h"
#include "sim/SimConstants.h"
#include "sim/SimDeviceIo.h"

namespace {

using namespace tavric;
using bench::NullView;
using bench::OkDialogs;

constexpr int kDefaultRuns = 5;
constexpr double kGoalDeviation = 0.05;

struct Run {
    double seconds = 0;   // on the clock the update ran on
    double timeline = 0;  // the modeled time the clock's timeline passed
    bool ok = false;
};

// One update on the installed clock; `clock` null means the real one. The seconds are the
// virtual clock's for a virtual run and the wall time for a real one.
Run UpdateOn(VirtualClock* clock, const sim::FlashPart& part, const std::vector<std::uint8_t>& image) {
    ResetProgramState();
    InstallClock(clock);
    sim::SimDeviceIo io;
    io.SetLogging(false);
    const sim::SimDeviceId device = io.Plug(sim::kSimProduct, part);
    Usb.SetDeviceIo(&io);
    Usb.SetAudioPath(true);
    Usb.SetMatchText("vid_2fc6&pid_f0f5");
    Usb.Connect();
    std::copy(image.begin(), image.end(), FirmwareImage);
    ImageLength = static_cast<std::uint32_t>(image.size());
    NullView view;
    const std::uint64_t startUs = CurrentClock().NowUs();
    const auto wallStart = std::chrono::steady_clock::now();
    const std::uint64_t timelineStartUs = CurrentClock().TimelineUs();
    const SimpleUpdateResult result = RunSimpleUpdate(view).result;
    const auto wall = std::chrono::steady_clock::now() - wallStart;
    Run run;
    run.seconds =
        clock ? static_cast<double>(clock->NowUs() - startUs) / 1e6 : std::chrono::duration<double>(wall).count();
    run.timeline = static_cast<double>(CurrentClock().TimelineUs() - timelineStartUs) / 1e6;
    run.ok = result == SimpleUpdateResult::Success &&
             std::equal(image.begin(), image.end(), io.Flash(device).Memory().begin());
    Usb.Close();
    Usb.ClearFound();
    Usb.SetDeviceIo(nullptr);
    InstallClock(nullptr);
    return run;
}

// Of an even count the mean of the two middle ones (not bench::Median's upper one).
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The load the figures were taken under, where the system tells it (Linux, also read
// through Wine's Z: drive).
std::string LoadAverage() {
    std::FILE* f = std::fopen("/proc/loadavg", "r");
    if (!f) return "not known";
    double one = 0, five = 0, fifteen = 0;
    const bool read = std::fscanf(f, "%lf %lf %lf", &one, &five, &fifteen) == 3;
    std::fclose(f);
    if (!read) return "not known";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f (1, 5, 15 min)", one, five, fifteen);
    return text;
}

std::string JedecText(const sim::FlashPart& part) {
    char id[8];
    std::snprintf(id, sizeof id, "%02X%02X%02X", part.jedecId[0], part.jedecId[1], part.jedecId[2]);
    return id;
}

bool Option(const char* arg, const char* name, std::string& value) {
    const std::size_t n = std::strlen(name);
    if (std::strncmp(arg, name, n) != 0 || arg[n] != '=') return false;
    value = arg + n + 1;
    return true;
}

int Usage(const char* problem) {
    std::fprintf(stderr, "tavric_realtime_bench: %s\nusage: tavric_realtime_bench [--runs=N] [--part=JEDECID]\n",
                 problem);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = kDefaultRuns;
    std::string onlyPart;
    for (int i = 1; i < argc; ++i) {
        std::string value;
        if (Option(argv[i], "--runs", value)) {
            char* end = nullptr;
            const long n = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || n < 1 || n > 1000)
                return Usage("--runs takes a number from 1 to 1000");
            runs = static_cast<int>(n);
        } else if (Option(argv[i], "--part", value)) {
            onlyPart = value;
        } else {
            return Usage((std::string("unknown argument ") + argv[i]).c_str());
        }
    }
    std::vector<const sim::FlashPart*> parts;
    for (const sim::FlashPart& part : sim::FlashParts())
        if (onlyPart.empty() || ToUpper(onlyPart) == JedecText(part)) parts.push_back(&part);
    if (parts.empty()) return Usage(("no simulated part " + onlyPart).c_str());

    // As the window holds it on Windows: waits of a millisecond last about that long.
    const ScopedTimerResolution fineSleeps;
    OkDialogs dialogs;
    ScopedDialogs installed(dialogs);
    const std::vector<std::uint8_t> image = bench::RandomImage();
#ifdef TAVRIC_BENCH_BUILD_TYPE
    std::printf("Build type: %s\n", TAVRIC_BENCH_BUILD_TYPE);
#endif
    std::printf("Load average before: %s\n\n", LoadAverage().c_str());
    std::printf(
        "One-button update, 256 KiB image, high-speed profile (125 us per request), real clock, %d run%s each\n", runs,
        runs == 1 ? "" : "s");
    // "timeline s": the modeled time that the real clock's own timeline passed. It equals
    // the modeled time unless the host stalled too long for the clock to make up, when the
    // timeline starts afresh from the real time.
    std::printf("%-34s %10s %10s %10s  %s\n", "part", "modeled s", "timeline s", "real s",
                "real / modeled: median (min - max)");
    std::fflush(stdout);
    bool allOk = true;
    bool goalMet = true;
    for (const sim::FlashPart* part : parts) {
        VirtualClock virtualClock;
        const Run modeled = UpdateOn(&virtualClock, *part, image);
        allOk = allOk && modeled.ok;
        std::vector<double> real, timeline, ratio;
        for (int i = 0; i < runs; ++i) {
            const Run r = UpdateOn(nullptr, *part, image);
            allOk = allOk && r.ok;
            real.push_back(r.seconds);
            timeline.push_back(r.timeline);
            ratio.push_back(r.seconds / modeled.seconds);
        }
        const double median = Median(ratio);
        std::printf("%-34s %10.3f %10.3f %10.3f  %.3f (%.3f - %.3f)\n", part->name, modeled.seconds, Median(timeline),
                    Median(real), median, *std::min_element(ratio.begin(), ratio.end()),
                    *std::max_element(ratio.begin(), ratio.end()));
        std::fflush(stdout);
        goalMet = goalMet && median >= 1.0 - kGoalDeviation && median <= 1.0 + kGoalDeviation;
    }
    std::printf("Load average after: %s\n", LoadAverage().c_str());
    std::printf("\nGoals\n");
    std::printf("  median real time within %.0f%% of the modeled time: %s\n", kGoalDeviation * 100,
                goalMet ? "met" : "NOT met");
    std::printf("  every update succeeded and the flash holds the image: %s\n", allOk ? "met" : "NOT met");
    return goalMet && allOk ? 0 : 1;
}
