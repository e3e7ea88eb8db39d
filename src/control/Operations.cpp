#include "control/Operations.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "control/ActionGate.h"
#include "control/DeviceMonitor.h"
#include "device/DriverRequests.h"
#include "device/VeltraxUsb.h"
#include "flash/FlashJobs.h"
#include "flash/FlashPasses.h"
#include "flash/FlashReport.h"
#include "flash/IspScope.h"
#include "platform/Dialogs.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "protocol/SpiFlash.h"

namespace tavric {

namespace {

// The device monitor's table row of the product (the first and only one).
constexpr const char* kProductMatch = SupportedDevices[0].matchText;
constexpr const char* kProductFileBase = SupportedDevices[0].fileBaseName;

const char* MatchText(DeviceKind kind) {
    switch (kind) {
    case DeviceKind::Product: return kProductMatch;
    case DeviceKind::Update2fc6: return kUpdateMatch2fc6;
    case DeviceKind::Update0ea0: return kUpdateMatch0ea0;
    }
    return kProductMatch;
}

// The link's own rule for a path it can store (VeltraxUsb::Search).
bool Storable(const std::string& path) {
    return path.size() < VeltraxUsb::kDevicePathSize && path.find('\0') == std::string::npos;
}

FlashOutcome Busy() {
    FlashOutcome outcome;
    outcome.result = FlashResult::Ignored;
    return outcome;
}

}  // namespace

const char* KindName(DeviceKind kind) {
    switch (kind) {
    case DeviceKind::Product: return "product";
    case DeviceKind::Update2fc6: return "2FC6";
    case DeviceKind::Update0ea0: return "0EA0";
    }
    return "product";
}

bool OnAudioPath(DeviceKind kind) { return kind == DeviceKind::Product; }
const char* DriverName(DeviceKind kind) { return OnAudioPath(kind) ? "audio" : "vendor"; }
const char* UpdateFileBase() { return kProductFileBase; }

std::vector<FoundDevice> ListDevices() {
    std::vector<FoundDevice> found;
    DeviceIo& io = Usb.Io();
    for (const DeviceKind kind : {DeviceKind::Product, DeviceKind::Update2fc6, DeviceKind::Update0ea0}) {
        std::vector<std::string> paths;
        if (!io.ListInterfaces(OnAudioPath(kind) ? kGuidAudioInterface : kGuidUsbDeviceInterface, paths)) continue;
        for (const std::string& path : paths) {
            if (!Storable(path) || path.find(MatchText(kind)) == std::string::npos) continue;
            FoundDevice device{path, kind, {}};
            // Gone between the listing and the question: not there.
            if (!io.Describe(path, device.identity)) continue;
            if (device.identity.port.empty()) device.identity.port = path;
            found.push_back(std::move(device));
        }
    }
    return found;
}

bool DeviceNamed(const FoundDevice& device, const std::string& name) {
    if (name.empty()) return false;
    if (name == device.path || name == device.identity.port) return true;
    const std::string& serial = device.identity.serial;
    return !serial.empty() && EqualsIgnoringCase(serial, name);
}

bool ConnectDevice(const FoundDevice& device) {
    Usb.SetAudioPath(OnAudioPath(device.kind));
    Usb.SetMatchText(MatchText(device.kind));
    Usb.Connect();
    return Usb.IsFound();
}

std::string ProgrammingModeText() {
    if (AaiFlash) return "word programming";
    return ProgramBlockSize == kSmallProgramBlock ? "32-byte pages" : "256-byte pages";
}

DeviceInfo ReadDeviceInfo(DeviceKind kind, bool flashId, FlashObserver* observer) {
    DeviceInfo info;
    bool ok = true;
    if (kind == DeviceKind::Product) {
        // The window's firmware-version read.
        info.firmwareAsked = true;
        ok = ReadFirmwareVersion(info.firmware) && info.firmware.read;
    }
    if (flashId) {
        info.flashIdAsked = true;
        ActionGate::Entry entry(Activity::Engineering);
        if (entry) {
            FlashReport report(nullptr, observer);
            IspScope isp(true, &report);
            info.flashIdRead = ReadIdStep(report);
            info.ispLeft = isp.LeaveStep();
        }
        if (info.flashIdRead) {
            std::memcpy(info.flashId, FlashId, sizeof info.flashId);
            info.programming = ProgrammingModeText();
        }
        ok = ok && info.flashIdRead;
    }
    info.result = ok ? FlashResult::Success : FlashResult::Fail;
    // Silence from a device that is still listed is its own failure; a device gone from
    // the bus is lost.
    if (!ok || !info.ispLeft) info.deviceAttached = Usb.StillListed();
    if (!ok) info.cause = info.deviceAttached ? FlashCause::NoAnswer : FlashCause::DeviceLost;
    return info;
}

FlashOutcome UpdateDevice(FlashObserver* observer, SimpleUpdateView* view, PassReporter* passes, UpdateMode mode) {
    // An update (or any device action) already under way starts nothing.
    if (!ActionGate::UpdateMayStart()) return Busy();
    ActionGate::Entry entry(Activity::SimpleUpdate);
    if (!entry) return Busy();
    if (view && passes) return RunUpdate(mode, *view, *passes, observer);
    if (view) return RunUpdate(mode, *view, observer);
    FlashObservers none;
    return RunUpdate(mode, observer ? *observer : none);
}

FlashOutcome VerifyDevice(FlashObserver* observer, bool fastReads) {
    ActionGate::Entry entry(Activity::Engineering);
    if (!entry) return Busy();
    return RunVerify(observer, fastReads);
}

FlashOutcome ReadDevice(const ReadRequest& request, FlashObserver* observer, std::uint32_t* readEnd) {
    FlashOutcome outcome;
    std::uint32_t end = 0;
    if (readEnd) *readEnd = 0;
    if (request.length != 0) {
        const std::uint64_t wanted = std::uint64_t{request.start} + request.length;
        if (wanted > kFlashAddressLimit) {
            outcome.result = FlashResult::Refused;
            outcome.cause = FlashCause::RangeError;
            return outcome;
        }
        end = static_cast<std::uint32_t>(wanted);
    }
    ActionGate::Entry entry(Activity::Engineering);
    if (!entry) return Busy();
    // Within the window's buffer the read is the ISP page's; a larger one, or one whose
    // end the flash ID tells, goes into a buffer of its own.
    std::vector<std::uint8_t> own;
    const std::uint8_t* bytes = ReadBackBuffer;
    if (end != 0 && end <= kReadBackSize) {
        // The text dump runs from address 0: the rows below the range, never read, show
        // the read-back's fill byte as unread bytes do, not zeros that look like flash data.
        if (request.format == DumpFormat::Text) std::memset(ReadBackBuffer, kReadBackFill, request.start);
        outcome = RunRead(request.start, end, observer, request.fastReads);
    } else {
        outcome = RunReadInto(request.start, end, own, observer, request.fastReads);
        bytes = own.data();
    }
    if (readEnd) *readEnd = end;
    if (!outcome.Succeeded() || (request.path.empty() && request.stream == nullptr)) return outcome;
    std::FILE* file = request.stream ? request.stream : OpenFile(request.path, "wb");
    bool written = file != nullptr;
    if (file != nullptr) {
        if (request.format == DumpFormat::Text) {
            written = WriteFlashDump(file, bytes, end);
        } else {
            const std::uint32_t length = end - request.start;
            written = std::fwrite(bytes + request.start, 1, length, file) == length;
            if (std::fflush(file) != 0) written = false;
        }
        if (request.stream == nullptr && std::fclose(file) != 0) written = false;
    }
    if (!written) {
        outcome.result = FlashResult::Fail;
        outcome.failedStep = FlashStep::ReadBack;
        outcome.cause = FlashCause::FileNotWritten;
    }
    return outcome;
}

FlashOutcome EraseDevice(FlashObserver* observer) {
    ActionGate::Entry entry(Activity::Engineering);
    if (!entry) return Busy();
    if (CurrentDialogs().MessageBox(kUpdateConfirmText, "Warning", kMbOkCancel | kMbIconWarning) != kIdOk) {
        FlashOutcome outcome;
        outcome.result = FlashResult::Cancelled;
        return outcome;
    }
    return RunErase(observer);
}

}  // namespace tavric
