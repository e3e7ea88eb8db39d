/*
 * Turns text into integers by two rules, both of which write the result only on success. The
 * signed rule takes leading blanks, a sign and "$", and has a throwing wrapper; the unsigned one
 * takes bare digits or "0x" and fills up to 64 bits.
 */
#include "platform/StrToInt.h"

#include "platform/Text.h"

namespace tavric {

EConvertError::EConvertError(const std::string& text)
    : std::runtime_error("'" + text + "' is not a valid integer value"), text_(text) {}

bool TryStrToInt(std::string_view text, std::int32_t& value) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    unsigned base = 10;
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Blank text, or a sign or prefix with no digit after it, such as "-", "$" or "0x", is refused
    // here.
    if (i >= text.size()) return false;
    std::uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const int d = HexDigitValue(text[i]);
        if (d < 0 || static_cast<unsigned>(d) >= base) return false;
        magnitude = magnitude * base + static_cast<unsigned>(d);
        // Tested after every digit, so the magnitude stays within 32 bits and the next
        // multiplication by 16 cannot overflow 64.
        if (magnitude > 0xFFFFFFFFull) return false;
    }
    if (base == 10) {
        // The negative side reaches one further: "-2147483648" is accepted, "2147483648" is not.
        if (negative ? magnitude > 0x80000000ull : magnitude > 0x7FFFFFFFull) return false;
        const std::int64_t v = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
        value = static_cast<std::int32_t>(v);
        return true;
    }
    // Hexadecimal text fills the 32 bits as written; a sign then negates the result.
    std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
    // Unsigned subtraction wraps modulo 2^32: "-0x1" gives 0xFFFFFFFF, read as -1, and
    // "-0xFFFFFFFF" gives 1.
    if (negative) bits = 0u - bits;
    value = static_cast<std::int32_t>(bits);
    return true;
}

bool ParseUnsignedNumber(std::string_view text, std::uint64_t& value) {
    unsigned base = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return false;
    std::uint64_t v = 0;
    for (const char c : text) {
        const int d = HexDigitValue(c);
        if (d < 0 || static_cast<unsigned>(d) >= base) return false;
        // Tested before multiplying, since a wrapped product could look valid. In decimal,
        // 1844674407370955161 may still take the digit 5, which gives UINT64_MAX, but not 6.
        if (v > (UINT64_MAX - static_cast<unsigned>(d)) / base) return false;
        v = v * base + static_cast<unsigned>(d);
    }
    value = v;
    return true;
}

std::int32_t StrToInt(std::string_view text) {
    std::int32_t value = 0;
    if (!TryStrToInt(text, value)) throw EConvertError(std::string(text));
    return value;
}

}  // namespace tavric
