#include "sim/FaultPlan.h"

namespace tavric::sim {

std::uint64_t Rng::Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

bool Rng::Chance(double p) {
    if (p <= 0.0) return false;
    if (p >= 1.0) return true;
    // 53 random bits as a double in [0, 1).
    const double u = static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0);
    return u < p;
}

std::uint32_t Rng::Below(std::uint32_t n) { return static_cast<std::uint32_t>(Next() % n); }

}  // namespace tavric::sim
