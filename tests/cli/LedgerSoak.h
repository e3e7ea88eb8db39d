// The ledger under kill -9 and unplugs at random moments: tavric-flash runs attempt
// after attempt against the simulated product on the virtual clock, with one ledger;
// some attempts lose the device at a random request, some are killed with SIGKILL
// after a random number of their output lines (so at a random moment of the update,
// without any test waiting on a clock). Whatever happened, the ledger must parse, every
// end must have its start, and every attempt that was not killed must have its end.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScratchDir.h"
#include "SeededRandom.h"
#include "control/Ledger.h"
#include "platform/ChildProcess.h"

namespace tavric::test {

struct SoakFigures {
    int attempts = 0;
    int killed = 0;
    int unplugged = 0;
    int stationRuns = 0;
};

inline std::vector<std::uint8_t> SoakImage() {
    std::vector<std::uint8_t> bytes(32 * 1024);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
    return bytes;
}

// Runs `attempts` attempts; returns what was done, and checks the ledger at the end.
inline SoakFigures RunLedgerSoak(int attempts, std::uint32_t seed) {
    ScratchDir dir("ledger-soak");
    const std::string image = dir.Write("TR1.bin", SoakImage());
    const std::string ledger = (dir.Path() / "ledger.jsonl").string();
    SeededRandom random(seed);
    SoakFigures figures;
    int expectedEnds = 0;  // attempts that ran to their ends
    for (int i = 0; i < attempts; ++i) {
        ++figures.attempts;
        std::vector<std::string> args = {"--simulate", "--virtual-time", "--yes", "--json", "--ledger=" + ledger};
        if (random.Chance(40)) {
            ++figures.unplugged;
            args.push_back("--simulate-fault=unplug@" + std::to_string(1 + random.Below(1200)));
        }
        const bool station = random.Chance(50);
        if (station) {
            ++figures.stationRuns;
            args.insert(args.end(), {"station", "--count=1", image});
        } else {
            args.insert(args.end(), {"update", image});
        }
        // Killed after this many lines (0: never).
        const int killAfter = random.Chance(50) ? 1 + static_cast<int>(random.Below(40)) : 0;
        ChildProcess run;
        std::string problem;
        EXPECT_TRUE(run.Start(TAVRIC_FLASH_EXE, args, problem)) << problem;
        int lines = 0;
        bool killed = false;
        bool stopped = false;
        while (!run.OutputEnded()) {
            WaitForChildOutput({&run}, 10000);
            std::vector<std::string> out, err;
            run.ReadLines(out, err);
            for (const std::string& line : out) {
                ++lines;
                if (killAfter > 0 && lines == killAfter && !killed) {
                    run.Kill();
                    killed = true;
                }
                // A station whose one device was lost waits for it to come back: its
                // update has ended, so it is stopped as an operator would.
                if (station && !killed && !stopped && line.find("\"what\":\"ended\"") != std::string::npos) {
                    run.Interrupt();
                    stopped = true;
                }
            }
        }
        const ChildExit exit = run.Wait();
        if (killed && exit.signalled) ++figures.killed;
        else expectedEnds += 1;
    }
    LedgerContents contents;
    std::string problem;
    EXPECT_TRUE(ReadLedgerFile(ledger, contents, problem)) << problem;
    // Every line is a whole record: a kill never leaves half of one.
    EXPECT_EQ(contents.damagedLines, 0u);
    EXPECT_FALSE(contents.tornTail);
    int ended = 0, interrupted = 0;
    for (const LedgerAttempt& a : contents.attempts) {
        EXPECT_TRUE(a.start.is_object()) << "an end without its start: " << a.id;
        if (a.end.is_object()) {
            ++ended;
            EXPECT_EQ(a.end["id"], a.start["id"]);
            EXPECT_TRUE(a.end["result"] == "success" || a.end["result"] == "fail" || a.end["result"] == "interrupted")
                << a.end.dump();
            EXPECT_EQ(a.end["file"]["sha256"], a.start["file"]["sha256"]);
        } else {
            EXPECT_EQ(a.Result(), "interrupted");
            ++interrupted;
        }
    }
    // Each attempt that was not killed reached ISP mode and ended its record; a killed
    // one may have been killed before its start record or after its end record.
    EXPECT_GE(ended, expectedEnds);
    EXPECT_LE(static_cast<int>(contents.attempts.size()), attempts);
    EXPECT_LE(interrupted, figures.killed);
    return figures;
}

}  // namespace tavric::test
