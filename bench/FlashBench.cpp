// The flash job and the hex loader, measured. For a 256 KiB image on each simulated
// flash part: the requests sent beside the count the algorithms require
// (docs/performance.md derives it), the modeled device time on the virtual clock and
// the host CPU time. Then the largest 16-bit-address hex file, loaded by LoadHexFile
// and converted by objcopy in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "device/VeltraxUsb.h"
#include "flash/FlashPasses.h"
#include "image/FirmwareImage.h"
#include "platform/Clock.h"
#include "protocol/Registers.h"
#include "protocol/SpiFlash.h"
#include "sim/FlashParts.h"
#include "sim/SimDeviceIo.h"
#include "trace/TraceDeviceIo.h"

namespace {

using namespace tavric;
using bench::CpuSeconds;

// Only the difference of two calls means anything, because the steady clock counts from an
// unspecified start; unlike the calendar clock it does not jump when the system time is set.
double WallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// ---- Requests the algorithms require (docs/performance.md) ---------------------------

constexpr std::uint64_t kStatusReadRequests = 3;  // command with answer, one ready poll, fetch
constexpr std::uint64_t kFlashReadRequests = 3;   // the same for a 64-byte read

// Status reads that still see the busy bit: the first samples `firstUs` after the
// command that started the busy time, the next ones `periodUs` apart.
std::uint64_t BusyReads(std::uint64_t busyUs, std::uint64_t firstUs, std::uint64_t periodUs) {
    // The samples that fall inside the busy time, rounded up. With busyUs 50,000, firstUs 10,125
    // and periodUs 10,375 the reads at 10,125, 20,500, 30,875 and 41,250 see it busy: (39,875 +
    // 10,374) / 10,375 = 4. The test comes first because the unsigned subtraction would wrap for a
    // command that is done before the first sample.
    return busyUs > firstUs ? (busyUs - firstUs + periodUs - 1) / periodUs : 0;
}

// Requests per phase of the job. The total must match the simulator's count exactly, so a change
// to the requests a pass sends needs the same change in RequiredRequests.
struct Required {
    std::uint64_t clear, erase, blank, program, verify;
    std::uint64_t Total() const { return clear + erase + blank + program + verify; }
};

// `t` is the modeled time of one request in microseconds, and `block` is the program block size,
// which must not be 0 because it is a divisor. The result depends on the part's busy times as well
// as on the image length.
Required RequiredRequests(const sim::FlashPart& part, std::uint32_t length, std::uint64_t t, bool aai,
                          std::uint16_t block) {
    const std::uint64_t period = 3 * t + 10'000;  // a status read, then the 10 ms sleep
    Required r{};
    // Two requests for the command itself, then the status reads: the 1 is the read that finds the
    // part ready, BusyReads the ones before it. A part done within the first `t` needs 2 + 3 = 5
    // requests.
    r.clear = 2 + kStatusReadRequests * (1 + BusyReads(part.writeStatusUs, t, period));
    // The first sample is counted 10 ms later than for the status write, so an erase shorter than
    // that still costs one status read.
    r.erase = 2 + kStatusReadRequests * (1 + BusyReads(part.chipEraseUs, 10'000 + t, period));
    // Rounded up, so a partial last block costs a whole read. 256 KiB make 4096 blocks, that is
    // 12,288 requests for the blank check and as many for the verify.
    const std::uint64_t blocks64 = (length + 63) / 64;
    r.blank = kFlashReadRequests * blocks64;
    r.verify = kFlashReadRequests * blocks64;
    // For 256 KiB in blocks of 256 bytes this is 1024 blocks: 1024 * 7 = 7168 requests by page
    // program, or 3 + 1024 * 130 = 133,123 by AAI.
    const std::uint64_t blocks = (length + block - 1) / block;
    // AAI: one status read, then per block a write enable, block/2 word requests and a
    // write disable. Page program: per block a status read, a write enable, the two
    // requests of the program and one ready poll after its 1 ms.
    r.program = aai ? kStatusReadRequests + blocks * (2 + block / 2) : blocks * (kStatusReadRequests + 1 + 2 + 1);
    return r;
}

// ---- The flash job --------------------------------------------------------------------

struct JobResult {
    std::string part;
    // Whether the trace was still active at the end of the job, not merely asked for.
    bool traced = false;
    std::uint64_t traceBytes = 0;
    std::uint64_t requests = 0;
    Required required{};
    double deviceSeconds = 0;
    double cpuSeconds = 0;
    // Also false when a pass failed, whatever the memory holds then.
    bool flashEqualsImage = false;
};

// The benchmarks append their results here and main prints and judges them after the library has
// run, so a benchmark that is filtered out leaves its list empty.
std::vector<JobResult> g_jobs;
std::vector<JobResult> g_tracedJobs;
std::string g_tracePath;

// Starts from the same non-zero seed on each call, so all jobs write identical bytes; a zero state
// would stay zero for ever. Each job has to refill the buffer because LoadHexFile shares
// FirmwareImage and ImageLength and leaves 64 KiB there.
void FillImage() {
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (std::uint32_t i = 0; i < kImageSize; ++i) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        FirmwareImage[i] = static_cast<std::uint8_t>(x);
    }
    ImageLength = kImageSize;
}

// With `traced`, the job runs with the request trace on (as --trace=FILE does), into
// g_tracePath.
JobResult RunJob(const sim::FlashPart& part, bool traced = false) {
    // The job's device time is read from this clock, so it is modeled time and does not depend on
    // how fast the host is.
    VirtualClock clock;
    ScopedClock scoped(clock);
    sim::SimDeviceIo io;
    io.SetLogging(false);
    io.SetLatencyProfile(sim::LatencyProfile::HighSpeed);
    const sim::SimDeviceId device = io.Plug(sim::kSimUpdateMode, part);
    Usb.SetDeviceIo(&io);
    LinkTrace trace;
    std::string problem;
    // When the trace cannot start, the job still runs, but result.traced stays false and
    // BM_TracedFlashJob reports the failure.
    if (traced && !trace.Start(g_tracePath, "tavric_bench", problem)) std::fprintf(stderr, "%s\n", problem.c_str());
    Usb.SetAudioPath(false);
    Usb.SetMatchText("vid_2fc6&pid_6000");
    Usb.Connect();
    Usb.Open();
    SetIspMode(true);
    FlashReadId();
    SelectFlashMode();
    FillImage();
    RangeStart = 0;
    PassReporter reporter;  // shows nothing, pumps nothing

    JobResult result;
    result.part = part.name;
    // Reset only after connecting, entering ISP mode and reading the ID, since RequiredRequests
    // counts nothing of that setup. The clock and the CPU time start here for the same reason.
    io.ResetCounters();
    const std::uint64_t start = clock.NowUs();
    const double cpu = CpuSeconds();
    ClearStatusRegister();
    // The first pass that fails ends the chain, so the later ones send nothing.
    const bool ok = ChipErasePass(reporter) && BlankCheckPass(0, ImageLength, reporter) &&
                    ProgramPass(0, ImageLength, reporter) && VerifyPass(0, ImageLength, reporter);
    // The CPU time is taken before the bookkeeping below, and the request count before
    // SetIspMode(false), so that neither includes work outside the passes.
    result.cpuSeconds = CpuSeconds() - cpu;
    result.deviceSeconds = static_cast<double>(clock.NowUs() - start) * 1e-6;
    result.requests = io.RequestCount();
    result.required =
        RequiredRequests(part, ImageLength, sim::LatencyUs(sim::LatencyProfile::HighSpeed), AaiFlash, ProgramBlockSize);
    // Looks straight into the simulated chip, which makes the check independent of what VerifyPass
    // reported.
    const auto& memory = io.Flash(device).Memory();
    result.flashEqualsImage = ok && std::equal(FirmwareImage, FirmwareImage + ImageLength, memory.begin());

    SetIspMode(false);
    Usb.Close();
    // Active() has to be asked before Stop(), and the file is measured after it, when the trace
    // has ended.
    result.traced = trace.Active();
    trace.Stop();
    if (result.traced) result.traceBytes = std::filesystem::file_size(g_tracePath);
    // `io` is a local of this function, so Usb must let go of it before the return.
    Usb.SetDeviceIo(nullptr);
    return result;
}

// The argument is an index into FlashParts(). A failed job is still appended to g_jobs, so main
// shows its row and counts the goal as missed.
void BM_FlashJob(benchmark::State& state) {
    const sim::FlashPart& part = sim::FlashParts()[static_cast<std::size_t>(state.range(0))];
    JobResult result;
    for (auto _ : state) result = RunJob(part);
    if (!result.flashEqualsImage) state.SkipWithError("the flash does not hold the image");
    state.SetLabel(part.name);
    state.counters["requests"] = static_cast<double>(result.requests);
    state.counters["required"] = static_cast<double>(result.required.Total());
    state.counters["device_s"] = result.deviceSeconds;
    state.counters["cpu_pct"] = 100.0 * result.cpuSeconds / result.deviceSeconds;
    g_jobs.push_back(result);
}
// The fixed single iteration keeps the library from calling the function again with growing
// iteration counts, which would add rows to g_jobs for the same part.
BENCHMARK(BM_FlashJob)
    ->Apply([](benchmark::internal::Benchmark* b) {
        for (std::size_t i = 0; i < sim::FlashParts().size(); ++i) b->Arg(static_cast<std::int64_t>(i));
    })
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The same job with the request trace on: the default part and the word-programming one.
// The machine is shared, so the run with the median CPU time of three counts.
void BM_TracedFlashJob(benchmark::State& state) {
    const sim::FlashPart& part = sim::FlashParts()[static_cast<std::size_t>(state.range(0))];
    JobResult result;
    for (auto _ : state) {
        std::vector<JobResult> runs;
        for (int i = 0; i < 3; ++i) runs.push_back(RunJob(part, true));
        std::sort(runs.begin(), runs.end(),
                  [](const JobResult& a, const JobResult& b) { return a.cpuSeconds < b.cpuSeconds; });
        // The middle of three after sorting. The whole result is taken, so the request count and
        // trace size belong to the same run as the CPU time.
        result = runs[1];
    }
    if (!result.flashEqualsImage || !result.traced) state.SkipWithError("the traced job failed");
    state.SetLabel(part.name);
    state.counters["requests"] = static_cast<double>(result.requests);
    state.counters["device_s"] = result.deviceSeconds;
    state.counters["cpu_pct"] = 100.0 * result.cpuSeconds / result.deviceSeconds;
    state.counters["trace_MB"] = static_cast<double>(result.traceBytes) / 1e6;
    g_tracedJobs.push_back(result);
}
// Index 0 has to stay first: main applies the trace goals to the first row alone.
BENCHMARK(BM_TracedFlashJob)->Arg(0)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- The largest hex file ---------------------------------------------------------------

std::string g_hexPath;
std::string g_binPath;

// 64 KiB of data in 16-byte records with correct checksums, CR LF line ends.
void WriteLargestHexFile(const std::string& path) {
    std::string text;
    // A record is 45 characters: the colon, 8 digits of header, 32 of data, 2 of checksum and CR
    // LF. The 16 extra leave room for the 13 of the end record.
    text.reserve(4096 * 45 + 16);
    const std::vector<std::uint8_t> data = bench::RandomBytes(0x10000, bench::kImageSeed);
    char line[64];
    // The last record starts at 0xFFF0, so four address digits are enough and no extended address
    // record is needed.
    for (std::uint32_t a = 0; a < 0x10000; a += 16) {
        // The checksum covers the length, both address bytes and the data; the record type is 0
        // and adds nothing. For address 0x1230 the sum starts at 0x10 + 0x12 + 0x30 = 0x52.
        std::uint8_t sum = static_cast<std::uint8_t>(16 + (a >> 8) + a);
        int n = std::snprintf(line, sizeof line, ":10%04X00", static_cast<unsigned>(a));
        for (std::uint32_t i = 0; i < 16; ++i) {
            const std::uint8_t b = data[a + i];
            sum = static_cast<std::uint8_t>(sum + b);
            n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), "%02X", b);
        }
        // The two's complement of the sum, so that all bytes of a record add up to 0 modulo 256: a
        // sum of 0x52 gives AE.
        std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), "%02X\r\n",
                      static_cast<unsigned>(static_cast<std::uint8_t>(-sum)));
        text += line;
    }
    text += ":00000001FF\r\n";
    // Binary mode, because text mode on Windows would turn the LF of each CR LF into another CR
    // LF.
    std::ofstream(path, std::ios::binary) << text;
}

