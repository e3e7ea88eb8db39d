/*
 * Changes and compares text one byte at a time, so a result always has the length of its input.
 * The case functions work on their own copy of the text.
 */
#include "platform/Text.h"

namespace tavric {

namespace {
constexpr char LowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char UpperChar(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace

std::string ToLower(std::string text) {
    for (char& c : text) c = LowerChar(c);
    return text;
}

std::string ToUpper(std::string text) {
    for (char& c : text) c = UpperChar(c);
    return text;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    // Unequal lengths are settled first, so the loop can index b by a's size.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerChar(a[i]) != LowerChar(b[i])) return false;
    return true;
}

}  // namespace tavric
