// The station against a scripted device list and a stand-in for the update process (a
// small shell script that prints the lines tavric-flash --json update prints and ends
// as each test asks), so that every rule of the station is checked without a device.
// The end-to-end runs against the simulated product are in tests/cli/TavricFlash_test.cpp.
#include "cli/Station.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "ScratchDir.h"
#include "cli/Commands.h"

#ifndef _WIN32
#include <sys/stat.h>

namespace tavric::cli {
namespace {

namespace fs = std::filesystem;

// Each run of the stand-in counts itself per device, keeps its arguments, and behaves
// as the file DEVICE.mode.RUN (else DEVICE.mode, else "ok") says.
constexpr const char* kStandIn = R"SH(#!/bin/sh
dev=
for a in "$@"; do case "$a" in --device=*) dev="${a#--device=}";; esac; done
dir="$(dirname "$0")"
n=$(cat "$dir/$dev.runs" 2>/dev/null || echo 0); n=$((n + 1)); echo $n > "$dir/$dev.runs"
for a in "$@"; do printf '%s\n' "$a"; done > "$dir/$dev.args.$n"
mode=$(cat "$dir/$dev.mode.$n" 2>/dev/null || cat "$dir/$dev.mode" 2>/dev/null || echo ok)
echo '{"schema":1,"event":"file","path":"x","bytes":1,"checksum":"0001"}'
echo '{"schema":1,"event":"phase","phase":"enter-isp","text":"Enter ISP mode","elapsed_s":0.0}'
echo '{"schema":1,"event":"phase","phase":"erase","text":"Erase","attempt":1,"elapsed_s":0.5}'
echo '{"schema":1,"event":"progress","phase":"erase","progress":40,"elapsed_s":1.0}'
echo '{"schema":1,"event":"phase","phase":"program","text":"Program","attempt":1,"elapsed_s":2.5}'
code=0
case "$mode" in
ok) echo '{"schema":1,"event":"verdict","command":"update","result":"success","exit_code":0,"message":"Firmware update success!","flash":"flash programmed and verified","firmware_before":"V1.0","firmware_after":"V1.1","modeled_s":4.0}' ;;
fail) echo '{"schema":1,"event":"message","text":"Verifying Fail at 0x000123"}'
      echo '{"schema":1,"event":"verdict","command":"update","result":"fail","exit_code":1,"message":"Firmware update Fail!","cause":"verify-mismatch","flash":"flash programmed, the verify failed at 0x000123","modeled_s":5.0}'
      code=1 ;;
lost) echo 'tavric-flash: the device was lost' >&2
      echo '{"schema":1,"event":"verdict","command":"update","result":"fail","exit_code":8,"message":"Firmware update Fail! (the device was lost)","flash":"flash erased, nothing programmed yet","modeled_s":3.0}'
      code=8 ;;
crash) printf '{"schema":1,"event":"verd'; kill -9 $$ ;;
hang) trap 'kill $! 2>/dev/null; echo "{\"schema\":1,\"event\":\"verdict\",\"command\":\"update\",\"result\":\"interrupted\",\"exit_code\":130,\"message\":\"Interrupted: left ISP mode\",\"flash\":\"flash untouched\"}"; touch "$dir/$dev.stopped"; exit 130' INT
      touch "$dir/$dev.ready"
      while :; do sleep 1 & wait $!; done ;;
esac
touch "$dir/$dev.done.$n"
exit $code
)SH";

// The tests' side of the station: RunStation asks this object for devices and interrupts, and each
// test scripts the answers. A test must set list before Run(), because an empty std::function
// throws when called; interrupted answers no unless a test replaces it.
class ScriptedWorld final : public StationWorld {
public:
    std::function<std::vector<StationDevice>(int look)> list;
    std::function<bool()> interrupted = [] { return false; };
    std::vector<std::string> lost;
    int looks = 0;

    std::vector<StationDevice> List() override { return list(++looks); }
    bool Interrupted() override { return interrupted(); }
    std::vector<std::string> ChildOptions(const StationDevice& device) override { return {"--device=" + device.path}; }
    // Kept in call order, so a test can check which losses were reported and its list script can
    // react to them.
    void Lost(const StationDevice& device) override { lost.push_back(device.key); }
};

