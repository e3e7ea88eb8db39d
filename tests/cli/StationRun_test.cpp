// tavric-flash station as a user runs it, against the simulated product on the virtual
// clock: its bad inputs, an update with its ledger, a failing and a lost device, and
// Ctrl-C. The station's rules one by one are in Station_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "IntelHexOf.h"
#include "ScratchDir.h"
#include "control/Ledger.h"
#include "platform/ChildProcess.h"
#include "platform/Sha256.h"

#ifndef _WIN32
namespace tavric {
namespace {

using nlohmann::json;

// What one run of the program left behind. The code stays -1 until the process has been waited
// for.
struct Ran {
    int code = -1;
    std::vector<json> lines;  // stdout, JSON
    std::vector<std::string> err;
};

// Gives each test its own scratch folder with an Intel HEX file in it, and runs the real
// executable as a child process. Run collects the output, Of picks the station's events out of it,
// and Ledger reads the ledger file afterwards, so a test can compare what was reported with what
// was recorded.
class StationRun : public ::testing::Test {
protected:
    StationRun() {
        std::vector<std::uint8_t> bytes(8192);
        // The factor 11 is odd, so each stretch of 256 bytes holds every byte value once: 3, 14,
        // 25 and so on, wrapping to 0 at i = 23 (23 * 11 + 3 = 256). Bytes that are shifted or
        // flipped therefore differ from the image.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 11 + 3);
        hex_ = test::IntelHexOf(bytes, "\n");
        file_ = dir_.Write("TR1.hex", hex_);
        // Only the path is set here. The file appears when a run is given --ledger, and a second
        // run in the same test appends to it.
        ledger_ = (dir_.Path() / "ledger.jsonl").string();
    }

    // Runs tavric-flash; `stopWhen` sees each JSON line and answers whether to send
    // Ctrl-C now (once).
    Ran Run(std::vector<std::string> args, const std::function<bool(const json&)>& stopWhen = {}) {
        ChildProcess run;
        std::string problem;
        EXPECT_TRUE(run.Start(TAVRIC_FLASH_EXE, args, problem)) << problem;
        Ran ran;
        bool stopped = false;
        // Only the end of the output ends this loop; the 20000 below limits a single wait, not the
        // whole run. Reading goes on after an interrupt, so the summary and the verdict that
        // follow it are collected too.
        while (!run.OutputEnded()) {
            WaitForChildOutput({&run}, 20000);
            std::vector<std::string> out, err;
            run.ReadLines(out, err);
            for (const std::string& line : out) {
                // With exceptions turned off, parse returns a discarded value for bad input. The
                // test can then report the line and go on reading instead of leaving the child
                // behind.
                json j = json::parse(line, nullptr, false);
                if (j.is_discarded()) {
                    ADD_FAILURE() << "not JSON: " << line;
                    continue;
                }
                ran.lines.push_back(j);
                // The line is stored before the predicate sees it, so the line that triggers the
                // stop is among the results. Checking stopped first means the predicate is not
                // called again once it has answered true, which keeps predicates that count from
                // running on.
                if (stopWhen && !stopped && stopWhen(j)) {
                    run.Interrupt();
                    stopped = true;
                }
            }
            ran.err.insert(ran.err.end(), err.begin(), err.end());
        }
        ran.code = run.Wait().code;
        return ran;
    }
    // Puts the options common to most station runs in front; the word station itself must be in
    // extra. --yes is needed because nobody is there to answer, and the station refuses to start
    // without it.
    std::vector<std::string> Station(std::vector<std::string> extra) {
        std::vector<std::string> args = {"--simulate", "--virtual-time", "--yes", "--json"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    // Keeps the order in which the events came. The test of the event must stand before that of
    // what: operator[] on a const json requires the key to exist, and only station events are
    // expected to have it. Every line must therefore carry an event key.
    static std::vector<json> Of(const Ran& ran, const std::string& what) {
        std::vector<json> found;
        for (const json& j : ran.lines)
            if (j["event"] == "station" && j["what"] == what) found.push_back(j);
        return found;
    }
    static bool Ended(const json& j) { return j["event"] == "station" && j["what"] == "ended"; }
    LedgerContents Ledger() {
        LedgerContents contents;
        std::string problem;
        EXPECT_TRUE(ReadLedgerFile(ledger_, contents, problem)) << problem;
        return contents;
    }

    test::ScratchDir dir_{"station-run"};
    std::string hex_, file_, ledger_;
};

// --count=1 lets the station end by itself after one update, with exit code 0; runs without a
// count end through Ctrl-C with 130.
TEST_F(StationRun, UpdatesTheSimulatedProductAndKeepsItsLedger) {
    const Ran ran = Run(Station({"--ledger=" + ledger_, "station", "--count=1", file_}));
    EXPECT_EQ(ran.code, 0);
    ASSERT_GE(ran.lines.size(), 3u);
    EXPECT_EQ(ran.lines.back()["event"], "verdict");
    EXPECT_EQ(ran.lines.back()["command"], "station");
    EXPECT_EQ(ran.lines.back()["exit_code"], 0);
    EXPECT_EQ(Of(ran, "started").size(), 1u);
    EXPECT_FALSE(Of(ran, "phase").empty());
    EXPECT_FALSE(Of(ran, "progress").empty());
    const std::vector<json> ended = Of(ran, "ended");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0]["result"], "success");

