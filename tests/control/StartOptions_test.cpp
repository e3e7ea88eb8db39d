/*
 * Checks how a list of command-line words becomes a StartOptions, and what the help and version
 * texts say. ParseStartOptions reports in three ways: a bad value or a repeated option sets error,
 * an option without effect adds a warning, and an unknown word goes to ignored with a warning. The
 * tests compare these texts in full, so wording is part of what they hold fixed. The help test
 * feeds the listed fault kinds back to the checker, which keeps the help and the parser in step.
 */
#include "control/StartOptions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>

#include "control/SimulatedProduct.h"
#include "protocol/Registers.h"

namespace tavric {
namespace {

// With no words, nothing is switched on and nothing is reported.
TEST(StartOptions, NoArgumentsIsThePlainUpdater) {
    const StartOptions o = ParseStartOptions({});
    EXPECT_FALSE(o.help || o.version || o.engineering || o.simulate);
    EXPECT_TRUE(o.ignored.empty());
    EXPECT_TRUE(o.warnings.empty());
    EXPECT_TRUE(o.error.empty());
}

// Device words are read in either letter case, while the flash part is kept as typed, so bf258d is
// not turned into capitals.
TEST(StartOptions, EachOptionAndItsValues) {
    struct Case {
        std::vector<std::string> args;
        bool simulate;
        SimulatedDevice device;
        bool engineering;
        std::string flash;
    };
    // "none" still sets simulate: the simulated link is wanted, but without a device on it. The
    // last row shows that device stays at Product when --simulate is absent, so simulate has to be
    // looked at before device.
    const Case cases[] = {
        {{"--simulate"}, true, SimulatedDevice::Product, false, ""},
        {{"--simulate=2fc6"}, true, SimulatedDevice::Update2fc6, false, ""},
        {{"--simulate=2FC6"}, true, SimulatedDevice::Update2fc6, false, ""},
        {{"--simulate=0ea0", "--engineering"}, true, SimulatedDevice::Update0ea0, true, ""},
        {{"--simulate=0EA0"}, true, SimulatedDevice::Update0ea0, false, ""},
        {{"--simulate=none"}, true, SimulatedDevice::None, false, ""},
        {{"--simulate=Product"}, true, SimulatedDevice::Product, false, ""},
        {{"--simulate", "--flash=C22213"}, true, SimulatedDevice::Product, false, "C22213"},
        {{"--simulate", "--flash=bf258d"}, true, SimulatedDevice::Product, false, "bf258d"},
        {{"--engineering"}, false, SimulatedDevice::Product, true, ""},
    };
    for (const Case& c : cases) {
        const StartOptions o = ParseStartOptions(c.args);
        SCOPED_TRACE(c.args[0]);
        EXPECT_EQ(o.simulate, c.simulate);
        EXPECT_EQ(o.device, c.device);
        EXPECT_EQ(o.engineering, c.engineering);
        EXPECT_EQ(o.flashPart, c.flash);
        EXPECT_TRUE(o.ignored.empty());
        EXPECT_TRUE(o.warnings.empty());
        EXPECT_TRUE(o.error.empty()) << o.error;
    }
    EXPECT_TRUE(ParseStartOptions({"--help"}).help);
    EXPECT_TRUE(ParseStartOptions({"-h"}).help);
    EXPECT_TRUE(ParseStartOptions({"--version"}).version);
    // --simulate-fault may be repeated, and its values are kept in the order and letter case
    // typed. seedGiven tells a seed the user chose from one left at its default.
    const StartOptions all =
        ParseStartOptions({"--simulate", "--simulate-fault=program-flip:1", "--simulate-fault=FAIL@200:0.25",
                           "--seed=42", "--log=update.log", "--trace=run.json"});
    EXPECT_EQ(all.faults, (std::vector<std::string>{"program-flip:1", "FAIL@200:0.25"}));
    EXPECT_EQ(all.seed, 42u);
    EXPECT_TRUE(all.seedGiven);
    EXPECT_EQ(all.logPath, "update.log");
    EXPECT_EQ(all.tracePath, "run.json");
    EXPECT_TRUE(all.error.empty()) << all.error;
}

// A known option with a bad value: one line, and the program does not start.
TEST(StartOptions, BadValuesAreOneLineOfError) {
    // A message about a bad value quotes the whole argument; one about a missing value shows the
    // form to type instead. The rows with a second option also show that one good option does not
    // hide the error of another.
    const struct {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"--simulate=foo"}, "--simulate=foo: unknown device; use product, 2fc6, 0ea0 or none"},
        {{"--simulate=usb3", "--engineering"}, "--simulate=usb3: unknown device; use product, 2fc6, 0ea0 or none"},
        {{"--simulate", "--flash=XYZ"}, "--flash=XYZ: unknown flash part; use EF4013, C22213, BF258D, C22013"},
        {{"--simulate", "--flash="}, "--flash needs a value: --flash=VALUE"},
        {{"--flash"}, "--flash needs a value: --flash=VALUE"},
        {{"--engineering=maybe"}, "--engineering=maybe: not a value this option takes"},
        {{"--simulate", "--seed=abc"}, "--seed=abc: not a number"},
        {{"--simulate", "--seed=-1"}, "--seed=-1: not a number"},
        {{"--simulate", "--simulate-fault=gremlins"},
         "--simulate-fault=gremlins: unknown fault kind 'gremlins' (--help lists them)"},
        {{"--simulate", "--simulate-fault=program-flip:2"},
         "--simulate-fault=program-flip:2: the rate after : must be a number above 0 and at most 1"},
        {{"--simulate", "--simulate-fault=unplug@0"},
         "--simulate-fault=unplug@0: the request after @ must be a whole number from 1"},
        {{"--log="}, "--log needs a value: --log=VALUE"},
        // An empty value never takes the next word instead (a log file named
        // "--engineering", and no engineering pages).
        {{"--log=", "--engineering"}, "--log needs a value: --log=VALUE"},
        {{"--trace=", "--simulate"}, "--trace needs a value: --trace=VALUE"},
        {{"--simulate", "--flash=", "--engineering"}, "--flash needs a value: --flash=VALUE"},
        {{"--simulate", "--seed=", "5"}, "--seed needs a value: --seed=VALUE"},
        // Every option once, whatever it takes; only --simulate-fault adds up.
        {{"--simulate", "--seed=1", "--seed=2"}, "--seed is given twice (--seed=1, --seed=2); give each option once"},
        {{"--engineering", "--simulate", "--engineering"},
         "--engineering is given twice (--engineering, --engineering); give each option once"},
        {{"-h", "--help"}, "--help is given twice (-h, --help); give each option once"},
        {{"--simulate=2fc6", "--simulate"},
         "--simulate is given twice (--simulate=2fc6, --simulate); give each option once"},
    };
    // The last word is printed to tell the cases apart, as it differs more often than the first.
    for (const auto& c : cases) {
        const StartOptions o = ParseStartOptions(c.args);
        EXPECT_EQ(o.error, c.error) << c.args.back();
        EXPECT_EQ(o.error.find('\n'), std::string::npos);
    }
}

