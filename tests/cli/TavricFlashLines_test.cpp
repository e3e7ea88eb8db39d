// tavric-flash as a service bench drives it: which device each line is about, several
// simulated devices, a lost device ending the run at once, and the faults found when it
// was tried as a user (each case as a user runs it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "FlashProcess.h"
#include "Pattern.h"
#include "ScratchDir.h"

#ifndef _WIN32
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using tavric::test::ParseJsonLines;
using tavric::test::ProcessResult;
using tavric::test::ReadWhole;
using tavric::test::ScratchDir;

std::vector<std::uint8_t> Pattern(std::size_t size, unsigned seed) { return tavric::test::Pattern(size, seed, 7); }

// ReadWhole gives a string, so the bytes written by a test are turned into one for comparison.
std::string Text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Gives the first line of that event, or null if there is none. The pointer goes into the caller's
// vector, so it must not be kept longer than that vector; with a temporary it holds to the end of
// the full expression.
const nlohmann::json* Find(const std::vector<nlohmann::json>& lines, const std::string& event) {
    for (const auto& line : lines)
        if (line.value("event", "") == event) return &line;
    return nullptr;
}

// Each test gets its own directory, and the program runs against it: a plain name such as
// image.bin in the arguments is the file written with dir.Write.
class FlashLines : public ::testing::Test {
protected:
    ScratchDir dir{"tavric-lines"};
    // redirect is shell text such as "> /dev/full", used by the tests that take stdout away from
    // the program.
    ProcessResult Run(const std::string& arguments, const std::string& redirect = "") {
        return tavric::test::RunFlash(dir.Path(), arguments, redirect);
    }
    // For commands that are not started through RunFlash and so need the full path.
    std::string Path(const std::string& name) const { return (dir.Path() / name).string(); }
};

// ---- Identity

TEST_F(FlashLines, ListGivesPortKindDriverAndSerialOfEachDeviceWithoutARequest) {
    // Devices are separated by commas, each a kind with an optional serial after a colon. Without
    // a colon the serial is made from the position, SIM0001 for the first; a colon with nothing
    // after it gives a device without a serial.
    const ProcessResult text = Run("--simulate-devices=product,2fc6:UNIT-7,0ea0: --trace=list.jsonl list");
    ASSERT_EQ(text.code, 0) << text.err;
    EXPECT_EQ(tavric::test::TextLines(text.out),
              "1-1\tproduct\taudio\tSIM0001\n"
              "1-2\t2FC6\tvendor\tUNIT-7\n"
              "1-3\t0EA0\tvendor\t-\n");
    // Listing asks the system only: no request in the trace.
    EXPECT_EQ(ReadWhole(dir.Path() / "list.jsonl").find("\"req\""), std::string::npos);

    const ProcessResult json = Run("--simulate-devices=product,2fc6:UNIT-7,0ea0: --json list");
    ASSERT_EQ(json.code, 0) << json.err;
    const auto lines = ParseJsonLines(json.out);
    // Three devices and the closing verdict.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0]["port"], "1-1");
    EXPECT_EQ(lines[0]["serial"], "SIM0001");
    EXPECT_EQ(lines[1]["serial"], "UNIT-7");
    // What the text list shows as "-" is null here, so a script cannot take the dash for a serial.
    EXPECT_TRUE(lines[2]["serial"].is_null());
    EXPECT_NE(lines[2]["path"].get<std::string>().find("vid_0ea0&pid_6000"), std::string::npos);
    EXPECT_TRUE(lines[3]["device"].is_null());  // list worked on no one device
}

TEST_F(FlashLines, DeviceTakesAPortASerialInAnyCaseOrAPath) {
    // Ports follow the order of the list: 1-1 is SIM0001, 1-2 is TV-9, and 1-3 is SIM0003,
    // numbered by its position although the device before it has a serial of its own.
    const std::string devices = "--simulate-devices=product,product:TV-9,2fc6 ";
    const ProcessResult all = Run(devices + "--json list");
    const auto lines = ParseJsonLines(all.out);
    ASSERT_EQ(lines.size(), 4u);
    // Taken from the program's own list, so the test shows that a path printed there can be given
    // back to --device.
    const std::string path = lines[1]["path"];
    struct Case {
        std::string device;
        int code;
        // Null marks a case in which no device may be found.
        const char* port;
    };
    const Case cases[] = {
        {"1-2", 0, "1-2"},
        {"TV-9", 0, "1-2"},
        {"tv-9", 0, "1-2"},
#ifdef _WIN32
        {"\"" + path + "\"", 0, "1-2"},  // cmd quotes with double quotes only (the path holds '&')
#else
        {"'" + path + "'", 0, "1-2"},
#endif
        {"SIM0003", 0, "1-3"},
        {"1-9", 3, nullptr},
        {"nothing", 3, nullptr},
    };
    for (const Case& c : cases) {
        const ProcessResult r = Run(devices + "--json --device=" + c.device + " info");
        EXPECT_EQ(r.code, c.code) << c.device << r.err;
        // A case without a device is finished here, since there is no device whose port could be
        // compared.
        if (c.port == nullptr) {
            EXPECT_NE(r.err.find("no device at "), std::string::npos) << r.err;
            continue;
        }
        const auto info = ParseJsonLines(r.out);
        ASSERT_FALSE(info.empty());
        EXPECT_EQ(info.back()["device"]["port"], c.port) << c.device;
    }
    // Two devices with one serial are two devices: say so, and choose neither.
    const ProcessResult twins = Run("--simulate-devices=product:SAME,2fc6:SAME --device=same info");
    // The lower-case "same" matches both serials. The code is 4, too many devices, and not 3, none
    // found.
    EXPECT_EQ(twins.code, 4) << twins.err;
    EXPECT_NE(twins.err.find("2 devices found"), std::string::npos) << twins.err;
}

