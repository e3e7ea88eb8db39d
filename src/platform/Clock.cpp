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
}  // namespace

std::uint64_t RealClock::NowUs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

void RealClock::AdvanceUs(std::uint64_t us) {
    if (us != 0) std::this_thread::sleep_for(std::chrono::microseconds(us));
}

void VirtualClock::SleepMs(std::uint32_t ms) {
    ++sleepCalls_;
    sleptMs_ += ms;
    AdvanceUs(std::uint64_t{ms} * 1000u);
}

Clock& CurrentClock() { return installed ? *installed : TheRealClock(); }

void InstallClock(Clock* clock) { installed = clock; }

ScopedClock::ScopedClock(Clock& clock) : previous_(installed) { installed = &clock; }
ScopedClock::~ScopedClock() { installed = previous_; }

void Sleep(std::uint32_t ms) { CurrentClock().SleepMs(ms); }

}  // namespace tavric
