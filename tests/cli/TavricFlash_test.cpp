// tavric-flash as a process: every command against the simulated product, the exit
// code and message of each bad input, the JSON lines of an update, and (on POSIX) an
// update interrupted by SIGINT.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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
#include "control/BehaviourTexts.h"
#include "control/StartOptions.h"

#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using tavric::test::FlashProgram;
using tavric::test::IntelHexOf;
using tavric::test::ParseJsonLines;
using tavric::test::ReadWhole;
using tavric::test::RunFlash;
using tavric::test::ScratchDir;

using Result = tavric::test::ProcessResult;

using tavric::test::Pattern;

class TavricFlash : public ::testing::Test {
protected:
    ScratchDir dir{"tavric-flash"};

    std::string In(const std::string& name) const { return (dir.Path() / name).string(); }

    // Runs the program in the scratch folder with stdin from the null device.
    Result Run(const std::string& arguments) { return RunFlash(dir.Path(), arguments); }
};

TEST_F(TavricFlash, ListShowsTheSimulatedDevices) {
    // The port path first, the serial last; no interface path in the text.
    const Result product = Run("--simulate list");
    EXPECT_EQ(product.code, 0) << product.err;
    std::string text = product.out;  // a Windows console program writes "\r\n"
    for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
    EXPECT_EQ(text, "1-1\tproduct\taudio\tSIM0001\n") << product.out;

    const Result update = Run("--simulate=0EA0 --json list");
    ASSERT_EQ(update.code, 0) << update.err;
    const auto lines = ParseJsonLines(update.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["event"], "device");
    EXPECT_EQ(lines[0]["kind"], "0EA0");
    EXPECT_EQ(lines[0]["driver"], "vendor");
    EXPECT_EQ(lines[1]["event"], "verdict");

    const Result none = Run("--simulate=none list");
    EXPECT_EQ(none.code, 0);
    EXPECT_NE(none.out.find("No device is available"), std::string::npos);
}

