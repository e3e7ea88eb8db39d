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
    // Lets `us` microseconds of modeled time pass: the bus time that the simulator charges
    // for a request. The virtual clock advances; the real one waits until the wait's
    // modeled end.
    virtual void AdvanceUs(std::uint64_t us) = 0;
    // A fixed wait of the program (Sleep). Kept apart from AdvanceUs so that a
    // test can count the program's sleeps separately from modeled bus time, and so that
    // the real clock can give it the whole time from the call, which a real chip needs.
    virtual void SleepMs(std::uint32_t ms) { AdvanceUs(std::uint64_t{ms} * 1000u); }
    // The modeled time that the waits have reached, on NowUs's scale. For a clock whose
    // time moves only by waits, that is its time.
    virtual std::uint64_t TimelineUs() { return NowUs(); }
};

// The real clock's modeled timeline, apart from its sleeping so that it can be tested
// without waiting. Every wait moves the timeline on by its length and is given the real
// time to wait until. A modeled wait ends at its modeled end, an absolute deadline: what
// one wait oversleeps, the next ones make up (they return at once while real time is past
// their end), so the oversleeps of thousands of short waits do not add up. A fixed wait
// of the program never ends before its length from the call.
// When real time has run more than kMaxLagUs past the timeline (the program was idle, or
// the host stalled), the timeline starts afresh at the real time: only a short lag is
// made up, never a wait skipped after an idle spell.
class PacedTimeline {
public:
    static constexpr std::uint64_t kMaxLagUs = 50'000;

    // The modeled time at real time `nowUs`.
    std::uint64_t At(std::uint64_t nowUs);
    // A modeled wait of `us` asked for at `nowUs`: the real time to wait until.
    std::uint64_t Advance(std::uint64_t nowUs, std::uint64_t us);
    // A fixed wait of `us` asked for at `nowUs`: the real time to wait until, never
    // earlier than `nowUs + us`.
    std::uint64_t Sleep(std::uint64_t nowUs, std::uint64_t us);

private:
    std::uint64_t modeledUs_ = 0;
};

// The steady clock. Waits are paced on a PacedTimeline and never end before the time it
// gives, also where the platform's sleep returns early from waits shorter than its timer
// tick (MinGW's sleep functions on Wine or Windows).
class RealClock final : public Clock {
public:
    std::uint64_t NowUs() override;
    void AdvanceUs(std::uint64_t us) override;
    void SleepMs(std::uint32_t ms) override;
    std::uint64_t TimelineUs() override { return timeline_.At(NowUs()); }

private:
    PacedTimeline timeline_;
};

// Time moves only when someone waits. SleepMs calls are counted.
class VirtualClock final : public Clock {
public:
    std::uint64_t NowUs() override { return now_; }
    void AdvanceUs(std::uint64_t us) override { now_ += us; }
    void SleepMs(std::uint32_t ms) override;

    std::uint64_t sleepCalls() const { return sleepCalls_; }
    std::uint64_t sleptMs() const { return sleptMs_; }
    void ResetCounters() {
        sleepCalls_ = 0;
        sleptMs_ = 0;
    }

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

// The installed clock's modeled time (TimelineUs) plus every part of a Sleep or WaitUs that
// the clock cut short. Modeled devices (src/sim) measure their busy times on it, so they
// never see less time pass than the program waited for, however coarsely or wrongly the
// platform sleeps. On the real clock that is its timeline, so a simulated update sees the
// same times as on the virtual clock unless the host stalls past the timeline's lag limit.
std::uint64_t ModeledNowUs();

}  // namespace tavric