TEST_F(FlashLines, EveryCommandNamesTheDeviceItWorkedOnInTextAndJson) {
    dir.Write("image.bin", Pattern(4096, 1));
    // Each process has its own simulated flash, erased at the start.
    dir.Write("blank.bin", std::string(4096, '\xFF'));
    // The second of two devices is asked for, so a command that simply took the first would name
    // SIM0001 and fail.
    const std::string device = "--simulate-devices=product*2 --virtual-time --device=SIM0002 ";
    // The order does not matter: verify finds an erased flash although update ran before it,
    // because nothing written by one process is seen by the next.
    for (const char* command :
         {"info", "update --yes image.bin", "verify blank.bin", "read out.bin --length=256", "erase --yes"}) {
        SCOPED_TRACE(command);
        const ProcessResult json = Run(device + "--json " + command);
        ASSERT_EQ(json.code, 0) << json.err;
        const auto lines = ParseJsonLines(json.out);
        // info gives the identity in its own info line; the other commands write a separate device
        // line.
        const nlohmann::json* chosen = Find(lines, std::string(command) == "info" ? "info" : "device");
        ASSERT_NE(chosen, nullptr) << json.out;
        EXPECT_EQ((*chosen)["port"], "1-2");
        EXPECT_EQ((*chosen)["serial"], "SIM0002");
        // The closing verdict repeats the device, so a reader who keeps only the last line still
        // knows which one it was about.
        EXPECT_EQ(lines.back()["device"]["serial"], "SIM0002");
        EXPECT_EQ(lines.back()["device"]["kind"], "product");

        const ProcessResult text = Run(device + command);
        ASSERT_EQ(text.code, 0) << text.err;
        const char* named =
            std::string(command) == "info" ? "serial: SIM0002" : "device: 1-2 (product, serial SIM0002)";
        EXPECT_NE(text.out.find(named), std::string::npos) << text.out;
    }
    // The device line comes before any request's line.
    const auto lines = ParseJsonLines(Run(device + "--json update --yes image.bin").out);
    // The position of the first line of an event, or lines.size() when there is none, so a missing
    // device line fails the comparison below.
    const auto at = [&](const char* event) {
        return std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l["event"] == event; }) -
               lines.begin();
    };
    EXPECT_LT(at("device"), at("phase"));
}

TEST_F(FlashLines, InfoGivesTheFirmwareVersionBesideTheIdentity) {
    // Plain --simulate gives a single product at port 1-1 with serial SIM0001, so no --device is
    // needed.
    const ProcessResult r = Run("--simulate --json info");
    ASSERT_EQ(r.code, 0) << r.err;
    const auto lines = ParseJsonLines(r.out);
    const nlohmann::json* info = Find(lines, "info");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ((*info)["port"], "1-1");
    EXPECT_EQ((*info)["serial"], "SIM0001");
    EXPECT_EQ((*info)["firmware"], "V1.0");
}

// ---- Several simulated devices

TEST_F(FlashLines, SeveralDevicesWithoutDeviceEndInExitFourBeforeAnyRequest) {
    dir.Write("image.bin", Pattern(1024, 2));
    // The commands that change the flash get --yes, so what stops them is the choice of device and
    // not a missing confirmation.
    for (const char* command : {"info", "update --yes image.bin", "verify image.bin", "read out.bin", "erase --yes"}) {
        // Removes the trace of the command before, so the search below cannot read an old one.
        std::filesystem::remove(dir.Path() / "t.jsonl");
        const ProcessResult r = Run(std::string("--simulate-devices=product,2fc6 --trace=t.jsonl --json ") + command);
        EXPECT_EQ(r.code, 4) << command << r.err;
        EXPECT_NE(r.err.find("2 devices found"), std::string::npos) << r.err;
        // The run has to stop before it talks to either device: asking even one of them something
        // would already be a choice.
        EXPECT_EQ(ReadWhole(dir.Path() / "t.jsonl").find("\"req\""), std::string::npos) << command;
        EXPECT_EQ(ParseJsonLines(r.out).back()["exit_code"], 4);
    }
}

TEST_F(FlashLines, AFaultAimedAtOneDeviceStrikesOnlyThatOne) {
    dir.Write("image.bin", Pattern(2048, 3));
    // The serial before the colon aims the fault, and the number after @ is the request it
    // strikes.
    const std::string devices = "--simulate-devices=product*2 --simulate-fault=SIM0002:unplug@40 --virtual-time --yes ";
    // The same fault is given in both runs, so only the chosen device can explain the different
    // results.
    const ProcessResult first = Run(devices + "--device=SIM0001 update image.bin");
    EXPECT_EQ(first.code, 0) << first.err;
    const ProcessResult second = Run(devices + "--device=SIM0002 update image.bin");
    // 8 is the exit code for a lost device.
    EXPECT_EQ(second.code, 8) << second.out << second.err;
}

