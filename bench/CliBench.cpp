// The whole command-line update as a process, side by side with Debian's flashrom and
// its dummy programmer doing the same job: erase, write and verify 256 KiB of an
// emulated chip that holds other data. Reports the wall-time ratio (goal: at most 0.05)
// and the command line's host CPU against the modeled bus time (goal: at most 0.2 %).
// Usage: tavric_cli_bench [RUNS]   (flashrom is looked for on PATH)
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "QuietUi.h"
#include "TimedChild.h"
#include "device/VeltraxUsb.h"
#include "flash/SimpleUpdate.h"
#include "image/FirmwareImage.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "sim/SimDeviceIo.h"

namespace {

using namespace tavric::bench;

// The CPU time of an exited child that has not been reaped yet, from the scheduler
// (/proc/PID/schedstat, nanoseconds on a CPU); negative when that cannot be read.
double ChildCpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/schedstat");
    unsigned long long ns = 0;
    if (!(stat >> ns)) return -1;
    return static_cast<double>(ns) / 1e9;
}

// The same update inside this process, through the library alone: host CPU seconds.
double InProcessUpdate(const std::string& imagePath) {
    using namespace tavric;
    VirtualClock clock;
    ScopedClock scoped(clock);
    sim::SimDeviceIo io;
    io.SetLogging(false);
    io.Plug(sim::kSimProduct);
    Usb.SetDeviceIo(&io);
    Usb.SetAudioPath(true);
    Usb.SetMatchText("vid_2fc6&pid_f0f5");
    Usb.Connect();
    LoadBinFile(imagePath);
    OkDialogs ok;
    ScopedDialogs dialogs(ok);
    NullView view;
    UpdateBusy = false;
    UpdateFinished = false;
    const double cpu = CpuSeconds();
    RunSimpleUpdate(view);
    const double used = CpuSeconds() - cpu;
    Usb.Close();
    Usb.SetDeviceIo(nullptr);
    return used;
}

struct Timing {
    double wallS = 0;
    double cpuS = 0;
    int code = -1;
};

// Its CPU time from the scheduler where that can be read, else from wait4.
Timing Run(const std::vector<std::string>& argv, const std::string& stdoutPath) {
    double scheduled = -1;
    const ChildExit e = RunChild(argv, stdoutPath, [&](pid_t pid) { scheduled = ChildCpuSeconds(pid); });
    Timing t;
    t.wallS = e.wallS;
    t.cpuS = scheduled >= 0 ? scheduled : CpuSecondsOf(e.usage);
    t.code = e.code;
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("tavric-cli-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string image = (dir / "image.bin").string();
    const std::string out = (dir / "out.txt").string();
    WriteRandomFile(image, 256 * 1024, 1);

    const std::string cli = TAVRIC_FLASH_EXE;
    // The modeled bus time of the job, from the verdict line.
    Run({cli, "--simulate", "--virtual-time", "--json", "update", "--yes", image}, out);
    const std::string verdict = ReadText(out);
    const std::size_t at = verdict.rfind("\"modeled_s\":");
    const double modeledS = at == std::string::npos ? 0 : std::atof(verdict.c_str() + at + 12);

    std::vector<double> cliWall, cliCpu;
    for (int i = 0; i < runs; ++i) {
        const Timing t = Run({cli, "--simulate", "--virtual-time", "--quiet", "update", "--yes", image}, out);
        if (t.code != 0) {
            std::fprintf(stderr, "tavric-flash exited with %d\n", t.code);
            return 1;
        }
        cliWall.push_back(t.wallS);
        cliCpu.push_back(t.cpuS);
    }

    // flashrom: a 512 KiB emulated SST25VF040 holding other data; the 256 KiB region
    // at 0 is erased, written and verified, the rest is kept.
    const std::string chip = (dir / "chip.bin").string();
    const std::string old = (dir / "old.bin").string();
    const std::string fresh = (dir / "new.bin").string();
    const std::string layout = (dir / "layout.txt").string();
    WriteRandomFile(old, 512 * 1024, 2);
    {
        std::ifstream img(image, std::ios::binary);
        std::vector<char> bytes(512 * 1024);
        img.read(bytes.data(), 256 * 1024);
        std::ifstream rest(old, std::ios::binary);
        rest.seekg(256 * 1024);
        rest.read(bytes.data() + 256 * 1024, 256 * 1024);
        std::ofstream(fresh, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        std::ofstream(layout) << "00000000:0003ffff part\n";
    }
    std::vector<double> romWall;
    std::string romVersion = "not found";
    const Timing probe =
        Run({"sh", "-c", "dpkg-query -W -f='${Version}' flashrom 2>/dev/null || flashrom --version"}, out);
    if (probe.code == 0) romVersion = ReadText(out);
    for (int i = 0; i < runs; ++i) {
        fs::copy_file(old, chip, fs::copy_options::overwrite_existing);
        const Timing t = Run({"flashrom", "-p", "dummy:emulate=SST25VF040.REMS,image=" + chip, "-c", "SST25VF040", "-l",
                              layout, "-i", "part", "-w", fresh},
                             out);
        if (t.code != 0) {
            romWall.clear();
            break;
        }
        romWall.push_back(t.wallS);
    }

    std::vector<double> libCpu;
    for (int i = 0; i < runs; ++i) libCpu.push_back(InProcessUpdate(image));

    const double cliS = Median(cliWall);
    std::printf("tavric-flash --simulate --virtual-time --quiet update --yes (256 KiB, default part), %d runs\n", runs);
    std::printf("  wall median %.3f s, host CPU median %.3f s, modeled bus time %.3f s\n", cliS, Median(cliCpu),
                modeledS);
    if (modeledS > 0) {
        std::printf(
            "  host CPU / modeled time: %.3f %% (goal at most 0.2 %%); the same update in-process, "
            "library alone: %.3f %%\n",
            100.0 * Median(cliCpu) / modeledS, 100.0 * Median(libCpu) / modeledS);
        const auto [cliMin, cliMax] = std::minmax_element(cliCpu.begin(), cliCpu.end());
        const auto [libMin, libMax] = std::minmax_element(libCpu.begin(), libCpu.end());
        std::printf("  min - max: command line %.3f - %.3f %%, library alone %.3f - %.3f %%\n",
                    100.0 * *cliMin / modeledS, 100.0 * *cliMax / modeledS, 100.0 * *libMin / modeledS,
                    100.0 * *libMax / modeledS);
    }
    if (romWall.empty()) {
        std::printf("flashrom (%s): not run\n", romVersion.c_str());
    } else {
        const double romS = Median(romWall);
        std::printf("flashrom %s, dummy programmer, 256 KiB of an emulated SST25VF040 holding other data\n",
                    romVersion.c_str());
        std::printf("  wall median %.3f s\n", romS);
        std::printf("ratio tavric-flash / flashrom: %.3f (goal at most 0.05)\n", cliS / romS);
    }
    fs::remove_all(dir);
    return 0;
}
