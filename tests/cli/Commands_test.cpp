// The commands on several simulated devices: the choice of one, and a run on one that
// leaves the others alone (so one process per device can run in parallel).
#include "cli/Commands.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "CountingDeviceIo.h"
#include "FreshProgramState.h"
#include "RealDevices.h"
#include "ScratchDir.h"
#include "cli/Output.h"
#include "control/BehaviourTexts.h"
#include "control/OneDeviceIo.h"
#include "control/Operations.h"
#include "control/ProgramState.h"
#include "control/StartOptions.h"
#include "device/DriverRequests.h"
#include "device/VeltraxUsb.h"
#include "platform/Clock.h"
#include "sim/FaultPlan.h"
#include "sim/SimConstants.h"
#include "sim/SimDeviceIo.h"

#ifndef _WIN32
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "cli/Interrupt.h"
#endif

namespace tavric::cli {
namespace {

// Runs the commands inside the test process against simulated USB devices and checks exit codes,
// messages and what is left on the simulated flash. The fixtures point the shared Usb object at a
// SimDeviceIo, and a test may put a wrapper between the two to restrict, count or interrupt the
// traffic. RunCommand reports to temporary files, which Contents reads back from their first byte,
// so text of earlier runs in the same test is still in them. Tests that run several commands call
// ResetProgramState between them, as the program keeps state outside the fixture.
std::string Contents(std::FILE* file) {
    // The stream was last written to: C requires a flush or a seek before it is read, and the
    // rewind makes the text start at the first byte.
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    return text;
}

class SeveralDevices : public ::testing::Test, protected test::FreshProgramState {
protected:
    SeveralDevices() {
        first = io.Plug(sim::kSimProduct);
        second = io.Plug(sim::kSimUpdateMode);
        Usb.SetDeviceIo(&io);
    }
    ~SeveralDevices() override {
        // Close goes through the io that is still set, so it comes before the detach. Both run
        // before the members are destroyed; otherwise Usb would keep a pointer to an io that is
        // gone.
        Usb.Close();
        Usb.SetDeviceIo(nullptr);
        std::fclose(out);
        std::fclose(err);
    }

    VirtualClock clock;
    // Refers to clock, so it is declared after it and destroyed before it.
    ScopedClock scoped{clock};
    sim::SimDeviceIo io;
    sim::SimDeviceId first = 0;
    sim::SimDeviceId second = 0;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    Output output{OutputMode::Plain, out, err};
    test::ScratchDir dir{"tavric-cli"};
};

TEST_F(SeveralDevices, AreListedAndWithoutDeviceNoneIsChosen) {
    const std::vector<FoundDevice> found = ListDevices();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].kind, DeviceKind::Product);
    EXPECT_EQ(found[1].kind, DeviceKind::Update2fc6);

    CommandOptions options;
    options.command = "info";
    // ListDevices may have sent requests of its own; counting starts again so that the zero at the
    // end speaks for RunCommand alone.
    io.ResetCounters();
    EXPECT_EQ(RunCommand(options, output), kExitManyDevices);
    const std::string text = Contents(err);
    EXPECT_NE(text.find("2 devices found; choose one with --device=PATH:"), std::string::npos) << text;
    // Each by what --device takes: its port path and its serial.
    for (const FoundDevice& d : found) {
        // The tab ends the field: a port that is merely the beginning of a longer one does not
        // match.
        EXPECT_NE(text.find(d.identity.port + "\t"), std::string::npos) << text;
        EXPECT_NE(text.find(d.identity.serial), std::string::npos) << text;
    }
    EXPECT_EQ(io.RequestCount(), 0u);
}

TEST_F(SeveralDevices, AnUpdateOnOneLeavesTheOtherUntouched) {
    const std::vector<std::uint8_t> image(4096, 0x5A);
    CommandOptions options;
    options.command = "update";
    options.file = dir.Write("image.bin", image);
    options.yes = true;
    // The second device, in update mode, is named by its path on this interface. An empty path
    // would mean that no device was chosen, hence the check before the run.
    options.device = io.PathOn(second, kGuidUsbDeviceInterface);
    ASSERT_FALSE(options.device.empty());
    const auto before = io.Flash(first).Memory();

    OneDeviceIo only(io, options.device);
    Usb.SetDeviceIo(&only);
    EXPECT_EQ(RunCommand(options, output), kExitOk) << Contents(err);
    // Compares the 4096 bytes of the image with the start of the flash; what lies behind them is
    // not looked at.
    EXPECT_TRUE(std::equal(image.begin(), image.end(), io.Flash(second).Memory().begin()));
    EXPECT_EQ(io.Flash(first).Memory(), before);
    EXPECT_FALSE(io.Chip(first).InIspMode());
    EXPECT_FALSE(io.Chip(second).InIspMode());
}

