#include "flash/FastPasses.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "FreshProgramState.h"
#include "Pattern.h"
#include "SimHarness.h"
#include "image/FirmwareImage.h"
#include "platform/Clock.h"
#include "protocol/Registers.h"
#include "protocol/SpiFlash.h"
#include "sim/FaultPlan.h"
#include "sim/FlashParts.h"

namespace tavric {
namespace {

using Bytes = std::vector<std::uint8_t>;

class Recorder final : public PassReporter {
public:
    std::vector<std::string> progress, steps;
    int pumps = 0;
    void ShowProgress(const std::string& t) override { progress.push_back(t); }
    void ShowStep(const std::string& t) override { steps.push_back(t); }
    void PumpMessages() override { ++pumps; }
};

const sim::FlashPart& Part(const char* id) {
    for (const sim::FlashPart& p : sim::FlashParts())
        if (std::string(p.name).rfind(id, 0) == 0) return p;
    return sim::DefaultFlashPart();
}

using tavric::test::Pattern;

// A simulated chip in ISP mode with the programming mode of its flash chosen.
class FastPassTest : public ::testing::Test, protected test::FreshProgramState {
protected:
    std::unique_ptr<test::SimHarness> sim;

    void Start(const sim::FlashPart& part = sim::DefaultFlashPart(),
               sim::LatencyProfile speed = sim::LatencyProfile::HighSpeed) {
        sim.reset();  // its link goes before the next one is set up
        sim = std::make_unique<test::SimHarness>(sim::kSimUpdateMode, part);
        sim->io.SetLatencyProfile(speed);
        SetIspMode(true);
        FlashReadId();
        SelectFlashMode();
        ClearStatusRegister();  // the word-programming part powers up protected
        sim->io.ClearLog();
        sim->clock.ResetCounters();
    }
    void Image(const Bytes& bytes) {
        std::fill(std::begin(FirmwareImage), std::end(FirmwareImage), kErasedByte);
        std::copy(bytes.begin(), bytes.end(), FirmwareImage);
        ImageLength = static_cast<std::uint32_t>(bytes.size());
    }
    // The answer counts of the flash reads sent, in order.
    std::vector<std::uint16_t> ReadCounts() const {
        std::vector<std::uint16_t> counts;
        for (const sim::LoggedRequest& e : sim->io.Log())
            if (e.bRequest == sim::kReqSpiCommandRead && !e.data.empty() && e.data[0] == sim::op::kRead)
                counts.push_back(e.wValue);
        return counts;
    }
    void TearDown() override { sim.reset(); }
};

TEST_F(FastPassTest, ReadsCarryTheMostOneFetchTakesAndReportEachBlock) {
    Start();
    const Bytes image = Pattern(1000, 1);
    sim->flash().Preset(0, image);
    Image(image);
    Recorder blank, verify;
    sim->flash().Preset(0x10000, Bytes(1000, 0xFF));
    EXPECT_TRUE(FastBlankCheckPass(0x10000, 0x10000 + 1000, blank));
    // Every read asks for the whole block, the last one too (as the 64-byte passes do);
    // only the bytes below the end are compared.
    EXPECT_EQ(ReadCounts(), (std::vector<std::uint16_t>{255, 255, 255, 255}));
    EXPECT_EQ(blank.progress, (std::vector<std::string>{"Blanking Addr: 0x010000", "Blanking Addr: 0x0100FF",
                                                        "Blanking Addr: 0x0101FE", "Blanking Addr: 0x0102FD"}));
    EXPECT_EQ(blank.pumps, 4);
    sim->io.ClearLog();
    EXPECT_TRUE(FastVerifyPass(0, 1000, verify));
    EXPECT_EQ(ReadCounts(), (std::vector<std::uint16_t>{255, 255, 255, 255}));
    EXPECT_EQ(verify.progress.back(), "Verifying Addr: 0x0002FD");
    EXPECT_TRUE(verify.steps.empty());
    // Three requests per read, nothing else.
    EXPECT_EQ(sim->io.Log().size(), 12u);
}

TEST_F(FastPassTest, ABlockThatDiffersThreeTimesFailsAtItsByte) {
    Start();
    Bytes image = Pattern(1000, 2);
    sim->flash().Preset(0, image);
    image[300] = static_cast<std::uint8_t>(~image[300]);
    Image(image);
    Recorder r;
    EXPECT_FALSE(FastVerifyPass(0, 1000, r));
    EXPECT_EQ(r.steps, std::vector<std::string>{"Verifying Fail at 0x00012C"});
    EXPECT_EQ(ReadCounts(), (std::vector<std::uint16_t>{255, 255, 255, 255}));
}

TEST_F(FastPassTest, BytesAShortReadDidNotDeliverNeverPass) {
    Start();
    // The same byte everywhere: bytes left over from the block before would match.
    const Bytes image(2000, 0x5A);
    sim->flash().Preset(0, image);
    Image(image);
    sim::FaultPlan plan;
    plan.faults.push_back({sim::FaultKind::ShortRead, 1, 1.0});
    sim->io.SetFaultPlan(plan);
    Recorder verify, blank;
    EXPECT_FALSE(FastVerifyPass(0, 2000, verify));
    EXPECT_EQ(verify.steps, std::vector<std::string>{"Verifying Fail at 0x000000"});
    sim->flash().Preset(0, Bytes(2000, 0xFF));
    EXPECT_FALSE(FastBlankCheckPass(0, 2000, blank));
}

TEST_F(FastPassTest, ReadBackReadsEachBlockTwiceIntoTheBuffer) {
    Start();
    const Bytes bytes = Pattern(600, 3);
    sim->flash().Preset(0x100, bytes);
    Recorder r;
    EXPECT_TRUE(FastReadBackPass(0x100, 0x100 + 600, r));
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), ReadBackBuffer + 0x100));
    EXPECT_EQ(ReadCounts(), std::vector<std::uint16_t>(6, 255));
    EXPECT_EQ(r.progress.size(), 3u);
}

