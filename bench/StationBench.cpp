// The station in real time: 8 simulated devices updated by one station against one
// device alone. Reports the wall-time ratio (goal: at most 1.15) and the host CPU of
// the station and all its update processes against the summed modeled bus time of the
// 8 updates (goal: at most 1 %).
// Usage: tavric_station_bench [RUNS] [DEVICES]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "TimedChild.h"

namespace {

using namespace tavric::bench;

struct Timing {
    double wallS = 0;
    double cpuS = 0;      // the process and every process it waited for
    double selfCpuS = 0;  // the process alone (the station without its update processes)
    int code = -1;
};

// utime + stime of an exited, not yet reaped process (/proc/PID/stat, clock ticks).
double SelfCpuOfExited(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::atof(field.c_str());
        if (i == 15) stime = std::atof(field.c_str());
    }
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double ChildrenCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return CpuSecondsOf(usage);
}

Timing Run(const std::vector<std::string>& argv, const std::string& stdoutPath) {
    const double cpuBefore = ChildrenCpuSeconds();
    double self = -1;
    const ChildExit e = RunChild(argv, stdoutPath, [&](pid_t pid) { self = SelfCpuOfExited(pid); });
    Timing t;
    t.selfCpuS = self;
    t.wallS = e.wallS;
    // The station reaps its update processes, so their times are in its children's.
    t.cpuS = ChildrenCpuSeconds() - cpuBefore;
    t.code = e.code;
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int devices = argc > 2 ? std::max(2, std::atoi(argv[2])) : 8;
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("tavric-station-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string image = (dir / "image.bin").string();
    const std::string out = (dir / "out.txt").string();
    WriteRandomFile(image, 256 * 1024, 1);
    const std::string cli = TAVRIC_FLASH_EXE;

    // The modeled bus time of one update, from its verdict line.
    Run({cli, "--simulate", "--virtual-time", "--json", "--yes", "update", image}, out);
    const std::string verdict = ReadText(out);
    const std::size_t at = verdict.rfind("\"modeled_s\":");
    const double modeledS = at == std::string::npos ? 0 : std::atof(verdict.c_str() + at + 12);

    const std::string fleet = "--simulate-devices=product*" + std::to_string(devices);
    const std::string count = "--count=" + std::to_string(devices);
    std::vector<double> oneWall, oneCpu, manyWall, manyCpu, stationCpu, virtualCpu;
    for (int i = 0; i < runs; ++i) {
        const Timing one = Run({cli, "--simulate", "--yes", "--quiet", "station", "--count=1", image}, out);
        const Timing many = Run({cli, "--simulate", fleet, "--yes", "--quiet", "station", count, image}, out);
        // The same station with its updates on the virtual clock: the tool's own work,
        // without the simulator's pacing of every request in real time.
        const Timing work =
            Run({cli, "--simulate", fleet, "--virtual-time", "--yes", "--quiet", "station", count, image}, out);
        if (one.code != 0 || many.code != 0 || work.code != 0) {
            std::fprintf(stderr, "the station exited with %d (one device), %d (%d devices), %d (virtual time)\n",
                         one.code, many.code, devices, work.code);
            return 1;
        }
        oneWall.push_back(one.wallS);
        oneCpu.push_back(one.cpuS);
        manyWall.push_back(many.wallS);
        manyCpu.push_back(many.cpuS);
        stationCpu.push_back(many.selfCpuS);
        virtualCpu.push_back(work.cpuS);
    }
    const double summedS = modeledS * devices;
    std::printf("tavric-flash station in real time (256 KiB, default part), %d runs\n", runs);
    std::printf("  one device:  wall median %.3f s, host CPU median %.3f s\n", Median(oneWall), Median(oneCpu));
    std::printf("  %d devices: wall median %.3f s, host CPU median %.3f s\n", devices, Median(manyWall),
                Median(manyCpu));
    std::printf("  wall ratio %d devices / one: %.3f (goal at most 1.15)\n", devices,
                Median(manyWall) / Median(oneWall));
    if (modeledS > 0) {
        std::printf("  summed modeled bus time: %d x %.3f s = %.3f s\n", devices, modeledS, summedS);
        std::printf(
            "  host CPU in real time, station and updates: %.3f %% of it (the simulator paces each of the\n"
            "    ~32,000 requests of an update with a wake-up of its own)\n",
            100.0 * Median(manyCpu) / summedS);
        std::printf("  the station alone in that run: %.3f s, %.3f %%\n", Median(stationCpu),
                    100.0 * Median(stationCpu) / summedS);
        std::printf(
            "  station and updates with the updates on the virtual clock: %.3f s, %.3f %% (goal at most 1 %%)\n",
            Median(virtualCpu), 100.0 * Median(virtualCpu) / summedS);
    }
    fs::remove_all(dir);
    return 0;
}
