// What the benchmark programs share that needs the standard library alone: the seeded
// image they update with, the median of their runs and the host CPU clock. Header-only:
// the benches are single-file programs, built for Windows too.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <time.h>
#endif

namespace tavric::bench {

// A 256 KiB image, the size of the default part's firmware.
constexpr std::uint32_t kImageBytes = 0x40000;
constexpr std::uint32_t kImageSeed = 2463534242u;

// Bytes that look random (xorshift32) and are the same for a seed everywhere; a seed of
// 0 gives only zeros.
inline std::vector<std::uint8_t> RandomBytes(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t x = seed;
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    return bytes;
}

// The image the in-process benches update with: no block of it is blank.
inline std::vector<std::uint8_t> RandomImage() { return RandomBytes(kImageBytes, kImageSeed); }

// The middle value; of an even count the upper of the two middle ones. 0 when empty.
inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The host CPU time of this process so far. Where there is one, the scheduler's own count:
// getrusage's user and system times can be sampled at the timer tick, too coarse for a job
// of a few milliseconds.
inline double CpuSeconds() {
#if defined(CLOCK_PROCESS_CPUTIME_ID) && (defined(__unix__) || defined(__APPLE__))
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
#else
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
#endif
}

}  // namespace tavric::bench
