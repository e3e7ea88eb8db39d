// Text-to-number conversion: the window's edits, and the numbers of the start options
// and of the command line.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavric {

// Raised for text that is not a number; what() is "'<text>' is not a valid integer value".
class EConvertError : public std::runtime_error {
public:
    explicit EConvertError(const std::string& text);
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// Reads text as a platform integer conversion does: leading blanks, an optional
// sign, then decimal digits, or "0x"/"0X"/"$" and hexadecimal digits. Decimal values
// must fit a signed 32-bit integer; hexadecimal ones may use all 32 bits (0xFFFFFFFF
// reads as -1). Anything else raises EConvertError.
std::int32_t StrToInt(std::string_view text);

// The same rule without the exception: false when the text is not a number.
bool TryStrToInt(std::string_view text, std::int32_t& value);

// A number typed as an option value: decimal digits, or "0x"/"0X" and hexadecimal
// digits. A leading zero is still decimal ("010" is ten: no octal). Nothing else is a
// number: no sign, no blank, no other character, nothing beyond 64 bits.
bool ParseUnsignedNumber(std::string_view text, std::uint64_t& value);

}  // namespace tavric