// One string fills the first three fields, so the same letter serves in the station's events, in
// --device= and as the serial in the ledger. The final true lets the device take an update.
StationDevice Product(const std::string& serial) { return {serial, serial, serial, "product", true}; }

class StationTest : public ::testing::Test {
protected:
    StationTest() {
        // The script must lie in the scratch directory, because it finds its mode and count files
        // through dirname "$0". Without the chmod that follows it could not be executed.
        program_ = dir_.Write("tavric-flash", std::string(kStandIn));
        ::chmod(program_.c_str(), 0755);
        // A space, a $ and parentheses in the name show whether the path reaches the update
        // process as one unchanged argument; a shell on the way would split or expand it.
        file_ = dir_.Write("TR 1 $(x).hex", std::string(":00000001FF\n"));
        // Temporary files rather than pipes: the station can write any amount without a reader,
        // and the test rewinds and reads them afterwards.
        out_ = std::tmpfile();
        err_ = std::tmpfile();
        config_.program = program_;
        config_.file = file_;
        // Some tests need the station to look many times, so the pause between looks is short: 20
        // looks at 5 ms add about a tenth of a second.
        config_.pollMs = 5;
        config_.out = out_;
    }
    ~StationTest() override {
        std::fclose(out_);
        std::fclose(err_);
    }