    const LedgerContents contents = Ledger();
    ASSERT_EQ(contents.attempts.size(), 1u);
    // A reference into contents, which is why the ledger is held in a named local: a reference
    // into the temporary returned by Ledger() would dangle.
    const json& end = contents.attempts[0].end;
    EXPECT_EQ(end["result"], "success");
    EXPECT_EQ(end["clock"], "modeled");
    EXPECT_GT(end["duration_s"].get<double>(), 0.5);
    // The digest and the size are those of the HEX text as it lies on disk, not of the 8192 bytes
    // it encodes.
    EXPECT_EQ(end["file"]["sha256"], Sha256::Hex(hex_.data(), hex_.size()));
    EXPECT_EQ(end["file"]["bytes"], hex_.size());
    EXPECT_EQ(end["file"]["path"], file_);
    EXPECT_EQ(end["device"]["kind"], "product");
    EXPECT_TRUE(end["phases_s"].contains("program")) << end.dump();
    EXPECT_EQ(end["flash_text"], "flash programmed and verified");
}

// --smart reaches each unit's update: the flash already holds the image, so the update
// only compares and verifies, far quicker than the full update of the same file.
TEST_F(StationRun, SmartGoesToEachUnitsUpdate) {
    // Both runs write to the same ledger, so attempt 0 is the full update and attempt 1 the smart
    // one. The durations are in modeled time, which keeps the comparison independent of the
    // machine's load: a full update of 9 s would require the smart one to take less than 3 s. The
    // missing erase phase shows that the time was saved by skipping work.
    const Ran full = Run(Station({"--ledger=" + ledger_, "station", "--count=1", file_}));
    ASSERT_EQ(full.code, 0);
    const Ran smart =
        Run(Station({"--simulate-image=" + file_, "--ledger=" + ledger_, "station", "--smart", "--count=1", file_}));
    ASSERT_EQ(smart.code, 0);
    const LedgerContents contents = Ledger();
    ASSERT_EQ(contents.attempts.size(), 2u);
    for (const auto& attempt : contents.attempts) EXPECT_EQ(attempt.end["result"], "success");
    const double fullS = contents.attempts[0].end["duration_s"].get<double>();
    const double smartS = contents.attempts[1].end["duration_s"].get<double>();
    EXPECT_LT(smartS, fullS / 3) << "full " << fullS << " s, smart " << smartS << " s";
    EXPECT_FALSE(contents.attempts[1].end["phases_s"].contains("erase")) << contents.attempts[1].end.dump();
}

TEST_F(StationRun, AFailingDeviceIsNotUpdatedAgainWhileItStaysPluggedIn) {
    // Without --count the station would go on waiting, so the first ended event triggers Ctrl-C.
    // Two codes result: 1 for the failed update in its event, and 130 for the station itself, the
    // usual 128 + 2 for an interrupt.
    const Ran ran = Run(Station({"--simulate-fault=program-flip:1", "station", file_}), Ended);
    EXPECT_EQ(ran.code, 130);
    const std::vector<json> ended = Of(ran, "ended");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0]["result"], "fail");
    EXPECT_EQ(ended[0]["exit_code"], 1);
    // The summary is the last line but one, since the verdict closes the output.
    const json summary = ran.lines[ran.lines.size() - 2];
    EXPECT_EQ(summary["event"], "summary");
    EXPECT_EQ(summary["failed"], 1);
    ASSERT_EQ(summary["failures"].size(), 1u);
    EXPECT_EQ(summary["failures"][0]["message"], "Firmware update Fail!");
}