TEST_F(FastPassTest, EmptyAndOutOfRangeRanges) {
    Start();
    Recorder r;
    EXPECT_TRUE(FastBlankCheckPass(10, 10, r));
    EXPECT_TRUE(FastVerifyPass(10, 10, r));
    EXPECT_TRUE(FastProgramPass(10, 10, r));
    EXPECT_TRUE(sim->io.Log().empty());
    EXPECT_FALSE(FastVerifyPass(0, kImageSize + 1, r));
    EXPECT_FALSE(FastReadBackPass(0, kReadBackSize + 1, r));
    EXPECT_FALSE(FastBlankCheckPass(0, kFlashAddressLimit + 1, r));
    EXPECT_EQ(r.steps, std::vector<std::string>(3, kTextRangeError));
    EXPECT_TRUE(sim->io.Log().empty());
}

TEST(FastProgramPolls, WherePagesEndWithinTheFullPassesWait) {
    EXPECT_TRUE(FastProgramPolls(FindKnownFlashPart({0xEF, 0x40, 0x13})));
    EXPECT_TRUE(FastProgramPolls(FindKnownFlashPart({0xC2, 0x22, 0x13})));
    EXPECT_TRUE(FastProgramPolls(FindKnownFlashPart({0xC2, 0x20, 0x13})));
    EXPECT_FALSE(FastProgramPolls(FindKnownFlashPart({0xBF, 0x25, 0x8D})));  // word programming
    EXPECT_FALSE(FastProgramPolls(nullptr));                                 // no row: no times
    FlashPartInfo slow = *FindKnownFlashPart({0xEF, 0x40, 0x13});
    slow.pageProgramUs = 1500;
    EXPECT_FALSE(FastProgramPolls(&slow));
}

