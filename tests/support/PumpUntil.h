// Runs the event loop until a condition holds, for a test whose next step needs what
// the window system delivers in its own time: a shown window's activation, a queued
// close of an in-place editor. It waits for events, never for a fixed time, so it takes
// as long as the machine needs and no longer; and it fails, naming what it waited for,
// once a generous bound of real time has passed (a loaded machine, Wine).
// Header-only Qt helper: include it from the Qt test folders only.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace tavric::test {

inline constexpr std::chrono::milliseconds kPumpBound = std::chrono::seconds(30);

// EXPECT_TRUE(PumpUntil([&] { return w.isActiveWindow(); }, "the window to be active"));
template <class Condition>
::testing::AssertionResult PumpUntil(Condition done, const std::string& what,
                                     std::chrono::milliseconds bound = kPumpBound) {
    const QDeadlineTimer deadline(bound.count(), Qt::PreciseTimer);
    // Ends the wait for more events at the deadline when nothing else arrives.
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    wake.start(bound);
    while (!done()) {
        if (deadline.hasExpired()) {
            return ::testing::AssertionFailure()
                   << "waited " << bound.count() << " ms of real time for " << what << ", in vain";
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return ::testing::AssertionSuccess();
}

}  // namespace tavric::test