// A child started as `tavric-flash --device=SERIAL ...` with the device list of its parent
// reaches the same simulated device: its own part, its own faults.
TEST_F(FlashLines, AChildWithTheSameDeviceListAndItsDeviceReachesThatDevice) {
    // After the serial a slash gives the device its own flash part: B gets C22213 and C gets
    // BF258D. The flash ID read back shows which of them was reached.
    const std::string simulated = "--simulate-devices=product,product:B/C22213,2fc6:C/BF258D ";
    const ProcessResult b = Run(simulated + "--virtual-time --json --device=B info --flash-id");
    ASSERT_EQ(b.code, 0) << b.err;
    // The vector from ParseJsonLines is a temporary. It lives until the end of this statement,
    // which is as long as the pointer from Find is used.
    EXPECT_EQ((*Find(ParseJsonLines(b.out), "info"))["flash_id"], "C2 22 13");
    const ProcessResult c = Run(simulated + "--virtual-time --json --device=C info --flash-id");
    ASSERT_EQ(c.code, 0) << c.err;
    EXPECT_EQ((*Find(ParseJsonLines(c.out), "info"))["flash_id"], "BF 25 8D");
}

TEST_F(FlashLines, TheScheduleBringsADeviceThatWaitFindsAndTakesOneAway) {
    // Times are in seconds of simulated time: SIM0001 leaves at 1 and SIM0002 arrives at 2.
    const std::string simulated =
        "--simulate-devices=product*2 --simulate-schedule=plug:SIM0002@2,unplug:SIM0001@1 "
        "--virtual-time ";
    // Without --wait the list is taken at the start, when SIM0002 is not there yet.
    EXPECT_EQ(Run(simulated + "--device=SIM0002 list").code, 3);
    // Waiting up to 5 seconds covers its arrival at 2. With virtual time the test itself need not
    // wait that long.
    const ProcessResult waited = Run(simulated + "--device=SIM0002 --wait=5 list");
    EXPECT_EQ(waited.code, 0) << waited.err;
    // The device keeps port 1-2, the place it has in the list, although it arrived late.
    EXPECT_EQ(tavric::test::TextLines(waited.out), "1-2\tproduct\taudio\tSIM0002\n");
    // Both at the start: two devices, exit 4; after the unplug the one left is chosen.
    EXPECT_EQ(Run("--simulate-devices=product*2 --virtual-time info").code, 4);
    // An unplug at 0 takes SIM0001 away before a device is chosen, so the one that is left needs
    // no --device.
    const ProcessResult one =
        Run("--simulate-devices=product*2 --simulate-schedule=unplug:SIM0001@0 --virtual-time --json info");
    EXPECT_EQ(one.code, 0) << one.err;
    EXPECT_EQ(ParseJsonLines(one.out).back()["device"]["serial"], "SIM0002");
}

// ---- A lost device ends the run at once; one that does not answer keeps its attempts

TEST_F(FlashLines, ALostDeviceEndsTheUpdateWithinTwoSecondsOfTheLoss) {
    dir.Write("image.bin", Pattern(64 * 1024, 4));
    // At the entry to ISP mode, in the clear-status poll, the erase poll, the blank
    // check, the program pass, the verify and the protect.
    for (const int at : {1, 2, 14, 30, 200, 1500, 4000, 8000, 9350}) {
        // Names the fault's request number in each failure message of this pass.
        SCOPED_TRACE(at);
        // Each pass needs a fresh trace, since the first failed request in it is taken as the
        // loss.
        std::filesystem::remove(dir.Path() / "t.jsonl");
        const ProcessResult r = Run("--simulate --virtual-time --json --trace=t.jsonl --simulate-fault=unplug@" +
                                    std::to_string(at) + " --yes update image.bin");
        const auto lines = ParseJsonLines(r.out);
        ASSERT_FALSE(lines.empty());
        const auto& verdict = lines.back();
        if (r.code == 0) continue;  // the update had ended before that request
        EXPECT_EQ(r.code, 8) << verdict.dump();
        // The loss: the first request that failed.
        std::uint64_t lostUs = 0;
        // Searches the trace in order and stops at the first failure; later failed requests are
        // only consequences of the loss.
        for (const auto& line : ParseJsonLines(ReadWhole(dir.Path() / "t.jsonl"))) {
            // A request line without an ok field counts as successful.
            if (line.contains("req") && line.value("ok", true) == false) {
                lostUs = line["t"];
                break;
            }
        }
        // The trace counts microseconds and the verdict seconds. A first failure at t = 1500000
        // and a verdict at 2.1 give 0.6 s after the loss. If no failed request were found, lostUs
        // would stay 0 and the whole run would have to fit the limit.
        const double afterLoss = verdict["modeled_s"].get<double>() - static_cast<double>(lostUs) / 1e6;
        EXPECT_LE(afterLoss, 2.0) << verdict.dump();
        // A device that is gone cannot be said to be still in update mode, so the message must not
        // claim it.
        EXPECT_FALSE(verdict["message"].get<std::string>().find("still in update mode") != std::string::npos);
    }
}

TEST_F(FlashLines, ADeviceThatStaysAttachedButDoesNotAnswerKeepsItsThreeAttempts) {
    dir.Write("image.bin", Pattern(4096, 5));
    // Unlike unplug, this fault leaves the device attached, so the run ends as an ordinary failure
    // with code 1 and not as a loss with code 8.
    const ProcessResult r = Run("--simulate --virtual-time --json --simulate-fault=fail:1 --yes update image.bin");
    EXPECT_EQ(r.code, 1) << r.err;
    // Each attempt begins by clearing the status register, so the number of clear-status phase
    // lines is the number of attempts.
    int attempts = 0;
    for (const auto& line : ParseJsonLines(r.out))
        if (line["event"] == "phase" && line["phase"] == "clear-status") ++attempts;
    EXPECT_EQ(attempts, 3);
}