    bool Exists(const std::string& name) const { return fs::exists(dir_.Path() / name); }
    std::string Read(const std::string& name) const {
        std::ifstream in(dir_.Path() / name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    int Runs(const std::string& device) const {
        return Exists(device + ".runs") ? std::stoi(Read(device + ".runs")) : 0;
    }
    // Applies to each run that has no numbered mode file of its own. The newline does no harm,
    // since the shell's $(cat ...) strips it.
    void Mode(const std::string& device, const std::string& mode) const { dir_.Write(device + ".mode", mode + "\n"); }
    // Runs count from 1 and the numbered file is looked up first: Mode("A", 1, "fail") makes run 1
    // fail, while run 2 finds neither file and falls back to ok.
    void Mode(const std::string& device, int run, const std::string& mode) const {
        dir_.Write(device + ".mode." + std::to_string(run), mode + "\n");
    }

    // Output lives only for this call, so it is gone before a test reads the files it wrote to.
    // The return value is the station's exit code.
    int Run(OutputMode mode = OutputMode::Json) {
        Output output(mode, out_, err_);
        return RunStation(config_, world_, output);
    }

    // Rewinds first, so it can be called repeatedly and gives the whole output each time. A line
    // has to fit the buffer: fgets would cut a longer one in two and parse would throw on the
    // first half.
    std::vector<nlohmann::json> JsonLines() {
        std::fflush(out_);
        std::rewind(out_);
        std::vector<nlohmann::json> lines;
        char buffer[8192];
        while (std::fgets(buffer, sizeof buffer, out_)) lines.push_back(nlohmann::json::parse(buffer));
        return lines;
    }
    std::string Text(std::FILE* f) {
        std::fflush(f);
        std::rewind(f);
        std::string text;
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
        return text;
    }
    // Keeps the order of the output, so index 0 is the first such event of the run.
    std::vector<nlohmann::json> Events(const std::string& what) {
        std::vector<nlohmann::json> found;
        for (const nlohmann::json& j : JsonLines())
            if (j["event"] == "station" && j["what"] == what) found.push_back(j);
        return found;
    }
    // Reads by path while ledger_ is still open, so it sees what the writer has already passed on
    // to the file.
    LedgerContents Ledger() {
        LedgerContents contents;
        std::string problem;
        EXPECT_TRUE(ReadLedgerFile((dir_.Path() / "ledger.jsonl").string(), contents, problem)) << problem;
        return contents;
    }
    // Must come before Run(), which takes the ledger from config_. A failing ASSERT_TRUE returns
    // from this helper only, leaving config_.ledger unset.
    void UseLedger() {
        std::string problem;
        ASSERT_TRUE(ledger_.Open((dir_.Path() / "ledger.jsonl").string(), problem)) << problem;
        config_.ledger = &ledger_;
        // Fixed values, not worked out from the file: a test can look for the 64 b's in the ledger
        // and know they came from here.
        config_.fileInfo = {"TR1.hex", file_, 12, std::string(64, 'b'), 0x1234};
    }

    // Declared first, so it exists before the constructor body writes into it and is destroyed
    // last, after the ledger_ that has a file in it.
    test::ScratchDir dir_{"station"};
    std::string program_, file_;
    std::FILE* out_;
    std::FILE* err_;
    StationConfig config_;
    ScriptedWorld world_;
    LedgerWriter ledger_;
};

TEST_F(StationTest, UpdatesEveryDeviceThatAppearsInParallelAndStopsAtTheCount) {
    UseLedger();
    // The count is of successes. With three devices and no failure it is reached only when A, B
    // and C are all done, so C has to be started although it appears late.
    config_.count = 3;
    // Looks 1 and 2 show A and B; C joins from look 3, when the other two may still be running.
    world_.list = [](int look) {
        if (look < 3) return std::vector<StationDevice>{Product("A"), Product("B")};
        return std::vector<StationDevice>{Product("A"), Product("B"), Product("C")};
    };
    EXPECT_EQ(Run(), kExitOk);
    EXPECT_EQ(Runs("A"), 1);
    EXPECT_EQ(Runs("B"), 1);
    EXPECT_EQ(Runs("C"), 1);
    // The child's arguments: its device, JSON, the answer, the command and the file as
    // one argument, spaces, $ and all.
    EXPECT_EQ(Read("A.args.1"), "--device=A\n--json\n--yes\nupdate\n" + file_ + "\n");

    const std::vector<nlohmann::json> lines = JsonLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["event"], "verdict");
    EXPECT_EQ(lines.back()["command"], "station");
    EXPECT_EQ(lines.back()["exit_code"], 0);
    // The summary is the last line but one, with the verdict after it; the other tests rely on the
    // same order.
    const nlohmann::json summary = lines[lines.size() - 2];
    EXPECT_EQ(summary["event"], "summary");
    EXPECT_EQ(summary["succeeded"], 3);
    EXPECT_EQ(summary["failed"], 0);
    EXPECT_EQ(summary["devices"], 3);
    EXPECT_EQ(Events("started").size(), 3u);
    EXPECT_EQ(Events("ended").size(), 3u);
    EXPECT_FALSE(Events("progress").empty());

    const LedgerContents contents = Ledger();
    ASSERT_EQ(contents.attempts.size(), 3u);
    for (const LedgerAttempt& a : contents.attempts) {
        EXPECT_EQ(a.Result(), "success");
        EXPECT_EQ(a.start["command"], "station");
        EXPECT_EQ(a.end["file"]["sha256"], std::string(64, 'b'));
        EXPECT_EQ(a.end["firmware_before"], "V1.0");
        EXPECT_EQ(a.end["firmware_after"], "V1.1");
        EXPECT_EQ(a.end["duration_s"], 4.0);
        // Each phase until the next one began, the last until the end.
        EXPECT_EQ(a.end["phases_s"]["enter-isp"], 0.5);
        EXPECT_EQ(a.end["phases_s"]["erase"], 2.0);
        EXPECT_EQ(a.end["phases_s"]["program"], 1.5);
    }
}

TEST_F(StationTest, ASucceededDeviceWaitsForAnUnplugAndAFailedOneIsRepairedAfterAReplug) {
    UseLedger();
    Mode("A", 1, "fail");
    config_.count = 2;
    // A fails, stays plugged in a while (not updated again), is unplugged and plugged
    // back in (updated again: success). B succeeds and stays: never updated again.
    int unpluggedAt = 0;
    world_.list = [&](int look) {
        // A.done.1 is touched just before the first run exits, so until then nothing is unplugged
        // and the failure cannot be mistaken for a loss.
        if (!Exists("A.done.1")) return std::vector<StationDevice>{Product("A"), Product("B")};
        // The 20 looks in between are the chance to start A again wrongly. If the file is first
        // seen at look 7, A is away at look 27 only and back from look 28.
        if (unpluggedAt == 0) unpluggedAt = look + 20;
        if (look < unpluggedAt) return std::vector<StationDevice>{Product("A"), Product("B")};
        if (look == unpluggedAt) return std::vector<StationDevice>{Product("B")};
        return std::vector<StationDevice>{Product("A"), Product("B")};
    };
    EXPECT_EQ(Run(), kExitOk);
    EXPECT_EQ(Runs("A"), 2);
    EXPECT_EQ(Runs("B"), 1);
    const std::vector<nlohmann::json> lines = JsonLines();
    const nlohmann::json summary = lines[lines.size() - 2];
    EXPECT_EQ(summary["succeeded"], 2);
    // A's first failure stays in the count after its repair, yet the exit code is that of success,
    // because no failure is left unrepaired.
    EXPECT_EQ(summary["failed"], 1);
    ASSERT_EQ(summary["failures"].size(), 1u);
    EXPECT_EQ(summary["failures"][0]["device"], "A");
    EXPECT_EQ(summary["failures"][0]["cause"], "verify-mismatch");
    EXPECT_EQ(summary["failures"][0]["repaired"], true);
    const LedgerContents contents = Ledger();
    ASSERT_EQ(contents.attempts.size(), 3u);
    std::vector<std::string> results;
    for (const LedgerAttempt& a : contents.attempts)
        results.push_back(a.end["device"]["serial"].get<std::string>() + ":" + a.Result());
    // The updates run in parallel and may end in either order, so the results are sorted before
    // they are compared.
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results, (std::vector<std::string>{"A:fail", "A:success", "B:success"}));
}

