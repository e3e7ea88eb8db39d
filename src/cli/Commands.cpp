#include "cli/Commands.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <vector>

#include "cli/Interrupt.h"
#include "cli/Run.h"
#include "control/BehaviourTexts.h"
#include "control/IspAccess.h"
#include "control/Operations.h"
#include "flash/FlashPasses.h"
#include "flash/FlashTexts.h"
#include "flash/IspScope.h"
#include "flash/SimpleUpdate.h"
#include "image/FirmwareImage.h"
#include "image/UpdateFile.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/Paths.h"

namespace tavric::cli {

namespace {

bool g_reportModeledTime = false;
constexpr std::uint32_t kWaitPollMs = 100;

bool StdinIsTerminal() { return IsTerminal(stdin); }

// The window's confirmation, asked on the terminal unless --yes answered it.
class ConsoleDialogs final : public Dialogs {
public:
    ConsoleDialogs(bool yes, Output& output) : yes_(yes), output_(output) {}
    int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override {
        if ((flags & kMbOkCancel) == 0) return kIdOk;
        if (yes_) return kIdOk;
        if (!StdinIsTerminal()) return kIdCancel;
        output_.Flush();
        std::fprintf(stderr, "%s: %s\nProceed? [y/N] ", caption.c_str(), text.c_str());
        std::fflush(stderr);
        std::string answer;
        if (!std::getline(std::cin, answer) || InterruptRequested()) return kIdCancel;
        return (answer == "y" || answer == "Y" || answer == "yes" || answer == "YES") ? kIdOk : kIdCancel;
    }
    bool OpenFile(const FileDialogSpec&, std::string&) override { return false; }
    bool SaveFile(const FileDialogSpec&, std::string&) override { return false; }
    void ShowException(const std::string& message) override { output_.Error(message); }

private:
    bool yes_;
    Output& output_;
};

// Ends the command: an error line on stderr, and the verdict.
int Fail(Output& output, const std::string& command, int code, const std::string& message) {
    output.Error(message);
    if (output.Json()) Verdict(output, command, code, message);
    return code;
}

std::string DeviceLine(const FoundDevice& d) {
    return d.path + "\t" + KindName(d.kind) + "\t" + DriverName(d.kind);
}

nlohmann::ordered_json DeviceJson(const FoundDevice& d) {
    return {{"path", d.path}, {"kind", KindName(d.kind)}, {"driver", DriverName(d.kind)}};
}

// Waits for a device while --wait allows; lists every poll, sends no request.
std::vector<FoundDevice> FindDevices(const CommandOptions& options, bool& interrupted) {
    const std::uint64_t waitUs = static_cast<std::uint64_t>(options.waitSeconds * 1e6);
    const std::uint64_t start = CurrentClock().NowUs();
    interrupted = false;
    for (;;) {
        std::vector<FoundDevice> all = ListDevices();
        if (!options.device.empty()) {
            std::vector<FoundDevice> named;
            for (const FoundDevice& d : all)
                if (d.path == options.device) named.push_back(d);
            if (!named.empty()) return {named.front()};
        } else if (!all.empty()) {
            return all;
        }
        if (CurrentClock().NowUs() - start >= waitUs) return {};
        if (InterruptRequested()) {
            interrupted = true;
            return {};
        }
        Sleep(kWaitPollMs);
    }
}

// The one device the command works on, found and connected; or the exit code.
int ChooseDevice(const CommandOptions& options, Output& output, FoundDevice& chosen) {
    bool interrupted = false;
    const std::vector<FoundDevice> found = FindDevices(options, interrupted);
    if (interrupted) return Fail(output, options.command, kExitInterrupted, "interrupted while waiting for a device");
    if (found.empty()) {
        if (!options.device.empty())
            return Fail(output, options.command, kExitNoDevice,
                        "no device at " + options.device + " (tavric-flash list shows the devices found)");
        return Fail(output, options.command, kExitNoDevice, "No device is available");
    }
    if (found.size() > 1) {
        std::string names;
        for (const FoundDevice& d : found) names += "\n  " + DeviceLine(d);
        output.Error(std::to_string(found.size()) + " devices found; choose one with --device=PATH:" + names);
        if (output.Json()) Verdict(output, options.command, kExitManyDevices, "more than one device");
        return kExitManyDevices;
    }
    chosen = found.front();
    return kExitOk;
}

// Loads FILE, or without it the window's update file, with the window's checks.
int LoadFile(const CommandOptions& options, Output& output, std::string& name) {
    UpdateFileCandidate candidate;
    if (options.file.empty()) {
        const std::string dir = CurrentDirectoryPath();
        candidate = FindUpdateFile(dir, UpdateFileBase());
        if (!candidate.found) {
            if (!candidate.unopenableName.empty())
                return Fail(output, options.command, kExitFileMissing,
                            UpdateFileRefusedText(candidate.unopenableName,
                                                  {UpdateFileVerdict::Unreadable, update_file_problem::kCannotBeRead}));
            return Fail(output, options.command, kExitFileMissing,
                        std::string("No Updated File ! (no ") + UpdateFileBase() + ".hex or " + UpdateFileBase() +
                            ".bin in " + (dir.empty() ? "the current folder" : dir) + ")");
        }
    } else {
        const std::string& path = options.file;
        const std::string shown = Utf8Name(Utf8Path(path).filename());
        std::error_code ec;
        const auto status = std::filesystem::status(Utf8Path(path), ec);
        if (ec || !std::filesystem::exists(status))
            return Fail(output, options.command, kExitFileMissing, path + ": no such file");
        if (std::filesystem::is_directory(status))
            return Fail(output, options.command, kExitFileMissing, path + ": is a folder, not an update file");
        if (!std::filesystem::is_regular_file(status))
            return Fail(output, options.command, kExitFileMissing, path + ": not a regular file");
        const ImageLoader loader = ChooseLoader(path);
        if (loader == ImageLoader::None)
            return Fail(output, options.command, kExitFileRefused,
                        UpdateFileRefusedText(shown, {UpdateFileVerdict::NotIntelHex, "neither a .hex nor a .bin file"}));
        candidate.found = true;
        candidate.kind = loader == ImageLoader::Hex ? UpdateFileKind::Hex : UpdateFileKind::Bin;
        candidate.name = shown;
        candidate.path = path;
    }
    const UpdateFileCheck check = LoadUpdateFile(candidate);
    if (check.verdict == UpdateFileVerdict::Unreadable)
        return Fail(output, options.command, kExitFileMissing, UpdateFileRefusedText(candidate.name, check));
    if (check.verdict != UpdateFileVerdict::Ready)
        return Fail(output, options.command, kExitFileRefused, UpdateFileRefusedText(candidate.name, check));
    UpdateFilePath = candidate.path;
    name = candidate.name;
    char sum[8];
    std::snprintf(sum, sizeof sum, "%04X", ImageChecksum());
    output.Line(UpdateFileReadyText(candidate.name));
    output.Event({{"event", "file"}, {"path", candidate.path}, {"bytes", ImageLength}, {"checksum", sum}});
    return kExitOk;
}

// The final line; with --virtual-time it also gives the modeled time.
std::string Timed(const std::string& text) {
    if (!g_reportModeledTime) return text;
    char time[64];
    std::snprintf(time, sizeof time, " [modeled time %.3f s]", static_cast<double>(CurrentClock().NowUs()) / 1e6);
    return text + time;
}

// The device's attachment and ISP mode after an operation: what the user must still
// know. Nothing about update mode once the device is gone.
void SayIspState(Output& output, const FlashOutcome& outcome) {
    if (!outcome.ispLeft && outcome.deviceAttached) output.Message(kStillInUpdateModeText);
}

// The end of a device operation from its outcome: the last line, the verdict and the
// exit code. `state` is what the flash holds or what a verify found (empty: none); a
// failure's last line says it too, unless the failure text already does.
int Finish(Output& output, const CommandOptions& options, const FlashOutcome& outcome, const std::string& success,
           const std::string& failure, const std::string& state, bool stateInFailureLine = true) {
    if (outcome.result == FlashResult::Interrupted) {
        const std::string isp = !outcome.deviceAttached ? "the device is gone"
                                : outcome.ispLeft       ? "left ISP mode"
                                                        : "the chip stayed in ISP mode (unplug it and plug it in again)";
        const std::string text = "Interrupted: " + isp + " and closed the link" + (state.empty() ? "" : "; " + state);
        output.Final(Timed(text), true);
        Verdict(output, options.command, kExitInterrupted, text, state);
        return kExitInterrupted;
    }
    if (outcome.Succeeded()) {
        output.Final(Timed(success), false);
        Verdict(output, options.command, kExitOk, success, state);
        return kExitOk;
    }
    const bool lost = !outcome.deviceAttached;
    const std::string text = lost ? failure + " (the device was lost)" : failure;
    // The last line says what the flash holds on a failure too (JSON has it in "flash").
    std::string line = text;
    if (!state.empty() && stateInFailureLine) line += "; " + state;
    output.Final(Timed(line), true);
    const int code = lost ? kExitDeviceLost : kExitFailed;
    Verdict(output, options.command, code, text, state);
    return code;
}

int CommandList(const CommandOptions& options, Output& output) {
    bool interrupted = false;
    const std::vector<FoundDevice> found = options.waitSeconds > 0 ? FindDevices(options, interrupted) : ListDevices();
    for (const FoundDevice& d : found) {
        output.Line(DeviceLine(d));
        nlohmann::ordered_json event = DeviceJson(d);
        event["event"] = "device";
        output.Event(event);
    }
    if (interrupted) return Fail(output, options.command, kExitInterrupted, "interrupted while waiting for a device");
    const std::string text = std::to_string(found.size()) + (found.size() == 1 ? " device found" : " devices found");
    if (found.empty()) output.Line("No device is available");
    Verdict(output, options.command, kExitOk, text);
    return kExitOk;
}

int CommandInfo(const CommandOptions& options, Output& output) {
    FoundDevice device;
    if (const int code = ChooseDevice(options, output, device)) return code;
    if (!ConnectDevice(device)) return Fail(output, options.command, kExitDeviceLost, "the device went away");
    RunTracker tracker(output, false);
    const DeviceInfo info = ReadDeviceInfo(device.kind, options.flashId, &tracker);
    nlohmann::ordered_json event = DeviceJson(device);
    event["event"] = "info";
    output.Line(std::string("kind: ") + KindName(device.kind));
    output.Line("path: " + device.path);
    output.Line(std::string("driver: ") + DriverName(device.kind));
    if (info.firmwareAsked) {
        const std::string version = info.firmware.read ? "V" + std::to_string(unsigned{info.firmware.major}) + "." +
                                                             std::to_string(unsigned{info.firmware.minor})
                                                       : "unknown";
        output.Line("firmware: " + version);
        event["firmware"] = info.firmware.read ? nlohmann::ordered_json(version) : nlohmann::ordered_json();
    }
    if (info.flashIdAsked) {
        FlashOutcome isp;
        isp.ispLeft = info.ispLeft;
        isp.deviceAttached = info.deviceAttached;
        SayIspState(output, isp);
        if (info.flashIdRead) {
            char id[16];
            std::snprintf(id, sizeof id, "%02X %02X %02X", info.flashId[0], info.flashId[1], info.flashId[2]);
            output.Line(std::string("flash ID: ") + id + " (" + info.programming + ")");
            event["flash_id"] = id;
            event["programming"] = info.programming;
        } else {
            event["flash_id"] = nullptr;
        }
    }
    output.Event(event);
    if (info.result != FlashResult::Success) {
        const bool lost = info.cause == FlashCause::DeviceLost;
        const std::string what = info.flashIdAsked && !info.flashIdRead ? "the flash ID" : "the firmware version";
        return Fail(output, options.command, lost ? kExitDeviceLost : kExitFailed,
                    lost ? "the device was lost while reading " + what
                         : what + " could not be read: the device did not answer");
    }
    Verdict(output, options.command, kExitOk, std::string(KindName(device.kind)) + " at " + device.path);
    return kExitOk;
}

// Update and erase erase the flash: without --yes they ask on a terminal, and refuse
// where there is none to ask on.
int CheckConfirmation(const CommandOptions& options, Output& output) {
    if (options.yes || StdinIsTerminal()) return kExitOk;
    return Fail(output, options.command, kExitUsage,
                "refusing to erase the flash without --yes: there is no terminal to ask on");
}

// The device for a command that works on one, found and connected; or the exit code.
int Connect(const CommandOptions& options, Output& output, FoundDevice& device) {
    if (const int code = ChooseDevice(options, output, device)) return code;
    if (!ConnectDevice(device)) return Fail(output, options.command, kExitDeviceLost, "the device went away");
    return kExitOk;
}

int CommandUpdate(const CommandOptions& options, Output& output, FlashObserver* log) {
    std::string name;
    if (const int code = LoadFile(options, output, name)) return code;
    if (const int code = CheckConfirmation(options, output)) return code;
    FoundDevice device;
    if (const int code = ChooseDevice(options, output, device)) return code;
    if (device.kind == DeviceKind::Update0ea0)
        return Fail(output, options.command, kExitCannotUpdate,
                    "the chip in update mode as 0EA0 cannot take an update (the window offers it none)");
    if (!ConnectDevice(device)) return Fail(output, options.command, kExitDeviceLost, "the device went away");

    ConsoleDialogs dialogs(options.yes, output);
    ScopedDialogs installed(dialogs);
    // The estimator knows the window's sequence: the quicker ones show each pass's share.
    RunTracker tracker(output, options.updateMode == UpdateMode::Full, options.pauseAtFirstProgramBlock);
    FlashObservers observers{&tracker, log};
    const FlashOutcome outcome = UpdateDevice(&observers, nullptr, nullptr, options.updateMode);
    switch (outcome.result) {
    case FlashResult::Cancelled:
        output.Final(kTextUpdateAborted, true);
        Verdict(output, options.command, kExitInterrupted, kTextUpdateAborted, FlashStateText(outcome));
        return kExitInterrupted;
    case FlashResult::Ignored:
    case FlashResult::Refused:
    case FlashResult::NothingToWrite: return Fail(output, options.command, kExitFileRefused, kNothingToWriteText);
    case FlashResult::Interrupted:
    case FlashResult::Success:
    case FlashResult::Fail: break;
    }
    SayIspState(output, outcome);
    if (outcome.Succeeded() && !(outcome.protectKnown && outcome.isProtected))
        output.Message(kFlashLeftUnprotectedText);
    return Finish(output, options, outcome, kTextUpdateSuccess, kTextUpdateFail, FlashStateText(outcome));
}

int CommandVerify(const CommandOptions& options, Output& output) {
    std::string name;
    if (const int code = LoadFile(options, output, name)) return code;
    FoundDevice device;
    if (const int code = Connect(options, output, device)) return code;
    RunTracker tracker(output, false);
    const FlashOutcome outcome = VerifyDevice(&tracker, options.fastReads);
    SayIspState(output, outcome);
    char at[16];
    std::snprintf(at, sizeof at, "0x%06X", outcome.flashAddress);
    const std::string failure = outcome.compared ? "Verifying Fail: the flash differs from " + name + " at " + at
                                                 : "Verifying Fail: the flash was not compared with " + name;
    return Finish(output, options, outcome, "Verifying Success: the flash holds " + name, failure,
                  ComparisonText(outcome), false);
}

// The output file of read: a folder or a missing folder is refused before any request;
// an existing file is replaced only after a good read.
int CheckOutputFile(const CommandOptions& options, Output& output) {
    const std::filesystem::path path = Utf8Path(options.file);
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        return Fail(output, options.command, kExitFileMissing, options.file + ": is a folder");
    const std::filesystem::path parent = path.parent_path();
    if (!parent.empty() && !std::filesystem::is_directory(parent, ec))
        return Fail(output, options.command, kExitFileMissing, options.file + ": no such folder");
    return kExitOk;
}

int CommandRead(const CommandOptions& options, Output& output) {
    if (const int code = CheckOutputFile(options, output)) return code;
    FoundDevice device;
    if (const int code = Connect(options, output, device)) return code;
    RunTracker tracker(output, false);
    ReadRequest request;
    request.fastReads = options.fastReads;
    request.start = options.readStart;
    request.length = options.readLength;  // checked by the option rules
    request.path = options.file;
    request.format = options.readFormat == ReadFormat::Text ? DumpFormat::Text : DumpFormat::Binary;
    const FlashOutcome outcome = ReadDevice(request, &tracker);
    SayIspState(output, outcome);
    if (outcome.cause == FlashCause::FileNotWritten) output.Message(kTextDumpWriteFail);
    char range[64];
    std::snprintf(range, sizeof range, "0x%06X to 0x%06X", request.start, request.start + request.length);
    return Finish(output, options, outcome, std::string("Read Flash content Success: ") + range + " in " + options.file,
                  std::string("Read Flash content Fail: ") + range, {});
}

int CommandErase(const CommandOptions& options, Output& output) {
    if (const int code = CheckConfirmation(options, output)) return code;
    FoundDevice device;
    if (const int code = Connect(options, output, device)) return code;
    ConsoleDialogs dialogs(options.yes, output);
    ScopedDialogs installed(dialogs);
    RunTracker tracker(output, false);
    const FlashOutcome outcome = EraseDevice(&tracker);
    if (outcome.result == FlashResult::Cancelled) {
        output.Final("Abort erase", true);
        Verdict(output, options.command, kExitInterrupted, "Abort erase", FlashStateText(outcome));
        return kExitInterrupted;
    }
    SayIspState(output, outcome);
    const bool isProtected = outcome.protectKnown && outcome.isProtected;
    if (outcome.Succeeded() && !isProtected) output.Message(kFlashLeftUnprotectedText);
    if (outcome.cause == FlashCause::EraseNeverBegan) output.Message(kTextEraseFail);
    return Finish(output, options, outcome, isProtected ? "Flash erased and protected" : "Flash erased",
                  kTextEraseFail, FlashStateText(outcome));
}

}  // namespace

void ReportModeledTime(bool on) { g_reportModeledTime = on; }

void Verdict(Output& output, const std::string& command, int exitCode, const std::string& message,
             const std::string& flashState) {
    if (!output.Json()) return;
    const char* result = exitCode == kExitOk ? "success" : exitCode == kExitInterrupted ? "interrupted" : "fail";
    nlohmann::ordered_json event = {{"event", "verdict"}, {"command", command}, {"result", result}, {"exit_code", exitCode},
                            {"message", message}};
    if (!flashState.empty()) event["flash"] = flashState;
    if (g_reportModeledTime) event["modeled_s"] = static_cast<double>(CurrentClock().NowUs()) / 1e6;
    output.Event(event);
}

int RunCommand(const CommandOptions& options, Output& output, FlashObserver* updateLog) {
    // A build that cannot put a real chip into ISP mode refuses the commands that need
    // it before anything else, with nothing sent; list and info without --flash-id still work.
    const bool entersIsp = options.command == "update" || options.command == "verify" || options.command == "read" ||
                           options.command == "erase" || (options.command == "info" && options.flashId);
    if (entersIsp && !CanEnterIspMode())
        return Fail(output, options.command, kExitIspUnavailable, kIspUnavailableText);
    if (options.command == "list") return CommandList(options, output);
    if (options.command == "info") return CommandInfo(options, output);
    if (options.command == "update") return CommandUpdate(options, output, updateLog);
    if (options.command == "verify") return CommandVerify(options, output);
    if (options.command == "read") return CommandRead(options, output);
    if (options.command == "erase") return CommandErase(options, output);
    return Fail(output, options.command, kExitUsage, "unknown command '" + options.command + "'; see --help");
}

}  // namespace tavric::cli