TEST_F(FlashLines, ALostDeviceEndsEraseVerifyAndReadWithExitEight) {
    dir.Write("blank.bin", std::string(64 * 1024, '\xFF'));  // what a fresh simulated flash holds
    for (const char* command : {"erase --yes", "verify blank.bin", "read out.bin"}) {
        // Request 30 comes early in all three commands, so each is struck before it can finish.
        const ProcessResult r =
            Run(std::string("--simulate --virtual-time --json --simulate-fault=unplug@30 ") + command);
        EXPECT_EQ(r.code, 8) << command << r.out << r.err;
        // The limit is on the whole run here, so the moment of the loss need not be looked up in
        // the trace.
        EXPECT_LT(ParseJsonLines(r.out).back()["modeled_s"].get<double>(), 2.0) << command;
    }
}

// ---- Faults found when tried as a user

TEST_F(FlashLines, EraseRefusesTheChipIn0ea0ModeAsUpdateDoes) {
    // With --yes given, the refusal can only come from the kind of device.
    const ProcessResult r = Run("--simulate=0ea0 --trace=t.jsonl --yes erase");
    EXPECT_EQ(r.code, 5) << r.out;
    EXPECT_NE(r.err.find("0EA0 cannot be erased"), std::string::npos) << r.err;
    // The refusal comes before the first request, so the chip has not been touched.
    EXPECT_EQ(ReadWhole(dir.Path() / "t.jsonl").find("\"req\""), std::string::npos);
}

TEST_F(FlashLines, ListOfADeviceThatIsNotThereIsExitThree) {
    const ProcessResult r = Run("--simulate --json list --device=nothing");
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.err.find("no device at nothing"), std::string::npos) << r.err;
    EXPECT_EQ(ParseJsonLines(r.out).back()["exit_code"], 3);
    // For a device that is there, --device narrows the list to its line.
    EXPECT_EQ(tavric::test::TextLines(Run("--simulate list --device=SIM0001").out), "1-1\tproduct\taudio\tSIM0001\n");
}

TEST_F(FlashLines, AnOutputThatNamesAnInputIsRefusedAndTheInputKept) {
    // Kept in memory so that the file can be compared byte for byte after each refused run.
    const std::vector<std::uint8_t> image = Pattern(2048, 7);
    dir.Write("TR1.bin", image);
    // The directory must exist for sub/../TR1.bin to lead to a file.
    std::filesystem::create_directory(dir.Path() / "sub");
    const struct {
        // The cases without a file name after update rely on TR1.bin being found in the directory,
        // so a file the program chose by itself is protected just like a named one.
        const char* arguments;
        const char* message;
    } cases[] = {
        {"--trace=TR1.bin update --yes TR1.bin", "--trace=TR1.bin is the update file"},
        {"--trace=sub/../TR1.bin update --yes ./TR1.bin", "--trace=sub/../TR1.bin is the update file"},
        {"--trace=TR1.bin update --yes", "--trace=TR1.bin is the update file"},
        {"--log=TR1.bin update --yes", "--log=TR1.bin is the update file"},
        {"--trace=TR1.bin verify TR1.bin", "--trace=TR1.bin is the update file"},
        {"--trace=x.jsonl read x.jsonl", "read x.jsonl and --trace=x.jsonl are one file"},
        {"--trace=x.jsonl --log=./x.jsonl list", "are one file"},
    };
    for (const auto& c : cases) {
        const ProcessResult r = Run(std::string("--simulate --virtual-time ") + c.arguments);
        // Code 2, as for any other mistake in the arguments.
        EXPECT_EQ(r.code, 2) << c.arguments;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.arguments << ": " << r.err;
        // Opening the trace or log for writing would empty the file, so the comparison of names
        // has to happen before any output is opened.
        EXPECT_EQ(ReadWhole(dir.Path() / "TR1.bin"), Text(image)) << c.arguments;
    }
#ifndef _WIN32
    // The same file under another name.
    std::filesystem::create_symlink("TR1.bin", dir.Path() / "link.bin");
    // The two names differ even when written out in full; only following the link shows that they
    // are one file.
    const ProcessResult linked = Run("--simulate --trace=link.bin update --yes TR1.bin");
    EXPECT_EQ(linked.code, 2);
    EXPECT_EQ(ReadWhole(dir.Path() / "TR1.bin"), Text(image));
#endif
    // Another file is fine.
    EXPECT_EQ(Run("--simulate --virtual-time --trace=other.jsonl update --yes TR1.bin").code, 0);
}

