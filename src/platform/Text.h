// ASCII case and hexadecimal digits, for every layer. Only ASCII matters here (device
// paths, serials, option values, hex): other bytes pass through unchanged, and no
// locale is asked, so a text reads the same on every machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavric {

// The digits of 0 to 15, in each case.
inline constexpr char kHexDigitsUpper[] = "0123456789ABCDEF";
inline constexpr char kHexDigitsLower[] = "0123456789abcdef";

// Value of one hex digit of either case; -1 for any other character. It takes a whole
// character code, so that a wide character is never narrowed into a digit.
constexpr int HexDigitValue(char32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    return -1;
}

// Appends the low `digits` hex digits of `value` in upper case, leading zeros included.
inline void AppendHex(std::string& out, std::uint64_t value, int digits) {
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(digits));
    for (int i = digits - 1; i >= 0; --i, value >>= 4)
        out[at + static_cast<std::size_t>(i)] = kHexDigitsUpper[value & 0xF];
}

// ASCII letters changed to the other case; every other byte kept.
std::string ToLower(std::string text);
std::string ToUpper(std::string text);
// Same length and the same letters, whatever their case.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace tavric
