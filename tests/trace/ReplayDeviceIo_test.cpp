// A recorded update replayed: the same verdict and the same program data, and a trace
// with one answer changed stops the run where it departs from the recording.
#include "trace/ReplayDeviceIo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "LastTextView.h"
#include "ScratchDir.h"
#include "ScriptedDialogs.h"
#include "control/ProgramState.h"
#include "device/VeltraxUsb.h"
#include "flash/FlashPasses.h"
#include "flash/SimpleUpdate.h"
#include "image/FirmwareImage.h"
#include "platform/Clock.h"
#include "protocol/SpiFlash.h"
#include "sim/SimDeviceIo.h"
#include "trace/TraceDeviceIo.h"

namespace tavric {
namespace {

// Flash address -> the bytes of each page program in a trace: the command-out with the
// program opcode and address, then the command-out carrying the page.
std::map<std::uint32_t, std::vector<std::uint8_t>> ProgramData(const std::vector<TraceRecord>& records) {
    std::map<std::uint32_t, std::vector<std::uint8_t>> pages;
    // Stops one short of the end because a match reads records[i + 1]; written as i + 1 < size, it
    // also holds for an empty trace.
    for (std::size_t i = 0; i + 1 < records.size(); ++i) {
        const TraceRecord& r = records[i];
        if (r.op != TraceOp::Control || r.bRequest != kReqSpiCommandOut || r.data.size() != 4 ||
            r.data[0] != kFlashOpPageProgram)
            continue;
        // The address follows the opcode, high byte first: 00 12 00 gives 0x001200.
        const std::uint32_t address = static_cast<std::uint32_t>(r.data[1] << 16 | r.data[2] << 8 | r.data[3]);
        // If an address is programmed twice, the later page replaces the earlier one.
        pages[address] = records[i + 1].data;
    }
    return pages;
}

std::vector<TraceRecord> ReadTrace(const std::string& file) {
    std::ifstream in(file);
    std::vector<TraceRecord> records;
    std::string line, why;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        TraceRecord r;
        // Lines that do not parse are dropped, so an index into the result is not a trace line
        // number.
        if (ParseTraceLine(line, r, why)) records.push_back(r);
    }
    return records;
}

// Record runs an update on the simulated product under a LinkTrace; Play feeds such a file to a
// ReplayDeviceIo and traces that run as well. Both go through Find and RunSimpleUpdate in the same
// way, so the two traces can be compared.
class Replay : public ::testing::Test {
protected:
    void SetUp() override {
        Reset();
        recording = (dir.Path() / "update.jsonl").string();
    }
    // The link and the image buffer are program-wide and outlive the fixture, so they are put back
    // here for whichever test runs next.
    void TearDown() override {
        Usb.Close();
        Usb.ClearFound();
        Usb.SetDeviceIo(nullptr);
        Reset();
    }
    // A replay starts from a freshly started program, as a user's run would.
    static void Reset() {
        ResetProgramState();
        std::fill(std::begin(FirmwareImage), std::end(FirmwareImage), kErasedByte);
        // i * 7 alone repeats every 256 bytes, which would make all 16 pages alike. Adding i >> 8
        // sets them apart: byte 0 is 0 and byte 256 is 1, so a page programmed at the wrong
        // address shows up.
        for (std::size_t i = 0; i < 4096; ++i) FirmwareImage[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
        ImageLength = 4096;
    }
    // What the monitor does before the update: search the product on the audio path.
    static void Find() {
        Usb.ClearFound();
        Usb.SetAudioPath(true);
        Usb.SetMatchText("vid_2fc6&pid_f0f5");
        Usb.Connect();
        Usb.Rescan();
    }
    // The simulated product's 4 KiB update, traced into `file`.
    SimpleUpdateResult Record(const std::string& file) {
        sim::SimDeviceIo io;
        io.Plug(sim::kSimProduct);
        Usb.SetDeviceIo(&io);
        LinkTrace trace;
        std::string problem;
        EXPECT_TRUE(trace.Start(file, "test", problem)) << problem;
        Find();
        test::LastTextView view;
        const SimpleUpdateResult result = RunSimpleUpdate(view).result;
        // Comes before trace.Stop(), so whatever this search asks of the device still falls within
        // the recording.
        Usb.Rescan();
        trace.Stop();
        // `io` is local to this function, so the link must let go of it before returning.
        Usb.SetDeviceIo(nullptr);
        return result;
    }
    // Replays `file`, tracing what the replayed run sends into `sent`.
    SimpleUpdateResult Play(const std::string& file, const std::string& sent, ReplayDeviceIo& replay) {
        // Record has already run an update in this process, so the state and image are set back
        // for the replay to start where the recording did. The caller owns `replay` and can ask it
        // about divergence after the run.
        Reset();
        std::string problem;
        EXPECT_TRUE(replay.Load(file, problem)) << problem;
        Usb.SetDeviceIo(&replay);
        LinkTrace trace;
        EXPECT_TRUE(trace.Start(sent, "test", problem)) << problem;
        Find();
        test::LastTextView view;
        const SimpleUpdateResult result = RunSimpleUpdate(view).result;
        trace.Stop();
        Usb.SetDeviceIo(nullptr);
        return result;
    }

    // Each scope object is declared after the clock or dialogs it refers to, so it is destroyed
    // first.
    VirtualClock clock;
    ScopedClock scoped{clock};
    test::ScriptedDialogs dialogs;
    ScopedDialogs scopedDialogs{dialogs};
    test::ScratchDir dir{"replay"};
    std::string recording;
};

TEST_F(Replay, ARecordedUpdateReplaysToTheSameVerdictAndProgramData) {
    ASSERT_EQ(Record(recording), SimpleUpdateResult::Success);
    const auto recorded = ProgramData(ReadTrace(recording));
    // Without this, two traces with no page programs at all would compare equal further down.
    ASSERT_FALSE(recorded.empty());

    ReplayDeviceIo replay;
    const std::string sent = (dir.Path() / "replayed.jsonl").string();
    EXPECT_EQ(Play(recording, sent, replay), SimpleUpdateResult::Success);
    // A Success verdict alone would not show that the replay reached the end of the recording.
    EXPECT_TRUE(replay.Complete()) << replay.Divergence();
    EXPECT_FALSE(replay.Diverged());
    const auto replayed = ProgramData(ReadTrace(sent));
    EXPECT_EQ(replayed, recorded);
    // And the program data is the image.
    for (const auto& [address, page] : replayed) {
        // Checked first, and fatally, because the comparison below reads the image buffer at this
        // address.
        ASSERT_LE(address + page.size(), ImageLength);
        EXPECT_TRUE(std::equal(page.begin(), page.end(), FirmwareImage + address)) << address;
    }
}

TEST_F(Replay, OneChangedAnswerByteStopsTheRunAtTheRequestAfterIt) {
    ASSERT_EQ(Record(recording), SimpleUpdateResult::Success);
    // Change the first byte of the first verify read's answer (after the last program).
    std::ifstream in(recording);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::size_t lastProgram = 0, changed = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Each match overwrites the one before, so the index of the last page program remains.
        if (lines[i].find("\"spi\":\"02\"") != std::string::npos) lastProgram = i;
    }
    ASSERT_NE(lastProgram, 0u);
    for (std::size_t i = lastProgram; i < lines.size() && changed == 0; ++i) {
        TraceRecord r;
        std::string why;
        // The size test passes over fetches whose answers have another length, so the edit lands
        // on a 64-byte block of data.
        if (ParseTraceLine(lines[i], r, why) && r.bRequest == kReqSpiFetch && r.answer.size() == 64) {
            const std::string field = "\"answer\":\"";
            const std::size_t at = lines[i].find(field) + field.size();
            // Swapping one hex digit keeps the answer's length and syntax valid, so the trace
            // still loads and the difference appears only during the run: "3F" becomes "0F", and
            // "0F" becomes "1F".
            lines[i][at] = lines[i][at] == '0' ? '1' : '0';
            changed = i;
        }
    }
    ASSERT_NE(changed, 0u);
    const std::string edited = (dir.Path() / "edited.jsonl").string();
    std::ofstream out(edited);
    for (const std::string& line : lines) out << line << '\n';
    // Flushes the edited trace to disk before Play opens it by name.
    out.close();

