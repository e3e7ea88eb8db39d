// The clock behind every fixed wait. All waits go through Sleep(), which asks the
// installed clock, so tests can run thousands of polls on virtual time.
#pragma once

#include <cstdint>

namespace tavric {

class Clock {
public:
    virtual ~Clock() = default;
    // Microseconds since an arbitrary origin; never goes backwards.
    virtual std::uint64_t NowUs() = 0;
    // Lets `us` microseconds pass: the real clock sleeps, the virtual one advances.
    virtual void AdvanceUs(std::uint64_t us) = 0;
    // A fixed wait of the program (Sleep). Kept apart from AdvanceUs so that a
    // test can count the program's sleeps separately from modeled bus time.
    virtual void SleepMs(std::uint32_t ms) { AdvanceUs(std::uint64_t{ms} * 1000u); }
};

// Every wait lasts at least as long as asked, also where the platform's sleep returns early
// from waits shorter than its timer tick (MinGW's sleep_for on Wine or Windows).
class RealClock final : public Clock {
public:
    std::uint64_t NowUs() override;
    void AdvanceUs(std::uint64_t us) override;
};

// Time moves only when someone waits. SleepMs calls are counted.
class VirtualClock final : public Clock {
public:
    std::uint64_t NowUs() override { return now_; }
    void AdvanceUs(std::uint64_t us) override { now_ += us; }
    void SleepMs(std::uint32_t ms) override;

    std::uint64_t sleepCalls() const { return sleepCalls_; }
    std::uint64_t sleptMs() const { return sleptMs_; }
    void ResetCounters() { sleepCalls_ = 0; sleptMs_ = 0; }

private:
    std::uint64_t now_ = 0;
    std::uint64_t sleepCalls_ = 0;
    std::uint64_t sleptMs_ = 0;
};

// The clock in force; the real clock unless one was installed.
Clock& CurrentClock();
// Installs `clock` (nullptr restores the real clock). The caller keeps ownership.
void InstallClock(Clock* clock);

// Installs a clock for the lifetime of the guard and restores the previous one.
class ScopedClock {
public:
    explicit ScopedClock(Clock& clock);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    Clock* previous_;
};

// The one fixed wait of the program, in milliseconds.
void Sleep(std::uint32_t ms);

// Lets `us` microseconds of modeled time pass on the installed clock: the bus time that the
// simulator charges for a request.
void WaitUs(std::uint64_t us);

// The installed clock's time plus every part of a Sleep or WaitUs that the clock cut short.
// Modeled devices (src/sim) measure their busy times on it, so they never see less time pass
// than the program waited for, however coarsely or wrongly the platform sleeps.
std::uint64_t ModeledNowUs();

}  // namespace tavric