TEST_F(TavricFlash, InfoGivesKindPathVersionAndTheFlashMode) {
    const Result info = Run("--simulate info");
    EXPECT_EQ(info.code, 0) << info.err;
    EXPECT_NE(info.out.find("kind: product"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("firmware: V"), std::string::npos) << info.out;

    const struct {
        const char* part;
        const char* id;
        const char* mode;
    } parts[] = {
        {"EF4013", "EF 40 13", "256-byte pages"},
        {"C22213", "C2 22 13", "32-byte pages"},
        {"BF258D", "BF 25 8D", "word programming"},
        {"C22013", "C2 20 13", "256-byte pages"},
    };
    for (const auto& p : parts) {
        const Result r = Run(std::string("--simulate=2fc6 --virtual-time --flash=") + p.part + " info --flash-id");
        EXPECT_EQ(r.code, 0) << p.part << r.err;
        EXPECT_NE(r.out.find(std::string("flash ID: ") + p.id + " (" + p.mode + ")"), std::string::npos)
            << p.part << "\n"
            << r.out;
    }
}

TEST_F(TavricFlash, UpdateWritesJsonLinesEndingInTheVerdict) {
    dir.Write("image.bin", Pattern(8192, 1));
    const Result r = Run("--simulate --virtual-time --json update --yes image.bin");
    ASSERT_EQ(r.code, 0) << r.err;
    const auto lines = ParseJsonLines(r.out);
    ASSERT_GT(lines.size(), 10u);
    bool sawProgram = false;
    int lastPercent = -1;
    for (const auto& line : lines) {
        EXPECT_EQ(line["schema"], 2) << line.dump();
        ASSERT_TRUE(line.contains("event")) << line.dump();
        if (line["event"] == "progress") {
            EXPECT_TRUE(line.contains("phase") && line.contains("address") && line.contains("attempt") &&
                        line.contains("elapsed_s") && line.contains("time_left_s"))
                << line.dump();
            if (line["phase"] == "program") sawProgram = true;
            if (line["progress"].is_number()) {
                EXPECT_GE(line["progress"].get<int>(), lastPercent) << line.dump();  // one attempt: never back
                lastPercent = line["progress"].get<int>();
            }
        }
    }
    EXPECT_TRUE(sawProgram);
    const auto& verdict = lines.back();
    EXPECT_EQ(verdict["event"], "verdict");
    EXPECT_EQ(verdict["result"], "success");
    EXPECT_EQ(verdict["exit_code"], 0);
    EXPECT_EQ(verdict["message"], "Firmware update success!");
    EXPECT_GT(verdict["modeled_s"].get<double>(), 0.0);
}

TEST_F(TavricFlash, UpdateWithoutFileTakesTr1HexFromTheCurrentFolder) {
    dir.Write("TR1.hex", IntelHexOf(Pattern(1000, 2), "\n"));
    const Result r = Run("--simulate=2fc6 --virtual-time update --yes");
    EXPECT_EQ(r.code, 0) << r.err << r.out;
    EXPECT_NE(r.out.find("Firmware Update file   TR1.hex    is Ready!"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Firmware update success!"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("modeled time"), std::string::npos) << r.out;
}

TEST_F(TavricFlash, VerifyReadAndErase) {
    dir.Write("image.bin", Pattern(4096, 3));
    const Result verify = Run("--simulate --virtual-time verify image.bin");
    EXPECT_EQ(verify.code, 1) << verify.out << verify.err;  // a fresh product does not hold the pattern
    EXPECT_NE(verify.out.find("Verifying Fail"), std::string::npos) << verify.out;

    const Result raw = Run("--simulate --virtual-time read flash.bin --start=0x1000 --length=4096");
    EXPECT_EQ(raw.code, 0) << raw.err;
    EXPECT_EQ(std::filesystem::file_size(dir.Path() / "flash.bin"), 4096u);

    const Result text = Run("--simulate --virtual-time read --format=text --length=512 dump.txt");
    EXPECT_EQ(text.code, 0) << text.err;
    const std::string dump = ReadWhole(dir.Path() / "dump.txt");
    EXPECT_EQ(dump.size(), 32u * (16 * 6 + 1));  // the window's rows of sixteen "0xHH, " and a CR
    EXPECT_EQ(dump.substr(0, 2), "0x");

    const Result erase = Run("--simulate --virtual-time --json erase --yes");
    EXPECT_EQ(erase.code, 0) << erase.err;
    const auto lines = ParseJsonLines(erase.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["result"], "success");
    EXPECT_EQ(lines.back()["flash"], "flash erased");
}

TEST_F(TavricFlash, BadInputGetsItsExitCodeAndOneLine) {
    dir.Write("empty.bin", std::string());
    dir.Write("bad.hex", ":0400000001020304F1\n:00000001FF\n");  // wrong record checksum
    dir.Write("big.bin", Pattern(300 * 1024, 4));
    dir.Write("image.txt", "text");
    dir.Write("good.bin", Pattern(256, 5));
    std::filesystem::create_directory(dir.Path() / "folder.bin");
    const struct {
        const char* arguments;
        int code;
        const char* message;
    } cases[] = {
        {"--simulate --yes update missing.bin", 6, "missing.bin: no such file"},
        {"--simulate --yes update folder.bin", 6, "is a folder"},
        {"--simulate --yes update empty.bin", 7, "empty.bin refused:"},
        {"--simulate --yes update bad.hex", 7, "bad.hex refused:"},
        {"--simulate --yes update big.bin", 7, "big.bin refused:"},
        {"--simulate --yes update image.txt", 7, "image.txt refused:"},
        {"--simulate --yes verify missing.hex", 6, "no such file"},
        {"--simulate --yes update", 6, "No Updated File !"},
        {"--simulate=0ea0 --yes update good.bin", 5, "0EA0 cannot take an update"},
        {"--simulate=none --yes update good.bin", 3, "No device is available"},
        {"--simulate --device=nothing-here --yes update good.bin", 3, "no device at nothing-here"},
        {"--simulate update good.bin", 2, "without --yes"},
        {"--simulate erase", 2, "without --yes"},
        {"--simulate frobnicate", 2, "frobnicate"},
        {"--simulate --bogus list", 2, "--bogus"},
        {"--simulate=foo list", 2, "--simulate=foo: unknown device"},
        {"--simulate --flash=XYZ list", 2, "--flash=XYZ: unknown flash part"},
        {"--simulate --simulate-fault=bogus list", 2, "--simulate-fault=bogus"},
        {"--simulate --seed=soon list", 2, "--seed=soon: not a number"},
        {"--simulate list --device=", 2, "--device= needs a value"},
        {"--simulate --device= --yes update good.bin", 2, "--device= needs a value"},
        {"--virtual-time list", 2, "--virtual-time needs --simulate"},
        {"--simulate", 2, "a command is needed"},
        {"--simulate verify", 2, "FILE"},
        {"--simulate read out.bin --start=0x1000000", 2, "beyond the 16 MiB"},
        {"--simulate read out.bin --start=0xFFFF00 --length=0x200", 2, "within the 16 MiB"},
        {"--simulate read out.bin --format=hex", 2, "--format=hex"},
        {"--simulate read folder.bin", 6, "is a folder"},
        {"--simulate --wait=soon list", 2, "--wait=soon"},
        {"--simulate --json --quiet list", 2, "either --json or --quiet"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(dir.Path() / "bad.jsonl");
        const Result r = Run(std::string(c.arguments) + " --trace=bad.jsonl");
        // Nothing was sent to a device: a trace, when one was begun, holds no request.
        EXPECT_EQ(ReadWhole(dir.Path() / "bad.jsonl").find("\"op\":\"control\""), std::string::npos) << c.arguments;
        EXPECT_EQ(r.code, c.code) << c.arguments << "\n" << r.out << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.arguments << "\n" << r.err;
        // One line, and nothing of a run on stdout.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.arguments << "\n" << r.err;
        EXPECT_EQ(r.out.find("Enter ISP Mode"), std::string::npos) << c.arguments;
    }
}

// A text dump of a range that starts above 0 still begins at address 0, as the
// window's does: the rows below the range were never read and show the fill byte.
// Without --simulate the devices are real: a build with the placeholder guard values
// refuses every command that enters ISP mode, before the file or any device, with exit 9.
TEST_F(TavricFlash, APlaceholderBuildRefusesToEnterIspModeOnRealDevices) {
    // Otherwise these commands would reach this machine's real devices; Commands_test checks
    // in-process, with a simulated device taken for a real one, that such a build goes on.
    if (!tavric::IspGuardsArePlaceholders())
        GTEST_SKIP() << "guard values set at build time: the commands would update this machine's real devices";
    {
        std::ofstream file(dir.Path() / "image.bin", std::ios::binary);
        file << std::string(256, '\x42');
    }
    const std::string line = std::string("tavric-flash: ") + tavric::kIspUnavailableText;
    for (const char* command :
         {"update --yes image.bin", "update", "verify image.bin", "read out.bin", "erase", "info --flash-id"}) {
        SCOPED_TRACE(command);
        const Result r = Run(command);
        EXPECT_EQ(r.code, 9);
        EXPECT_EQ(r.err.substr(0, r.err.find_first_of("\r\n")), line) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir.Path() / "out.bin"));
    }
    const Result json = Run("--json verify image.bin");
    EXPECT_EQ(json.code, 9);
    const std::vector<nlohmann::json> lines = ParseJsonLines(json.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["event"], "verdict");
    EXPECT_EQ(lines.back()["exit_code"], 9);
    EXPECT_EQ(lines.back()["message"], tavric::kIspUnavailableText);
    // Under --simulate the same build updates the simulated product.
    EXPECT_EQ(Run("--simulate --virtual-time --quiet update --yes image.bin").code, 0);
}

TEST_F(TavricFlash, ATextDumpMarksTheRowsBelowTheRangeAsUnread) {
    const Result r = Run("--simulate --virtual-time read --format=text --start=0x100 --length=64 dump.txt");
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string dump = ReadWhole(dir.Path() / "dump.txt");
    ASSERT_EQ(dump.size(), 20u * (16 * 6 + 1));
    std::string unread;
    for (int i = 0; i < 16; ++i) unread += "0x5A, ";
    unread += '\r';
    for (std::size_t row = 0; row < 16; ++row)
        EXPECT_EQ(dump.substr(row * unread.size(), unread.size()), unread) << row;
}

// With --json the verdict is the last line also when the run ends before any command,
// on a trace file that cannot be written.
TEST_F(TavricFlash, JsonEndsInTheVerdictWhenTheTraceCannotBeWritten) {
    std::filesystem::create_directory(dir.Path() / "folder.jsonl");
    const Result r = Run("--simulate --json --trace=folder.jsonl list");
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("cannot write the trace file"), std::string::npos) << r.err;
    const auto lines = ParseJsonLines(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["event"], "verdict");
    EXPECT_EQ(lines.back()["exit_code"], 2);
}

TEST_F(TavricFlash, TraceRecordsTheRequestsAsJsonLines) {
    dir.Write("image.bin", Pattern(256, 7));
    const Result r = Run("--simulate --virtual-time --quiet --trace=trace.jsonl update --yes image.bin");
    EXPECT_EQ(r.code, 0) << r.err;
    const auto lines = ParseJsonLines(ReadWhole(dir.Path() / "trace.jsonl"));
    EXPECT_GT(lines.size(), 50u);
    // Nothing of a refused file reaches the device, so its trace holds no request.
    const Result refused = Run("--simulate --quiet --trace=refused.jsonl update --yes missing.bin");
    EXPECT_EQ(refused.code, 6);
    const std::string text = ReadWhole(dir.Path() / "refused.jsonl");
    EXPECT_EQ(text.find("\"req\""), std::string::npos) << text;  // a control line carries "req"
}

// Faults on demand, as in the window: three failed attempts end in exit 1, an unplug in
// the middle in exit 8.
TEST_F(TavricFlash, FaultsOnDemandGiveTheFailureExitCodes) {
    dir.Write("image.bin", Pattern(4096, 9));
    const Result failed =
        Run("--simulate --virtual-time --json --simulate-fault=program-flip:1 update --yes image.bin");
    EXPECT_EQ(failed.code, 1) << failed.err;
    const auto lines = ParseJsonLines(failed.out);
    ASSERT_FALSE(lines.empty());
    int retries = 0;
    for (const auto& line : lines)
        if (line.value("text", "") == "ISP Fail and retry") ++retries;
    EXPECT_EQ(retries, 3);
    EXPECT_EQ(lines.back()["result"], "fail");
    EXPECT_EQ(lines.back()["message"], "Firmware update Fail!");

    const Result lost = Run("--simulate --virtual-time --simulate-fault=unplug@300 update --yes image.bin");
    EXPECT_EQ(lost.code, 8) << lost.out << lost.err;
    EXPECT_NE(lost.out.find("Firmware update Fail! (the device was lost)"), std::string::npos) << lost.out;
}

// The number of the first request of a trace (as the fault plan counts them, from 1)
// that sends the SPI opcode `spi` ("C7" the chip erase, "02" a page program); 0: none.
std::uint64_t RequestNumber(const std::string& trace, const std::string& spi) {
    std::uint64_t request = 0;
    for (const auto& line : ParseJsonLines(trace)) {
        if (!line.contains("req")) continue;
        ++request;
        if (line.value("spi", "") == spi) return request;
    }
    return 0;
}

// What the command line says about the flash and the device after a fault, as a user
// runs it: from the outcome of the operation, not from the texts it showed.
TEST_F(TavricFlash, AnUnplugAtTheFirstRequestLeavesTheFlashUntouched) {
    dir.Write("image.bin", Pattern(4096, 11));
    const Result json = Run("--simulate --virtual-time --json --simulate-fault=unplug@1 update --yes image.bin");
    EXPECT_EQ(json.code, 8) << json.err;
    const auto lines = ParseJsonLines(json.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["flash"], "flash untouched") << lines.back().dump();
    EXPECT_EQ(json.out.find("update mode"), std::string::npos) << json.out;  // the device is gone
    const Result text = Run("--simulate --virtual-time --simulate-fault=unplug@1 update --yes image.bin");
    EXPECT_EQ(text.code, 8);
    EXPECT_NE(text.out.find("Firmware update Fail! (the device was lost); flash untouched"), std::string::npos)
        << text.out;
    EXPECT_EQ(text.out.find("update mode"), std::string::npos) << text.out;
}

// A loss at other moments names the state the flash confirmed, in text mode too.
TEST_F(TavricFlash, ALossLaterNamesTheStateTheFlashConfirmed) {
    dir.Write("image.bin", Pattern(4096, 12));
    const Result clean = Run("--simulate --virtual-time --trace=clean.jsonl --quiet update --yes image.bin");
    ASSERT_EQ(clean.code, 0) << clean.err;
    const std::uint64_t erase = RequestNumber(ReadWhole(dir.Path() / "clean.jsonl"), "C7");
    const std::uint64_t program = RequestNumber(ReadWhole(dir.Path() / "clean.jsonl"), "02");
    ASSERT_GT(erase, 0u);
    ASSERT_GT(program, erase);
    const struct {
        std::uint64_t at;
        const char* state;
    } cases[] = {
        {erase, "flash untouched"},  // the erase itself is lost
        {erase + 2, "flash erase started but not confirmed (the flash may be partly erased)"},
        {program, "flash erased, nothing programmed yet"},
    };
    for (const auto& c : cases) {
        const Result r = Run("--simulate --virtual-time --simulate-fault=unplug@" + std::to_string(c.at) +
                             " update --yes image.bin");
        EXPECT_EQ(r.code, 8) << c.at << r.err;
        EXPECT_NE(r.out.find(std::string("(the device was lost); ") + c.state), std::string::npos) << c.at << "\n"
                                                                                                   << r.out;
    }
}

// The number of the last request of a trace whose setup begins with `setup` ("out 20 85"),
// or that sends the SPI opcode `spi`; 0: none.
std::uint64_t LastRequestNumber(const std::string& trace, const std::string& setup, const std::string& spi = "") {
    std::uint64_t request = 0, last = 0;
    for (const auto& line : ParseJsonLines(trace)) {
        if (!line.contains("req")) continue;
        ++request;
        const bool matches = spi.empty() ? line.value("req", "").rfind(setup, 0) == 0 : line.value("spi", "") == spi;
        if (matches) last = request;
    }
    return last;
}

// A loss after the verify passed: the update succeeded, and the user hears the device is
// gone, as the window's file label says it; neither "update mode" nor an unprotected
// flash, which the window's label does not say then either.
TEST_F(TavricFlash, ALossAfterASuccessfulVerifySaysTheDeviceIsGone) {
    dir.Write("image.bin", Pattern(4096, 17));
    const Result clean = Run("--simulate --virtual-time --trace=clean.jsonl --quiet update --yes image.bin");
    ASSERT_EQ(clean.code, 0) << clean.err;
    const std::string trace = ReadWhole(dir.Path() / "clean.jsonl");
    const std::uint64_t leave = LastRequestNumber(trace, "out 20 85");
    const std::uint64_t protect = LastRequestNumber(trace, "", "01");  // the protect's status write
    ASSERT_GT(protect, 0u);
    ASSERT_GT(leave, protect);
    for (const std::uint64_t at : {protect, leave}) {
        SCOPED_TRACE(at);
        const Result r =
            Run("--simulate --virtual-time --simulate-fault=unplug@" + std::to_string(at) + " update --yes image.bin");
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.out.find(std::string(tavric::kDeviceGoneText)), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("update mode"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(tavric::kFlashLeftUnprotectedText), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Firmware update success!"), std::string::npos) << r.out;
    }
    // Where the device stays, nothing more is said.
    EXPECT_EQ(clean.out.find(tavric::kDeviceGoneText), std::string::npos);
}

TEST_F(TavricFlash, AVerifyOnALostDeviceComparedNothing) {
    dir.Write("image.bin", Pattern(4096, 13));
    const Result r = Run("--simulate --virtual-time --json --simulate-fault=unplug@3 verify image.bin");
    EXPECT_EQ(r.code, 8) << r.err;
    const auto lines = ParseJsonLines(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["flash"], "the flash was not compared") << lines.back().dump();
    EXPECT_NE(lines.back()["message"].get<std::string>().find("not compared"), std::string::npos);
    EXPECT_EQ(r.out.find("differs"), std::string::npos) << r.out;
}

// Three failed verifies: the flash was programmed, and verified wrong at its first
// differing byte.
TEST_F(TavricFlash, AFailedVerifyNamesTheFirstDifferingAddress) {
    dir.Write("image.bin", Pattern(4096, 14));
    const Result r = Run("--simulate --virtual-time --simulate-fault=program-flip:1 update --yes image.bin");
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.out.find("Firmware update Fail!; flash programmed, verify failed at 0x000000"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("not verified"), std::string::npos) << r.out;

    const Result verify = Run("--simulate --virtual-time verify image.bin");  // a fresh product
    EXPECT_EQ(verify.code, 1);
    EXPECT_NE(verify.out.find("Verifying Fail: the flash differs from image.bin at 0x000000"), std::string::npos)
        << verify.out;
}

TEST_F(TavricFlash, InfoOnALostDeviceIsExit8AndOnASilentOneExit1) {
    const Result lost = Run("--simulate --virtual-time --simulate-fault=unplug@1 info");
    EXPECT_EQ(lost.code, 8) << lost.out << lost.err;
    EXPECT_NE(lost.err.find("the device was lost"), std::string::npos) << lost.err;
    // Lost at the firmware version, read before the flash ID.
    const Result lostFirst = Run("--simulate --virtual-time --simulate-fault=unplug@1 info --flash-id");
    EXPECT_EQ(lostFirst.code, 8) << lostFirst.out << lostFirst.err;
    EXPECT_NE(lostFirst.err.find("the device was lost while reading the firmware version"), std::string::npos)
        << lostFirst.err;
    const Result silent = Run("--simulate --virtual-time --simulate-fault=fail:1 info");
    EXPECT_EQ(silent.code, 1) << silent.out << silent.err;
    EXPECT_NE(silent.err.find("did not answer"), std::string::npos) << silent.err;
}

// Not on a terminal, not JSON: the failure's last line says what the flash holds.
TEST_F(TavricFlash, TextModeSaysTheFlashStateOnAFailure) {
    dir.Write("image.bin", Pattern(4096, 15));
    ASSERT_EQ(Run("--simulate --virtual-time --quiet --trace=erase.jsonl erase --yes").code, 0);
    const std::uint64_t chipErase = RequestNumber(ReadWhole(dir.Path() / "erase.jsonl"), "C7");
    ASSERT_GT(chipErase, 0u);
    // The flash stays busy from the chip erase on: the erase never ends.
    const Result erase =
        Run("--simulate --virtual-time --simulate-fault=stuck-busy@" + std::to_string(chipErase) + " erase --yes");
    EXPECT_EQ(erase.code, 1) << erase.out << erase.err;
    EXPECT_NE(erase.out.find("Erase Flash Fail; flash"), std::string::npos) << erase.out;
    const Result quiet =
        Run("--simulate --virtual-time --quiet --simulate-fault=program-flip:1 update --yes image.bin");
    EXPECT_EQ(quiet.code, 1);
    EXPECT_NE(quiet.err.find("; flash programmed, verify failed at 0x"), std::string::npos) << quiet.err;
}

// The window's update log, from the same session set-up: one record per update.
TEST_F(TavricFlash, LogAppendsTheWindowsRecordOfTheUpdate) {
    dir.Write("image.bin", Pattern(2048, 16));
    for (int run = 0; run < 2; ++run) {
        const Result r = Run("--simulate --virtual-time --quiet --log=update.log update --yes image.bin");
        EXPECT_EQ(r.code, 0) << r.err;
    }
    const std::string log = ReadWhole(dir.Path() / "update.log");
    for (const char* line :
         {"  device 2FC6:F0F5 ", "  file image.bin, 2048 bytes, checksum 0x", "  step: Enter ISP Mode\n",
          "  step: Flash Erase All \n", "  attempt 1 succeeded\n", "  verdict: Firmware update success!\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_NE(log.find("verdict", log.find("verdict") + 1), std::string::npos) << log;  // two records
    const Result bad = Run("--simulate --log= list");
    EXPECT_EQ(bad.code, 2);
    EXPECT_NE(bad.err.find("--log= needs"), std::string::npos) << bad.err;
}

TEST_F(TavricFlash, ASpacedSimulateDeviceWarnsAndStartsTheProduct) {
    const Result r = Run("--simulate 2fc6 list");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("use --simulate=2fc6"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("\tproduct\t"), std::string::npos) << r.out;
}

TEST_F(TavricFlash, WaitGivesUpAfterItsTime) {
    const Result r = Run("--simulate=none --virtual-time --wait=2 info");
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.err.find("No device is available"), std::string::npos);
}

TEST_F(TavricFlash, HelpListsTheExitCodesAndVersionNamesTheProgram) {
    const Result help = Run("--help");
    EXPECT_EQ(help.code, 0);
    for (const char* text : {"Exit codes:", "130  interrupted", "4    more than one device (use --device=)",
                             "interrupts a product that is", "--virtual-time", "--json", "--quiet", "--wait",
                             "--simulate-fault=[SERIAL:]KIND[@REQUEST][:RATE]", "--simulate-devices=",
                             "--simulate-schedule=", "program-flip", "--seed=N", "--trace=FILE"}) {
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
    }
    const Result version = Run("--version");
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out.rfind("tavric-flash ", 0), 0u) << version.out;
    EXPECT_NE(version.out.find("ISP guard values: "), std::string::npos) << version.out;
}

#ifndef _WIN32
// Starts the program with stdout on a pipe, sends SIGINT once the first program event
// is out (the hidden hook holds the run there until the signal arrives), and collects
// the rest.
TEST_F(TavricFlash, SigintAfterTheFirstProgramEventLeavesIspModeAndNamesTheFlashState) {
    const std::string image = dir.Write("image.bin", Pattern(64 * 1024, 6));
    const tavric::test::InterruptedRun run = tavric::test::RunFlashInterruptedAtProgram(
        {"--simulate", "--virtual-time", "--json", "--test-pause-at-first-program-block", "update", "--yes", image});
    ASSERT_TRUE(run.signalled);
    EXPECT_EQ(run.code, 130);
    ASSERT_FALSE(run.lines.empty());
    const std::vector<nlohmann::json>& lines = run.lines;
    const auto& verdict = lines.back();
    EXPECT_EQ(verdict["event"], "verdict");
    EXPECT_EQ(verdict["result"], "interrupted");
    EXPECT_EQ(verdict["exit_code"], 130);
    EXPECT_NE(verdict["message"].get<std::string>().find("left ISP mode"), std::string::npos) << verdict.dump();
    EXPECT_EQ(verdict["flash"], "flash erased, nothing programmed yet") << verdict.dump();
    // No pass ran after the stop: the verify never began, nor a retry.
    for (const auto& line : lines) {
        EXPECT_NE(line.value("phase", ""), "verify") << line.dump();
        EXPECT_FALSE(line.contains("attempt") && line["attempt"] == 2) << line.dump();
    }
}

// On a terminal, update and erase ask the window's question first: "y" goes on, any
// other answer ends before any request, with one "Abort" line and exit 130.
TEST_F(TavricFlash, OnATerminalTheQuestionIsAskedAndANoEndsTheRun) {
    const std::string image = dir.Write("image.bin", Pattern(4096, 10));
    const struct {
        const char* command;
        const char* answer;
        int code;
        const char* last;
    } cases[] = {
        {"update", "n\n", 130, "Abort Firmware update process\n"},
        {"update", "y\n", 0, "Firmware update success!"},
        {"erase", "\n", 130, "Abort erase\n"},
    };
    for (const auto& c : cases) {
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        const std::string terminal = ptsname(master);
        const std::string out = In("stdout.txt");
        const std::string err = In("stderr.txt");
        const std::string exe = FlashProgram();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            setsid();
            const int in = open(terminal.c_str(), O_RDWR);
            const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || o < 0 || e < 0) _exit(127);
            dup2(in, 0);
            dup2(o, 1);
            dup2(e, 2);
            const std::string file = std::string(c.command) == "update" ? image : std::string();
            execl(exe.c_str(), exe.c_str(), "--simulate", "--virtual-time", c.command,
                  file.empty() ? static_cast<char*>(nullptr) : file.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_EQ(write(master, c.answer, std::strlen(c.answer)), static_cast<ssize_t>(std::strlen(c.answer)));
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        close(master);
        ASSERT_TRUE(WIFEXITED(status));
        const std::string text = ReadWhole(out);
        const std::string question = ReadWhole(err);
        EXPECT_EQ(WEXITSTATUS(status), c.code) << c.command << c.answer << text << question;
        EXPECT_NE(question.find("Warning: Firmware Update is a critical operation."), std::string::npos) << question;
        EXPECT_NE(question.find("Proceed? [y/N] "), std::string::npos) << question;
        // The last line, once.
        const std::size_t at = text.find(c.last);
        EXPECT_NE(at, std::string::npos) << c.command << "\n" << text;
        EXPECT_EQ(text.find(c.last, at + 1), std::string::npos) << c.command << "\n" << text;
        // A "no" ends before the sequence begins.
        if (c.code != 0) {
            EXPECT_EQ(text.find("Enter ISP Mode"), std::string::npos) << text;
        }
    }
}

// A reader that stops reading (| head) does not kill the run in the middle: it goes on
// to its verdict. Its lines did not all get out, so the exit code says so (10), and the
// update log shows the update itself succeeded.
TEST_F(TavricFlash, AClosedOutputPipeDoesNotEndTheUpdate) {
    dir.Write("image.bin", Pattern(16 * 1024, 8));
    // The reader has gone before the program starts, so its writes fail whatever the
    // machine's load (with `| head` a fast run could fit all its lines in the pipe first).
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    const std::string program = FlashProgram();
    const std::string folder = dir.Path().string();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[1]);
        signal(SIGPIPE, SIG_DFL);
        if (chdir(folder.c_str()) != 0) _exit(127);
        execl(program.c_str(), program.c_str(), "--simulate", "--virtual-time", "--json", "--log=update.log", "update",
              "--yes", "image.bin", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 10);
    const std::string log = ReadWhole(dir.Path() / "update.log");
    EXPECT_NE(log.find("verdict: " + std::string(tavric::kTextUpdateSuccess)), std::string::npos) << log;
}
#endif

}  // namespace
