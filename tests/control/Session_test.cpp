// The session's own checks before anything is opened: the trace and the log never
// overwrite a file the run reads, nor each other; and the devices it lists carry their
// identity.
#include "control/Session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ScratchDir.h"
#include "control/Operations.h"
#include "control/StartOptions.h"
#include "platform/Clock.h"

namespace tavric {
namespace {

class SessionFiles : public ::testing::Test {
protected:
    test::ScratchDir dir{"tavric-session"};
    std::string In(const std::string& name) const { return (dir.Path() / name).string(); }

    // Start with these options and inputs; the problem ("" when it started).
    std::string Start(std::vector<std::string> arguments, std::vector<std::string> inputs) {
        const StartOptions options = ParseStartOptions(arguments);
        EXPECT_TRUE(options.error.empty()) << options.error;
        Session session("tavric-test");
        session.SetInputs(std::move(inputs));
        std::string problem;
        const bool started = session.Start(options, problem);
        return started ? std::string() : problem;
    }
};

TEST_F(SessionFiles, ATraceOrLogOverAnInputIsRefusedBeforeAnythingIsWritten) {
    const std::string image = dir.Write("TR1.hex", std::string(":00000001FF\n"));
    const std::string other = In("sub/../TR1.hex");
    std::filesystem::create_directory(dir.Path() / "sub");
    const struct {
        std::vector<std::string> arguments;
        std::vector<std::string> inputs;
        const char* problem;
    } cases[] = {
        {{"--trace=" + image}, {image}, "is the update file"},
        {{"--trace=" + other}, {image}, "is the update file"},
        {{"--log=" + image}, {image}, "is the update file"},
        {{"--simulate", "--simulate-image=" + image, "--trace=" + other}, {}, "is the --simulate-image file"},
        {{"--trace=" + In("a.jsonl"), "--log=" + In("sub/../a.jsonl")}, {image}, "are one file"},
    };
    for (const auto& c : cases) {
        const std::string problem = Start(c.arguments, c.inputs);
        EXPECT_NE(problem.find(c.problem), std::string::npos) << c.arguments.back() << ": " << problem;
        std::ifstream file(image, std::ios::binary);
        const std::string kept((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_EQ(kept, ":00000001FF\n");
        EXPECT_FALSE(std::filesystem::exists(In("a.jsonl")));
    }
    // Files of their own are fine.
    EXPECT_EQ(Start({"--trace=" + In("t.jsonl"), "--log=" + In("u.log")}, {image}), "");
}

TEST(SessionDevices, TheListCarriesEachDevicesPortAndSerial) {
    VirtualClock clock;
    ScopedClock scoped(clock);
    const StartOptions options = ParseStartOptions({"--simulate-devices=product:P1,2fc6,0ea0:"});
    ASSERT_TRUE(options.error.empty()) << options.error;
    Session session("tavric-test");
    std::string problem;
    ASSERT_TRUE(session.Start(options, problem)) << problem;
    const std::vector<FoundDevice> found = ListDevices();
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].identity, (DeviceIdentity{"1-1", "P1"}));
    EXPECT_EQ(found[1].identity, (DeviceIdentity{"1-2", "SIM0002"}));
    EXPECT_EQ(found[2].identity, (DeviceIdentity{"1-3", ""}));
    EXPECT_TRUE(DeviceNamed(found[0], "p1"));
    EXPECT_TRUE(DeviceNamed(found[1], "1-2"));
    EXPECT_TRUE(DeviceNamed(found[2], found[2].path));
    EXPECT_FALSE(DeviceNamed(found[2], ""));  // no serial is not the empty name
    EXPECT_FALSE(DeviceNamed(found[0], "1-2"));
    // The one device the command line chose: the others are gone from its view.
    session.OnlyDevice(found[1].path);
    const std::vector<FoundDevice> only = ListDevices();
    ASSERT_EQ(only.size(), 1u);
    EXPECT_EQ(only[0].identity.serial, "SIM0002");
}

}  // namespace
}  // namespace tavric
