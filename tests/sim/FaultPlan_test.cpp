/*
 * Tests what fault plans are built from, with no simulated device involved: the seeded random
 * generator, the text form of a fault, and the state that decides when a fault strikes. ParseFault
 * and ToString are held to be inverses, so a printed fault can be fed back in unchanged.
 * FaultState is driven in a fixed order: Install once, then NextRequest for each request, then
 * Strikes for the kinds of interest. Sequences and names are pinned, because a replay depends on
 * both.
 */
#include "sim/FaultPlan.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tavric::sim {
namespace {

TEST(RngTest, SameSeedSameSequenceOnEveryPlatform) {
    Rng a(7), b(7);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(a.Next(), b.Next());
    // Pinned: a change here would break the replay of recorded seeds.
    Rng c(1);
    // Two generators that agree would also pass with a different algorithm; only a fixed value
    // catches that kind of change.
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
    // 10000 draws at 0.25 give 2500 hits on average with a standard deviation of about 43, so 200
    // is a wide margin. The fixed seed makes the count the same on each run.
    EXPECT_NEAR(hits, 2500, 200);
}

TEST(FaultTextTest, EveryKindHasAStableLowerCaseNameAndADescription) {
    std::set<std::string> names;
    // This takes MailboxStuck to be the last enumerator; a kind added after it needs this line
    // changed.
    ASSERT_EQ(kFaultKinds.size(), static_cast<std::size_t>(FaultKind::MailboxStuck) + 1);
    for (std::size_t i = 0; i < kFaultKinds.size(); ++i) {
        const FaultKindInfo& info = kFaultKinds[i];
        EXPECT_EQ(static_cast<std::size_t>(info.kind), i) << info.name;  // the table follows the enum
        // Neither '@' nor ':' may occur in a name, since they separate the moment and the rate
        // from it in the text form.
        for (const char* c = info.name; *c; ++c) EXPECT_TRUE((*c >= 'a' && *c <= 'z') || *c == '-') << info.name;
        EXPECT_TRUE(names.insert(info.name).second) << info.name;
        EXPECT_GT(std::string(info.description).size(), 10u);
        EXPECT_EQ(std::string(info.description).find('\n'), std::string::npos);
    }
    // Pinned: start options and recorded soak seeds use these words.
    EXPECT_EQ(names, (std::set<std::string>{"unplug", "replug", "fail", "lying-ack", "read-flip", "short-read",
                                            "stale-answer", "program-flip", "stuck-busy", "wp-low", "bridge-stuck",
                                            "slow-bridge", "mailbox-stuck"}));
}

TEST(FaultTextTest, ParsesAndPrintsKindMomentAndRate) {
    // The printed form is the shortest one and can differ from the input: a moment of 1 and a rate
    // of 0 are defaults and are left out, so "wp-low@1" prints as "wp-low".
    struct Case {
        const char* text;
        Fault fault;
        const char* printed;
    };
    const Case cases[] = {
        {"unplug", {FaultKind::Unplug, 1, 0.0}, "unplug"},
        {"unplug@120", {FaultKind::Unplug, 120, 0.0}, "unplug@120"},
        {"fail:0.005", {FaultKind::Fail, 1, 0.005}, "fail:0.005"},
        {"read-flip@40:0.25", {FaultKind::ReadFlip, 40, 0.25}, "read-flip@40:0.25"},
        {"wp-low@1", {FaultKind::WpLow, 1, 0.0}, "wp-low"},
        {"stale-answer:1", {FaultKind::StaleAnswer, 1, 1.0}, "stale-answer:1"},
        {"short-read@18446744073709551615",
         {FaultKind::ShortRead, 18446744073709551615ull, 0.0},
         "short-read@18446744073709551615"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<Fault> f = ParseFault(c.text);
        ASSERT_TRUE(f.has_value());
        EXPECT_EQ(*f, c.fault);
        EXPECT_EQ(ToString(*f), c.printed);
        EXPECT_EQ(ParseFault(ToString(*f)), f);
    }
    // Every kind reads back from its own text.
    for (const FaultKindInfo& info : kFaultKinds) {
        // Both values differ from the defaults, so the text has to carry both parts.
        const Fault f{info.kind, 7, 0.125};
        EXPECT_EQ(ParseFault(ToString(f)), f) << info.name;
    }
    // In binary floating point the sum is 0.30000000000000004, not 0.3, so printing with too few
    // digits would lose the difference.
    const Fault odd{FaultKind::Fail, 1, 0.1 + 0.2};
    EXPECT_EQ(ParseFault(ToString(odd)), odd) << ToString(odd);
}

TEST(FaultTextTest, RefusesWhatIsNotOfTheForm) {
    // Moments start at 1 and must fit 64 bits, rates lie above 0 and go up to 1, and the moment
    // comes before the rate. NaN needs its own thought: it compares false with every bound.
    for (const char* text : {"", "Unplug", "unplug ", "frob", "unplug@", "unplug@0", "unplug@-1", "unplug@1x",
                             "unplug@99999999999999999999", "fail:", "fail:0", "fail:1.5", "fail:-0.1", "fail:nan",
                             "fail:0.1x", "fail:0.1@3", "fail@3@4", "@3", ":0.5"}) {
        std::string why;
        EXPECT_FALSE(ParseFault(text, &why).has_value()) << text;
        EXPECT_FALSE(why.empty()) << text;
    }
}

TEST(FaultStateTest, OnceStrikesAtTheFirstOpportunityFromItsMomentAndARateFromItsMomentOn) {
    FaultPlan plan;
    plan.faults = {{FaultKind::Fail, 3, 0.0}, {FaultKind::ReadFlip, 5, 1.0}};
    FaultState state;
    state.Install(plan);
    std::string fails, flips;
    for (int i = 0; i < 7; ++i) {
        // Comes before the Strikes calls, so the first pass is request 1. The two faults are
        // judged independently: the single one hits at 3, the one with a rate at 5, 6 and 7.
        state.NextRequest();
        fails += state.Strikes(FaultKind::Fail) ? 'x' : '.';
        flips += state.Strikes(FaultKind::ReadFlip) ? 'x' : '.';
    }
    EXPECT_EQ(fails, "..x....");
    EXPECT_EQ(flips, "....xxx");
    EXPECT_EQ(state.Struck(FaultKind::Fail), 1u);
    EXPECT_EQ(state.Struck(FaultKind::ReadFlip), 3u);
    EXPECT_FALSE(state.Strikes(FaultKind::Unplug));
    // A new plan starts afresh.
    state.Install(plan);
    // Installing resets the request number and the strike counts, even when the plan is the same.
    EXPECT_EQ(state.Request(), 0u);
    EXPECT_EQ(state.Struck(FaultKind::Fail), 0u);
}

}  // namespace
}  // namespace tavric::sim
