#include "cli/Commands.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <system_error>
#include <vector>

#include "cli/Devices.h"
#include "cli/Interrupt.h"
#include "cli/Run.h"
#include "control/ActionGate.h"
#include "control/BehaviourTexts.h"
#include "control/IspAccess.h"
#include "device/VeltraxUsb.h"
#include "flash/FastPasses.h"
#include "flash/FlashPasses.h"
#include "flash/IspScope.h"
#include "flash/IspSequences.h"
#include "flash/SimpleUpdate.h"
#include "flash/SmartUpdate.h"
#include "image/FirmwareImage.h"
#include "image/UpdateFile.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/Paths.h"
#include "protocol/Registers.h"
#include "protocol/SpiFlash.h"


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

// Leaves ISP mode; says so when every leave try failed.
void LeaveIsp(IspScope& isp, RunTracker& tracker) {
    isp.Leave();
    if (isp.StillInIspMode()) tracker.OnPassText(kStillInUpdateModeText);
}

// The final line; with --virtual-time it also gives the modeled time.
std::string Timed(const std::string& text) {
    if (!g_reportModeledTime) return text;
    char time[64];
    std::snprintf(time, sizeof time, " [modeled time %.3f s]", static_cast<double>(CurrentClock().NowUs()) / 1e6);
    return text + time;
}

// After a failure: is the device still there?
bool DeviceLost() { return !Usb.Rescan(); }

// The end of a device operation that failed, was interrupted, or succeeded.
int Finish(Output& output, const CommandOptions& options, RunTracker& tracker, bool ok, const std::string& success,
           const std::string& failure, bool reportState) {
    const std::string state = reportState ? tracker.StateText() : std::string();
    if (tracker.Stopped()) {
        const std::string text = std::string("Interrupted: ") +
                                 (tracker.StillInIspMode() ? "the chip stayed in ISP mode (unplug it and plug it in again)"
                                                           : "left ISP mode") +
                                 " and closed the link; " + tracker.StateText();
        output.Final(Timed(text), true);
        Verdict(output, options.command, kExitInterrupted, text, tracker.StateText());
        return kExitInterrupted;
    }
    if (ok) {
        output.Final(Timed(success), false);
        Verdict(output, options.command, kExitOk, success, state);
        return kExitOk;
    }
    const bool lost = DeviceLost();
    const std::string text = lost ? failure + " (the device was lost)" : failure;
    output.Final(Timed(text), true);
    Verdict(output, options.command, lost ? kExitDeviceLost : kExitFailed, text, state);
    return lost ? kExitDeviceLost : kExitFailed;
}


