#include "cli/StationCommand.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <system_error>

#include "cli/Commands.h"
#include "cli/Interrupt.h"
#include "cli/Station.h"
#include "control/BehaviourTexts.h"
#include "control/IspAccess.h"
#include "control/Ledger.h"
#include "control/Operations.h"
#include "control/SimulatedProduct.h"
#include "image/FirmwareImage.h"
#include "platform/ChildProcess.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/Sha256.h"
#include "platform/Text.h"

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

// The place in the plug order of the simulated device the station sees (to unplug it).
bool SimulatedPlace(const StartOptions& s, const StationDevice& d, std::size_t& index) {
    if (s.simulatedDevices.empty()) {
        index = 0;
        return true;
    }
    for (std::size_t i = 0; i < s.simulatedDevices.size(); ++i) {
        if (!d.serial.empty() && SameSerial(s.simulatedDevices[i].serial, d.serial)) {
            index = i;
            return true;
        }
    }
    // A device without a serial: its port names its place ("1-3", the third plugged in).
    if (d.serial.empty() && d.path.rfind("1-", 0) == 0) {
        const std::size_t n = static_cast<std::size_t>(std::atoi(d.path.c_str() + 2));
        if (n >= 1 && n <= s.simulatedDevices.size()) {
            index = n - 1;
            return true;
        }
    }
    return false;
}

class DeviceWorld final : public StationWorld {
public:
    DeviceWorld(const CliOptions& options, SimulatedProduct* product)
        : options_(options), product_(product), startUs_(CurrentClock().NowUs()) {}

    std::vector<StationDevice> List() override {
        const std::vector<FoundDevice> found = ListDevices();
        std::map<std::string, int> serials;
        for (const FoundDevice& f : found)
            if (!f.identity.serial.empty()) ++serials[ToLower(f.identity.serial)];
        std::vector<StationDevice> devices;
        for (const FoundDevice& f : found) {
            StationDevice s;
            s.serial = f.identity.serial;
            s.path = f.identity.port.empty() ? f.path : f.identity.port;
            // A serial names a unit from one look to the next, wherever it is plugged in;
            // two units with one serial (it happens) are told apart by their ports.
            const bool unique = !s.serial.empty() && serials[ToLower(s.serial)] == 1;
            s.key = unique ? "serial " + ToLower(s.serial) : "port " + s.path;
            s.kind = KindName(f.kind);
            // The product or the chip in update mode as 2FC6; never 0EA0.
            s.updatable = f.kind != DeviceKind::Update0ea0;
            devices.push_back(std::move(s));
        }
        return devices;
    }
    bool Interrupted() override { return InterruptRequested(); }
    std::vector<std::string> ChildOptions(const StationDevice& device) override {
        std::vector<std::string> o = SimulatedChildOptions(options_, CurrentClock().NowUs() - startUs_);
        // Its port: the same in the update process, whose simulated devices are the
        // station's, plugged in in the same order.
        o.push_back("--device=" + device.path);
        return o;
    }
    void Lost(const StationDevice& device) override {
        // The update's simulated device left the bus in its own process: it leaves the
        // station's list too, as a real one would, until the schedule plugs it back in.
        std::size_t index = 0;
        if (product_ && SimulatedPlace(options_.start, device, index)) product_->Unplug(index);
    }

private:
    const CliOptions& options_;
    SimulatedProduct* product_;
    std::uint64_t startUs_;
};

}  // namespace

std::vector<std::string> SimulatedChildOptions(const CliOptions& options, std::uint64_t elapsedUs) {
    std::vector<std::string> o;
    const StartOptions& s = options.start;
    if (!s.simulate) return o;
    if (s.simulatedDevices.empty()) {
        o.push_back(std::string("--simulate=") + SimulatedName(s.device));
    } else {
        std::string list;
        for (const SimulatedUnit& unit : s.simulatedDevices)
            list += (list.empty() ? "" : ",") + std::string(SimulatedName(unit.kind)) + ":" + unit.serial +
                    (unit.flashPart.empty() ? "" : "/" + unit.flashPart);
        o.push_back("--simulate-devices=" + list);
    }
    if (!s.flashPart.empty()) o.push_back("--flash=" + s.flashPart);
    if (!s.simulateImage.empty()) o.push_back("--simulate-image=" + s.simulateImage);
    for (const std::string& fault : s.faults) o.push_back("--simulate-fault=" + fault);
    if (s.seedGiven) o.push_back("--seed=" + std::to_string(s.seed));
    // The moments still to come, counted from the update process's start.
    std::string schedule;
    for (const SimulatedPlug& event : s.plugSchedule) {
        if (event.atUs <= elapsedUs) continue;
        const char* action = event.action == SimulatedPlug::Action::Plug     ? "plug"
                             : event.action == SimulatedPlug::Action::Unplug ? "unplug"
                                                                             : "replug";
        char at[32];
        std::snprintf(at, sizeof at, "%.6f", static_cast<double>(event.atUs - elapsedUs) / 1e6);
        schedule += (schedule.empty() ? "" : ",") + std::string(action) + ":" + event.serial + "@" + at;
    }
    if (!schedule.empty()) o.push_back("--simulate-schedule=" + schedule);
    if (options.virtualTime) o.push_back("--virtual-time");
    // Test hook: each update holds at its first program block until the interrupt.
    if (options.command.pauseAtFirstProgramBlock) o.push_back("--test-pause-at-first-program-block");
    return o;
}

int CommandStation(const CliOptions& options, Output& output, SimulatedProduct* product) {
    const CommandOptions& c = options.command;
    if (!options.start.simulate && !CanEnterIspMode())
        return Fail(output, "station", kExitIspUnavailable, kIspUnavailableText);
    // The window's checks of the file, and --sha256.
    std::string name;
    if (const int code = LoadUpdateFile(c, output, name)) return code;
    std::error_code ec;
    const std::string absolute = Utf8Name(std::filesystem::absolute(Utf8Path(c.file), ec));
    LedgerFile file;
    std::string problem;
    if (!DescribeLedgerFile(absolute, ImageChecksum(), file, problem))
        return Fail(output, "station", kExitFileMissing, problem);
    if (const int code = CheckConfirmation(c, output)) return code;
    LedgerWriter ledger;
    if (!c.ledgerPath.empty() && !ledger.Open(c.ledgerPath, problem))
        return Fail(output, "station", kExitUsage, problem);
    const std::string program = OwnExecutablePath();
    if (program.empty())
        return Fail(output, "station", kExitFailed, "the program's own path is not known: no update can start");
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
    if (c.updateMode == UpdateMode::Smart) config.updateOptions.push_back("--smart");
    if (c.updateMode == UpdateMode::Fast) config.updateOptions.push_back("--fast");
    if (output.Mode() == OutputMode::Terminal) TerminalSize(config.width, config.height);
    DeviceWorld world(options, product);
    return RunStation(config, world, output);
}

}  // namespace tavric::cli
