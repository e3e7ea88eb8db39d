// tavric-flash's --fast and --smart as a user runs them, against the simulated product
// whose flash starts with an update file (--simulate-image).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "FlashProcess.h"
#include "IntelHexOf.h"
#include "Pattern.h"
#include "ScratchDir.h"

#ifndef _WIN32
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using tavric::test::ScratchDir;

// Starts tavric-flash as a separate process and judges it by its exit code, its texts and the time
// it models. The fixture's Run starts it in a scratch folder, so tests name files there without a
// path, and wraps the outcome in a Result that searches the output. Where a test needs known flash
// content, it writes an old image first and names it in the arguments. The interrupt test does
// without Run: it reads JSON lines from a pipe and sends a signal on the way.
struct Result : tavric::test::ProcessResult {
    // The modeled time of the last line ("[modeled time 0.806 s]"), -1 without one.
    double ModeledS() const {
        // The last match counts. 14 is the length of the searched text, so atof starts at the
        // number and stops at the blank behind it: "[modeled time 0.806 s]" gives 0.806.
        const std::size_t at = out.rfind("[modeled time ");
        return at == std::string::npos ? -1.0 : std::atof(out.c_str() + at + 14);
    }
    bool Says(const std::string& text) const { return out.find(text) != std::string::npos; }
};

using tavric::test::Pattern;

class FastSmart : public ::testing::Test {
protected:
    ScratchDir dir{"tavric-flash-fast"};

    // The braces fill the ProcessResult base of Result as an aggregate; a constructor added to
    // Result would change that.
    Result Run(const std::string& arguments) { return {tavric::test::RunFlash(dir.Path(), arguments)}; }
};

// Ends with a blank, as tests append the command directly. --yes is there because RunFlash gives
// the program an empty stdin, so no question could be answered.
constexpr char kSim[] = "--simulate=2fc6 --virtual-time --yes ";

TEST_F(FastSmart, TheSmartUpdateOfTheImageOnTheFlashWritesNothing) {
    dir.Write("image.bin", Pattern(20000, 1));
    dir.Write("image.hex", tavric::test::IntelHexOf(Pattern(20000, 1)));
    // The flash holds the file however it was given.
    for (const char* old : {"image.bin", "image.hex"}) {
        const Result r = Run(std::string(kSim) + "--simulate-image=" + old + " update --smart image.bin");
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_TRUE(r.Says("Comparing Flash")) << r.out;
        // 20000 bytes touch five sectors of 4096: four hold 16384, the rest lies in the fifth.
        EXPECT_TRUE(r.Says("0 of 5 sectors differ")) << r.out;
        EXPECT_FALSE(r.Says("Flash Sector Erase")) << r.out;
        EXPECT_FALSE(r.Says("Start Programming")) << r.out;
        EXPECT_TRUE(r.Says("Firmware update success!")) << r.out;
        // The comparison and the verify: some 120 reads of three requests.
        EXPECT_GT(r.ModeledS(), 0.0);
        // The lower bound above matters too: without a time line ModeledS gives -1, which would
        // pass this one.
        EXPECT_LT(r.ModeledS(), 0.2) << r.out;
    }
}

TEST_F(FastSmart, TheSmartUpdateWritesTheOneSectorThatDiffers) {
    std::vector<std::uint8_t> old = Pattern(20000, 2);
    dir.Write("image.bin", old);
    // image.bin is written already, so the flipped bit is in the old flash content alone. Byte
    // 9000 lies in sector 2 (9000 / 4096), which starts at 8192, the 0x002000 expected below.
    old[9000] = static_cast<std::uint8_t>(old[9000] ^ 0x80);
    dir.Write("old.bin", old);
    const Result r = Run(std::string(kSim) + "--simulate-image=old.bin update --smart image.bin");
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(r.Says("1 of 5 sectors differ")) << r.out;
    EXPECT_TRUE(r.Says("Flash Sector Erase")) << r.out;
    EXPECT_TRUE(r.Says("program 0% 0x002000")) << r.out;  // the one sector's first page
    EXPECT_FALSE(r.Says("Flash Erase All")) << r.out;
    EXPECT_TRUE(r.Says("Firmware update success!")) << r.out;
}

TEST_F(FastSmart, TheFastUpdateTakesLessThanTheFullOneAndTheSmartOneSaysWhenItIsNoFaster) {
    dir.Write("image.bin", Pattern(0x40000, 3));
    // 64 sectors with another pattern, so that erasing them one by one costs more than one chip
    // erase.
    dir.Write("other.bin", Pattern(0x40000, 4));
    const Result full = Run(std::string(kSim) + "update image.bin");
    const Result fast = Run(std::string(kSim) + "update --fast image.bin");
    const Result smart = Run(std::string(kSim) + "--simulate-image=other.bin update --smart image.bin");
    for (const Result* r : {&full, &fast, &smart}) {
        EXPECT_EQ(r->code, 0) << r->out << r->err;
        EXPECT_TRUE(r->Says("Firmware update success!")) << r->out;
    }
    EXPECT_LT(fast.ModeledS(), 0.6 * full.ModeledS()) << fast.out;
    EXPECT_TRUE(smart.Says("Full update: erasing the differing sectors would take longer")) << smart.out;
    EXPECT_TRUE(smart.Says("Flash Erase All")) << smart.out;
    // The fallback pays for the comparison on top of the update, but may cost less than 5 percent
    // more: against a fast run of 10 s it must stay below 10.5 s.
    EXPECT_LT(smart.ModeledS(), 1.05 * fast.ModeledS()) << smart.out;
}

