#include "sim/FaultPlan.h"

#include <gtest/gtest.h>

namespace tavric::sim {
namespace {

TEST(RngTest, SameSeedSameSequenceOnEveryPlatform) {
    Rng a(7), b(7);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(a.Next(), b.Next());
    // Pinned: a change here would break the replay of recorded seeds.
    Rng c(1);
    EXPECT_EQ(c.Next(), 0x910A2DEC89025CC1ull);
}

TEST(RngTest, ChanceHonoursItsBounds) {
    Rng r(3);
    int hits = 0;
    for (int i = 0; i < 10000; ++i) {
        ASSERT_FALSE(r.Chance(0.0));
        ASSERT_TRUE(r.Chance(1.0));
        hits += r.Chance(0.25);
    }
    EXPECT_NEAR(hits, 2500, 200);
}

}  // namespace
}  // namespace tavric::sim