class OneProduct : public ::testing::Test, protected test::FreshProgramState {
protected:
    OneProduct() {
        device = io.Plug(sim::kSimProduct);
        Usb.SetDeviceIo(&io);
    }
    ~OneProduct() override {
        Usb.Close();
        Usb.SetDeviceIo(nullptr);
        std::fclose(out);
        std::fclose(err);
    }
    void UnplugAtRequest(std::uint64_t request) {
        sim::FaultPlan plan;
        plan.faults.push_back({sim::FaultKind::Unplug, request, 0.0});
        io.SetFaultPlan(plan);
    }

    VirtualClock clock;
    ScopedClock scoped{clock};
    sim::SimDeviceIo io;
    sim::SimDeviceId device = 0;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    Output output{OutputMode::Quiet, out, err};
    test::ScratchDir dir{"tavric-cli"};
};

// A device unplugged in the middle of an operation: the failure is reported as the
// device lost (exit 8), not as a failed update.
TEST_F(OneProduct, UnpluggedDuringTheOperationIsReportedAsLost) {
    const std::vector<std::uint8_t> image(8192, 0x3C);
    const struct {
        const char* command;
        std::uint64_t unplugAt;
    } cases[] = {{"update", 400}, {"verify", 4}, {"read", 4}, {"erase", 4}};
    for (const auto& c : cases) {
        // From the second case on, the device is still unplugged by the case before it.
        if (!io.IsPlugged(device)) io.Replug(device);
        UnplugAtRequest(c.unplugAt);
        CommandOptions options;
        options.command = c.command;
        options.yes = true;
        options.file =
            std::string(c.command) == "read" ? (dir.Path() / "out.bin").string() : dir.Write("image.bin", image);
        options.readLength = 4096;
        EXPECT_EQ(RunCommand(options, output), kExitDeviceLost) << c.command;
        EXPECT_NE(Contents(err).find("(the device was lost)"), std::string::npos) << c.command;
        ResetProgramState();
    }
}

TEST_F(OneProduct, AFailedVerifyOnAPresentDeviceIsAFailure) {
    CommandOptions options;
    options.command = "verify";
    // The test never writes these bytes to the simulated flash, so the comparison fails while the
    // device stays plugged in: an ordinary failure, without the exit code for a lost device.
    options.file = dir.Write("image.bin", std::vector<std::uint8_t>(4096, 0x11));
    EXPECT_EQ(RunCommand(options, output), kExitFailed);
    EXPECT_NE(Contents(err).find("Verifying Fail"), std::string::npos);
}