// Per page: write enable, the two program requests and the status reads until the page
// is done, the k-th of which comes (3k - 2) request times after the page; one status
// read before the first page. No fixed wait at all.
TEST_F(FastPassTest, PagesArePolledInsteadOfWaitedFor) {
    const struct {
        const char* part;
        sim::LatencyProfile speed;
        std::uint64_t pollsPerPage;
    } cases[] = {
        {"EF4013", sim::LatencyProfile::HighSpeed, 3}, {"C22213", sim::LatencyProfile::HighSpeed, 2},
        {"C22013", sim::LatencyProfile::HighSpeed, 3}, {"EF4013", sim::LatencyProfile::FullSpeed, 1},
        {"C22213", sim::LatencyProfile::FullSpeed, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.part) + (c.speed == sim::LatencyProfile::HighSpeed ? " high" : " full"));
        ResetProgramState();
        Start(Part(c.part), c.speed);
        const Bytes image = Pattern(0x2000, 4);
        Image(image);
        // Erased flash.
        Recorder r;
        ASSERT_TRUE(FastProgramPass(0, 0x2000, r));
        const std::uint64_t pages = 0x2000 / ProgramBlockSize;
        EXPECT_EQ(sim->io.Log().size(), 3 + pages * (3 + 3 * c.pollsPerPage));
        EXPECT_EQ(sim->clock.sleepCalls(), 0u);
        EXPECT_TRUE(std::equal(image.begin(), image.end(), sim->flash().Memory().begin()));
        EXPECT_EQ(r.progress.size(), pages);
        char last[16];
        std::snprintf(last, sizeof last, "0x%06X", 0x2000u - ProgramBlockSize);
        EXPECT_EQ(r.progress.back(), last);
    }
}

// The full pass's requests, sent by FastProgramPass, for the image and part given.
std::vector<std::string> RequestsOf(bool fast, const sim::FlashPart& part, const Bytes& image,
                                    const std::array<std::uint8_t, 3>* id = nullptr) {
    ResetProgramState();
    test::SimHarness sim(sim::kSimUpdateMode, part);
    SetIspMode(true);
    FlashReadId();
    if (id) std::copy(id->begin(), id->end(), FlashId);
    SelectFlashMode();
    ClearStatusRegister();
    std::fill(std::begin(FirmwareImage), std::end(FirmwareImage), kErasedByte);
    std::copy(image.begin(), image.end(), FirmwareImage);
    sim.io.ClearLog();
    PassReporter quiet;
    EXPECT_TRUE(fast ? FastProgramPass(0, static_cast<std::uint32_t>(image.size()), quiet)
                     : ProgramPass(0, static_cast<std::uint32_t>(image.size()), quiet));
    std::vector<std::string> lines;
    for (const sim::LoggedRequest& e : sim.io.Log()) lines.push_back(sim::ToString(e));
    EXPECT_TRUE(std::equal(image.begin(), image.end(), sim.flash().Memory().begin()));
    return lines;
}

TEST(FastProgramPass, WordProgrammingAndPartsWithoutARowAreProgrammedAsByTheFullPass) {
    Bytes image = Pattern(0x1400, 5);
    std::fill(image.begin() + 0x400, image.begin() + 0x600, std::uint8_t{0xFF});
    const auto words = RequestsOf(true, Part("BF258D"), image);
    EXPECT_EQ(words, RequestsOf(false, Part("BF258D"), image));
    // A status read, a write enable per block, words and a write disable per block with data.
    EXPECT_EQ(words.size(), 3u + 20u + 18u * (128u + 1u));
    // An ID without a row: no page time to trust, so the fixed waits of the full pass.
    const std::array<std::uint8_t, 3> unknown{0xEF, 0x40, 0x99};
    EXPECT_EQ(RequestsOf(true, Part("EF4013"), image, &unknown), RequestsOf(false, Part("EF4013"), image, &unknown));
}

TEST_F(FastPassTest, AFlashStillBusyAfterTheLastPageFailsThePass) {
    Start();
    const Bytes image = Pattern(0x300, 6);
    Image(image);
    PassReporter quiet;
    ASSERT_TRUE(FastProgramPass(0, 0x300, quiet));
    // The request that ends the last page's program, counted from the pass's first.
    std::uint64_t lastData = 0;
    for (std::size_t i = 0; i < sim->io.Log().size(); ++i) {
        const sim::LoggedRequest& e = sim->io.Log()[i];
        if (e.bRequest == sim::kReqSpiCommand && e.wIndex == 1 && e.dataLength == 256) lastData = i + 1;
    }
    ASSERT_GT(lastData, 0u);
    ResetProgramState();
    Start();
    Image(image);
    sim::FaultPlan plan;
    plan.faults.push_back({sim::FaultKind::StuckBusy, lastData});
    sim->io.SetFaultPlan(plan);
    EXPECT_FALSE(FastProgramPass(0, 0x300, quiet));
}

}  // namespace
}  // namespace tavric
