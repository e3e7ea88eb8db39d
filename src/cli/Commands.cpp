#include "cli/Commands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <system_error>
#include <vector>

#include "cli/Interrupt.h"
#include "cli/RunTracker.h"
#include "control/BehaviourTexts.h"
#include "control/IspAccess.h"
#include "control/Ledger.h"
#include "control/LedgerRecorder.h"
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

constexpr char kNoticeLine[] = "tavric-flash: stopping after this step\n";

// While a device operation runs, the first interrupt says at once that it was heard.
class InterruptNotice {
public:
    InterruptNotice() { SetInterruptNotice(kNoticeLine); }
    ~InterruptNotice() { SetInterruptNotice(nullptr); }
    InterruptNotice(const InterruptNotice&) = delete;
    InterruptNotice& operator=(const InterruptNotice&) = delete;
};

// The window's confirmation, asked on the terminal unless --yes answered it.
class ConsoleDialogs final : public Dialogs {
public:
    ConsoleDialogs(bool yes, Output& output) : yes_(yes), output_(output) {}
    int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override {
        if ((flags & kMbOkCancel) == 0) return kIdOk;
        if (yes_) return kIdOk;
        if (!StdinIsTerminal()) return kIdCancel;
        // An interrupt at the question is a no, not a step to stop after.
        SetInterruptNotice(nullptr);
        struct Rearm {
            ~Rearm() { SetInterruptNotice(kNoticeLine); }
        } rearm;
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

// A text from the system (a port path, a serial string) as one field of a line: no tab
// or line end of its own.
std::string Field(const std::string& text) {
    std::string field = text;
    for (char& c : field)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return field;
}

std::string SerialText(const FoundDevice& d) { return d.identity.serial.empty() ? "-" : Field(d.identity.serial); }

// list's line: port, kind, driver, serial ("-" for none), separated by tabs.
std::string DeviceLine(const FoundDevice& d) {
    return Field(d.identity.port) + "\t" + KindName(d.kind) + "\t" + DriverName(d.kind) + "\t" + SerialText(d);
}

// What names the device in a sentence: "1-4.2 (product, serial TV0042)".
std::string DeviceName(const FoundDevice& d) {
    return Field(d.identity.port) + " (" + KindName(d.kind) +
           (d.identity.serial.empty() ? ", no serial)" : ", serial " + Field(d.identity.serial) + ")");
}

// The device's identity as JSON; with `event`, as the line of that event.
nlohmann::ordered_json DeviceJson(const FoundDevice& d, const char* event = nullptr) {
    nlohmann::ordered_json json;
    if (event) json["event"] = event;
    json["port"] = d.identity.port;
    json["serial"] = d.identity.serial.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(d.identity.serial);
    json["path"] = d.path;
    json["kind"] = KindName(d.kind);
    json["driver"] = DriverName(d.kind);
    return json;
}

// The device the command works on, once chosen: every verdict names it.
bool g_haveDevice = false;
FoundDevice g_device;

// The link sees the chosen device and no other (set by RunCommand).
const std::function<void(const std::string&)>* g_onlyDevice = nullptr;

// Waits for a device while --wait allows; lists every poll, sends no request. With
// --device only the devices it names (a port, a serial that two devices share: both).
std::vector<FoundDevice> FindDevices(const CommandOptions& options, bool& interrupted) {
    const std::uint64_t waitUs = static_cast<std::uint64_t>(options.waitSeconds * 1e6);
    const std::uint64_t start = CurrentClock().NowUs();
    interrupted = false;
    for (;;) {
        std::vector<FoundDevice> all = ListDevices();
        if (!options.device.empty()) {
            std::vector<FoundDevice> named;
            for (const FoundDevice& d : all)
                if (DeviceNamed(d, options.device)) named.push_back(d);
            if (!named.empty()) return named;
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
    // From here the process sees this device alone, and every line names it.
    if (g_onlyDevice && *g_onlyDevice) (*g_onlyDevice)(chosen.path);
    g_device = chosen;
    g_haveDevice = true;
    output.Event(DeviceJson(chosen, "device"));
    if (options.command != "info") output.Line("device: " + DeviceName(chosen));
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
            return Fail(
                output, options.command, kExitFileRefused,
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
    if (!options.sha256.empty()) {
        // The file as it is on the disk now, so that it is the one the image came from.
        LedgerFile described;
        std::string problem;
        if (!DescribeLedgerFile(candidate.path, ImageChecksum(), described, problem))
            return Fail(output, options.command, kExitFileMissing, problem);
        if (described.sha256 != options.sha256)
            return Fail(output, options.command, kExitFileRefused,
                        candidate.name + " refused: its SHA-256 is " + described.sha256 + ", not " + options.sha256 +
                            " (--sha256)");
    }
    UpdateFilePath = candidate.path;
    name = candidate.name;
    char sum[8];
    std::snprintf(sum, sizeof sum, "%04X", ImageChecksum());
    output.Line(UpdateFileReadyText(candidate.name));
    output.Event(
        {{"event", "file"}, {"path", AbsoluteName(candidate.path)}, {"bytes", ImageLength}, {"checksum", sum}});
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
// know, as the window's file label says it. Nothing about update mode once the device
// is gone; that it is gone, after a success (a failure's last line says it was lost).
void SayIspState(Output& output, const FlashOutcome& outcome) {
    if (outcome.ispLeft) return;
    if (outcome.deviceAttached) output.Message(kStillInUpdateModeText);
    else if (outcome.Succeeded()) output.Message(kDeviceGoneText);
}

// After a success whose protect did not take; a leave that failed is said instead.
void SayUnprotected(Output& output, const FlashOutcome& outcome) {
    if (outcome.Succeeded() && outcome.ispLeft && !(outcome.protectKnown && outcome.isProtected))
        output.Message(kFlashLeftUnprotectedText);
}

// The end of a device operation from its outcome: the last line, the verdict and the
// exit code. `state` is what the flash holds or what a verify found (empty: none); a
// failure's last line says it too, unless the failure text already does.
// `extra`: more fields of the verdict line; `said` gets the verdict's text.
int Finish(Output& output, const CommandOptions& options, const FlashOutcome& outcome, const std::string& success,
           const std::string& failure, const std::string& state, bool stateInFailureLine = true,
           const nlohmann::ordered_json& extra = {}, std::string* said = nullptr) {
    if (outcome.result == FlashResult::Interrupted) {
        const std::string isp = !outcome.deviceAttached ? "the device is gone"
                                : outcome.ispLeft       ? "left ISP mode"
                                                  : "the chip stayed in ISP mode (unplug it and plug it in again)";
        const std::string text = "Interrupted: " + isp + " and closed the link" + (state.empty() ? "" : "; " + state);
        output.Final(Timed(text), true);
        Verdict(output, options.command, kExitInterrupted, text, state, extra);
        if (said) *said = text;
        return kExitInterrupted;
    }
    if (outcome.Succeeded()) {
        output.Final(Timed(success), false);
        Verdict(output, options.command, kExitOk, success, state, extra);
        if (said) *said = success;
        return kExitOk;
    }
    const bool lost = !outcome.deviceAttached;
    const std::string text = lost ? failure + " (the device was lost)" : failure;
    // The last line says what the flash holds on a failure too (JSON has it in "flash").
    std::string line = text;
    if (!state.empty() && stateInFailureLine) line += "; " + state;
    output.Final(Timed(line), true);
    const int code = lost ? kExitDeviceLost : kExitFailed;
    Verdict(output, options.command, code, text, state, extra);
    if (said) *said = text;
    return code;
}

std::string FirmwareText(const FirmwareVersion& v) {
    return "V" + std::to_string(unsigned{v.major}) + "." + std::to_string(unsigned{v.minor});
}

int CommandList(const CommandOptions& options, Output& output) {
    bool interrupted = false;
    const std::vector<FoundDevice> found =
        options.waitSeconds > 0 || !options.device.empty() ? FindDevices(options, interrupted) : ListDevices();
    if (interrupted) return Fail(output, options.command, kExitInterrupted, "interrupted while waiting for a device");
    // A device asked for by name that is not there is no empty list.
    if (found.empty() && !options.device.empty())
        return Fail(output, options.command, kExitNoDevice,
                    "no device at " + options.device + " (tavric-flash list shows the devices found)");
    for (const FoundDevice& d : found) {
        output.Line(DeviceLine(d));
        output.Event(DeviceJson(d, "device"));
    }
    const std::string text = std::to_string(found.size()) + (found.size() == 1 ? " device found" : " devices found");
    if (found.empty()) output.Line("No device is available");
    Verdict(output, options.command, kExitOk, text);
    return kExitOk;
}

// The device for a command that works on one, found and connected; or the exit code.
int Connect(const CommandOptions& options, Output& output, FoundDevice& device) {
    if (const int code = ChooseDevice(options, output, device)) return code;
    if (!ConnectDevice(device)) return Fail(output, options.command, kExitDeviceLost, "the device went away");
    return kExitOk;
}

int CommandInfo(const CommandOptions& options, Output& output) {
    FoundDevice device;
    if (const int code = Connect(options, output, device)) return code;
    RunTracker tracker(output, false);
    std::optional<InterruptNotice> notice(std::in_place);
    const DeviceInfo info = ReadDeviceInfo(device.kind, options.flashId, &tracker);
    notice.reset();
    nlohmann::ordered_json event = DeviceJson(device, "info");
    output.Line("port: " + Field(device.identity.port));
    output.Line("serial: " + (device.identity.serial.empty() ? std::string("none") : Field(device.identity.serial)));
    output.Line(std::string("kind: ") + KindName(device.kind));
    output.Line("path: " + Field(device.path));
    output.Line(std::string("driver: ") + DriverName(device.kind));
    if (info.firmwareAsked) {
        const std::string version = info.firmware.read ? FirmwareText(info.firmware) : "unknown";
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
        // The firmware version is read first: a loss there is not a loss at the flash ID.
        const std::string what = info.firmwareAsked && !info.firmware.read ? "the firmware version" : "the flash ID";
        return Fail(output, options.command, lost ? kExitDeviceLost : kExitFailed,
                    lost ? "the device was lost while reading " + what
                         : what + " could not be read: the device did not answer");
    }
    Verdict(output, options.command, kExitOk, DeviceName(device));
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
    // The ledger is opened before any request: one that cannot take the records
    // ends the command with nothing sent.
    LedgerWriter ledger;
    LedgerStart start;
    if (!options.ledgerPath.empty()) {
        std::string problem;
        if (!ledger.Open(options.ledgerPath, problem)) return Fail(output, options.command, kExitUsage, problem);
        if (!DescribeLedgerFile(UpdateFilePath, ImageChecksum(), start.file, problem))
            return Fail(output, options.command, kExitFileMissing, problem);
        start.command = "update";
        // The port names the device as --device= takes it; the serial where it has one.
        start.device = {device.identity.port.empty() ? device.path : device.identity.port, device.identity.serial,
                        KindName(device.kind)};
    }
    if (!ConnectDevice(device)) return Fail(output, options.command, kExitDeviceLost, "the device went away");

    // The firmware version before and after (two register reads each, beyond the
    // window's requests): for the ledger, or when asked.
    const bool readFirmware = (options.readFirmware || ledger.IsOpen()) && device.kind == DeviceKind::Product;
    FirmwareVersion before, after;
    if (readFirmware) ReadFirmwareVersion(before);

    ConsoleDialogs dialogs(options.yes, output);
    ScopedDialogs installed(dialogs);
    // The estimator knows the window's sequence: the quicker ones show each pass's share.
    RunTracker tracker(output, options.updateMode == UpdateMode::Full, options.pauseAtFirstProgramBlock,
                       options.pauseAtFirstErasePoll);
    LedgerRecorder recorder(ledger, start);
    FlashObservers observers{&tracker, log};
    if (ledger.IsOpen()) observers.Add(&recorder);
    std::optional<InterruptNotice> notice(std::in_place);
    const FlashOutcome outcome = UpdateDevice(&observers, nullptr, nullptr, options.updateMode);
    notice.reset();
    if (readFirmware && outcome.deviceAttached) ReadFirmwareVersion(after);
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
    // No start record: the update stopped before its first attempt touched the flash.
    if (recorder.Failed() && !recorder.Started())
        return Fail(
            output, options.command, kExitFailed,
            recorder.Problem() + "; the update stopped before the flash was touched (" + FlashStateText(outcome) + ")");
    SayUnprotected(output, outcome);
    // What the ledger and the station keep beside the message.
    nlohmann::ordered_json extra = {{"cause", outcome.Succeeded() || outcome.cause == FlashCause::None
                                                  ? nlohmann::ordered_json()
                                                  : nlohmann::ordered_json(FlashCauseName(outcome.cause))},
                                    {"flash_state", FlashStateName(outcome.flash)},
                                    {"attempts", outcome.attempts}};
    if (readFirmware) {
        extra["firmware_before"] =
            before.read ? nlohmann::ordered_json(FirmwareText(before)) : nlohmann::ordered_json();
        extra["firmware_after"] = after.read ? nlohmann::ordered_json(FirmwareText(after)) : nlohmann::ordered_json();
    }
    std::string said;
    int code = Finish(output, options, outcome, kTextUpdateSuccess, kTextUpdateFail, FlashStateText(outcome), true,
                      extra, &said);
    if (recorder.Started()) {
        LedgerEnd end;
        end.result = ResultName(code);
        end.exitCode = code;
        end.flashText = FlashStateText(outcome);
        end.message = said;
        end.modeledTime = ModeledTimeReported();
        end.device = start.device;
        end.firmwareBefore = before.read ? FirmwareText(before) : "";
        end.firmwareAfter = after.read ? FirmwareText(after) : "";
        end.file = start.file;
        if (!recorder.End(end)) {
            output.Error(recorder.Problem());
            if (code == kExitOk) code = kExitFailed;
        }
    }
    return code;
}

int CommandVerify(const CommandOptions& options, Output& output) {
    std::string name;
    if (const int code = LoadFile(options, output, name)) return code;
    FoundDevice device;
    if (const int code = Connect(options, output, device)) return code;
    RunTracker tracker(output, false);
    std::optional<InterruptNotice> notice(std::in_place);
    const FlashOutcome outcome = VerifyDevice(&tracker, options.fastReads);
    notice.reset();
    SayIspState(output, outcome);
    char at[16];
    std::snprintf(at, sizeof at, "0x%06X", outcome.flashAddress);
    const std::string failure = outcome.compared ? "Verifying Fail: the flash differs from " + name + " at " + at
                                                 : "Verifying Fail: the flash was not compared with " + name;
    return Finish(output, options, outcome, "Verifying Success: the flash holds " + name, failure,
                  ComparisonText(outcome), false);
}

// The output file of read, checked before any request: a folder, a missing folder, a
// file or folder that may not be written is refused. Nothing is created or changed: an
// existing file is replaced only after a good read.
int CheckOutputFile(const CommandOptions& options, Output& output) {
    if (options.file == "-") return kExitOk;
    const std::filesystem::path path = Utf8Path(options.file);
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        return Fail(output, options.command, kExitFileMissing, options.file + ": is a folder");
    const std::filesystem::path parent = path.parent_path();
    if (!parent.empty() && !std::filesystem::is_directory(parent, ec))
        return Fail(output, options.command, kExitFileMissing, options.file + ": no such folder");
    if (std::filesystem::exists(path, ec)) {
        // Opened for writing without truncating it, and closed again.
        std::FILE* file = OpenFile(options.file, "r+b");
        if (file == nullptr)
            return Fail(output, options.command, kExitFileMissing,
                        options.file + ": cannot be written (" + std::strerror(errno) + ")");
        std::fclose(file);
        return kExitOk;
    }
    // A new file: the folder must take it. Made and taken away again.
    std::FILE* file = OpenFile(options.file, "wb");
    if (file == nullptr)
        return Fail(output, options.command, kExitFileMissing,
                    options.file + ": cannot be written (" + std::strerror(errno) + ")");
    std::fclose(file);
    std::filesystem::remove(path, ec);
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
    request.length = options.readLength;  // checked by the option rules; 0: to the end of the flash
    const bool toStdout = options.file == "-";
    if (toStdout) {
        SetBinaryMode(stdout);
        request.stream = stdout;
    } else {
        request.path = options.file;
    }
    request.format = options.readFormat == ReadFormat::Text ? DumpFormat::Text : DumpFormat::Binary;
    std::uint32_t end = 0;
    std::optional<InterruptNotice> notice(std::in_place);
    const FlashOutcome outcome = ReadDevice(request, &tracker, &end);
    notice.reset();
    SayIspState(output, outcome);
    if (outcome.cause == FlashCause::FileNotWritten) output.Message(kTextDumpWriteFail);
    char range[64];
    if (end != 0) std::snprintf(range, sizeof range, "0x%06X to 0x%06X", request.start, end);
    else std::snprintf(range, sizeof range, "from 0x%06X", request.start);
    const std::string where = toStdout ? "standard output" : options.file;
    std::string failure = std::string("Read Flash content Fail: ") + range;
    if (outcome.result == FlashResult::Refused && outcome.cause == FlashCause::RangeError)
        failure +=
            end == 0 && request.length == 0 ? " (the flash ID tells no size: give --length)" : " (beyond the flash)";
    return Finish(output, options, outcome, std::string("Read Flash content Success: ") + range + " in " + where,
                  failure, {});
}

int CommandErase(const CommandOptions& options, Output& output) {
    if (const int code = CheckConfirmation(options, output)) return code;
    FoundDevice device;
    if (const int code = ChooseDevice(options, output, device)) return code;
    // As the update refuses it: the window offers this device no flash work.
    if (device.kind == DeviceKind::Update0ea0)
        return Fail(output, options.command, kExitCannotUpdate,
                    "the chip in update mode as 0EA0 cannot be erased (the window offers it no update)");
    if (!ConnectDevice(device)) return Fail(output, options.command, kExitDeviceLost, "the device went away");
    ConsoleDialogs dialogs(options.yes, output);
    ScopedDialogs installed(dialogs);
    RunTracker tracker(output, false, false, options.pauseAtFirstErasePoll);
    std::optional<InterruptNotice> notice(std::in_place);
    const FlashOutcome outcome = EraseDevice(&tracker);
    notice.reset();
    if (outcome.result == FlashResult::Cancelled) {
        output.Final("Abort erase", true);
        Verdict(output, options.command, kExitInterrupted, "Abort erase", FlashStateText(outcome));
        return kExitInterrupted;
    }
    SayIspState(output, outcome);
    SayUnprotected(output, outcome);
    const bool isProtected = outcome.protectKnown && outcome.isProtected;
    if (outcome.cause == FlashCause::EraseNeverBegan) output.Message(kTextEraseFail);
    return Finish(output, options, outcome, isProtected ? "Flash erased and protected" : "Flash erased", kTextEraseFail,
                  FlashStateText(outcome));
}

}  // namespace

int Fail(Output& output, const std::string& command, int code, const std::string& message) {
    output.Error(message);
    Verdict(output, command, code, message);
    return code;
}

const char* ResultName(int exitCode) {
    return exitCode == kExitOk ? "success" : exitCode == kExitInterrupted ? "interrupted" : "fail";
}

void ReportModeledTime(bool on) { g_reportModeledTime = on; }
bool ModeledTimeReported() { return g_reportModeledTime; }

int CheckConfirmation(const CommandOptions& options, Output& output) {
    if (options.yes || StdinIsTerminal()) return kExitOk;
    return Fail(output, options.command, kExitUsage,
                "refusing to erase the flash without --yes: there is no terminal to ask on");
}

int LoadUpdateFile(const CommandOptions& options, Output& output, std::string& name) {
    return LoadFile(options, output, name);
}

bool AskToProceed(const CommandOptions& options, Output& output) {
    ConsoleDialogs dialogs(options.yes, output);
    return dialogs.MessageBox(kUpdateConfirmText, "Warning", kMbOkCancel | kMbIconWarning) == kIdOk;
}

void Verdict(Output& output, const std::string& command, int exitCode, const std::string& message,
             const std::string& flashState, const nlohmann::ordered_json& extra) {
    if (!output.Json()) return;
    nlohmann::ordered_json event = {{"event", "verdict"},
                                    {"command", command},
                                    {"result", ResultName(exitCode)},
                                    {"exit_code", exitCode},
                                    {"message", message}};
    event["device"] = g_haveDevice ? DeviceJson(g_device) : nlohmann::ordered_json();
    if (!flashState.empty()) event["flash"] = flashState;
    if (extra.is_object()) event.update(extra);
    if (g_reportModeledTime) event["modeled_s"] = static_cast<double>(CurrentClock().NowUs()) / 1e6;
    output.Event(event);
}

int RunCommand(const CommandOptions& options, Output& output, FlashObserver* updateLog,
               const std::function<void(const std::string&)>& onlyDevice) {
    g_haveDevice = false;
    g_onlyDevice = &onlyDevice;
    struct Forget {
        ~Forget() { g_onlyDevice = nullptr; }
    } forget;
    // A build that cannot put a real chip into ISP mode refuses the commands that need
    // it before anything else, with nothing sent; list and info without --flash-id still work.
    const bool entersIsp = options.command == "update" || options.command == "verify" || options.command == "read" ||
                           options.command == "erase" || (options.command == "info" && options.flashId);
    if (entersIsp && !CanEnterIspMode()) return Fail(output, options.command, kExitIspUnavailable, kIspUnavailableText);
    if (options.command == "list") return CommandList(options, output);
    if (options.command == "info") return CommandInfo(options, output);
    if (options.command == "update") return CommandUpdate(options, output, updateLog);
    if (options.command == "verify") return CommandVerify(options, output);
    if (options.command == "read") return CommandRead(options, output);
    if (options.command == "erase") return CommandErase(options, output);
    return Fail(output, options.command, kExitUsage, "unknown command '" + options.command + "'; see --help");
}

}  // namespace tavric::cli