// A build with the placeholder guard values on a real device: the commands that enter
// ISP mode are refused before anything is listed, opened or sent, with exit 9; list and
// info go on as always.
TEST_F(OneProduct, APlaceholderBuildRefusesTheCommandsThatEnterIspModeOnARealDevice) {
    test::ScopedRealDevices real;
    // Asked at run time, so the same test holds for both kinds of build: with real guard values
    // refused is false and all seven cases take the else branch.
    const bool refused = IspGuardsArePlaceholders();
    const std::string image = dir.Write("image.bin", std::vector<std::uint8_t>(4096, 0x11));
    const struct {
        const char* command;
        bool flashId;
        bool entersIsp;
    } cases[] = {
        {"update", false, true}, {"verify", false, true}, {"read", false, true},  {"erase", false, true},
        {"info", true, true},    {"info", false, false},  {"list", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + (c.flashId ? " --flash-id" : ""));
        CommandOptions options;
        options.command = c.command;
        options.flashId = c.flashId;
        options.yes = true;
        options.file = std::string(c.command) == "read" ? (dir.Path() / "out.bin").string() : image;
        options.readLength = 4096;
        std::FILE* json = std::tmpfile();
        Output jsonOutput{OutputMode::Json, json, err};
        // A new counter for each case. It lives until the end of the loop body, so Usb is closed
        // and pointed back at io before that.
        test::CountingDeviceIo counting(io);
        Usb.SetDeviceIo(&counting);
        const auto flashBefore = io.Flash(device).Memory();
        const int code = RunCommand(options, jsonOutput);
        jsonOutput.Flush();
        Usb.Close();
        Usb.SetDeviceIo(&io);
        const std::string verdict = Contents(json);
        std::fclose(json);
        if (c.entersIsp && refused) {
            EXPECT_EQ(code, kExitIspUnavailable);
            EXPECT_NE(Contents(err).find(std::string("tavric-flash: ") + kIspUnavailableText + "\n"),
                      std::string::npos);
            EXPECT_NE(verdict.find("\"exit_code\":9"), std::string::npos) << verdict;
            EXPECT_EQ(counting.lists + counting.opens + counting.controls, 0);
            EXPECT_EQ(io.Flash(device).Memory(), flashBefore);
        } else {
            // The command's own success or failure is left open here: what counts is that it was
            // not refused and did look for devices.
            EXPECT_NE(code, kExitIspUnavailable) << Contents(err);
            EXPECT_GT(counting.lists, 0);
        }
        EXPECT_FALSE(io.Chip(device).InIspMode());
        ResetProgramState();
    }
}

// A flash that keeps its protection (write-protect pin low) ignores the chip erase: the
// erase command must not report it erased.
TEST_F(OneProduct, AnEraseThatNeverBeganIsAFailure) {
    sim::SpiFlash& flash = io.Flash(device);
    // With the protect bits already stored, the erase depends on clearing them first, which the
    // low pin prevents.
    flash.SetStoredStatus(flash.Part().protectBits);
    const auto before = flash.Memory();
    sim::FaultPlan plan;
    plan.faults.push_back({sim::FaultKind::WpLow, 1, 1.0});
    io.SetFaultPlan(plan);
    CommandOptions options;
    options.command = "erase";
    options.yes = true;
    EXPECT_EQ(RunCommand(options, output), kExitFailed);
    EXPECT_EQ(flash.Memory(), before);
    const std::string text = Contents(err);
    EXPECT_NE(text.find("Erase Flash Fail"), std::string::npos) << text;
    EXPECT_EQ(text.find("Flash erased"), std::string::npos) << text;
}

// The same with the first erase poll's fetch lost on the bus: a status read without an
// answer gives 0xFF, which has the busy bit set, but proves nothing of the erase.
TEST_F(OneProduct, AFirstErasePollWithoutAnAnswerIsNoProofThatTheEraseBegan) {
    sim::SpiFlash& flash = io.Flash(device);
    flash.SetStoredStatus(flash.Part().protectBits);
    const auto before = flash.Memory();
    sim::FaultPlan plan;
    plan.faults.push_back({sim::FaultKind::WpLow, 1, 1.0});
    // Clears program state, counters and log before each run, so that a request number found in
    // the log of the first run names the same request in the second.
    const auto erase = [&](const sim::FaultPlan& p) {
        ResetProgramState();
        io.SetFaultPlan(p);
        io.ResetCounters();
        io.ClearLog();
        CommandOptions options;
        options.command = "erase";
        options.yes = true;
        return RunCommand(options, output);
    };
    EXPECT_EQ(erase(plan), kExitFailed);
    // The first fetch after the chip erase command is that of its first poll.
    std::uint64_t fetch = 0;
    bool erased = false;
    for (const sim::LoggedRequest& r : io.Log()) {
        // The data must be exactly the one opcode byte. The flag then lets the next fetch count,
        // while fetches before the chip erase are passed over.
        if (r.bRequest == sim::kReqSpiCommand && r.data == std::vector<std::uint8_t>{sim::op::kChipErase})
            erased = true;
        if (erased && r.bRequest == sim::kReqSpiFetch) {
            fetch = r.number;
            break;
        }
    }
    // Zero means that no such fetch was logged, and the fault below would have no request to
    // strike.
    ASSERT_NE(fetch, 0u);
    plan.faults.push_back({sim::FaultKind::Fail, fetch, 0.0});
    std::fflush(err);
    // Marks the end of the first run's text in err. That run failed with the same words, so the
    // search below must begin behind them: after 300 bytes, substr(300) leaves the second run's
    // text.
    const long from = std::ftell(err);
    EXPECT_EQ(erase(plan), kExitFailed);
    // Shows that the added fault really hit a request; without it the second run would merely
    // repeat the first.
    EXPECT_EQ(io.Struck(sim::FaultKind::Fail), 1u);
    EXPECT_EQ(flash.Memory(), before);
    const std::string text = Contents(err).substr(static_cast<std::size_t>(from));
    EXPECT_NE(text.find("Erase Flash Fail"), std::string::npos) << text;
    EXPECT_EQ(text.find("Flash erased"), std::string::npos) << text;
}

