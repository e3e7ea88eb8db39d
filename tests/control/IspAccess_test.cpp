// Whether the build may put the chip on the link into ISP mode: only the placeholder
// guard values on a real device are refused.
#include "control/IspAccess.h"

#include <gtest/gtest.h>

#include "RealDevices.h"
#include "control/BehaviourTexts.h"
#include "control/StartOptions.h"

namespace tavric {
namespace {

TEST(IspAccess, OnlyPlaceholderGuardsOnARealDeviceAreRefused) {
    const struct {
        bool placeholders, realDevices, can;
    } cases[] = {
        {true, true, false},  // a shipped placeholder build on a real DAC
        {true, false, true},  // the same build under --simulate: the simulator takes them
        {false, true, true},  // guard values set at build time
        {false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "placeholders " << c.placeholders << ", real " << c.realDevices);
        EXPECT_EQ(CanEnterIspMode(c.placeholders, c.realDevices), c.can);
    }
}

TEST(IspAccess, ThisBuildFollowsItsGuardValuesAndTheFrontEndsSetting) {
    EXPECT_FALSE(RealDevices());  // tests' links are simulated or scripted
    EXPECT_TRUE(CanEnterIspMode());
    {
        test::ScopedRealDevices real;
        EXPECT_TRUE(RealDevices());
        EXPECT_EQ(CanEnterIspMode(), !IspGuardsArePlaceholders());
    }
    EXPECT_FALSE(RealDevices());
    EXPECT_TRUE(CanEnterIspMode());
}

TEST(IspAccess, TheRefusalNamesTheDocsPageAndFitsAMessageBox) {
    const std::string text = kIspUnavailableText;
    EXPECT_NE(text.find("docs/hardware.md"), std::string::npos);
    EXPECT_NE(text.find("real chip"), std::string::npos);
    EXPECT_LE(text.size(), 200u);
}

}  // namespace
}  // namespace tavric
