// The random source of the robustness tests: a fixed seed gives the same run on every
// standard library (mt19937's sequence is fixed by the standard; the distributions are
// not, so none is used).
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace tavric::test {

class SeededRandom {
public:
    explicit SeededRandom(std::uint32_t seed) : engine_(seed) {}
    // Uniform in [0, n); the modulo bias is irrelevant here.
    std::uint32_t Below(std::uint32_t n) { return n == 0 ? 0 : engine_() % n; }
    bool Chance(std::uint32_t percent) { return Below(100) < percent; }
    std::uint8_t Byte() { return static_cast<std::uint8_t>(engine_()); }
    std::uint16_t Word() { return static_cast<std::uint16_t>(engine_()); }
    std::uint32_t Any() { return engine_(); }
    char Char() { return static_cast<char>(engine_()); }
    // Random bytes; buffers over 512 bytes get a cheap pattern from one random start.
    std::vector<std::uint8_t> Fill(std::size_t n) {
        std::vector<std::uint8_t> b(n);
        if (n > 512) {
            std::uint8_t x = Byte();
            for (auto& v : b) v = x = static_cast<std::uint8_t>(x * 5 + 1);
        } else {
            for (auto& v : b) v = Byte();
        }
        return b;
    }

private:
    std::mt19937 engine_;
};

}  // namespace tavric::test