// A seed is decimal (a leading zero too: no octal) or 0x hexadecimal, of 64 bits; a
// sign, a blank or more than 64 bits is a bad value, never a number wrapped or cut.
TEST(StartOptions, SeedIsDecimalOrHexadecimalAndNothingElse) {
    // Read as octal, 010 would give 8 and 08 would not be a number at all; here they are 10 and 8.
    // Both letter cases are taken in the 0x prefix and in the digits, so 0XfF is 255. The last two
    // rows are the largest value that fits.
    const struct {
        const char* seed;
        std::uint64_t value;
    } good[] = {
        {"--seed=0", 0},
        {"--seed=010", 10},
        {"--seed=08", 8},
        {"--seed=0x10", 16},
        {"--seed=0XfF", 255},
        {"--seed=18446744073709551615", UINT64_MAX},
        {"--seed=0xFFFFFFFFFFFFFFFF", UINT64_MAX},
    };
    for (const auto& c : good) {
        const StartOptions o = ParseStartOptions({"--simulate", c.seed});
        EXPECT_TRUE(o.error.empty()) << c.seed << ": " << o.error;
        EXPECT_EQ(o.seed, c.value) << c.seed;
        EXPECT_TRUE(o.seedGiven) << c.seed;
    }
    // The C library's strtoull would skip the leading blanks, accept the signs and wrap -5 to a
    // huge number, so the text needs stricter checks than that. 18446744073709551616 and
    // 0x10000000000000000 are both 2^64, one above the largest value. "0x" has no digits, and
    // 0b101, 1e3 and 5x stop being a number partway.
    for (const char* bad : {"--seed= -5", "--seed=-5", "--seed=+5", "--seed= 5", "--seed=5 ", "--seed=\t5",
                            "--seed=18446744073709551616", "--seed=99999999999999999999", "--seed=0x10000000000000000",
                            "--seed=0x", "--seed=0b101", "--seed=1e3", "--seed=5x"}) {
        // The seed stays marked as not given, so a refused text cannot pass for a chosen seed.
        const StartOptions o = ParseStartOptions({"--simulate", bad});
        EXPECT_EQ(o.error, std::string(bad) + ": not a number") << bad;
        EXPECT_FALSE(o.seedGiven) << bad;
    }
}

