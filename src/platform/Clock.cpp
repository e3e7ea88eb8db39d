#include "platform/Clock.h"

#include <algorithm>
#include <chrono>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <timeapi.h>
#elif defined(__linux__)
#include <cerrno>
#include <ctime>
#else
#include <thread>
#endif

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
    const std::uint64_t before = clock.TimelineUs();
    wait(clock);
    const std::uint64_t after = clock.TimelineUs();
    const std::uint64_t passed = after > before ? after - before : 0;
    if (passed < us) shortfallUs += us - passed;
}

std::uint64_t SteadyNowUs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

// Returns once the steady clock has reached `deadlineUs`: at once when it is past.
void WaitUntilUs(std::uint64_t deadlineUs) {
#if defined(_WIN32)
    // Windows sleeps in whole milliseconds and may wake a little early: the loop goes on
    // until the deadline, sleeping the nearest number of milliseconds left (at least one),
    // so that a wait neither spins nor rounds a 10 ms wait up to 11. What a wait oversleeps,
    // the paced timeline makes up. The 1 ms tick is asked for once and held for the process,
    // as the window does.
    static const bool fineTicks = timeBeginPeriod(1) == TIMERR_NOERROR;
    static_cast<void>(fineTicks);
    for (std::uint64_t now = SteadyNowUs(); now < deadlineUs; now = SteadyNowUs())
        ::Sleep(static_cast<DWORD>(std::clamp<std::uint64_t>((deadlineUs - now + 500) / 1000, 1, 60'000)));
#elif defined(__linux__)
    // The steady clock is CLOCK_MONOTONIC; a sleep to an absolute time cannot add up
    // wake-up delays across an interrupted sleep either.
    for (std::uint64_t now = SteadyNowUs(); now < deadlineUs; now = SteadyNowUs()) {
        timespec until{};
        until.tv_sec = static_cast<time_t>(deadlineUs / 1'000'000);
        until.tv_nsec = static_cast<long>(deadlineUs % 1'000'000 * 1000);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
        }
    }
#else
    for (std::uint64_t now = SteadyNowUs(); now < deadlineUs; now = SteadyNowUs())
        std::this_thread::sleep_for(std::chrono::microseconds(deadlineUs - now));
#endif
}
}  // namespace

std::uint64_t PacedTimeline::At(std::uint64_t nowUs) {
    if (nowUs > modeledUs_ + kMaxLagUs) modeledUs_ = nowUs;
    return modeledUs_;
}

std::uint64_t PacedTimeline::Advance(std::uint64_t nowUs, std::uint64_t us) {
    modeledUs_ = At(nowUs) + us;
    return modeledUs_;
}

std::uint64_t PacedTimeline::Sleep(std::uint64_t nowUs, std::uint64_t us) {
    return std::max(Advance(nowUs, us), nowUs + us);
}

std::uint64_t RealClock::NowUs() { return SteadyNowUs(); }

void RealClock::AdvanceUs(std::uint64_t us) {
    if (us == 0) return;
    WaitUntilUs(timeline_.Advance(NowUs(), us));
}

void RealClock::SleepMs(std::uint32_t ms) {
    if (ms == 0) return;
    // NowUs truncates to the microsecond: one more keeps the wait whole from the call.
    WaitUntilUs(timeline_.Sleep(NowUs() + 1, std::uint64_t{ms} * 1000u));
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

std::uint64_t ModeledNowUs() { return CurrentClock().TimelineUs() + shortfallUs; }

}  // namespace tavric