TEST_F(FastSmart, VerifyAndReadTakeFastReads) {
    const std::vector<std::uint8_t> image = Pattern(5000, 5);
    dir.Write("image.bin", image);
    dir.Write("other.bin", Pattern(5000, 6));
    const Result good = Run(std::string(kSim) + "--simulate-image=image.bin verify --fast image.bin");
    EXPECT_EQ(good.code, 0) << good.out << good.err;
    const Result bad = Run(std::string(kSim) + "--simulate-image=image.bin verify --fast other.bin");
    EXPECT_EQ(bad.code, 1) << bad.out << bad.err;
    EXPECT_TRUE(bad.Says("Verifying Fail at 0x000000")) << bad.out;
    const Result slow = Run(std::string(kSim) + "--simulate-image=image.bin verify image.bin");
    EXPECT_LT(good.ModeledS(), 0.5 * slow.ModeledS());

    const Result read = Run(std::string(kSim) + "--simulate-image=image.bin read --fast flash.bin --length=5000");
    EXPECT_EQ(read.code, 0) << read.out << read.err;
    EXPECT_EQ(tavric::test::ReadWhole(dir.Path() / "flash.bin"), std::string(image.begin(), image.end()));
}

TEST_F(FastSmart, OptionsTheCommandsDoNotTakeAreUsageErrors) {
    dir.Write("image.bin", Pattern(100, 7));
    for (const char* arguments : {"verify --smart image.bin", "read --smart flash.bin", "erase --fast"}) {
        const Result r = Run(std::string(kSim) + arguments);
        EXPECT_EQ(r.code, 2) << arguments << "\n" << r.out << r.err;
    }
    const Result missing = Run(std::string(kSim) + "--simulate-image=nothing.bin update --smart image.bin");
    EXPECT_EQ(missing.code, 2) << missing.out << missing.err;
    EXPECT_NE(missing.err.find("--simulate-image=nothing.bin: cannot open the file"), std::string::npos) << missing.err;
    // --smart reads fast already: both together are the smart update.
    const Result both = Run(std::string(kSim) + "update --fast --smart image.bin");
    EXPECT_EQ(both.code, 0) << both.out << both.err;
    EXPECT_TRUE(both.Says("Comparing Flash")) << both.out;
}

#ifndef _WIN32
// An interrupt after the smart update erased its sector: the verdict says the flash is
// partly rewritten, not erased, and no chip erase followed.
TEST_F(FastSmart, SigintAfterTheSectorEraseSaysTheFlashIsPartlyRewritten) {
    std::vector<std::uint8_t> old = Pattern(20000, 8);
    // This run does not change to the scratch folder as Run does, so it gets the paths that Write
    // returns.
    const std::string image = dir.Write("image.bin", old);
    // Byte 5000 is in sector 1 (4096 to 8191), so one sector has to be erased and programmed,
    // which gives a program phase to interrupt.
    old[5000] = static_cast<std::uint8_t>(old[5000] ^ 0x01);
    const std::string oldPath = dir.Write("old.bin", old);
    const tavric::test::InterruptedRun run = tavric::test::RunFlashInterruptedAtProgram(
        {"--simulate=2fc6", "--simulate-image=" + oldPath, "--virtual-time", "--json",
         "--test-pause-at-first-program-block", "update", "--yes", "--smart", image});
    ASSERT_TRUE(run.signalled);
    // 130 is 128 plus 2, the number of SIGINT, as shells report it.
    EXPECT_EQ(run.code, 130);
    ASSERT_FALSE(run.lines.empty());
    const std::vector<nlohmann::json>& lines = run.lines;
    const auto& verdict = lines.back();
    EXPECT_EQ(verdict["result"], "interrupted") << verdict.dump();
    EXPECT_EQ(verdict["flash"],
              "flash partly rewritten: sectors erased or programmed, not verified (the others as they were)")
        << verdict.dump();
    bool sawSectorErase = false;
    for (const auto& line : lines) {
        // value gives an empty text for a line without a phase, where [] on a const object needs
        // the key to exist.
        EXPECT_NE(line.value("phase", ""), "erase") << line.dump();
        if (line.value("phase", "") == "sector-erase") sawSectorErase = true;
    }
    EXPECT_TRUE(sawSectorErase);
}
#endif

}  // namespace
