#include "cli/StationTracker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavric::cli {
namespace {

// One step of a scripted line: a look at the list (the keys present, "!" before one
// that cannot take an update) and the updates it must start, or the end of an update.
struct Step {
    enum Kind { Look, Success, Failure, Lost } kind;
    std::vector<std::string> keys;   // Look: present; otherwise the one that ended
    std::vector<std::string> start;  // Look: what must start
};

Step Look(std::vector<std::string> present, std::vector<std::string> start) {
    return {Step::Look, std::move(present), std::move(start)};
}
Step Success(const std::string& key) { return {Step::Success, {key}, {}}; }
Step Failure(const std::string& key) { return {Step::Failure, {key}, {}}; }
Step Lost(const std::string& key) { return {Step::Lost, {key}, {}}; }

struct Script {
    const char* name;
    std::vector<Step> steps;
};

class StationTrackerScripts : public ::testing::TestWithParam<Script> {};

TEST_P(StationTrackerScripts, StartsExactlyWhatTheRulesSay) {
    StationTracker tracker;
    int n = 0;
    for (const Step& step : GetParam().steps) {
        ++n;
        if (step.kind != Step::Look) {
            tracker.Ended(step.keys[0], step.kind == Step::Success, step.kind == Step::Lost);
            continue;
        }
        std::vector<SeenDevice> present;
        for (const std::string& k : step.keys) {
            if (k[0] == '!') present.push_back({k.substr(1), false});
            else present.push_back({k, true});
        }
        const std::vector<std::string> started = tracker.Observe(present);
        EXPECT_EQ(started, step.start) << "step " << n;
        for (const std::string& k : started) tracker.Started(k);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, StationTrackerScripts,
    ::testing::Values(
        Script{"AppearingDevicesStartInListOrder", {Look({}, {}), Look({"b", "a"}, {"b", "a"}), Look({"b", "a"}, {})}},
        Script{"ASuccessWaitsForAnUnplug",
               {Look({"a"}, {"a"}), Success("a"), Look({"a"}, {}), Look({"a"}, {}), Look({}, {}), Look({"a"}, {"a"})}},
        Script{"AFailureWaitsForAReplug",
               {Look({"a"}, {"a"}), Failure("a"), Look({"a"}, {}), Look({}, {}), Look({"a"}, {"a"}), Success("a"),
                Look({"a"}, {})}},
        Script{"ALostDeviceIsRepairedWhenItIsBack", {Look({"a"}, {"a"}), Lost("a"), Look({}, {}), Look({"a"}, {"a"})}},
        // Back before the station looked again: the loss was its unplug.
        Script{"ALostDeviceBackAtOnceIsRepairedAtOnce", {Look({"a"}, {"a"}), Lost("a"), Look({"a"}, {"a"})}},
        Script{"GoneAndBackDuringAFailedUpdateIsAReplug",
               {Look({"a"}, {"a"}), Look({}, {}), Look({"a"}, {}), Failure("a"), Look({"a"}, {"a"})}},
        // A device that went away during its update and still succeeded (it came back
        // in another mode, say) needs a real unplug after the success.
        Script{"GoneDuringASuccessIsNoUnplugAfterIt",
               {Look({"a"}, {"a"}), Look({}, {}), Look({"a"}, {}), Success("a"), Look({"a"}, {}), Look({}, {}),
                Look({"a"}, {"a"})}},
        Script{"UnpluggedDuringTheUpdateStartsNothingUntilItEnds",
               {Look({"a"}, {"a"}), Look({}, {}), Look({"a"}, {}), Look({"a"}, {}), Lost("a"), Look({"a"}, {"a"})}},
        Script{"ADeviceThatCannotTakeAnUpdateNeverStarts",
               {Look({"!z", "a"}, {"a"}), Look({"!z"}, {}), Look({}, {}), Look({"!z"}, {})}},
        Script{"OneDeviceFailingLeavesTheOthersAlone",
               {Look({"a", "b"}, {"a", "b"}), Failure("a"), Look({"a", "b"}, {}), Success("b"), Look({"b"}, {}),
                Look({"a", "b"}, {"a"})}},
        Script{"ListedTwiceStartsOnce", {Look({"a", "a"}, {"a"})}}),
    [](const ::testing::TestParamInfo<Script>& info) { return std::string(info.param.name); });

TEST(StationTracker, CountsWhatRuns) {
    StationTracker tracker;
    for (const std::string& k : tracker.Observe({{"a", true}, {"b", true}})) tracker.Started(k);
    EXPECT_EQ(tracker.RunningCount(), 2u);
    EXPECT_TRUE(tracker.Running("a"));
    tracker.Ended("a", true, false);
    EXPECT_FALSE(tracker.Running("a"));
    EXPECT_TRUE(tracker.Present("a"));
    EXPECT_EQ(tracker.RunningCount(), 1u);
    tracker.Observe({{"b", true}});
    EXPECT_FALSE(tracker.Present("a"));
}

}  // namespace
}  // namespace tavric::cli
