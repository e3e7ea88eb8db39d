// The window tests' wait for what the window system delivers later: it ends as soon as
// the condition holds, and a condition that never comes fails, named, instead of hanging.
#include "PumpUntil.h"

#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

namespace tavric {
namespace {

TEST(PumpUntil, EndsOnceALaterEventMakesTheConditionTrue) {
    int step = 0;
    // Each pass posts the next: the condition holds only after several passes.
    std::function<void()> next = [&] {
        if (++step < 5) QTimer::singleShot(0, next);
    };
    QTimer::singleShot(0, next);
    EXPECT_TRUE(test::PumpUntil([&] { return step == 5; }, "step 5"));
    EXPECT_EQ(step, 5);
}

TEST(PumpUntil, AConditionThatNeverHoldsFailsNamingIt) {
    const ::testing::AssertionResult r =
        test::PumpUntil([] { return false; }, "the window to be active", std::chrono::milliseconds(1));
    EXPECT_FALSE(r);
    EXPECT_NE(std::string(r.message()).find("for the window to be active"), std::string::npos) << r.message();
}

TEST(PumpUntil, AShownWindowBecomesActive) {
    QWidget window;
    window.show();
    EXPECT_TRUE(test::PumpUntil([&] { return window.isActiveWindow(); }, "the window to be active"));
}

}  // namespace
}  // namespace tavric
