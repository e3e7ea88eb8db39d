// The trace writer: one JSON line per call with the request decoded, and the calls
// passing through unchanged.
#include "trace/TraceDeviceIo.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ScratchDir.h"
#include "device/VeltraxUsb.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "protocol/Registers.h"
#include "protocol/SpiFlash.h"
#include "sim/SimDeviceIo.h"
#include "trace/ReplayDeviceIo.h"

namespace tavric {
namespace {

using Json = nlohmann::json;

class TraceWriter : public ::testing::Test {
protected:
    void SetUp() override {
        device = io.Plug(sim::kSimUpdateMode);
        file = (dir.Path() / "trace.jsonl").string();
    }
    void TearDown() override {
        trace.Stop();
        Usb.Close();
        Usb.ClearFound();
        Usb.SetDeviceIo(nullptr);
    }
    void StartTrace() {
        Usb.SetDeviceIo(&io);
        std::string problem;
        ASSERT_TRUE(trace.Start(file, "tavric-update test", problem)) << problem;
        Usb.ClearFound();
        Usb.SetAudioPath(false);
        Usb.SetMatchText("vid_2fc6&pid_6000");
    }
    std::vector<Json> Lines() {
        trace.Stop();
        std::ifstream in(file);
        std::vector<Json> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
        return lines;
    }

    VirtualClock clock;
    ScopedClock scoped{clock};
    sim::SimDeviceIo io;
    sim::SimDeviceId device = 0;
    test::ScratchDir dir{"trace"};
    std::string file;
    LinkTrace trace;
};

TEST_F(TraceWriter, WritesAHeaderAndOneLinePerCallWithTheRequestDecoded) {
    StartTrace();
    ASSERT_TRUE(Usb.Connect());
    ASSERT_TRUE(Usb.Open());
    clock.AdvanceUs(5000);
    ASSERT_TRUE(WriteReg(0x40, 0x5A));
    std::uint8_t value = 0;
    ASSERT_TRUE(ReadReg(0x40, value));
    Usb.Close();
    const std::string path = io.PathOn(device, kGuidUsbDeviceInterface);

    const auto lines = Lines();
    // Header; the search: list, and the probe's open, request and close; then the action.
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0]["v"], 1);  // the schema version, once
    EXPECT_EQ(lines[0]["program"], "tavric-update test");
    EXPECT_EQ(lines[1]["op"], "list");
    EXPECT_EQ(lines[1]["class"], "a5dcbf10-6530-11d2-901f-00c04fb951ed");
    EXPECT_EQ(lines[1]["paths"], Json::array({path}));
    EXPECT_EQ(lines[2]["op"], "open");
    EXPECT_EQ(lines[3]["kind"], "probe");
    EXPECT_FALSE(lines[3].contains("path"));  // the open before it named the device
    EXPECT_EQ(lines[3]["answer"].get<std::string>().substr(0, 4), "1201");
    EXPECT_EQ(lines[4]["op"], "close");

    // Control lines are short: no "op", the path only where it changes, no kind for a
    // vendor request, the length only where no bytes show it, "ok" only on failure.
    const Json& write = lines[6];
    EXPECT_FALSE(write.contains("op"));
    EXPECT_FALSE(write.contains("path"));  // the open before it named it
    EXPECT_FALSE(write.contains("kind"));
    EXPECT_EQ(write["req"], "out 43 90 0000 0040");
    EXPECT_EQ(write["reg"], "40");
    EXPECT_EQ(write["data"], "5A");
    EXPECT_FALSE(write.contains("len"));
    EXPECT_FALSE(write.contains("ok"));
    EXPECT_FALSE(write.contains("answer"));
    EXPECT_GE(write["t"].get<std::uint64_t>(), 5000u);

    const Json& read = lines[7];
    EXPECT_EQ(read["req"], "in C3 91 0000 0040");
    EXPECT_EQ(read["answer"], "5A");
    EXPECT_FALSE(read.contains("data"));
    EXPECT_EQ(lines[8]["op"], "close");
    EXPECT_EQ(lines[8]["path"], path);
}