TEST_F(StationTest, ALostDeviceLeavesTheListAndIsRepairedWhenItComesBack) {
    Mode("A", 1, "lost");
    config_.count = 1;
    world_.list = [&](int) {
        // The loss takes it off the list (as the unplug did), until it is back.
        if (!world_.lost.empty() && !Exists("back")) {
            // The marker file makes the empty list happen once: the first look after the loss
            // shows nothing, and later ones show A again.
            dir_.Write("back", std::string());
            return std::vector<StationDevice>{};
        }
        return std::vector<StationDevice>{Product("A")};
    };
    EXPECT_EQ(Run(), kExitOk);
    EXPECT_EQ(world_.lost, std::vector<std::string>{"A"});
    EXPECT_EQ(Runs("A"), 2);
    const std::vector<nlohmann::json> ended = Events("ended");
    ASSERT_EQ(ended.size(), 2u);
    EXPECT_EQ(ended[0]["exit_code"], kExitDeviceLost);
    EXPECT_EQ(ended[0]["cause"], "device-lost");
    EXPECT_EQ(ended[1]["result"], "success");
}

TEST_F(StationTest, CtrlCReachesEachRunningUpdateAndTheSummaryFollows) {
    UseLedger();
    Mode("A", "hang");
    Mode("B", "hang");
    world_.list = [](int) { return std::vector<StationDevice>{Product("A"), Product("B")}; };
    world_.interrupted = [&] { return Exists("A.ready") && Exists("B.ready"); };
    EXPECT_EQ(Run(), kExitInterrupted);
    // Only the trap writes this file, so it proves that the signal arrived and the update could
    // finish in its own way.
    EXPECT_TRUE(Exists("A.stopped"));
    EXPECT_TRUE(Exists("B.stopped"));
    const std::vector<nlohmann::json> lines = JsonLines();
    EXPECT_EQ(lines.back()["result"], "interrupted");
    EXPECT_EQ(lines[lines.size() - 2]["interrupted"], 2);
    const LedgerContents contents = Ledger();
    ASSERT_EQ(contents.attempts.size(), 2u);
    for (const LedgerAttempt& a : contents.attempts) {
        EXPECT_EQ(a.Result(), "interrupted");
        EXPECT_EQ(a.end["exit_code"], kExitInterrupted);
        EXPECT_EQ(a.end["flash_text"], "flash untouched");
    }
}

