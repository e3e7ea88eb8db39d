// Seeded random text for the integer conversion, checked against an independent reading
// built on std::from_chars.
#include "platform/StrToInt.h"

#include <gtest/gtest.h>

#include "SeededRandom.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

namespace tavric {
namespace {

using Random = test::SeededRandom;

// Empty text is refused too, so a bare "0x" or "$" fails once its prefix has been cut off.
bool AllDigits(const std::string& s, int base) {
    if (s.empty()) return false;
    for (const char c : s) {
        const bool dec = c >= '0' && c <= '9';
        const bool hex = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!(dec || (base == 16 && hex))) return false;
    }
    return true;
}

// Blanks, a sign, then decimal digits fitting a signed 32-bit value, or "0x"/"0X"/"$"
// and up to 32 bits of hexadecimal taken as written and then negated by a '-'.
std::optional<std::int32_t> Reference(const std::string& text) {
    // Only blanks are skipped. A tab stays in the text and is refused later as no digit.
    std::size_t i = text.find_first_not_of(' ');
    if (i == std::string::npos) return std::nullopt;
    bool negative = false;
    // Takes one sign and steps past it. In "--1" the second '-' remains in the rest, where
    // AllDigits refuses it.
    if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
    std::string rest = text.substr(i);
    int base = 10;
    // One prefix at most is removed, so "$$1" and "0x0x1" keep a character that is no digit.
    if (rest.rfind("$", 0) == 0) {
        base = 16;
        rest.erase(0, 1);
    } else if (rest.rfind("0x", 0) == 0 || rest.rfind("0X", 0) == 0) {
        base = 16;
        rest.erase(0, 2);
    }
    if (!AllDigits(rest, base)) return std::nullopt;
    // Read into 64 bits, so that values just beyond 32 bits arrive whole and can be refused by the
    // range checks below.
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), magnitude, base);
    if (error != std::errc() || end != rest.data() + rest.size()) return std::nullopt;  // beyond 64 bits
    if (base == 10) {
        const std::int64_t v = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
        // The magnitude is checked as well as v because the cast to signed can wrap:
        // 18446744073709551615 becomes -1, which would pass as a 32-bit value. A magnitude of
        // 0x80000000 fits with a '-' only.
        if (magnitude > 0x80000000ull || v < INT32_MIN || v > INT32_MAX) return std::nullopt;
        return static_cast<std::int32_t>(v);
    }
    // The limit applies to the digits before the sign is used, so "-0xFFFFFFFF" is still accepted.
    if (magnitude > 0xFFFFFFFFull) return std::nullopt;
    const std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
    // Negated as unsigned, where wrapping is defined: "-$10" gives 0xFFFFFFF0, which is -16, and
    // "-0xFFFFFFFF" gives 1.
    return static_cast<std::int32_t>(negative ? 0u - bits : bits);
}

// Mixes three kinds of text: number-like text with possible mistakes, exact values written out in
// decimal or hexadecimal, and short runs of random bytes.
std::string RandomText(Random& rng) {
    std::string s;
    if (rng.Chance(50)) {
        // Number-like: blanks, a sign, a prefix and digits, some of them wrong.
        s.append(rng.Below(3), ' ');
        if (rng.Chance(40)) s += "+-"[rng.Below(2)];
        // The empty prefix is listed twice to make plain decimals more frequent. "x", "$$" and
        // "0x0x" can't lead to an accepted text, while "0" is just a leading zero.
        static const char* const kPrefixes[] = {"", "", "0x", "0X", "$", "x", "0", "$$", "0x0x"};
        s += kPrefixes[rng.Below(9)];
        static const char kDigits[] = "0123456789abcdefABCDEF";
        // Letters are drawn whatever the prefix, so many decimal texts are refused for them. The
        // longer texts have up to 24 digits, more than 64 bits can hold.
        for (std::uint32_t n = rng.Below(rng.Chance(20) ? 25 : 11); n > 0; --n) s += kDigits[rng.Below(22)];
        if (rng.Chance(10))
            s.insert(s.begin() + rng.Below(static_cast<std::uint32_t>(s.size()) + 1), "\0 \tgG-+x$"[rng.Below(9)]);
        return s;
    }
    // Exact values, at and around the edges of what fits.
    if (rng.Chance(60)) {
        // Some edges fit in one notation only: 0xFFFFFFFF is too large in decimal but reads as -1
        // in hexadecimal. 0x100000000 fits in neither.
        static const std::int64_t kEdges[] = {0,
                                              1,
                                              -1,
                                              INT32_MAX,
                                              INT32_MIN,
                                              std::int64_t{INT32_MAX} + 1,
                                              std::int64_t{INT32_MIN} - 1,
                                              0xFFFFFFFFll,
                                              0x100000000ll};
        const std::int64_t v = rng.Chance(50) ? kEdges[rng.Below(9)] : static_cast<std::int32_t>(rng.Any());
        char buffer[32];
        if (rng.Chance(50)) {
            const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, v);
            return std::string(buffer, end);
        }
        // Subtracting as unsigned gives the magnitude of a negative value without signed overflow.
        // INT32_MIN - 1 is written with the digits 80000001 and a '-', which reads back as
        // 2147483647.
        const std::uint64_t magnitude = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
        // to_chars writes neither a prefix nor a closing NUL, so the sign and prefix are put in
        // front and the string is built up to end.
        const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, magnitude, 16);
        return std::string(v < 0 ? "-" : "") + (rng.Chance(50) ? "$" : "0x") + std::string(buffer, end);
    }
    // Noise: any bytes.
    for (std::uint32_t n = rng.Below(8); n > 0; --n) s += static_cast<char>(rng.Any());
    return s;
}

TEST(StrToIntRobustnessTest, RandomTextAgreesWithAnIndependentReading) {
    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    Random rng(0x5EED0301);
    int accepted = 0;
    for (int iteration = 0; iteration < 6000; ++iteration) {
        const std::string text = RandomText(rng);
        SCOPED_TRACE("text '" + text + "'");
        const std::optional<std::int32_t> expected = Reference(text);
        // A mark that shows whether a refused text wrote to the output.
        std::int32_t value = 12345;
        const bool ok = TryStrToInt(text, value);
        ASSERT_EQ(ok, expected.has_value());
        if (ok) {
            ++accepted;
            ASSERT_EQ(value, *expected);
            ASSERT_EQ(StrToInt(text), *expected);
        } else {
            EXPECT_EQ(value, 12345) << "a refused text changed the value";
            try {
                StrToInt(text);
                // Reached only if StrToInt returned although TryStrToInt had refused the same
                // text.
                ADD_FAILURE() << "no exception";
            } catch (const EConvertError& e) {
                EXPECT_EQ(e.text(), text);
                // what() is a C string: a NUL in the text ends it there.
                const std::string message = "'" + text + "' is not a valid integer value";
                EXPECT_EQ(std::string(e.what()), message.c_str());
            }
        }
    }
    // Agreement on refusals alone would prove little, so more than a quarter of the 6000 texts
    // have to be real numbers. A change to RandomText can upset this.
    EXPECT_GT(accepted, 1500);
}

}  // namespace
}  // namespace tavric