// Words that begin with a dash are called options, others arguments. Neither stops the program,
// and both lists keep the order in which the words were typed.
TEST(StartOptions, UnknownArgumentsWarnAndAreIgnored) {
    const StartOptions o = ParseStartOptions({"--frobnicate", "file.hex", "--colour=red"});
    EXPECT_FALSE(o.simulate);
    EXPECT_TRUE(o.error.empty());
    EXPECT_EQ(o.ignored, (std::vector<std::string>{"--frobnicate", "file.hex", "--colour=red"}));
    EXPECT_EQ(o.warnings,
              (std::vector<std::string>{"unknown option '--frobnicate' ignored", "unknown argument 'file.hex' ignored",
                                        "unknown option '--colour=red' ignored"}));
}

// An option that needs the simulator does not switch it on: --flash alone leaves simulate false.
TEST(StartOptions, WarningsForOptionsWithoutTheirEffect) {
    const StartOptions flash = ParseStartOptions({"--flash=C22213"});
    EXPECT_TRUE(flash.error.empty());
    EXPECT_FALSE(flash.simulate);
    EXPECT_EQ(flash.warnings, (std::vector<std::string>{"--flash has no effect without --simulate"}));

    // The device word after a space is not taken: the product starts, and the user is told how.
    const StartOptions spaced = ParseStartOptions({"--simulate", "2FC6", "--engineering"});
    // The word is recognised as a device in either letter case, and the advice spells it in lower
    // case. It is answered with that advice alone, so it is not also listed as ignored, and the
    // options after it still count.
    EXPECT_TRUE(spaced.error.empty());
    EXPECT_TRUE(spaced.simulate);
    EXPECT_EQ(spaced.device, SimulatedDevice::Product);
    EXPECT_TRUE(spaced.engineering);
    EXPECT_TRUE(spaced.ignored.empty());
    EXPECT_EQ(spaced.warnings, (std::vector<std::string>{"use --simulate=2fc6"}));

    // A word after --simulate that is no device gets the ordinary warning, without the advice.
    const StartOptions other = ParseStartOptions({"--simulate", "TR1.hex"});
    EXPECT_EQ(other.warnings, (std::vector<std::string>{"unknown argument 'TR1.hex' ignored"}));
}

