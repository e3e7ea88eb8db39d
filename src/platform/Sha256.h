// SHA-256 (FIPS 180-4) of an update file, for the ledger and --sha256. Nothing else in
// the program needs a cryptographic library, so this one small digest lives here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavric {

class Sha256 {
public:
    using Digest = std::array<std::uint8_t, 32>;

    Sha256();
    void Update(const void* data, std::size_t length);
    // The digest of everything given; the object starts afresh afterwards.
    Digest Final();

    // The digest of one buffer, as 64 lower-case hexadecimal digits.
    static std::string Hex(const void* data, std::size_t length);
    static std::string ToHex(const Digest& digest);

private:
    void Block(const std::uint8_t* block);
    void Reset();

    std::array<std::uint32_t, 8> state_{};
    std::array<std::uint8_t, 64> buffer_{};
    std::size_t buffered_ = 0;
    std::uint64_t totalBytes_ = 0;
};

// True when `text` is 64 hexadecimal digits (either case); `lower` gets them in lower case.
bool ParseSha256Hex(std::string_view text, std::string& lower);

}  // namespace tavric