// An update process that dies without its verdict (kill -9, a crash) is a failure with
// that cause; its ledger attempt still ends.
TEST_F(StationTest, AnUpdateThatDiesWithoutAVerdictIsAFailureOfItsOwn) {
    UseLedger();
    Mode("A", "crash");
    world_.list = [](int) { return std::vector<StationDevice>{Product("A"), Product("B")}; };
    // B's success reaches the count and ends the run. A stays listed and failed, so nothing
    // repairs it and the exit code is that of a failure.
    config_.count = 1;
    EXPECT_EQ(Run(), kExitFailed);
    const std::vector<nlohmann::json> lines = JsonLines();
    const nlohmann::json summary = lines[lines.size() - 2];
    ASSERT_EQ(summary["failures"].size(), 1u);
    EXPECT_EQ(summary["failures"][0]["message"], "the update process was ended by signal 9");
    EXPECT_EQ(summary["failures"][0]["cause"], "no-verdict");
    const LedgerContents contents = Ledger();
    ASSERT_EQ(contents.attempts.size(), 2u);
    for (const LedgerAttempt& a : contents.attempts) EXPECT_FALSE(a.end.is_null());
}

TEST_F(StationTest, TheChipThatCannotTakeAnUpdateIsNeverStarted) {
    config_.count = 1;
    world_.list = [](int) {
        // The final false marks it as unable to take an update. It is listed first, so its
        // appeared event is also the first.
        StationDevice chip{"Z", "Z", "", "0EA0", false};
        return std::vector<StationDevice>{chip, Product("A")};
    };
    EXPECT_EQ(Run(), kExitOk);
    EXPECT_EQ(Runs("Z"), 0);
    EXPECT_EQ(Runs("A"), 1);
    const std::vector<nlohmann::json> appeared = Events("appeared");
    ASSERT_EQ(appeared.size(), 2u);
    EXPECT_EQ(appeared[0]["updatable"], false);
}

TEST_F(StationTest, PlainOutputHasALinePerStartAndEndAndTheSummary) {
    Mode("B", "fail");
    config_.count = 1;
    world_.list = [](int) { return std::vector<StationDevice>{Product("B"), Product("A")}; };
    // A reaches the count, but B's failure was never repaired, so the exit code is still that of a
    // failure.
    EXPECT_EQ(Run(OutputMode::Plain), kExitFailed);
    const std::string text = Text(out_);
    EXPECT_NE(text.find("A: update 1 started\n"), std::string::npos) << text;
    EXPECT_NE(
        text.find(
            "B: fail: Firmware update Fail! [verify-mismatch]; flash programmed, the verify failed at 0x000123\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("Station: 1 updated, 1 failed, 0 interrupted, on 2 devices (the count was reached)\n"),
              std::string::npos)
        << text;
}

TEST_F(StationTest, OnATerminalTheTableIsRedrawnInPlace) {
    config_.count = 1;
    config_.width = 60;
    config_.height = 20;
    world_.list = [](int) { return std::vector<StationDevice>{Product("A")}; };
    EXPECT_EQ(Run(OutputMode::Terminal), kExitOk);
    const std::string text = Text(out_);
    // The table went up over itself at least once, and ended showing the success.
    EXPECT_NE(text.find("\033[2A"), std::string::npos);
    EXPECT_NE(text.find("\033[KA       "), std::string::npos) << text;
    // Each redraw writes A's row again. Searching from its last occurrence makes sure that the
    // success stands in the final table.
    const std::size_t last = text.rfind("\033[KA ");
    ASSERT_NE(last, std::string::npos);
    EXPECT_NE(text.find("100%  success", last), std::string::npos) << text.substr(last);
}

TEST_F(StationTest, AProgramThatCannotStartFailsThatUpdateOnly) {
    UseLedger();
    config_.program = (dir_.Path() / "missing").string();
    config_.count = 1;
    world_.list = [](int) { return std::vector<StationDevice>{Product("A")}; };
    // A failed device that stays plugged in is not tried again and the count of 1 is never
    // reached, so without this the run would not end. The looks after the failure also show that
    // no second attempt follows.
    world_.interrupted = [&] { return world_.looks > 3; };
    EXPECT_EQ(Run(), kExitInterrupted);
    const LedgerContents contents = Ledger();
    ASSERT_EQ(contents.attempts.size(), 1u);
    EXPECT_EQ(contents.attempts[0].Result(), "fail");
    // The reason goes to stderr, while the ledger keeps the attempt as an ordinary failure.
    EXPECT_NE(Text(err_).find("could not be started"), std::string::npos);
}

}  // namespace
}  // namespace tavric::cli

#endif