std::string ModeText() {
    if (AaiFlash) return "word programming";
    return ProgramBlockSize == kSmallProgramBlock ? "32-byte pages" : "256-byte pages";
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
    if (!ConnectLink(device)) return Fail(output, options.command, kExitDeviceLost, "the device went away");
    nlohmann::ordered_json info = DeviceJson(device);
    info["event"] = "info";
    output.Line(std::string("kind: ") + KindName(device.kind));
    output.Line("path: " + device.path);
    output.Line(std::string("driver: ") + DriverName(device.kind));
    bool ok = true;
    if (device.kind == DeviceKind::Product) {
        // The window's firmware-version read.
        Usb.Open();
        SelectBank(kBankMailbox);
        std::uint8_t major = 0, minor = 0;
        const bool read = ReadReg(reg::kFwVersionMajor, major) && ReadReg(reg::kFwVersionMinor, minor);
        Usb.Close();
        const std::string version =
            read ? "V" + std::to_string(unsigned{major}) + "." + std::to_string(unsigned{minor}) : "unknown";
        output.Line("firmware: " + version);
        info["firmware"] = read ? nlohmann::ordered_json(version) : nlohmann::ordered_json();
    }
    if (options.flashId) {
        ActionGate::Entry entry(Activity::Engineering);
        IspScope isp;
        const bool read = FlashReadId();
        SelectFlashMode();
        isp.Leave();
        if (isp.StillInIspMode()) output.Message(kStillInUpdateModeText);
        char id[16];
        std::snprintf(id, sizeof id, "%02X %02X %02X", FlashId[0], FlashId[1], FlashId[2]);
        if (read) {
            output.Line(std::string("flash ID: ") + id + " (" + ModeText() + ")");
            info["flash_id"] = id;
            info["programming"] = ModeText();
        } else {
            ok = false;
            info["flash_id"] = nullptr;
        }
    }
    output.Event(info);
    if (!ok) {
        const bool lost = DeviceLost();
        return Fail(output, options.command, lost ? kExitDeviceLost : kExitFailed,
                    lost ? "the device was lost while reading the flash ID" : "the flash ID could not be read");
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

int CommandUpdate(const CommandOptions& options, Output& output) {
    std::string name;
    if (const int code = LoadFile(options, output, name)) return code;
    if (const int code = CheckConfirmation(options, output)) return code;
    FoundDevice device;
    if (const int code = ChooseDevice(options, output, device)) return code;
    if (device.kind == DeviceKind::Update0ea0)
        return Fail(output, options.command, kExitCannotUpdate,
                    "the chip in update mode as 0EA0 cannot take an update (the window offers it none)");
    if (!ConnectLink(device)) return Fail(output, options.command, kExitDeviceLost, "the device went away");

    ConsoleDialogs dialogs(options.yes, output);
    ScopedDialogs installed(dialogs);
    RunTracker tracker(output, options.pauseAtFirstProgramBlock);
    tracker.SetRange(0, ImageLength);
    tracker.EstimateUpdate();
    UpdateView view(tracker);
    SimpleUpdateResult result = SimpleUpdateResult::Ignored;
    {
        ActionGate::Entry entry(Activity::SimpleUpdate);
        if (entry) result = RunUpdate(options.updateMode, view, view);
    }
    switch (result) {
    case SimpleUpdateResult::Cancelled:
        output.Final("Abort Firmware update process", true);
        Verdict(output, options.command, kExitInterrupted, "Abort Firmware update process", tracker.StateText());
        return kExitInterrupted;
    case SimpleUpdateResult::Ignored:
    case SimpleUpdateResult::NothingToWrite:
        return Fail(output, options.command, kExitFileRefused, kNothingToWriteText);
    case SimpleUpdateResult::Interrupted:
    case SimpleUpdateResult::Success:
    case SimpleUpdateResult::Fail: break;
    }
    return Finish(output, options, tracker, result == SimpleUpdateResult::Success, "Firmware update success!",
                  "Firmware update Fail!", true);
}

// VerifyAction over the loaded image with the fast pass: its texts, and the link closed at its end.
bool FastVerifyAction(PassReporter& reporter) {
    reporter.ShowStep(kTextStartVerifying);
    Usb.Open();
    const bool ok = FastVerifyPass(RangeStart, RangeStart + ImageLength, reporter);
    if (ok) reporter.ShowStep("Verifying Success");
    Usb.Close();
    return ok;
}

int CommandVerify(const CommandOptions& options, Output& output) {
    std::string name;
    if (const int code = LoadFile(options, output, name)) return code;
    FoundDevice device;
    if (const int code = ChooseDevice(options, output, device)) return code;
    if (!ConnectLink(device)) return Fail(output, options.command, kExitDeviceLost, "the device went away");
    RunTracker tracker(output, false);
    tracker.SetRange(0, ImageLength);
    CliPassReporter reporter(tracker);
    tracker.BeginPhase("enter-isp", kTextEnterIspMode);
    ActionGate::Entry entry(Activity::Engineering);
    IspScope isp;
    // Either closes the link at its end.
    const bool ok = options.fastReads ? FastVerifyAction(reporter) : VerifyAction(true, reporter);
    isp.Reopen();
    LeaveIsp(isp, tracker);
    return Finish(output, options, tracker, ok, "Verifying Success: the flash holds " + name,
                  "Verifying Fail: the flash differs from " + name, false);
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

bool WriteRaw(const std::string& path, std::uint32_t start, std::uint32_t end) {
    std::FILE* file = OpenFile(path, "wb");
    if (!file) return false;
    bool good = std::fwrite(ReadBackBuffer + start, 1, end - start, file) == end - start;
    if (std::fflush(file) != 0) good = false;
    if (std::fclose(file) != 0) good = false;
    return good;
}

int CommandRead(const CommandOptions& options, Output& output) {
    if (const int code = CheckOutputFile(options, output)) return code;
    const std::uint32_t start = options.readStart;
    const std::uint32_t end = options.readStart + options.readLength;  // checked by the option rules
    FoundDevice device;
    if (const int code = ChooseDevice(options, output, device)) return code;
    if (!ConnectLink(device)) return Fail(output, options.command, kExitDeviceLost, "the device went away");
    RunTracker tracker(output, false);
    tracker.SetRange(start, end);
    CliPassReporter reporter(tracker, options.readFormat == ReadFormat::Text ? options.file : std::string());
    tracker.BeginPhase("enter-isp", kTextEnterIspMode);
    ActionGate::Entry entry(Activity::Engineering);
    IspScope isp;
    tracker.BeginPhase("read", "Read Flash data back");
    // The text dump runs from address 0: the rows below the range, never read, show
    // the pass's fill byte as unread bytes do, not zeros that look like flash data.
    if (options.readFormat == ReadFormat::Text) std::memset(ReadBackBuffer, kReadBackFill, start);
    bool ok = (options.fastReads ? FastReadBackPass(start, end, reporter) : ReadBackPass(start, end, reporter)) &&
              !tracker.Stopped();
    LeaveIsp(isp, tracker);
    if (ok && options.readFormat == ReadFormat::Binary && !WriteRaw(options.file, start, end)) {
        output.Message(kTextDumpWriteFail);
        ok = false;
    }
    char range[64];
    std::snprintf(range, sizeof range, "0x%06X to 0x%06X", start, end);
    return Finish(output, options, tracker, ok, std::string("Read Flash content Success: ") + range + " in " + options.file,
                  std::string("Read Flash content Fail: ") + range, false);
}

int CommandErase(const CommandOptions& options, Output& output) {
    if (const int code = CheckConfirmation(options, output)) return code;
    FoundDevice device;
    if (const int code = ChooseDevice(options, output, device)) return code;
    if (!ConnectLink(device)) return Fail(output, options.command, kExitDeviceLost, "the device went away");
    ConsoleDialogs dialogs(options.yes, output);
    if (dialogs.MessageBox(kUpdateConfirmText, "Warning", kMbOkCancel | kMbIconWarning) != kIdOk) {
        output.Final("Abort erase", true);
        Verdict(output, options.command, kExitInterrupted, "Abort erase", FlashStateText(FlashState::Untouched, 0));
        return kExitInterrupted;
    }
    RunTracker tracker(output, false);
    CliPassReporter reporter(tracker);
    tracker.OnStepText(kTextEnterIspMode);
    ActionGate::Entry entry(Activity::Engineering);
    IspScope isp;
    // Auto's erase: the flash mode (for the protect value), clear status, chip erase;
    // then protect as the update's end does.
    FlashReadId();
    SelectFlashMode();
    bool ok = false;
    if (!tracker.ShouldStop()) {
        tracker.OnStepText(kTextClearStatus);
        ClearStatusRegister();
        if (!tracker.ShouldStop()) {
            ok = EraseAction(true, reporter);  // closes the link at its end
            if (ok && !reporter.EraseBegan()) {
                tracker.OnPassText(kTextEraseFail);
                ok = false;
            }
            if (ok) tracker.MarkErased();
        }
    }
    isp.Reopen();
    bool isProtected = true;
    // The chip erase runs to its end; an interrupt that came during it stops here.
    if (!tracker.ShouldStop()) {
        tracker.BeginPhase("protect", "Protect flash");
        isProtected = ProtectFlashChecked();
    }
    LeaveIsp(isp, tracker);
    if (!isProtected) tracker.OnPassText(kFlashLeftUnprotectedText);
    return Finish(output, options, tracker, ok, isProtected ? "Flash erased and protected" : "Flash erased",
                  "Erase Flash Fail", true);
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

int RunCommand(const CommandOptions& options, Output& output) {
    // A build that cannot put a real chip into ISP mode refuses the commands that need
    // it before anything else, with nothing sent; list and info without --flash-id still work.
    const bool entersIsp = options.command == "update" || options.command == "verify" || options.command == "read" ||
                           options.command == "erase" || (options.command == "info" && options.flashId);
    if (entersIsp && !CanEnterIspMode())
        return Fail(output, options.command, kExitIspUnavailable, kIspUnavailableText);
    if (options.command == "list") return CommandList(options, output);
    if (options.command == "info") return CommandInfo(options, output);
    if (options.command == "update") return CommandUpdate(options, output);
    if (options.command == "verify") return CommandVerify(options, output);
    if (options.command == "read") return CommandRead(options, output);
    if (options.command == "erase") return CommandErase(options, output);
    return Fail(output, options.command, kExitUsage, "unknown command '" + options.command + "'; see --help");
}

}  // namespace tavric::cli
