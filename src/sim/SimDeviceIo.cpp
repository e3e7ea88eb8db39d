#include "sim/SimDeviceIo.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "platform/Clock.h"
#include "platform/Text.h"
#include "sim/SimConstants.h"

namespace tavric::sim {

namespace {
std::string IdText(const SimUsbId& id) {
    char text[24];
    std::snprintf(text, sizeof text, id.upperCasePath ? "VID_%04X&PID_%04X" : "vid_%04x&pid_%04x", id.vid, id.pid);
    return text;
}

std::array<std::uint8_t, kDeviceDescriptorSize> DeviceDescriptor(const SimUsbId& id) {
    // The descriptor's bytes in rows of its fields.
    // clang-format off
    return {0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40,
            static_cast<std::uint8_t>(id.vid), static_cast<std::uint8_t>(id.vid >> 8),
            static_cast<std::uint8_t>(id.pid), static_cast<std::uint8_t>(id.pid >> 8),
            0x00, 0x01, 0x01, 0x02, 0x03, 0x01};
    // clang-format on
}
}  // namespace

std::string ToString(const LoggedRequest& r) {
    char head[96];
    std::snprintf(head, sizeof head, "#%llu %s %02X %02X v=%04X i=%04X n=%u [",
                  static_cast<unsigned long long>(r.number), r.path == RequestPath::Audio ? "audio" : "vendor",
                  r.bmRequestType, r.bRequest, r.wValue, r.wIndex, static_cast<unsigned>(r.dataLength));
    std::string text = head;
    for (std::size_t i = 0; i < r.data.size(); ++i) {
        if (i > 0) text += ' ';
        AppendHex(text, r.data[i], 2);
    }
    return text + (r.ok ? "] ok" : "] failed");
}

std::uint32_t LatencyUs(LatencyProfile profile) { return profile == LatencyProfile::FullSpeed ? 1000u : 125u; }

SimDeviceIo::SimDeviceIo() = default;
SimDeviceIo::~SimDeviceIo() = default;

SimDeviceIo::Unit& SimDeviceIo::At(SimDeviceId device) {
    if (device >= units_.size()) throw std::out_of_range("no such simulated device");
    return units_[device];
}
const SimDeviceIo::Unit& SimDeviceIo::At(SimDeviceId device) const {
    if (device >= units_.size()) throw std::out_of_range("no such simulated device");
    return units_[device];
}

SimDeviceId SimDeviceIo::Plug(const SimUsbId& id, const FlashPart& part) {
    Unit unit;
    unit.id = id;
    unit.chip = std::make_unique<SimChip>(part);
    unit.plugged = true;
    unit.generation = nextGeneration_++;
    const unsigned number = static_cast<unsigned>(units_.size() + 1);
    char text[24];
    std::snprintf(text, sizeof text, "SIM%04u", number);
    unit.serial = text;
    unit.port = "1-" + std::to_string(number);
    unit.chip->AttachFaults(&faults_);
    units_.push_back(std::move(unit));
    return units_.size() - 1;
}

void SimDeviceIo::SetSerial(SimDeviceId device, std::string serial) { At(device).serial = std::move(serial); }
const std::string& SimDeviceIo::Serial(SimDeviceId device) const { return At(device).serial; }
void SimDeviceIo::SetPort(SimDeviceId device, std::string port) { At(device).port = std::move(port); }
const std::string& SimDeviceIo::Port(SimDeviceId device) const { return At(device).port; }

void SimDeviceIo::Unplug(SimDeviceId device) {
    Unit& u = At(device);
    if (!u.plugged) return;
    u.plugged = false;
    u.chip->PowerCycle();
}

void SimDeviceIo::Replug(SimDeviceId device) {
    Unit& u = At(device);
    if (u.plugged) return;
    u.plugged = true;
    u.generation = nextGeneration_++;
}

void SimDeviceIo::Reenumerate(SimDeviceId device, const SimUsbId& id) {
    Unplug(device);
    At(device).id = id;
    Replug(device);
}

bool SimDeviceIo::IsPlugged(SimDeviceId device) const { return At(device).plugged; }
const SimUsbId& SimDeviceIo::UsbId(SimDeviceId device) const { return At(device).id; }
SimChip& SimDeviceIo::Chip(SimDeviceId device) { return *At(device).chip; }

void SimDeviceIo::SetClassUnavailable(const Guid& interfaceClass, bool unavailable) {
    if (unavailable) unavailableClasses_.insert(GuidText(interfaceClass));
    else unavailableClasses_.erase(GuidText(interfaceClass));
}

std::string SimDeviceIo::PathOn(SimDeviceId device, const Guid& cls) const {
    const Unit& u = At(device);
    // Every USB device has an entry on the USB device class; only the product carries
    // the audio driver's interface.
    char tail[64];
    if (cls == kGuidUsbDeviceInterface) {
        std::snprintf(tail, sizeof tail, "#5&2b6c1a3f&0&%u#{", static_cast<unsigned>(device + 1));
        return "\\\\?\\usb#" + IdText(u.id) + tail + GuidText(cls) + "}";
    }
    if (cls == kGuidAudioInterface && u.id.driver == SimDriver::Audio) {
        std::snprintf(tail, sizeof tail, "&mi_00#6&1d3e5f7a&0&%u&0000#{", static_cast<unsigned>(device + 1));
        return "\\\\?\\usb#" + IdText(u.id) + tail + GuidText(cls) + "}\\global";
    }
    return {};
}

void SimDeviceIo::SetFaultPlan(const FaultPlan& plan) {
    faults_.Install(plan);
    planUnplugDone_ = false;
    lastAnswer_.clear();
    for (Unit& u : units_)
        if (!u.ownFaults) u.chip->PlanChanged();
}

void SimDeviceIo::SetFaultPlan(SimDeviceId device, const FaultPlan& plan) {
    Unit& u = At(device);
    if (!u.ownFaults) u.ownFaults = std::make_unique<FaultState>();
    u.ownFaults->Install(plan);
    u.ownUnplugDone = false;
    lastAnswer_.clear();
    u.chip->AttachFaults(u.ownFaults.get());
    u.chip->PlanChanged();
}

void SimDeviceIo::SetPlugSchedule(std::vector<SimPlugEvent> schedule) {
    const std::uint64_t now = ModeledNowUs();
    for (SimPlugEvent& e : schedule) {
        At(e.device);  // a device that does not exist is the caller's mistake, now
        e.atUs += now;
    }
    std::stable_sort(schedule.begin(), schedule.end(),
                     [](const SimPlugEvent& a, const SimPlugEvent& b) { return a.atUs < b.atUs; });
    schedule_ = std::move(schedule);
}

void SimDeviceIo::RunSchedule() {
    if (schedule_.empty()) return;
    const std::uint64_t now = ModeledNowUs();
    std::size_t done = 0;
    for (; done < schedule_.size() && schedule_[done].atUs <= now; ++done) {
        const SimPlugEvent& e = schedule_[done];
        switch (e.action) {
        case SimPlugAction::Plug: Replug(e.device); break;
        case SimPlugAction::Unplug: Unplug(e.device); break;
        case SimPlugAction::Replug:
            Unplug(e.device);
            Replug(e.device);
            break;
        }
    }
    schedule_.erase(schedule_.begin(), schedule_.begin() + static_cast<std::ptrdiff_t>(done));
}

bool SimDeviceIo::FindPath(const std::string& path, SimDeviceId& device, bool& audioInterface) const {
    for (SimDeviceId d = 0; d < units_.size(); ++d) {
        if (!units_[d].plugged) continue;
        for (const Guid* cls : {&kGuidUsbDeviceInterface, &kGuidAudioInterface}) {
            const std::string p = PathOn(d, *cls);
            if (p.empty() || !EqualsIgnoringCase(p, path)) continue;
            device = d;
            audioInterface = cls == &kGuidAudioInterface;
            return true;
        }
    }
    return false;
}

bool SimDeviceIo::Describe(const std::string& path, DeviceIdentity& identity) {
    RunSchedule();
    identity = DeviceIdentity{};
    SimDeviceId d = 0;
    bool audio = false;
    if (!FindPath(path, d, audio)) return false;
    identity.port = units_[d].port;
    identity.serial = units_[d].serial;
    return true;
}

void SimDeviceIo::ResetCounters() {
    requests_ = failed_ = rejected_ = 0;
    for (Unit& u : units_) {
        u.chip->ResetCounters();
        u.chip->Flash().ResetCounters();
    }
}

bool SimDeviceIo::ListInterfaces(const Guid& cls, std::vector<std::string>& paths) {
    RunSchedule();
    paths.clear();
    if (unavailableClasses_.count(GuidText(cls))) return false;
    for (SimDeviceId d = 0; d < units_.size(); ++d) {
        if (!units_[d].plugged) continue;
        std::string p = PathOn(d, cls);
        if (!p.empty()) paths.push_back(std::move(p));
    }
    return true;
}

DeviceHandle SimDeviceIo::Open(const std::string& path) {
    RunSchedule();
    SimDeviceId d = 0;
    bool audio = false;
    if (!FindPath(path, d, audio)) return kNoHandle;
    const DeviceHandle h = nextHandle_++;
    handles_[h] = OpenHandle{d, units_[d].generation, audio};
    return h;
}

void SimDeviceIo::Close(DeviceHandle handle) { handles_.erase(handle); }

bool SimDeviceIo::Reject(const std::string& why) {
    ++rejected_;
    lastRejection_ = why;
    return false;
}

bool SimDeviceIo::Finish(LoggedRequest& entry, bool ok) {
    entry.ok = ok;
    if (!ok) {
        ++failed_;
        if (entry.deviceToHost) entry.data.clear();
    }
    entry.timeUs = ModeledNowUs();
    entry.faults = FaultsOf(units_[entry.device]).StruckNow();
    if (logging_) log_.push_back(std::move(entry));
    return ok;
}

bool SimDeviceIo::Control(DeviceHandle handle, std::uint32_t code, const std::uint8_t* in, std::uint32_t inLength,
                          std::uint8_t* out, std::uint32_t outLength) {
    RunSchedule();
    const auto it = handles_.find(handle);
    if (it == handles_.end()) return Reject("unknown handle");
    const OpenHandle h = it->second;
    if (!units_[h.device].plugged || units_[h.device].generation != h.generation) return Reject("device gone");

    if (depth_ == scratch_.size()) scratch_.push_back(std::make_unique<Scratch>());
    Scratch& scratch = *scratch_[depth_];
    struct Depth {
        std::size_t& depth;
        explicit Depth(std::size_t& d) : depth(d) { ++depth; }
        ~Depth() { --depth; }
    } nested(depth_);

    DecodedRequest& r = scratch.request;
    std::string why;
    if (!DecodeDriverRequest(code, in, inLength, out, outLength, r, &why)) return Reject(why);
    // Each driver answers only on its own interface.
    if (r.path == RequestPath::Audio && !h.audioInterface) return Reject("property request without the audio driver");
    if (r.path == RequestPath::VendorDriver && (h.audioInterface || units_[h.device].id.driver != SimDriver::Vendor))
        return Reject("vendor driver not bound to this device");
    if (r.dataLength > kMaxControlLength) return Reject("transfer longer than a control request can carry");

    const SimDeviceId device = h.device;
    FaultState& faults = FaultsOf(units_[device]);
    bool& planUnplugDone = units_[device].ownFaults ? units_[device].ownUnplugDone : planUnplugDone_;
    ++requests_;
    const std::uint64_t number = faults.NextRequest();
    // A fresh entry; its byte buffer keeps its room (a logged entry takes its own along).
    LoggedRequest& entry = scratch.entry;
    std::vector<std::uint8_t> bytes = std::move(entry.data);
    bytes.clear();
    entry = LoggedRequest{};
    entry.data = std::move(bytes);
    entry.number = requests_;
    entry.device = device;
    static_cast<DriverRequest&>(entry) = r;

    const FaultPlan& plan = faults.Plan();
    if (beforeRequest_) beforeRequest_(number, device);
    // The bytes sent are kept for the log only (the hook may have switched it).
    if (!r.deviceToHost && logging_) entry.data.assign(r.data.begin(), r.data.end());
    if (plan.unplugAtRequest != 0 && !planUnplugDone && number >= plan.unplugAtRequest) {
        planUnplugDone = true;
        Unplug(device);
    }
    if (units_[device].plugged && faults.Strikes(FaultKind::Unplug)) Unplug(device);
    if (units_[device].plugged && faults.Strikes(FaultKind::Replug)) {
        Unplug(device);
        Replug(device);
    }
    Unit& unit = units_[device];
    if (!unit.plugged || unit.generation != h.generation) return Finish(entry, false);

    WaitUs(LatencyUs(latency_));
    if (plan.failFraction > 0.0 && faults.Random().Chance(plan.failFraction)) return Finish(entry, false);
    if (faults.Strikes(FaultKind::Fail)) return Finish(entry, false);
    if (faults.Strikes(FaultKind::LyingAck)) {
        if (r.deviceToHost) entry.data.clear();  // nothing came back
        return Finish(entry, true);
    }
    if (!Dispatch(unit, r, out, entry)) return Finish(entry, false);
    // Without faults planned nothing goes wrong on the way back, and what AnswerFaults
    // keeps for later faults is dropped when a plan is installed.
    if (r.deviceToHost && r.dataLength > 0 && r.kind == RequestKind::VendorControl && !faults.Plan().faults.empty())
        AnswerFaults(faults, out, entry);
    return Finish(entry, true);
}

// What goes wrong on the way back: `out` and the log hold the chip's true answer.
void SimDeviceIo::AnswerFaults(FaultState& faults, std::uint8_t* out, LoggedRequest& entry) {
    answerCopy_.assign(entry.data.begin(), entry.data.end());
    if (!lastAnswer_.empty() && faults.Strikes(FaultKind::StaleAnswer)) {
        const std::size_t n = std::min(lastAnswer_.size(), entry.data.size());
        std::copy_n(lastAnswer_.begin(), n, out);
        std::copy_n(lastAnswer_.begin(), n, entry.data.begin());
    }
    if (faults.Strikes(FaultKind::ReadFlip)) {
        const std::uint32_t bit = faults.Random().Below(static_cast<std::uint32_t>(entry.data.size() * 8));
        out[bit / 8] = static_cast<std::uint8_t>(out[bit / 8] ^ (1u << (bit % 8)));
        entry.data[bit / 8] = out[bit / 8];
    }
    if (faults.Strikes(FaultKind::ShortRead)) {
        // The driver reports success; the bytes past the delivered ones keep whatever
        // the caller's buffer held.
        const std::uint32_t delivered = faults.Random().Below(static_cast<std::uint32_t>(entry.data.size()));
        const std::vector<std::uint8_t> before = preAnswer_;
        for (std::size_t i = delivered; i < entry.data.size() && i < before.size(); ++i) out[i] = before[i];
        entry.data.resize(delivered);
    }
    lastAnswer_.swap(answerCopy_);
}

bool SimDeviceIo::Dispatch(Unit& unit, const DecodedRequest& r, std::uint8_t* out, LoggedRequest& entry) {
    switch (r.kind) {
    case RequestKind::SetSupport: return true;
    case RequestKind::DescriptorProbe: {
        if (r.bmRequestType != 0x80 || r.wValue != 0x0100) return false;  // only the device descriptor
        const auto d = DeviceDescriptor(unit.id);
        const std::uint32_t n = std::min<std::uint32_t>(r.dataLength, kDeviceDescriptorSize);
        std::copy_n(d.begin(), n, out);
        entry.data.assign(d.begin(), d.begin() + n);
        return true;
    }
    case RequestKind::VendorControl: break;
    }
    if (r.path == RequestPath::VendorDriver) {
        const std::uint8_t want = r.deviceToHost ? kTypeVendorIn : kTypeVendorOut;
        if (r.bmRequestType != want) return false;  // the chip answers vendor requests to "other" only
    }
    if (!r.deviceToHost)
        return unit.chip->Request(false, r.bRequest, r.wValue, r.wIndex, r.data.data(), nullptr, r.dataLength);
    if (!FaultsOf(unit).Plan().faults.empty()) preAnswer_.assign(out, out + r.dataLength);  // for a short read
    // The chip answers into the entry's buffer; a stalled request leaves nothing in `out`
    // and its entry is emptied when it is finished.
    entry.data.assign(r.dataLength, 0);
    if (!unit.chip->Request(true, r.bRequest, r.wValue, r.wIndex, nullptr, entry.data.data(), r.dataLength))
        return false;
    std::copy(entry.data.begin(), entry.data.end(), out);
    return true;
}

}  // namespace tavric::sim