#ifndef _WIN32
TEST_F(FlashLines, OutputThatCannotBeWrittenEndsNonZeroWithALineOnStderr) {
    dir.Write("image.bin", Pattern(1024, 8));
    // ">&-" starts the program with stdout closed. /dev/full can be opened, but each write to it
    // fails as on a full disk, which may show only when buffered output is flushed.
    const struct {
        const char* arguments;
        const char* redirect;
    } cases[] = {
        {"--simulate list", ">&-"},
        {"--simulate --json list", ">&-"},
        {"--simulate list", "> /dev/full"},
        {"--simulate --virtual-time --json --yes update image.bin", "> /dev/full"},
        {"--simulate --virtual-time --yes update image.bin", "> /dev/full"},
        {"--help", "> /dev/full"},
    };
    for (const auto& c : cases) {
        const ProcessResult r = Run(c.arguments, c.redirect);
        // The update itself can succeed in these cases, yet the caller did not get the result, so
        // the code must not be 0.
        EXPECT_EQ(r.code, 10) << c.arguments << " " << c.redirect << ": " << r.err;
        EXPECT_NE(r.err.find("the output could not be written"), std::string::npos) << r.err;
    }
    // The flash's bytes that could not be written are the read's own failure, as for a file.
    const ProcessResult data = Run("--simulate --virtual-time read - --length=64", "> /dev/full");
    // With read - stdout is the destination of the dump, so the code is that of a failed read, 1,
    // and not the 10 for lost messages.
    EXPECT_EQ(data.code, 1) << data.err;
    EXPECT_NE(data.err.find("Save Flash Dump File Fail"), std::string::npos) << data.err;
    // Nothing to write: --quiet with stdout closed is no failure.
    EXPECT_EQ(Run("--simulate --quiet list", ">&-").code, 0);
    // A failure keeps its own code.
    EXPECT_EQ(Run("--simulate=none --json list --device=x", "> /dev/full").code, 3);
}
#endif

TEST_F(FlashLines, EveryOptionGivenTwiceIsAUsageError) {
    dir.Write("image.bin", Pattern(256, 9));
    // Repeating the same value is refused too, and a short and a long form count as one option: -d
    // 1-1 after --device=1-1 is the second time.
    for (const char* arguments :
         {"--simulate --seed=1 --seed=2 list", "--simulate --wait=1 --wait=2 list",
          "--simulate --yes -y update image.bin", "--simulate --json --json list", "--simulate -q --quiet list",
          "--simulate --device=1-1 -d 1-1 list", "--simulate --trace=a --trace=b list",
          "--simulate --flash=C22213 --flash=C22213 list", "--simulate read out.bin --start=0 --start=1",
          "--simulate --simulate list", "--simulate -v --verbose list"}) {
        const ProcessResult r = Run(arguments);
        EXPECT_EQ(r.code, 2) << arguments;
        // Code 2 covers other mistakes as well, so the text is checked to make sure it was the
        // repetition that was refused.
        EXPECT_NE(r.err.find("is given twice"), std::string::npos) << arguments << ": " << r.err;
    }
    // The one option that adds up.
    EXPECT_EQ(Run("--simulate --virtual-time --simulate-fault=fail@1000000 --simulate-fault=slow-bridge@1000000 --yes "
                  "update image.bin")
                  .code,
              0);
    // The help has to state the rule, so that a user can know it beforehand.
    EXPECT_NE(Run("--help").out.find("each option once"), std::string::npos);
}

// The man page names every option --help does.
TEST_F(FlashLines, TheManPageCoversEveryOption) {
    const std::string help = Run("--help").out;
    // The page's source writes a hyphen as a backslash and a hyphen, so an option appears there as
    // \-\-yes and could not be found as --yes.
    std::string page = ReadWhole(std::string(TAVRIC_SOURCE_DIR) + "/docs/tavric-flash.1");
    // Each replacement is one character shorter, and the search goes on from the same place, so
    // the second hyphen of a pair is found too.
    for (std::size_t at = page.find("\\-"); at != std::string::npos; at = page.find("\\-", at))
        page.replace(at, 2, "-");
    int options = 0;
    // Looks at each "--" in the help, wherever it stands. An option named several times is checked
    // several times, so options counts mentions and not different options.
    for (std::size_t at = help.find("--"); at != std::string::npos; at = help.find("--", at + 2)) {
        std::size_t end = at + 2;
        while (end < help.size() && (std::isalnum(static_cast<unsigned char>(help[end])) || help[end] == '-')) ++end;
        // The name ends at the first character that is neither a letter, a digit nor a hyphen:
        // "--simulate-fault=..." gives "--simulate-fault".
        const std::string option = help.substr(at, end - at);
        // Passes over a bare "--" and anything with fewer than two characters after it.
        if (option.size() < 4) continue;
        ++options;
        EXPECT_NE(page.find(option), std::string::npos) << option;
    }
    // If the help were empty or the scan found nothing, the loop would check nothing and the test
    // would pass; this stops that.
    EXPECT_GT(options, 20);
}

TEST_F(FlashLines, ShortOptions) {
    dir.Write("image.bin", Pattern(256, 10));
    // rfind with position 0 can match only at the very start, so this checks what the line begins
    // with.
    EXPECT_EQ(Run("-V").out.rfind("tavric-flash ", 0), 0u);
    // -d is given its value as a separate argument, unlike --device=.
    const ProcessResult quiet = Run("--simulate --virtual-time -q -y -d SIM0001 update image.bin");
    EXPECT_EQ(quiet.code, 0) << quiet.err;
    // Even a successful update prints nothing with -q; the exit code alone tells the result.
    EXPECT_EQ(quiet.out, "");
    const ProcessResult verbose = Run("--simulate --virtual-time -v info");
    EXPECT_EQ(verbose.code, 0);
    EXPECT_NE(verbose.err.find("request 3: control vendor in 20 91 value 0000 index 00AE len 1 -> "), std::string::npos)
        << verbose.err;
    // The request lines go to stderr only, so stdout stays usable for the command's own result.
    EXPECT_EQ(verbose.out.find("request "), std::string::npos);
}