std::string ObjcopyCommand() { return "objcopy -I ihex -O binary \"" + g_hexPath + "\" \"" + g_binPath + "\""; }

void BM_LoadHexFile(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(LoadHexFile(g_hexPath));
    if (ImageLength != 0x10000) state.SkipWithError("the hex file did not load 64 KiB");
}
BENCHMARK(BM_LoadHexFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ObjcopyHexFile(benchmark::State& state) {
    const std::string command = ObjcopyCommand();
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("objcopy failed");
            break;
        }
    }
}
// Real time is what counts here: objcopy works in a child process, whose CPU time is not in this
// process's own figure.
BENCHMARK(BM_ObjcopyHexFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// Median wall time of `runs` runs.
template <typename F>
double MedianSeconds(int runs, F f) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        const double s = WallSeconds();
        // One failed run gives up the whole measurement with -1; main reads that from objcopy as
        // not available.
        if (!f()) return -1;
        t.push_back(WallSeconds() - s);
    }
    return bench::Median(t);
}

// Compares with whatever FirmwareImage holds now, so LoadHexFile must have been the last to fill
// it.
bool BinaryMatchesImage() {
    std::ifstream in(g_binPath, std::ios::binary);
    const std::string bin((std::istreambuf_iterator<char>(in)), {});
    // The size is tested first, which keeps std::equal within the image. The cast is needed where
    // char is signed: byte 0x80 would compare as -128 against 128.
    return bin.size() == ImageLength && std::equal(bin.begin(), bin.end(), FirmwareImage, [](char c, std::uint8_t b) {
               return static_cast<std::uint8_t>(c) == b;
           });
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / "tavric_bench";
    fs::create_directories(dir);
    // The benchmarks take these paths from the globals, so they are set, and the hex file written,
    // before any benchmark runs.
    g_hexPath = (dir / "largest.hex").string();
    g_binPath = (dir / "largest.bin").string();
    g_tracePath = (dir / "trace.jsonl").string();
    WriteLargestHexFile(g_hexPath);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nBuild type: %s\n", TAVRIC_BENCH_BUILD_TYPE[0] ? TAVRIC_BENCH_BUILD_TYPE : "(none: not optimised)");
    std::printf("\nFlash job, 256 KiB image, high-speed profile (%u us per request), request log off\n",
                sim::LatencyUs(sim::LatencyProfile::HighSpeed));
    std::printf("%-34s %9s %9s %9s %9s %9s %9s %9s %11s %9s %8s\n", "part", "clear", "erase", "blank", "program",
                "verify", "required", "sent", "device s", "host ms", "host %");
    // Each starts false when no job ran, so a run that filters the flash jobs out cannot count
    // these goals as met.
    bool countsEqual = !g_jobs.empty(), cpuWithin = !g_jobs.empty(), flashOk = !g_jobs.empty();
    for (const JobResult& j : g_jobs) {
        const double pct = 100.0 * j.cpuSeconds / j.deviceSeconds;
        std::printf(
            "%-34s %9llu %9llu %9llu %9llu %9llu %9llu %9llu %11.3f %9.2f %8.3f%s\n", j.part.c_str(),
            static_cast<unsigned long long>(j.required.clear), static_cast<unsigned long long>(j.required.erase),
            static_cast<unsigned long long>(j.required.blank), static_cast<unsigned long long>(j.required.program),
            static_cast<unsigned long long>(j.required.verify), static_cast<unsigned long long>(j.required.Total()),
            static_cast<unsigned long long>(j.requests), j.deviceSeconds, j.cpuSeconds * 1e3, pct,
            j.flashEqualsImage ? "" : "  FLASH DIFFERS");
        // Exact equality: sending fewer requests than required misses the goal just as sending
        // more does.
        countsEqual = countsEqual && j.requests == j.required.Total();
        cpuWithin = cpuWithin && pct <= 1.0;
        flashOk = flashOk && j.flashEqualsImage;
    }

    std::printf("\nThe same job with the request trace on (--trace), into a file\n");
    std::printf("%-34s %9s %11s %9s %8s %10s\n", "part", "sent", "device s", "host ms", "host %", "trace MB");
    bool tracedCpuWithin = !g_tracedJobs.empty(), traceSmall = !g_tracedJobs.empty();
    for (const JobResult& j : g_tracedJobs) {
        const double pct = 100.0 * j.cpuSeconds / j.deviceSeconds;
        std::printf("%-34s %9llu %11.3f %9.2f %8.3f %10.2f%s\n", j.part.c_str(),
                    static_cast<unsigned long long>(j.requests), j.deviceSeconds, j.cpuSeconds * 1e3, pct,
                    static_cast<double>(j.traceBytes) / 1e6, j.flashEqualsImage ? "" : "  FLASH DIFFERS");
        // The goals are set for the default part (the first row).
        if (&j == &g_tracedJobs.front()) {
            tracedCpuWithin = pct <= 1.0;
            traceSmall = j.traceBytes <= 10'000'000;
        }
        flashOk = flashOk && j.flashEqualsImage;
    }

    // Timed here by hand, apart from the library's own runs, so the comparison is made whatever
    // benchmark filter was given.
    const double hex = MedianSeconds(21, [] {
        LoadHexFile(g_hexPath);
        return ImageLength == 0x10000;
    });
    const double objcopy = MedianSeconds(21, [] { return std::system(ObjcopyCommand().c_str()) == 0; });
    // The files are compared only if all objcopy runs succeeded. FirmwareImage still holds the hex
    // file's data from the runs just above.
    const bool sameBytes = objcopy >= 0 && BinaryMatchesImage();
    std::printf("\nLargest 16-bit hex file (%llu bytes, 64 KiB of data), median of 21 runs, wall time\n",
                static_cast<unsigned long long>(fs::file_size(g_hexPath)));
    std::printf("  LoadHexFile: %8.3f ms\n", hex * 1e3);
    if (objcopy >= 0)
        std::printf("  objcopy:     %8.3f ms  (output %s the loaded image)\n", objcopy * 1e3,
                    sameBytes ? "equals" : "DIFFERS FROM");
    else std::printf("  objcopy:     not available\n");

    // Without objcopy there is nothing to compare with, so the goal counts as not met and the
    // program exits with 1.
    const bool hexFaster = objcopy >= 0 && hex <= objcopy;
    std::printf("\nGoals\n");
    std::printf("  requests sent equal the requests required:  %s\n", countsEqual ? "met" : "NOT MET");
    std::printf("  host CPU at most 1%% of modeled device time: %s\n", cpuWithin ? "met" : "NOT MET");
    std::printf("  traced, host CPU at most 1%% (default part):  %s\n", tracedCpuWithin ? "met" : "NOT MET");
    std::printf("  trace of the 256 KiB job at most 10 MB:      %s\n", traceSmall ? "met" : "NOT MET");
    std::printf("  hex loader at least as fast as objcopy:      %s\n", hexFaster ? "met" : "NOT MET");
    std::printf("  flash equals the image after every job:      %s\n", flashOk ? "met" : "NOT MET");
    // Setting the variable to any value, even an empty one, keeps the hex, binary and trace files.
    if (!std::getenv("TAVRIC_BENCH_KEEP")) fs::remove_all(dir);
    return countsEqual && cpuWithin && tracedCpuWithin && traceSmall && hexFaster && flashOk ? 0 : 1;
}
