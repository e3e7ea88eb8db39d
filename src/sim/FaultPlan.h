// Faults the simulator can inject, seeded so that a failing run can be replayed.
#pragma once

#include <cstdint>
#include <set>

namespace tavric::sim {

// splitmix64: tiny, and the same sequence on every compiler and library (the standard
// distributions are not), so a seed reproduces a run everywhere.
class Rng {
public:
    explicit Rng(std::uint64_t seed = 1) : state_(seed) {}
    void Seed(std::uint64_t seed) { state_ = seed; }
    std::uint64_t Next();
    // True with probability p (0 never, 1 always).
    bool Chance(double p);
    // Uniform in [0, n); n > 0.
    std::uint32_t Below(std::uint32_t n);

private:
    std::uint64_t state_;
};

struct FaultPlan {
    std::uint64_t seed = 1;
    // Requests are numbered from 1 since the plan was installed. From this request on the
    // device is gone: it is unplugged as this request arrives, which fails with all
    // later ones. 0: never.
    std::uint64_t unplugAtRequest = 0;
    // Fraction of requests (0 to 1) that fail on the bus without reaching the chip.
    double failFraction = 0.0;
    // Every program, erase or status write leaves the flash busy for ever.
    bool flashBusyForever = false;
    // Probability per programmed byte that one bit of it comes out flipped.
    double bitFlipRate = 0.0;
    // The SPI bridge never reports ready: it stays busy, refusing fetches and new commands.
    bool bridgeNeverReady = false;
    // After each SPI command the bridge answers this many ready polls with "busy" first.
    std::uint32_t bridgeReadyAfterPolls = 0;
    // The firmware takes mailbox commands but never writes a completion code.
    bool mailboxNeverCompletes = false;
    // I2C slaves (8-bit write form) that never acknowledge, present or not.
    std::set<std::uint8_t> deafSlaves;
};

}  // namespace tavric::sim