TEST_F(FlashLines, ReadChecksItsDestinationFirstAndReadsTheWholeFlash) {
    // Each pass writes whole.bin again, and the file of the last part is used further down.
    for (const char* part : {"EF4013", "C22213", "BF258D", "C22013"}) {
        SCOPED_TRACE(part);
        const ProcessResult r = Run(std::string("--simulate --virtual-time --flash=") + part + " read whole.bin");
        ASSERT_EQ(r.code, 0) << r.err;
        // 512 * 1024 is 0x080000, the end address in the message; that address is the first one no
        // longer read.
        EXPECT_EQ(std::filesystem::file_size(dir.Path() / "whole.bin"), 512u * 1024);
        EXPECT_NE(r.out.find("0x000000 to 0x080000"), std::string::npos) << r.out;
    }
    // From --start to the end; --length as given; the text dump of the whole flash.
    EXPECT_EQ(Run("--simulate --virtual-time read part.bin --start=0x7FF00").code, 0);
    // 0x80000 - 0x7FF00 = 0x100, so the last 256 bytes.
    EXPECT_EQ(std::filesystem::file_size(dir.Path() / "part.bin"), 0x100u);
    EXPECT_EQ(Run("--simulate --virtual-time read dump.txt --format=text").code, 0);
    // A line holds 16 bytes at 6 characters each and a newline, 97 characters. 512 KiB make 32768
    // such lines, 3178496 characters in all.
    EXPECT_EQ(std::filesystem::file_size(dir.Path() / "dump.txt"), 512u * 1024 / 16 * (16 * 6 + 1));
    // The start is the first address after the flash, so nothing is left to read: the command
    // fails and must not leave an empty file behind.
    const ProcessResult beyond = Run("--simulate --virtual-time read late.bin --start=0x80000");
    EXPECT_EQ(beyond.code, 1);
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "late.bin"));

    // `read -`: the same bytes on stdout, the lines on stderr.
    const ProcessResult out = Run("--simulate --virtual-time read -");
    ASSERT_EQ(out.code, 0) << out.err;
    // whole.bin came from another process and another --flash, so this also needs the simulated
    // flash to begin with the same content each time.
    EXPECT_EQ(out.out, ReadWhole(dir.Path() / "whole.bin"));
    EXPECT_NE(out.err.find("Read Flash content Success"), std::string::npos) << out.err;

#ifndef _WIN32
    // A destination that cannot be written: refused before any request.
    std::filesystem::create_directory(dir.Path() / "locked");
    // The owner may list and enter the directory but not create a file in it.
    std::filesystem::permissions(dir.Path() / "locked",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    // Root is not held back by these permission bits, so the case can be tried only as another
    // user.
    if (geteuid() != 0) {
        const ProcessResult locked = Run("--simulate --virtual-time --trace=t.jsonl read locked/x.bin");
        EXPECT_EQ(locked.code, 6) << locked.err;
        EXPECT_NE(locked.err.find("cannot be written"), std::string::npos) << locked.err;
        EXPECT_EQ(ReadWhole(dir.Path() / "t.jsonl").find("\"req\""), std::string::npos);
    }
    // The checks above do not end the test when they fail, so the permissions are given back in
    // either case and the scratch directory can be cleaned up.
    std::filesystem::permissions(dir.Path() / "locked", std::filesystem::perms::owner_all);
#endif
    // A missing directory is not created but refused with the same code 6. The second trace name
    // keeps this run apart from the one before.
    const ProcessResult folder = Run("--simulate --virtual-time --trace=t2.jsonl read missing/x.bin");
    EXPECT_EQ(folder.code, 6);
    EXPECT_EQ(ReadWhole(dir.Path() / "t2.jsonl").find("\"req\""), std::string::npos);
}

TEST_F(FlashLines, JsonLinesHoldNullWhereNothingAppliesAndNameWhatWasGiven) {
    dir.Write("image.bin", Pattern(1024, 11));
    // Erase has no attempts: every attempt is null; and it shows its progress.
    const auto erase = ParseJsonLines(Run("--simulate --virtual-time --json --yes erase").out);
    // last begins at -1 so that a first progress of 0 is accepted.
    int progress = 0, last = -1;
    for (const auto& line : erase) {
        // Not each line has the field; where it stands in an erase, it must be null rather than 0
        // or 1.
        if (line.contains("attempt")) {
            EXPECT_TRUE(line["attempt"].is_null()) << line.dump();
        }
        if (line["event"] == "progress") {
            ++progress;
            ASSERT_TRUE(line["progress"].is_number()) << line.dump();
            // Progress may stand still but not go back, otherwise a bar drawn from it would jump.
            EXPECT_GE(line["progress"].get<int>(), last);
            last = line["progress"];
        }
    }
    // A single line at 100 would satisfy the checks in the loop, so a fair number of steps is
    // asked for.
    EXPECT_GT(progress, 10);
    EXPECT_EQ(last, 100);
    // The verdict of a usage error of a known command names it.
    const auto usage = ParseJsonLines(Run("--simulate --json update --bogus").out);
    // The command line is refused before any work starts, so the verdict is the only line.
    ASSERT_EQ(usage.size(), 1u);
    EXPECT_EQ(usage[0]["command"], "update");
    EXPECT_EQ(usage[0]["exit_code"], 2);
    // The file by its absolute path, however it was given.
    std::filesystem::create_directory(dir.Path() / "sub");
    // Given with a detour through sub, so that making the path absolute is not enough: the ".."
    // has to be resolved as well.
    const auto update = ParseJsonLines(Run("--simulate --virtual-time --json --yes update sub/../image.bin").out);
    const nlohmann::json* file = Find(update, "file");
    ASSERT_NE(file, nullptr);
    const std::filesystem::path given = file->at("path").get<std::string>();
    EXPECT_TRUE(given.is_absolute()) << given;
    // Compares the files and not the names, so a scratch directory that is reached through a link
    // does no harm.
    EXPECT_TRUE(std::filesystem::equivalent(given, dir.Path() / "image.bin"));
    EXPECT_EQ(given.string().find(".."), std::string::npos) << given;
}

