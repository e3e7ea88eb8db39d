// The command line's numbers: the read range and the seed are decimal (a leading zero
// too) or 0x hexadecimal; anything else is a usage error of one line. Of several faults,
// the one the first failing check finds is the line.
#include "cli/Options.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tavric::cli {
namespace {

// A leading zero does not switch to octal: 010 reads as 10, not 8, and 09 is a number rather than
// an error. Both 0x and 0X switch to hexadecimal, so --start=0x10 with --length=0X20 gives 16 and
// 32. A start that is left out reads as 0.
TEST(CliOptions, ReadRangeIsDecimalOrHexadecimal) {
    const struct {
        std::vector<std::string> range;
        std::uint32_t start, length;
    } cases[] = {
        // Without --length: to the end of the flash, which the flash ID tells (0 here).
        {{"--start=010"}, 10, 0},
        {{"--start=09"}, 9, 0},
        {{"--length=010"}, 0, 10},
        {{"--start=0x10", "--length=0X20"}, 16, 32},
        {{"--start=0001000", "--length=08"}, 1000, 8},
        {{"--start=262143", "--length=1"}, 0x3FFFF, 1},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {"--simulate", "read", "out.bin"};
        // The range options go behind the command and its file name, so the rows also show that
        // options are accepted after the words.
        arguments.insert(arguments.end(), c.range.begin(), c.range.end());
        const CliOptions o = ParseCliOptions(arguments);
        // An exitCode of -1 means that parsing found no reason to end the program.
        EXPECT_EQ(o.exitCode, -1) << c.range[0] << ": " << o.error;
        EXPECT_EQ(o.command.readStart, c.start) << c.range[0];
        EXPECT_EQ(o.command.readLength, c.length) << c.range[0];
    }
}

// The whole value must be a number: a sign, a blank at either end, a bare 0x and an exponent are
// refused rather than read in part. 18446744073709551616 and 0x10000000000000000 are both 2^64,
// one more than 64 bits hold, so they show that an overflow is caught and does not wrap to 0. The
// error quotes the option exactly as given, blanks included.
TEST(CliOptions, ANumberWithASignABlankOrTooManyBitsIsAUsageError) {
    const struct {
        const char* option;
        const char* error;
    } cases[] = {
        {"--start=-1", "--start=-1: not a number"},
        {"--start=+1", "--start=+1: not a number"},
        {"--start= 1", "--start= 1: not a number"},
        {"--start=1 ", "--start=1 : not a number"},
        {"--start=18446744073709551616", "--start=18446744073709551616: not a number"},
        {"--start=0x", "--start=0x: not a number"},
        {"--start=1e3", "--start=1e3: not a number"},
        {"--length= -5", "--length= -5: not a number"},
        {"--length=0x10000000000000000", "--length=0x10000000000000000: not a number"},
        {"--seed= -5", "--seed= -5: not a number"},
        {"--seed=-5", "--seed=-5: not a number"},
        {"--seed=99999999999999999999", "--seed=99999999999999999999: not a number"},
    };
    for (const auto& c : cases) {
        // Each option is one element of the list, as a shell passes a quoted word, so its blank
        // reaches the parser.
        const CliOptions o = ParseCliOptions({"--simulate", "read", "out.bin", c.option});
        EXPECT_EQ(o.exitCode, kExitUsage) << c.option;
        EXPECT_EQ(o.error, c.error) << c.option;
    }
    const CliOptions seeded = ParseCliOptions({"--simulate", "--seed=010", "list"});
    EXPECT_EQ(seeded.exitCode, -1) << seeded.error;
    EXPECT_EQ(seeded.start.seed, 10u);  // the shared start options, held as they are
}

// Rows with several faults pin the order of the checks. With --json, --quiet and no command, the
// missing command is the line; once list is there, the clash of the two modes is. --wait=x is
// reported before --seed=y, and a bad --format before an empty FILE. The address row overruns by
// one byte: 0x10 + 0xFFFFF1 = 0x1000001, past the end at 0x1000000.
TEST(CliOptions, TheFirstCheckThatFailsGivesTheLine) {
    const std::string sha(64, 'a');
    const struct {
        std::vector<std::string> arguments;
        int exitCode;
        std::string error;
    } cases[] = {
        // As written, before the words are parsed: --help does not hide the second --seed.
        {{"--seed=1", "--seed=2", "--help"},
         kExitUsage,
         "--seed is given twice (--seed=1, --seed=2); give each option once"},
        // --version ends the program before any value is checked.
        {{"--version", "--seed=abc"}, kExitOk, ""},
        {{"--simulate", "--json", "--quiet"},
         kExitUsage,
         "a command is needed: list, info, update, verify, read, erase or station (see --help)"},
        {{"--json", "--quiet", "--virtual-time", "list"}, kExitUsage, "use either --json or --quiet"},
        {{"--wait=x", "--seed=y", "list"}, kExitUsage, "--wait=x: not a number of seconds"},
        {{"--simulate", "-d", "", "list"}, kExitUsage, "--device= needs a device path"},
        {{"--simulate", "read", "", "--format=hex"}, kExitUsage, "--format=hex: use binary or text"},
        {{"--simulate", "read", ""}, kExitUsage, "read needs a FILE name"},
        {{"--simulate", "read", "out.bin", "--start=0x10", "--length=0xFFFFF1"},
         kExitUsage,
         "--start and --length must lie within the 16 MiB that three address bytes reach (0x000000 to 0x1000000)"},
        {{"--simulate", "--ledger=l.jsonl", "verify", ""}, kExitUsage, "verify needs a FILE name"},
        {{"--simulate", "--ledger", "", "update"}, kExitUsage, "--ledger= needs a file name"},
        {{"--simulate", "--read-firmware", "verify", "in.hex"}, kExitUsage, "--read-firmware is for update"},
        {{"--simulate", "--sha256=" + sha, "list"}, kExitUsage, "--sha256 is for update and station"},
        {{"--simulate", "--sha256=abc", "-d", "1-4", "station", "in.hex"},
         kExitUsage,
         "--sha256=abc: not 64 hexadecimal digits"},
        {{"--simulate", "--log=l.txt", "station", "in.hex"},
         kExitUsage,
         "--log does not apply to station: its ledger (--ledger) records each update"},
        {{"--simulate", "--wait", "station", "in.hex"},
         kExitUsage,
         "--wait does not apply to station: it waits until it is stopped"},
    };
    for (const auto& c : cases) {
        const CliOptions o = ParseCliOptions(c.arguments);
        // Many rows begin with the same option, so a failure prints the whole argument list to
        // tell them apart.
        const std::string words = ::testing::PrintToString(c.arguments);
        EXPECT_EQ(o.exitCode, c.exitCode) << words << ": " << o.error;
        EXPECT_EQ(o.error, c.error) << words;
    }
}

// A usage error's verdict names the command it was given for, every command included.
TEST(CliOptions, AUsageErrorNamesTheGivenCommand) {
    // A command counts as given even when an option behind it is unknown or has a bad value
    // (--count=x). The name stays empty when no command was written, and also for an update behind
    // --, which is not taken as the command.
    const struct {
        std::vector<std::string> arguments;
        std::string command;
    } cases[] = {
        {{"--simulate", "list", "--bogus"}, "list"},
        {{"--simulate", "info", "--bogus"}, "info"},
        {{"--simulate", "update", "--bogus"}, "update"},
        {{"--simulate", "verify", "--bogus"}, "verify"},
        {{"--simulate", "read", "--bogus"}, "read"},
        {{"--simulate", "erase", "--bogus"}, "erase"},
        {{"--simulate", "station", "in.hex", "--count=x"}, "station"},
        {{"--simulate", "--bogus"}, ""},
        {{"--simulate", "--", "update"}, ""},
    };
    for (const auto& c : cases) {
        const CliOptions o = ParseCliOptions(c.arguments);
        const std::string words = ::testing::PrintToString(c.arguments);
        EXPECT_EQ(o.exitCode, kExitUsage) << words;
        EXPECT_EQ(o.givenCommand, c.command) << words;
    }
}

}  // namespace
}  // namespace tavric::cli
