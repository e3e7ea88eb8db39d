#include "control/StartOptions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>

#include "protocol/Registers.h"

namespace tavric {
namespace {

TEST(StartOptions, NoArgumentsIsThePlainUpdater) {
    const StartOptions o = ParseStartOptions({});
    EXPECT_FALSE(o.help || o.version || o.engineering || o.simulate);
    EXPECT_TRUE(o.ignored.empty());
}

TEST(StartOptions, EachOptionAndItsValues) {
    struct Case {
        std::vector<std::string> args;
        bool simulate;
        SimulatedDevice device;
        bool engineering;
        std::string flash;
    };
    const Case cases[] = {
        {{"--simulate"}, true, SimulatedDevice::Product, false, ""},
        {{"--simulate=2fc6"}, true, SimulatedDevice::Update2fc6, false, ""},
        {{"--simulate=0ea0", "--engineering"}, true, SimulatedDevice::Update0ea0, true, ""},
        {{"--simulate=none"}, true, SimulatedDevice::None, false, ""},
        {{"--simulate", "--flash=C22213"}, true, SimulatedDevice::Product, false, "C22213"},
        {{"--engineering"}, false, SimulatedDevice::Product, true, ""},
    };
    for (const Case& c : cases) {
        const StartOptions o = ParseStartOptions(c.args);
        EXPECT_EQ(o.simulate, c.simulate);
        EXPECT_EQ(o.device, c.device);
        EXPECT_EQ(o.engineering, c.engineering);
        EXPECT_EQ(o.flashPart, c.flash);
        EXPECT_TRUE(o.ignored.empty());
    }
    EXPECT_TRUE(ParseStartOptions({"--help"}).help);
    EXPECT_TRUE(ParseStartOptions({"-h"}).help);
    EXPECT_TRUE(ParseStartOptions({"--version"}).version);
}

TEST(StartOptions, UnknownArgumentsAreIgnored) {
    const StartOptions o = ParseStartOptions({"--frobnicate", "file.hex", "--simulate=usb3", "--flash="});
    EXPECT_FALSE(o.simulate);
    EXPECT_TRUE(o.flashPart.empty());
    EXPECT_EQ(o.ignored, (std::vector<std::string>{"--frobnicate", "file.hex", "--simulate=usb3", "--flash="}));
}

TEST(StartOptions, TraceTakesAFileInTheEqualsForm) {
    EXPECT_EQ(ParseStartOptions({"--trace=/tmp/run 1.jsonl"}).tracePath, "/tmp/run 1.jsonl");
    EXPECT_EQ(ParseStartOptions({"--simulate", "--trace=t.jsonl"}).tracePath, "t.jsonl");
    for (const char* refused : {"--trace", "--trace=", "--tracefile=x"}) {
        const StartOptions o = ParseStartOptions({refused});
        EXPECT_TRUE(o.tracePath.empty()) << refused;
        EXPECT_EQ(o.ignored, std::vector<std::string>{refused}) << refused;
    }
}

TEST(StartOptions, HelpNamesEveryOptionAndPart) {
    const std::string help = HelpText("tavric-update", {"EF4013 part", "C22213 part"});
    for (const char* word : {"--simulate", "--flash=", "--trace=FILE", "--engineering", "--version", "--help", "EF4013 part",
                             "C22213 part"}) {
        EXPECT_NE(help.find(word), std::string::npos) << word;
    }
    EXPECT_NE(VersionText().find("tavric-update 1.0"), std::string::npos);
}

TEST(StartOptions, VersionSaysWhetherTheGuardValuesArePlaceholdersNotWhatTheyAre) {
    const std::string text = VersionText();
    EXPECT_NE(text.find(IspGuardsArePlaceholders() ? kGuardsPlaceholderText : kGuardsSetText), std::string::npos);
    // This build's values against the placeholders, as CMake compared them.
    const bool placeholders = kIspEnterValue == 0x5A3C || kIspEnterIndex == 0xC3A5 || kIspLeaveValue == 0x7E81 ||
                              kIspLeaveIndex == 0x18E7;
    EXPECT_EQ(IspGuardsArePlaceholders(), placeholders);
    char hex[8];
    for (const std::uint16_t value : {kIspEnterValue, kIspEnterIndex, kIspLeaveValue, kIspLeaveIndex}) {
        for (const char* format : {"%04X", "%04x"}) {
            std::snprintf(hex, sizeof hex, format, unsigned{value});
            EXPECT_EQ(text.find(hex), std::string::npos) << hex;
        }
    }
}

}  // namespace
}  // namespace tavric