TEST_F(TraceWriter, NamesTheSpiOpcodeAndFlashAddress) {
    StartTrace();
    ASSERT_TRUE(Usb.Connect());
    ASSERT_TRUE(Usb.Open());
    ASSERT_TRUE(SetIspMode(true));
    std::uint8_t block[64] = {};
    ASSERT_TRUE(FlashRead(0x012340, 64, block));
    const auto lines = Lines();
    const Json* command = nullptr;
    for (const Json& l : lines) {
        if (l.value("spi", "") == "03") command = &l;
    }
    ASSERT_NE(command, nullptr);
    EXPECT_EQ((*command)["addr"], "012340");
    EXPECT_EQ((*command)["req"], "out 43 81 0040 0001");
    EXPECT_FALSE(command->contains("data"));  // opcode and address are all it carries
}

TEST_F(TraceWriter, AFailedRequestIsRecordedWithoutAnAnswer) {
    StartTrace();
    ASSERT_TRUE(Usb.Connect());
    ASSERT_TRUE(Usb.Open());
    io.Unplug(device);
    std::uint8_t value = 0x77;
    EXPECT_FALSE(ReadReg(0x40, value));
    EXPECT_EQ(value, 0x77);
    const auto lines = Lines();
    // The last line is the close of the link when the trace stops.
    ASSERT_GE(lines.size(), 2u);
    const Json& failed = lines[lines.size() - 2];
    EXPECT_EQ(failed["req"], "in C3 91 0000 0040");
    EXPECT_EQ(failed["ok"], false);
    EXPECT_EQ(failed["len"], 1);
    EXPECT_FALSE(failed.contains("answer"));
}

TEST_F(TraceWriter, AFailedRequestIsOnDiskAtOnce) {
    StartTrace();
    ASSERT_TRUE(Usb.Connect());
    ASSERT_TRUE(Usb.Open());
    std::uint8_t value = 0;
    ASSERT_TRUE(ReadReg(0x40, value));
    io.Unplug(device);
    EXPECT_FALSE(ReadReg(0x40, value));
    // Read while the trace still runs, as after a crash.
    std::ifstream in(file);
    std::string line, last;
    while (std::getline(in, line)) last = line;
    const Json failed = Json::parse(last);
    EXPECT_EQ(failed["ok"], false);
    EXPECT_EQ(failed["req"], "in C3 91 0000 0040");
}

TEST_F(TraceWriter, AFileThatCannotBeCreatedIsRefusedAndTheLinkStaysAsItWas) {
    Usb.SetDeviceIo(&io);
    std::string problem;
    const std::string bad = (dir.Path() / "no-such-folder" / "trace.jsonl").string();
    EXPECT_FALSE(trace.Start(bad, "test", problem));
    EXPECT_NE(problem.find(bad), std::string::npos);
    EXPECT_FALSE(trace.Active());
    EXPECT_EQ(&Usb.Io(), &io);
}

// A --trace= name is UTF-8 inside the program; on Windows the ANSI code page cannot hold
// this folder's name, so only a wide-path open writes (and reads back) the file.
TEST_F(TraceWriter, AFileInAFolderWithANonAsciiNameIsWrittenAndReadBack) {
    const std::string folderName =
        "Pr\xC3\xBC"
        "fung \xE6\x97\xA5\xE6\x9C\xAC \xD0\x94";  // "Prüfung 日本 Д"
    const std::filesystem::path folder = dir.Path() / Utf8Path(folderName);
    std::filesystem::create_directory(folder);
    file = Utf8Name(folder / "trace.jsonl");
    ASSERT_NE(file.find(folderName), std::string::npos) << file;
    StartTrace();
    ASSERT_TRUE(Usb.Connect());
    ASSERT_TRUE(Usb.Open());
    Usb.Close();
    trace.Stop();
    std::ifstream in(folder / "trace.jsonl");
    std::string header;
    ASSERT_TRUE(std::getline(in, header));
    EXPECT_NE(header.find("tavric-update test"), std::string::npos) << header;

    // The replayer opens it too: this trace holds no update, which is what it refuses.
    ReplayDeviceIo replay;
    std::string problem;
    EXPECT_FALSE(replay.Load(file, problem));
    EXPECT_EQ(problem, "the trace holds no ISP-mode entry followed by an ISP-mode leave");
}

TEST_F(TraceWriter, StoppingPutsTheBackendBack) {
    StartTrace();
    EXPECT_NE(&Usb.Io(), &io);
    trace.Stop();
    EXPECT_EQ(&Usb.Io(), &io);
}

}  // namespace
}  // namespace tavric
