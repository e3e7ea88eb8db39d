#include "LedgerSoak.h"

#ifndef _WIN32
namespace tavric::test {
namespace {

// The default run: 50 attempts (the full soak is LedgerSoakLong_test).
TEST(LedgerSoak, FiftyAttemptsWithKillsAndUnplugsLeaveAWholeLedger) {
    const SoakFigures f = RunLedgerSoak(50, 21);
    EXPECT_GT(f.killed, 5);
    EXPECT_GT(f.unplugged, 5);
    EXPECT_GT(f.stationRuns, 5);
}

}  // namespace
}  // namespace tavric::test
#endif
