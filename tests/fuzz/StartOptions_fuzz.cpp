// The window's start options and tavric-flash's command line on any words (the input
// split at NULs and line ends): no crash and no exception, a bad value is one line, and
// a number is read as an independent reading (std::from_chars) reads it.
#include <charconv>
#include <optional>
#include <string_view>

#include "FuzzInput.h"
#include "cli/Options.h"
#include "control/StartOptions.h"

using namespace tavric;

namespace {

// Decimal digits, or 0x/0X and hexadecimal digits, of 64 bits.
std::optional<std::uint64_t> Reference(std::string_view text) {
    int base = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || text[0] == '-' || text[0] == '+' || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The value of the one word "NAME=VALUE" among `words`; none when there is no such word,
// more than one, the option also stands alone, or a "--" may make it a plain argument.
std::optional<std::string> OnlyValue(const std::vector<std::string>& words, const std::string& name) {
    std::optional<std::string> value;
    for (const std::string& w : words) {
        if (w == name || w == "--") return std::nullopt;
        if (w.rfind(name + "=", 0) != 0) continue;
        if (value) return std::nullopt;
        value = w.substr(name.size() + 1);
    }
    return value;
}

// An accepted number is the reference's; a refused one is no number to it either.
void ExpectNumber(const std::string& name, const std::optional<std::string>& text, const std::string& error,
                  bool accepted, std::uint64_t value) {
    if (!text || text->empty()) return;
    const std::optional<std::uint64_t> reference = Reference(*text);
    if (error == name + "=" + *text + ": not a number") fuzz::Expect(!reference, "a number is refused");
    else if (accepted) fuzz::Expect(reference && *reference == value, "a number is read as written");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> words = fuzz::Words(data, size);

    const StartOptions window = ParseStartOptions(words);
    fuzz::Expect(window.error.find('\n') == std::string::npos, "the window's error is one line");
    if (!window.seedGiven) fuzz::Expect(window.seed == 1, "no seed given keeps the default");
    const std::optional<std::string> seed = OnlyValue(words, "--seed");
    ExpectNumber("--seed", seed, window.error, window.seedGiven, window.seed);

    const cli::CliOptions line = cli::ParseCliOptions(words);
    fuzz::Expect(line.error.find('\n') == std::string::npos, "the command line's error is one line");
    fuzz::Expect(line.error.empty() || line.exitCode == cli::kExitUsage, "a usage error ends with status 2");
    const bool read = line.exitCode == -1 && line.command.command == "read";
    if (read) {
        // Length 0: to the end of the flash, which its ID tells.
        fuzz::Expect(
            line.command.readStart < 0x1000000 && line.command.readLength <= 0x1000000 - line.command.readStart,
            "a read range lies within the 24-bit address space");
    }
    ExpectNumber("--seed", seed, line.error, line.exitCode == -1, line.start.seed);
    ExpectNumber("--start", OnlyValue(words, "--start"), line.error, read, line.command.readStart);
    ExpectNumber("--length", OnlyValue(words, "--length"), line.error, read, line.command.readLength);
    return 0;
}