// The update process lost its device: the station's copy of it leaves the list too,
// so it is not updated again until it is plugged back in.
TEST_F(StationRun, ALostDeviceLeavesTheStationsListToo) {
    bool gone = false;
    // The stop waits for the gone event rather than for ended, because the test needs both. The
    // single ended event then also shows that no second update had run by that time.
    const Ran ran = Run(Station({"--simulate-fault=unplug@300", "station", file_}), [&](const json& j) {
        gone = gone || (j["event"] == "station" && j["what"] == "gone");
        return gone;
    });
    EXPECT_EQ(ran.code, 130);
    const std::vector<json> ended = Of(ran, "ended");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0]["exit_code"], 8);
    EXPECT_EQ(ended[0]["cause"], "device-lost");
    EXPECT_EQ(Of(ran, "gone").size(), 1u);
}

// Ctrl-C in the middle of an update: the update stops at its next safe point, leaves
// ISP mode and says what the flash holds; then the station's summary. (A hidden test
// hook holds each update at its first program block until the interrupt arrives.)
TEST_F(StationRun, CtrlCStopsTheRunningUpdateSafelyThenTheSummary) {
    // Fires when the program phase is announced. On the virtual clock an update could be over
    // before the signal arrives, which is why the run needs the pause option. The phase key is
    // read last, after the line is known to be a phase event.
    const Ran ran =
        Run(Station({"--ledger=" + ledger_, "--test-pause-at-first-program-block", "station", file_}),
            [](const json& j) { return j["event"] == "station" && j["what"] == "phase" && j["phase"] == "program"; });
    EXPECT_EQ(ran.code, 130);
    const std::vector<json> ended = Of(ran, "ended");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0]["result"], "interrupted");
    EXPECT_EQ(ended[0]["exit_code"], 130);
    EXPECT_NE(ended[0]["message"].get<std::string>().find("left ISP mode"), std::string::npos) << ended[0].dump();
    // The update is held at its first block, so the text may be the plain erased state or the one
    // that adds that nothing is programmed yet; both contain these words.
    EXPECT_NE(ended[0]["flash"].get<std::string>().find("flash erased"), std::string::npos) << ended[0].dump();
    EXPECT_EQ(ran.lines.back()["result"], "interrupted");
    const LedgerContents contents = Ledger();
    ASSERT_EQ(contents.attempts.size(), 1u);
    // An interrupted attempt is still closed in the ledger: a null end would mean that only its
    // start was recorded.
    EXPECT_FALSE(contents.attempts[0].end.is_null());
}

// One refused command line: the exit code it must give and a piece of text that must appear on
// stderr. The name only labels failures.
struct Refusal {
    const char* name;
    std::vector<std::string> args;  // after --simulate --virtual-time --json
    int code;
    const char* says;
};

