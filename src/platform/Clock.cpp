#include "platform/Clock.h"

#include <chrono>
#include <thread>

namespace tavric {

namespace {
RealClock& TheRealClock() {
    static RealClock clock;
    return clock;
}
Clock* installed = nullptr;
// What the installed clock's waits fell short of their length, in total.
std::uint64_t shortfallUs = 0;

// Runs one wait of `us` and books whatever part of it the clock did not pass.
template <typename WaitFn>
void Booked(std::uint64_t us, WaitFn wait) {
    Clock& clock = CurrentClock();
    const std::uint64_t before = clock.NowUs();
    wait(clock);
    const std::uint64_t after = clock.NowUs();
    const std::uint64_t passed = after > before ? after - before : 0;
    if (passed < us) shortfallUs += us - passed;
}
}  // namespace

std::uint64_t RealClock::NowUs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

void RealClock::AdvanceUs(std::uint64_t us) {
    if (us == 0) return;
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + microseconds(us);
    std::this_thread::sleep_for(microseconds(us));
    // A sleep shorter than the platform's timer tick may return at once: yield the rest.
    while (steady_clock::now() < deadline) std::this_thread::yield();
}

void VirtualClock::SleepMs(std::uint32_t ms) {
    ++sleepCalls_;
    sleptMs_ += ms;
    AdvanceUs(std::uint64_t{ms} * 1000u);
}

Clock& CurrentClock() { return installed ? *installed : TheRealClock(); }

// Each clock counts from its own origin: a shortfall booked on one means nothing on another.
void InstallClock(Clock* clock) {
    installed = clock;
    shortfallUs = 0;
}

ScopedClock::ScopedClock(Clock& clock) : previous_(installed) { InstallClock(&clock); }
ScopedClock::~ScopedClock() { InstallClock(previous_); }

void Sleep(std::uint32_t ms) {
    Booked(std::uint64_t{ms} * 1000u, [ms](Clock& clock) { clock.SleepMs(ms); });
}

void WaitUs(std::uint64_t us) {
    Booked(us, [us](Clock& clock) { clock.AdvanceUs(us); });
}

std::uint64_t ModeledNowUs() { return CurrentClock().NowUs() + shortfallUs; }

}  // namespace tavric