// Every line a command writes with --json is one of the schema's (docs/), as Debian's
// jsonschema command reads it.
TEST_F(FlashLines, EveryJsonLineIsValidAgainstTheSchema) {
#ifdef _WIN32
    GTEST_SKIP() << "the jsonschema command runs on the build machine";
#else
    const std::string checker = "/usr/bin/jsonschema";
    // Without the checker the test is skipped rather than failed, so the other tests can run on a
    // machine that lacks it.
    if (!std::filesystem::exists(checker)) GTEST_SKIP() << "python3-jsonschema is not installed (tools/install-deps)";
    dir.Write("image.bin", Pattern(4096, 12));
    std::vector<std::string> lines;
    // Failures, refusals and usage errors are among these on purpose, since their lines must
    // follow the schema too. They share one directory, and image.bin is both the update file and
    // the simulated flash content.
    for (
        const char* command :
        {"--simulate-devices=product,2fc6:X,0ea0: list", "--simulate info --flash-id",
         "--simulate --yes update image.bin", "--simulate --simulate-fault=program-flip:1 --yes update image.bin",
         "--simulate --simulate-fault=unplug@500 --yes update image.bin", "--simulate verify image.bin",
         "--simulate read out.bin --length=4096", "--simulate --yes erase", "--simulate update --bogus",
         "--simulate=none info", "--simulate-devices=product*2 info", "--simulate=0ea0 --yes update image.bin",
         "--simulate --yes update --fast image.bin",
         "--simulate --simulate-image=image.bin --yes update --smart image.bin",
         "--simulate --yes update --smart image.bin", "--simulate read --fast out.bin --length=1024",
         "--simulate --yes --ledger=ledger.jsonl update image.bin",
         "--simulate-devices=product*3,0ea0: --simulate-fault=SIM0002:program-flip:1 --yes station --count=2 image.bin",
         "--simulate station --count=0 image.bin"}) {
        // The exit code is not looked at, because several of these commands are meant to fail.
        const ProcessResult r = Run(std::string("--virtual-time --json ") + command);
        for (const auto& line : ParseJsonLines(r.out)) lines.push_back(line.dump());
    }
    // Guards against a run that printed next to nothing, which the checker would accept.
    ASSERT_GT(lines.size(), 50u);
    std::string arguments;
    // One instance per file: the checker reads JSON documents, not JSON lines.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string name = "line" + std::to_string(i) + ".json";
        dir.Write(name, lines[i]);
        // The single quotes keep the shell from splitting a path that holds a space.
        arguments += " -i '" + Path(name) + "'";
    }
    const std::string schema = std::string(TAVRIC_SOURCE_DIR) + "/docs/tavric-flash-lines.schema.json";
    // All instances go to the checker in one call. Its output is kept in a file, so that a failure
    // can show which line was refused and why.
    const std::string command =
        checker + " -V Draft202012Validator" + arguments + " '" + schema + "' > '" + Path("schema.txt") + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << ReadWhole(dir.Path() / "schema.txt");
    // And the checker does refuse a line that breaks it.
    dir.Write("bad.json",
              std::string(R"({"schema":2,"event":"phase","phase":"program","text":"x","attempt":0,"elapsed_s":1})"));
    const std::string refused =
        checker + " -V Draft202012Validator -i '" + Path("bad.json") + "' '" + schema + "' > /dev/null 2>&1";
    // The same checker and schema have just accepted the good lines, so a non-zero result here
    // means that this line was refused.
    EXPECT_NE(std::system(refused.c_str()), 0);
#endif
}

