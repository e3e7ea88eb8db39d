#include "cli/StationCommand.h"

#include <filesystem>
#include <system_error>

#include "cli/Commands.h"
#include "cli/Interrupt.h"
#include "cli/Station.h"
#include "control/BehaviourTexts.h"
#include "control/IspAccess.h"
#include "control/Ledger.h"
#include "control/Operations.h"
#include "control/SimulatedBus.h"
#include "image/FirmwareImage.h"
#include "platform/ChildProcess.h"
#include "platform/Paths.h"
#include "platform/Sha256.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace tavric::cli {

namespace {

// Every 200 ms: a device plugged in is started within a fifth of a second, and the
// list costs nothing (it asks the system for interface paths, no device for anything).
constexpr int kLookMs = 200;

const char* SimulatedName(SimulatedDevice device) {
    switch (device) {
    case SimulatedDevice::Product: return "product";
    case SimulatedDevice::Update2fc6: return "2fc6";
    case SimulatedDevice::Update0ea0: return "0ea0";
    case SimulatedDevice::None: return "none";
    }
    return "product";
}

void TerminalSize(std::size_t& width, std::size_t& height) {
    width = height = 0;
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
        width = static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
        height = static_cast<std::size_t>(info.srWindow.Bottom - info.srWindow.Top + 1);
    }
#else
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) {
        width = size.ws_col;
        height = size.ws_row;
    }
#endif
}

class DeviceWorld final : public StationWorld {
public:
    DeviceWorld(const CliOptions& options, SimulatedBus* bus) : options_(options), bus_(bus) {}

    std::vector<StationDevice> List() override {
        std::vector<StationDevice> devices;
        for (const FoundDevice& d : ListDevices()) {
            StationDevice s;
            s.key = d.path;
            s.path = d.path;
            s.kind = KindName(d.kind);
            // The product or the chip in update mode as 2FC6; never 0EA0.
            s.updatable = d.kind != DeviceKind::Update0ea0;
            devices.push_back(std::move(s));
        }
        return devices;
    }
    bool Interrupted() override { return InterruptRequested(); }
    std::vector<std::string> ChildOptions(const StationDevice& device) override {
        std::vector<std::string> o = SimulatedChildOptions(options_);
        o.push_back("--device=" + device.path);
        return o;
    }
    void Lost(const StationDevice&) override {
        // The update's simulated device was unplugged in its own process: unplug the
        // station's copy too, as the real device would have left the bus.
        if (bus_) bus_->Unplug();
    }

private:
    const CliOptions& options_;
    SimulatedBus* bus_;
};

int Refuse(Output& output, int code, const std::string& message) {
    output.Error(message);
    Verdict(output, "station", code, message);
    return code;
}

}  // namespace

std::vector<std::string> SimulatedChildOptions(const CliOptions& options) {
    std::vector<std::string> o;
    const StartOptions& s = options.start;
    if (!s.simulate) return o;
    o.push_back(std::string("--simulate=") + SimulatedName(s.device));
    if (!s.flashPart.empty()) o.push_back("--flash=" + s.flashPart);
    for (const std::string& fault : s.faults) o.push_back("--simulate-fault=" + fault);
    if (s.seedGiven) o.push_back("--seed=" + std::to_string(s.seed));
    if (options.virtualTime) o.push_back("--virtual-time");
    // Test hook: each update holds at its first program block until the interrupt.
    if (options.command.pauseAtFirstProgramBlock) o.push_back("--test-pause-at-first-program-block");
    return o;
}

int CommandStation(const CliOptions& options, Output& output, SimulatedBus* bus) {
    const CommandOptions& c = options.command;
    if (!options.start.simulate && !CanEnterIspMode()) return Refuse(output, kExitIspUnavailable, kIspUnavailableText);
    // The window's checks of the file, and --sha256.
    std::string name;
    if (const int code = LoadUpdateFile(c, output, name)) return code;
    std::error_code ec;
    const std::string absolute = Utf8Name(std::filesystem::absolute(Utf8Path(c.file), ec));
    LedgerFile file;
    std::string problem;
    if (!DescribeLedgerFile(absolute, ImageChecksum(), file, problem)) return Refuse(output, kExitFileMissing, problem);
    if (!c.yes && !IsTerminal(stdin))
        return Refuse(output, kExitUsage, "refusing to erase the flash without --yes: there is no terminal to ask on");
    LedgerWriter ledger;
    if (!c.ledgerPath.empty() && !ledger.Open(c.ledgerPath, problem)) return Refuse(output, kExitUsage, problem);
    const std::string program = OwnExecutablePath();
    if (program.empty()) return Refuse(output, kExitFailed, "the program's own path is not known: no update can start");
    // One question for the whole station, before the first device is touched.
    if (!c.yes && !AskToProceed(c, output)) {
        output.Final(kTextStationAborted, true);
        Verdict(output, "station", kExitInterrupted, kTextStationAborted);
        return kExitInterrupted;
    }

    StationConfig config;
    config.program = program;
    config.file = absolute;
    config.count = c.count;
    config.pollMs = kLookMs;
    config.ledger = c.ledgerPath.empty() ? nullptr : &ledger;
    config.fileInfo = file;
    config.modeledTime = options.virtualTime;
    // Each update process checks that the file is still the one checked here.
    config.childOptions = {"--sha256=" + file.sha256};
    if (config.ledger) config.childOptions.push_back("--read-firmware");
    if (output.Mode() == OutputMode::Terminal) TerminalSize(config.width, config.height);
    DeviceWorld world(options, bus);
    return RunStation(config, world, output);
}

}  // namespace tavric::cli