#ifndef _WIN32
// Passes every call on and raises SIGINT once the flash has begun its chip erase.
class InterruptAtChipErase final : public DeviceIo {
public:
    InterruptAtChipErase(sim::SimDeviceIo& io, sim::SimDeviceId device) : io_(io), device_(device) {}
    bool ListInterfaces(const Guid& interfaceClass, std::vector<std::string>& paths) override {
        return io_.ListInterfaces(interfaceClass, paths);
    }
    DeviceHandle Open(const std::string& path) override { return io_.Open(path); }
    bool Control(DeviceHandle handle, std::uint32_t code, const std::uint8_t* in, std::uint32_t inLength,
                 std::uint8_t* out, std::uint32_t outLength) override {
        // The call goes through first, so the chip erase has been counted when the signal comes,
        // and the result is returned unchanged. raise returns after the handler has run, so the
        // interrupt is known before the caller goes on.
        const bool ok = io_.Control(handle, code, in, inLength, out, outLength);
        // chipErases stays above zero after the erase, so without raised_ each later call would
        // send another signal.
        if (!raised_ && io_.Flash(device_).Counters().chipErases > 0) {
            raised_ = true;
            std::raise(SIGINT);
        }
        return ok;
    }
    void Close(DeviceHandle handle) override { io_.Close(handle); }

private:
    sim::SimDeviceIo& io_;
    sim::SimDeviceId device_;
    bool raised_ = false;
};

// Ctrl-C while the chip erase runs: the erase ends, then the command stops before the
// protect, leaves ISP mode and says the flash is erased. Run in a child process, as
// the interrupt flag stays set for the rest of the process.
TEST_F(OneProduct, AnInterruptDuringTheChipEraseStopsBeforeTheProtect) {
    // Opened before the fork, so both processes share the one open file: the child writes, the
    // parent reads.
    std::FILE* lines = std::tmpfile();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        InstallInterruptHandlers();
        InterruptAtChipErase interrupting(io, device);
        Usb.SetDeviceIo(&interrupting);
        Output plain(OutputMode::Plain, lines, lines);
        CommandOptions options;
        options.command = "erase";
        options.yes = true;
        const int code = RunCommand(options, plain);
        // After the fork the child's simulated device is its own copy; the parent's shows nothing
        // of the run, so the state goes over as text.
        std::fprintf(lines, "in ISP mode: %d\nstatus writes: %llu\n", io.Chip(device).InIspMode() ? 1 : 0,
                     static_cast<unsigned long long>(io.Flash(device).Counters().statusWrites));
        // _exit does not write out stdio buffers, so the text is flushed by hand. It also keeps
        // the child from running the fixture's destructor and the remaining tests.
        std::fflush(lines);
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const std::string text = Contents(lines);
    std::fclose(lines);
    ASSERT_TRUE(WIFEXITED(status)) << text;
    EXPECT_EQ(WEXITSTATUS(status), kExitInterrupted) << text;
    EXPECT_NE(text.find("Interrupted: left ISP mode and closed the link; flash erased\n"), std::string::npos) << text;
    EXPECT_NE(text.find("in ISP mode: 0"), std::string::npos) << text;
    EXPECT_EQ(text.find("Protect flash"), std::string::npos) << text;
    EXPECT_NE(text.find("status writes: 1\n"), std::string::npos) << text;  // the clear, no protect
}
#endif

}  // namespace
}  // namespace tavric::cli