#ifndef _WIN32
// On a terminal the step texts stay as lines and the bar never reaches the last column.
TEST_F(FlashLines, OnATerminalStepTextsStayAndTheBarFitsItsWidth) {
    dir.Write("image.bin", Pattern(8192, 13));
    // Runs on a terminal 40 columns wide, since the bar is drawn there and not into a plain file
    // or pipe.
    const ProcessResult r = tavric::test::RunFlashOnTerminal(
        dir.Path(), {"--simulate", "--virtual-time", "--yes", "update", "image.bin"}, 40);
    ASSERT_EQ(r.code, 0) << r.out;
    // What the terminal shows: each redraw ("\r\033[K") replaces the line; a newline keeps it.
    // A bar is what stands on the line when the next redraw returns over it.
    std::vector<std::string> kept;
    // Holds what stands on the terminal's current line while the output is replayed one character
    // at a time.
    std::string line;
    int bars = 0;
    for (std::size_t i = 0; i < r.out.size(); ++i) {
        const char c = r.out[i];
        if (c == '\r') {
            // A terminal turns a newline into "\r\n", so a return right before a newline is the
            // end of a line and not a redraw.
            if (i + 1 < r.out.size() && r.out[i + 1] == '\n') continue;
            // The first redraw comes on an empty line and covers no bar, so it is not counted.
            if (!line.empty()) {
                ++bars;
                // 39 characters at most: a character in the last column can make the terminal
                // wrap, and the next return would then no longer reach the start of the bar.
                EXPECT_LT(line.size(), 40u) << line;
            }
            line.clear();
        } else if (c == '\n') {
            kept.push_back(line);
            line.clear();
        } else if (c == '\033' && r.out.compare(i, 3, "\033[K") == 0) {
            // The sequence has three characters; two are skipped here and the loop's own step
            // takes the third.
            i += 2;
        } else {
            line += c;
        }
    }
    // If no bar was drawn, the width check never ran.
    EXPECT_GT(bars, 5);
    for (const char* step : {"Enter ISP Mode", "Clear Status register", "Flash Erase All ", "Start Blanking Check",
                             "Start Programming", "Start Verifying Check"}) {
        // The whole line must be equal, including the space at the end of "Flash Erase All ", so a
        // text that a bar has partly overwritten does not count.
        EXPECT_NE(std::find(kept.begin(), kept.end(), step), kept.end()) << step << "\n" << r.out;
    }
}

// Ctrl-C while the flash is polled is heard at once: "stopping after this step" comes
// while the polls go on, and the run stops when the step has ended.
TEST_F(FlashLines, AnInterruptDuringAStuckEraseIsAcknowledgedAtOnce) {
    // The request number of the chip erase, from a trace of a run without faults.
    ASSERT_EQ(Run("--simulate --virtual-time --trace=t.jsonl --yes erase").code, 0);
    // erase stays 0 if the trace holds no such request, and the check after the loop then ends the
    // test before a fault is aimed at request 0.
    int request = 0, erase = 0;
    for (const auto& line : ParseJsonLines(ReadWhole(dir.Path() / "t.jsonl"))) {
        // Other trace lines are not requests and must not be counted, or the number would be too
        // high for the fault.
        if (!line.contains("req") && !line.contains("kind")) continue;
        ++request;
        // The position is counted from 1 and passed to the fault as it is, so the second run has
        // to make the same requests up to the erase.
        if (line.value("spi", "") == "C7") erase = request;
    }
    ASSERT_GT(erase, 0);

    // Separate pipes, because the notice is looked for on both: as text on stderr and as a message
    // line on stdout.
    int out[2], err[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(err), 0);
    const std::string exe = tavric::test::FlashProgram();
    const std::string fault = "--simulate-fault=stuck-busy@" + std::to_string(erase);
    // Started by hand and not through RunFlash, since the test has to read the output while the
    // program runs and needs its process number for the signal.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        // No shell stands between, so child is the program itself and the signal reaches it
        // directly.
        execl(exe.c_str(), exe.c_str(), "--simulate", "--virtual-time", "--json", fault.c_str(),
              "--test-pause-at-first-erase-poll", "erase", "--yes", static_cast<char*>(nullptr));
        // Reached only if the program could not be started. _exit leaves without flushing the
        // buffers or running the exit handlers copied from the test process.
        _exit(127);
    }
    // The parent has to give up its write ends; while it held them, the reads below would never
    // see the end of the output.
    close(out[1]);
    close(err[1]);
    // The stream now owns the descriptor, so the fclose further down closes it and no separate
    // close follows.
    FILE* lines = fdopen(out[0], "r");
    std::vector<nlohmann::json> seen;
    char buffer[4096];
    bool signalled = false;
    // Ends when the child has closed its stdout, normally by ending.
    while (std::fgets(buffer, sizeof buffer, lines)) {
        seen.push_back(nlohmann::json::parse(buffer));
        // The first erase progress line shows that the polling has begun. The flag makes it a
        // single Ctrl-C, so the stop is not the effect of a second one.
        if (!signalled && seen.back()["event"] == "progress" && seen.back()["phase"] == "erase") {
            kill(child, SIGINT);
            signalled = true;
        }
    }
    std::fclose(lines);
    std::string errors;
    // stderr is read only after stdout has ended. What the child writes there waits in the pipe
    // meanwhile, so it has to stay short enough for the pipe's buffer.
    ssize_t n = 0;
    while ((n = read(err[0], buffer, sizeof buffer)) > 0) errors.append(buffer, static_cast<std::size_t>(n));
    close(err[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The program must end by itself; a process killed by the signal would have no exit code to
    // check.
    ASSERT_TRUE(WIFEXITED(status));
    // 130 is 128 + 2, the usual code for a program ended by SIGINT.
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_NE(errors.find("stopping after this step"), std::string::npos) << errors;
    // Its position is kept, not only the fact that it exists, because the next check starts from
    // it.
    const auto notice = std::find_if(seen.begin(), seen.end(), [](const auto& l) {
        return l["event"] == "message" && l["text"] == "stopping after this step";
    });
    ASSERT_NE(notice, seen.end());
    // Said while the erase was still polled: erase progress follows it.
    EXPECT_NE(std::find_if(notice, seen.end(), [](const auto& l) { return l["event"] == "progress"; }), seen.end());
    // The verdict is still the last line, so a reader of the output learns that the run was
    // interrupted.
    EXPECT_EQ(seen.back()["result"], "interrupted");
}
#endif

}  // namespace