    ReplayDeviceIo replay;
    EXPECT_EQ(Play(edited, (dir.Path() / "replayed.jsonl").string(), replay), SimpleUpdateResult::Fail);
    ASSERT_TRUE(replay.Diverged());
    // Trace lines count from 1: the changed record is line changed + 1.
    EXPECT_EQ(replay.DivergedAtLine(), changed + 2);
    EXPECT_NE(replay.Divergence().find("trace line " + std::to_string(changed + 2) + ":"), std::string::npos)
        << replay.Divergence();
    EXPECT_FALSE(replay.Complete());
}

TEST_F(Replay, RefusesTracesItCannotReplay) {
    struct Case {
        const char* name;
        std::string text;
        // A part of the expected message, enough to show that the trace was refused for the
        // intended cause and not for another.
        const char* reason;
    };
    // Most entries break the syntax of one line. "odd hex" has three digits, which cannot make
    // whole bytes, while "no leave" holds a well-formed ISP enter request but no leave request
    // after it.
    const std::vector<Case> cases = {
        {"empty", "", "no ISP-mode entry"},
        {"not json", "{\"t\":0,\"op\":\"open\"\n", "trace line 1"},
        {"other schema", "{\"trace\":\"tavric device requests\",\"v\":2}\n", "schema version 2"},
        {"unknown op", "{\"t\":0,\"op\":\"reset\"}\n", "unknown op"},
        {"missing field", "{\"t\":0,\"op\":\"open\",\"ok\":true}\n", "missing or mistyped"},
        {"bad hex", "{\"t\":0,\"path\":\"p\",\"req\":\"in C3 9X 0000 0000\",\"answer\":\"01\"}\n", "hexadecimal"},
        {"bad setup", "{\"t\":0,\"path\":\"p\",\"req\":\"sideways C3 91 0000 0000\",\"answer\":\"01\"}\n",
         "hexadecimal"},
        {"odd hex", "{\"t\":0,\"path\":\"p\",\"req\":\"in C3 91 0000 0000\",\"answer\":\"012\"}\n", "hexadecimal"},
        {"no length", "{\"t\":0,\"path\":\"p\",\"req\":\"out 43 84 0000 0000\"}\n", "hexadecimal"},
        {"no leave", "{\"t\":0,\"path\":\"p\",\"req\":\"out 43 84 5A3C C3A5\",\"len\":0}\n", "no ISP-mode entry"},
        // A version beyond int is not narrowed to a known one (4294967297 would read as 1).
        {"narrowed schema", "{\"trace\":\"tavric device requests\",\"v\":4294967297}\n", "schema version 0 is not 1"},
    };
    for (const Case& c : cases) {
        ReplayDeviceIo replay;
        std::istringstream in(c.text);
        std::string problem;
        EXPECT_FALSE(replay.Load(in, problem)) << c.name;
        EXPECT_NE(problem.find(c.reason), std::string::npos) << c.name << ": " << problem;
        // A refused trace must leave no steps behind, not even those read before the bad line.
        EXPECT_TRUE(replay.Steps().empty()) << c.name;
    }
    ReplayDeviceIo replay;
    std::string problem;
    // The scratch folder starts empty, so this file cannot exist; the overload taking a path must
    // report that itself.
    EXPECT_FALSE(replay.Load((dir.Path() / "missing.jsonl").string(), problem));
    EXPECT_NE(problem.find("cannot read"), std::string::npos);
}

// Numbers are taken as written or not at all, and a successful read carries all its
// bytes: each bad line is refused with its number, however good the rest of the trace.
TEST_F(Replay, RefusesNumbersAndAnswersItWouldHaveToGuess) {
    const std::string header = "{\"trace\":\"tavric device requests\",\"v\":1}\n";
    const std::string good = "{\"t\":0,\"path\":\"p\",\"req\":\"out 43 84 5A3C C3A5\",\"len\":0}\n";
    // Left without braces and time so that each case can put its own "t" before it and its own
    // ending after it.
    const std::string read = "\"path\":\"p\",\"req\":\"in C3 91 0000 00AE\"";
    // The large values sit just past a limit: 18446744073709551616 is 2^64 and 4294967296 is 2^32.
    // 36893488147419103232 is 2^65, which would become 0 if cut to its low 64 bits. The bad "len"
    // cases carry "ok":false because a successful read without an answer is refused for that
    // reason instead.
    const struct {
        std::string line;
        const char* reason;
    } cases[] = {
        {"{\"t\":1.5," + read + ",\"answer\":\"01\"}", "\"t\" is not a whole number from 0 to 18446744073709551615"},
        {"{\"t\":1e300," + read + ",\"answer\":\"01\"}", "\"t\" is not a whole number"},
        {"{\"t\":18446744073709551616," + read + ",\"answer\":\"01\"}", "\"t\" is not a whole number"},
        {"{\"t\":-1," + read + ",\"answer\":\"01\"}", "\"t\" is not a whole number"},
        {"{\"t\":0," + read + ",\"ok\":false,\"len\":1.0}", "\"len\" is not a whole number from 0 to 4294967295"},
        {"{\"t\":0," + read + ",\"ok\":false,\"len\":1e300}", "\"len\" is not a whole number"},
        {"{\"t\":0," + read + ",\"ok\":false,\"len\":-1}", "\"len\" is not a whole number"},
        {"{\"t\":0," + read + ",\"ok\":false,\"len\":4294967296}", "\"len\" is not a whole number"},
        {"{\"t\":0," + read + ",\"ok\":false,\"len\":36893488147419103232}", "\"len\" is not a whole number"},
        {"{\"t\":0," + read + ",\"len\":1}", "a successful device-to-host request without its \"answer\""},
        {"{\"t\":0," + read + ",\"len\":4,\"answer\":\"01\"}", "\"answer\" does not hold the 4 bytes of \"len\""},
    };
    for (const auto& c : cases) {
        ReplayDeviceIo replay;
        std::istringstream in(header + good + c.line + "\n" + good);
        std::string problem;
        EXPECT_FALSE(replay.Load(in, problem)) << c.line;
        // rfind with position 0 matches only at the start, so the message must begin with the line
        // number and the reason.
        EXPECT_EQ(problem.rfind(std::string("trace line 3: ") + c.reason, 0), 0u) << c.line << "\n" << problem;
        EXPECT_TRUE(replay.Steps().empty()) << c.line;
    }
}

}  // namespace
}  // namespace tavric