// The value is everything after the equals sign, blanks included, so a path with a space needs no
// further quoting inside the argument.
TEST(StartOptions, TraceTakesAFileInTheEqualsForm) {
    EXPECT_EQ(ParseStartOptions({"--trace=/tmp/run 1.jsonl"}).tracePath, "/tmp/run 1.jsonl");
    EXPECT_EQ(ParseStartOptions({"--simulate", "--trace=t.jsonl"}).tracePath, "t.jsonl");
    // Without a file the option is a bad value; a longer name is an unknown option.
    for (const char* refused : {"--trace", "--trace="}) {
        const StartOptions o = ParseStartOptions({refused});
        EXPECT_TRUE(o.tracePath.empty()) << refused;
        EXPECT_EQ(o.error, "--trace needs a value: --trace=VALUE") << refused;
    }
    // Option names are matched whole, not by their beginning: --tracefile must not be taken as
    // --trace.
    const StartOptions longer = ParseStartOptions({"--tracefile=x"});
    EXPECT_TRUE(longer.tracePath.empty());
    EXPECT_TRUE(longer.error.empty());
    EXPECT_EQ(longer.ignored, std::vector<std::string>{"--tracefile=x"});
}

// The flash parts and fault kinds are handed to HelpText by the caller, so the test also shows
// that both lists reach the text.
TEST(StartOptions, HelpNamesEveryOptionAndPart) {
    const std::string help = HelpText("tavric-update", {"EF4013 part", "C22213 part"}, SimulatedFaultKinds());
    for (const char* word : {"--simulate", "--flash=", "--engineering", "--version", "--help", "EF4013 part",
                             "C22213 part", "--simulate-fault=[SERIAL:]KIND[@REQUEST][:RATE]",
                             "--simulate-devices=", "--simulate-schedule=", "--seed=N", "--log=FILE", "--trace=FILE"}) {
        EXPECT_NE(help.find(word), std::string::npos) << word;
    }
    // Without this check an empty list would let the loop below pass without testing anything.
    ASSERT_FALSE(SimulatedFaultKinds().empty());
    for (const std::string& kind : SimulatedFaultKinds()) {
        // A kind's text begins with its name, followed by a blank or a bracket if more comes. With
        // neither, find_first_of returns npos and substr takes the whole text. The bare name must
        // be accepted as a fault, so the help cannot offer a kind that the parser refuses.
        const std::string name = kind.substr(0, kind.find_first_of("[ "));
        EXPECT_NE(help.find(name), std::string::npos) << name;
        std::string problem;
        EXPECT_TRUE(CheckSimulatedFault(name, problem)) << name << ": " << problem;
    }
    EXPECT_NE(VersionText().find("tavric-update 1.0"), std::string::npos);
}

// The version text may say which of two states the build is in, but not show the values
// themselves.
TEST(StartOptions, VersionSaysWhetherTheGuardValuesArePlaceholdersNotWhatTheyAre) {
    const std::string text = VersionText();
    EXPECT_NE(text.find(IspGuardsArePlaceholders() ? kGuardsPlaceholderText : kGuardsSetText), std::string::npos);
    // This build's values against the placeholders, as CMake compared them.
    const bool placeholders =
        kIspEnterValue == 0x5A3C || kIspEnterIndex == 0xC3A5 || kIspLeaveValue == 0x7E81 || kIspLeaveIndex == 0x18E7;
    // One value equal to its placeholder is enough for the build to count as having placeholders.
    EXPECT_EQ(IspGuardsArePlaceholders(), placeholders);
    char hex[8];
    // Each value is searched for as four hex digits in both letter cases. Four digits and the
    // closing zero take 5 of the 8 characters. The value is widened to unsigned because that is
    // the type %X expects.
    for (const std::uint16_t value : {kIspEnterValue, kIspEnterIndex, kIspLeaveValue, kIspLeaveIndex}) {
        for (const char* format : {"%04X", "%04x"}) {
            std::snprintf(hex, sizeof hex, format, unsigned{value});
            EXPECT_EQ(text.find(hex), std::string::npos) << hex;
        }
    }
}

}  // namespace
}  // namespace tavric
