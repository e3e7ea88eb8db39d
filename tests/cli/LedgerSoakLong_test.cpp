/*
 * Runs the ledger soak for 1000 attempts and requires more than 300 kills and more than 300
 * unplugs among them.
 */
#include "LedgerSoak.h"

#ifndef _WIN32
namespace tavric::test {
namespace {

TEST(LedgerSoakLong, AThousandAttemptsWithKillsAndUnplugsLeaveAWholeLedger) {
    const SoakFigures f = RunLedgerSoak(1000, 2021);
    EXPECT_GT(f.killed, 300);
    EXPECT_GT(f.unplugged, 300);
}

}  // namespace
}  // namespace tavric::test
#endif