TEST_F(StationRun, BadInputsEndBeforeAnyUpdate) {
    // It has the right form of 64 hexadecimal digits, so it passes the format check and fails in
    // the comparison with the file (code 7); abc fails the format check already (code 2).
    const std::string wrongSha(64, '0');
    const std::vector<Refusal> refusals = {
        {"no file", {"--yes", "station"}, 2, "FILE is required"},
        {"count zero", {"--yes", "station", "--count=0", file_}, 2, "--count=0"},
        {"count text", {"--yes", "station", "--count=many", file_}, 2, "--count=many"},
        {"device", {"--yes", "--device=1-1", "station", file_}, 2, "--device does not apply to station"},
        {"trace",
         {"--yes", "--trace=" + (dir_.Path() / "t.jsonl").string(), "station", file_},
         2,
         "--trace does not apply"},
        {"no answer", {"station", file_}, 2, "without --yes"},
        {"sha256 differs", {"--yes", "--sha256=" + wrongSha, "station", file_}, 7, "refused: its SHA-256 is"},
        {"sha256 malformed", {"--yes", "--sha256=abc", "station", file_}, 2, "not 64 hexadecimal digits"},
        {"ledger folder missing",
         {"--yes", "--ledger=" + (dir_.Path() / "no" / "l.jsonl").string(), "station", file_},
         2,
         "cannot be opened for appending"},
        {"missing file", {"--yes", "station", (dir_.Path() / "none.hex").string()}, 6, "no such file"},
        {"ledger on verify", {"--ledger=" + ledger_, "verify", file_}, 2, "--ledger is for update and station"},
    };
    for (const Refusal& r : refusals) {
        // Station() is not used here because it adds --yes, and the "no answer" row needs a run
        // without it. The other station rows bring their own.
        std::vector<std::string> args = {"--simulate", "--virtual-time", "--json"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        const Ran ran = Run(args);
        EXPECT_EQ(ran.code, r.code) << r.name;
        // The lines are joined with line breaks, so the text looked for must lie within one line
        // of stderr.
        std::string err;
        for (const std::string& line : ran.err) err += line + "\n";
        EXPECT_NE(err.find(r.says), std::string::npos) << r.name << ": " << err;
        // back() on an empty vector is undefined, so a run without output ends the test here.
        ASSERT_FALSE(ran.lines.empty()) << r.name;
        EXPECT_EQ(ran.lines.back()["event"], "verdict") << r.name;
        EXPECT_TRUE(Of(ran, "started").empty()) << r.name;
    }
    // The verify row is the one that names this ledger, so its refusal must come before the file
    // is created.
    EXPECT_FALSE(std::filesystem::exists(ledger_));
}

// The digest is accepted in upper case as well as lower case, by update and by station. The cast
// to unsigned char is needed because toupper is undefined for negative char values.
TEST_F(StationRun, Sha256OfTheFileLetsTheUpdateRun) {
    const std::string sha = Sha256::Hex(hex_.data(), hex_.size());
    std::string upper = sha;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(Run({"--simulate", "--virtual-time", "--yes", "--json", "--sha256=" + upper, "update", file_}).code, 0);
    EXPECT_EQ(Run(Station({"--sha256=" + sha, "station", "--count=1", file_})).code, 0);
}

TEST_F(StationRun, UpdateWithALedgerRecordsTheUpdateAndTheFirmwareVersions) {
    // --read-firmware is not given: the ledger by itself makes the update read the firmware
    // version before and after.
    const Ran ran = Run({"--simulate", "--virtual-time", "--yes", "--json", "--ledger=" + ledger_, "update", file_});
    EXPECT_EQ(ran.code, 0);
    const json& verdict = ran.lines.back();
    EXPECT_EQ(verdict["flash_state"], "verified");
    EXPECT_EQ(verdict["attempts"], 1);
    EXPECT_TRUE(verdict["cause"].is_null());
    EXPECT_EQ(verdict["firmware_before"], "V1.0");
    EXPECT_EQ(verdict["firmware_after"], "V1.0");
    const LedgerContents contents = Ledger();
    ASSERT_EQ(contents.attempts.size(), 1u);
    const json& end = contents.attempts[0].end;
    EXPECT_EQ(contents.attempts[0].start["command"], "update");
    EXPECT_EQ(end["result"], "success");
    EXPECT_EQ(end["exit_code"], 0);
    EXPECT_EQ(end["flash"], "verified");
    EXPECT_EQ(end["firmware_before"], "V1.0");
    EXPECT_EQ(end["message"], "Firmware update success!");
    EXPECT_EQ(end["file"]["sha256"], Sha256::Hex(hex_.data(), hex_.size()));
    // The ledger and the verdict must tell the same modeled duration; the tolerance leaves room
    // for rounding.
    EXPECT_NEAR(end["duration_s"].get<double>(), verdict["modeled_s"].get<double>(), 0.01);
}

// Without a ledger the update sends the window's requests and no firmware read.
TEST_F(StationRun, TheFirmwareVersionsAreReadOnlyWhenAsked) {
    const Ran plain = Run({"--simulate", "--virtual-time", "--yes", "--json", "update", file_});
    // The key must be absent altogether, not null, when the versions were not asked for.
    EXPECT_FALSE(plain.lines.back().contains("firmware_before"));
    const Ran asked = Run({"--simulate", "--virtual-time", "--yes", "--json", "--read-firmware", "update", file_});
    EXPECT_EQ(asked.lines.back()["firmware_before"], "V1.0");
    const Ran wrong = Run({"--simulate", "--virtual-time", "--json", "--read-firmware", "verify", file_});
    EXPECT_EQ(wrong.code, 2);
}

// Several simulated units on one station: each updated by its own process, in parallel,
// and a fault on one (an unplug, a flipped program bit) changes no other's result.
TEST_F(StationRun, EightUnitsAreUpdatedInParallelEachByItsOwnProcess) {
    // Station() would add --simulate, while this run names its units through --simulate-devices.
    // --count=8 ends it once the eight are done.
    const Ran ran = Run({"--simulate-devices=product*8", "--virtual-time", "--yes", "--json", "--ledger=" + ledger_,
                         "station", "--count=8", file_});
    EXPECT_EQ(ran.code, 0);
    // Eight ended events with eight different serials mean that each unit had its turn; a unit
    // updated twice would leave the set too small or the ledger with more than eight attempts.
    std::set<std::string> serials;
    for (const json& e : Of(ran, "ended")) {
        EXPECT_EQ(e["result"], "success") << e.dump();
        serials.insert(e["device"]["serial"].get<std::string>());
    }
    EXPECT_EQ(serials.size(), 8u);
    EXPECT_EQ(serials.count("SIM0001"), 1u);
    EXPECT_EQ(serials.count("SIM0008"), 1u);
    const LedgerContents contents = Ledger();
    ASSERT_EQ(contents.attempts.size(), 8u);
    for (const LedgerAttempt& a : contents.attempts) {
        EXPECT_EQ(a.Result(), "success");
        EXPECT_FALSE(a.end["device"]["serial"].is_null());
        EXPECT_EQ(a.end["firmware_before"], "V1.0");
    }
}

TEST_F(StationRun, AFaultOnOneUnitNeverChangesAnothersResult) {
    struct Case {
        const char* fault;
        int code;  // SIM0002's exit code
    };
    // The faults hit only SIM0002: an unplug late and an unplug early, both ending with 8 for a
    // lost device, and a flipped bit that ends with 1.
    for (const Case& c :
         {Case{"SIM0002:unplug@300", 8}, Case{"SIM0002:program-flip:1", 1}, Case{"SIM0002:unplug@2", 8}}) {
        int ended = 0;
        const Ran ran = Run({"--simulate-devices=product*4", "--virtual-time", "--yes", "--json",
                             std::string("--simulate-fault=") + c.fault, "station", file_},
                            [&](const json& j) { return Ended(j) && ++ended == 4; });
        EXPECT_EQ(ran.code, 130) << c.fault;
        std::map<std::string, int> codes;
        for (const json& e : Of(ran, "ended"))
            codes[e["device"]["serial"].get<std::string>()] = e["exit_code"].get<int>();
        // Comparing whole maps also catches a unit that is missing or one that should not be
        // there.
        EXPECT_EQ(codes,
                  (std::map<std::string, int>{{"SIM0001", 0}, {"SIM0002", c.code}, {"SIM0003", 0}, {"SIM0004", 0}}))
            << c.fault;
    }
}

#ifdef __linux__
// On Linux /dev/full opens normally but fails each write with "no space left". The ledger
// therefore gets past the opening check, which would give code 2, and fails at the start record.
// That record must be written before the flash is touched, so the update stops with code 1.
TEST_F(StationRun, AnUpdateWhoseStartRecordCannotBeWrittenLeavesTheFlashUntouched) {
    const Ran ran = Run({"--simulate", "--virtual-time", "--yes", "--json", "--ledger=/dev/full", "update", file_});
    EXPECT_EQ(ran.code, 1);
    std::string err;
    for (const std::string& line : ran.err) err += line + "\n";
    EXPECT_NE(err.find("the update stopped before the flash was touched (flash untouched)"), std::string::npos) << err;
}
#endif

}  // namespace
}  // namespace tavric
#endif
