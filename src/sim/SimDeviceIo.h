// The simulated product behind the DeviceIo seam: devices that can be plugged,
// unplugged and re-enumerated at any moment, presented on the interface classes and
// with the kind of paths Windows reports, and the two drivers in front of each chip,
// which read every request back with the shared decoder and refuse what they would.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "device/DeviceIo.h"
#include "device/DriverRequests.h"
#include "sim/FaultPlan.h"
#include "sim/FlashParts.h"
#include "sim/SimChip.h"

namespace tavric::sim {

// Modeled bus time of one control request.
enum class LatencyProfile { HighSpeed, FullSpeed };
std::uint32_t LatencyUs(LatencyProfile profile);  // 125 or 1000

enum class SimDriver {
    Audio,   // the product: the audio driver's interface class (and a plain USB device entry)
    Vendor,  // the chip in update mode: the vendor driver on the USB device class
};

struct SimUsbId {
    std::uint16_t vid;
    std::uint16_t pid;
    SimDriver driver;
    bool upperCasePath = false;  // "VID_0EA0&PID_6000" as some systems report it
};
inline constexpr SimUsbId kSimProduct{0x2FC6, 0xF0F5, SimDriver::Audio};
inline constexpr SimUsbId kSimUpdateMode{0x2FC6, 0x6000, SimDriver::Vendor};
inline constexpr SimUsbId kSimUpdateModeAlt{0x0EA0, 0x6000, SimDriver::Vendor};

using SimDeviceId = std::size_t;

// A moment at which a device leaves or comes back, on the installed clock.
enum class SimPlugAction { Plug, Unplug, Replug };
struct SimPlugEvent {
    std::uint64_t atUs = 0;  // the clock's time (NowUs) from which it has happened
    SimPlugAction action = SimPlugAction::Unplug;
    SimDeviceId device = 0;
};

// One request as the driver decoded it (on the audio path bmRequestType is always 0x20).
struct LoggedRequest : DriverRequest {
    std::uint64_t number = 0;  // 1-based over all requests that reached a device
    std::uint64_t timeUs = 0;  // clock when the request completed
    SimDeviceId device = 0;
    std::vector<std::uint8_t> data;  // bytes sent, or bytes returned (empty when it failed)
    bool ok = false;
    std::uint32_t faults = 0;  // the fault kinds that struck it (1 << FaultKind)
};
// One line for failure messages: "#12 vendor C3 91 v=0000 i=00AE n=1 [5A] ok".
std::string ToString(const LoggedRequest& request);

class SimDeviceIo final : public DeviceIo {
public:
    SimDeviceIo();
    ~SimDeviceIo() override;
    SimDeviceIo(const SimDeviceIo&) = delete;
    SimDeviceIo& operator=(const SimDeviceIo&) = delete;

    // ---- Devices. Ids count from 0 in plug order and stay valid for ever. Each device
    // sits on its own port of bus 1 ("1-1", "1-2", ... in plug order) and has the serial
    // "SIM0001", "SIM0002", ... unless it is given others.
    SimDeviceId Plug(const SimUsbId& id = kSimUpdateMode, const FlashPart& part = DefaultFlashPart());
    // The USB serial string ("" for a device without one) and the port path, as
    // Describe reports them; both stay with the device when it re-enumerates.
    void SetSerial(SimDeviceId device, std::string serial);
    const std::string& Serial(SimDeviceId device) const;
    void SetPort(SimDeviceId device, std::string port);
    const std::string& Port(SimDeviceId device) const;
    // The device leaves: its paths vanish, its open handles fail from now on, and its
    // chip loses power (flash, EEPROM and parameter store keep their contents).
    void Unplug(SimDeviceId device);
    // Plugs a device back in under its current identity.
    void Replug(SimDeviceId device);
    // Leaves and comes back under another identity, e.g. the product as the chip in
    // update mode. Old handles fail; the chip's memories stay.
    void Reenumerate(SimDeviceId device, const SimUsbId& id);
    bool IsPlugged(SimDeviceId device) const;
    std::size_t DeviceCount() const { return units_.size(); }
    const SimUsbId& UsbId(SimDeviceId device) const;
    // The device's path on an interface class ("" when it has none there).
    std::string PathOn(SimDeviceId device, const Guid& interfaceClass) const;
    SimChip& Chip(SimDeviceId device = 0);
    SpiFlash& Flash(SimDeviceId device = 0) { return Chip(device).Flash(); }
    // Makes listing a class fail as if the system could not enumerate it.
    void SetClassUnavailable(const Guid& interfaceClass, bool unavailable);

    // ---- Timing and faults.
    void SetLatencyProfile(LatencyProfile profile) { latency_ = profile; }
    LatencyProfile Latency() const { return latency_; }
    // Installs a plan; its request numbering and random sequence start afresh. It
    // strikes every device that has no plan of its own, counting the requests of all.
    void SetFaultPlan(const FaultPlan& plan);
    // A plan of the device's own: it counts only that device's requests and strikes no
    // other. The other devices go on with theirs.
    void SetFaultPlan(SimDeviceId device, const FaultPlan& plan);
    const FaultPlan& Faults() const { return faults_.Plan(); }
    // How often a kind of fault has struck since the plan was installed.
    std::uint64_t Struck(FaultKind kind) const { return faults_.Struck(kind); }
    // The same for one device: of its own plan, or of the shared one when it has none.
    std::uint64_t Struck(SimDeviceId device, FaultKind kind) const {
        const Unit& u = At(device);
        return u.ownFaults ? u.ownFaults->Struck(kind) : faults_.Struck(kind);
    }
    void ClearFaults() { SetFaultPlan(FaultPlan{}); }
    // Devices leave and come back at the moments given, as the clock passes them (seen
    // at the next listing, open, describe or request). Replaces the schedule before.
    void SetPlugSchedule(std::vector<SimPlugEvent> schedule);
    // Called as each request reaches a device, before it is carried out, with the
    // plan's request number; a test may unplug or plug devices from it.
    void SetBeforeRequest(std::function<void(std::uint64_t number, SimDeviceId device)> hook) {
        beforeRequest_ = std::move(hook);
    }

    // ---- Log and counters.
    void SetLogging(bool on) { logging_ = on; }
    bool Logging() const { return logging_; }
    const std::vector<LoggedRequest>& Log() const { return log_; }
    void ClearLog() { log_.clear(); }
    std::uint64_t RequestCount() const { return requests_; }   // requests that reached a device
    std::uint64_t FailedCount() const { return failed_; }      // of those, the ones that failed
    std::uint64_t RejectedCount() const { return rejected_; }  // refused before reaching a device
    const std::string& LastRejection() const { return lastRejection_; }
    std::size_t OpenHandleCount() const { return handles_.size(); }
    void ResetCounters();

    // ---- DeviceIo.
    bool ListInterfaces(const Guid& interfaceClass, std::vector<std::string>& paths) override;
    DeviceHandle Open(const std::string& path) override;
    bool Control(DeviceHandle handle, std::uint32_t code, const std::uint8_t* in, std::uint32_t inLength,
                 std::uint8_t* out, std::uint32_t outLength) override;
    void Close(DeviceHandle handle) override;
    // The device's port and serial; false when the path names no plugged-in device.
    bool Describe(const std::string& path, DeviceIdentity& identity) override;

private:
    struct Unit {
        SimUsbId id;
        std::unique_ptr<SimChip> chip;
        bool plugged = false;
        std::uint64_t generation = 0;  // changes on every plug; handles carry it
        std::string serial;
        std::string port;
        std::unique_ptr<FaultState> ownFaults;  // null: the shared plan strikes it
        bool ownUnplugDone = false;
    };
    struct OpenHandle {
        SimDeviceId device;
        std::uint64_t generation;
        bool audioInterface;  // opened on the audio class: the audio driver answers
    };

    Unit& At(SimDeviceId device);
    const Unit& At(SimDeviceId device) const;
    bool Reject(const std::string& why);
    bool Finish(LoggedRequest& entry, bool ok);
    bool Dispatch(Unit& unit, const DecodedRequest& r, std::uint8_t* out, LoggedRequest& entry);
    void AnswerFaults(FaultState& faults, std::uint8_t* out, LoggedRequest& entry);
    FaultState& FaultsOf(Unit& unit) { return unit.ownFaults ? *unit.ownFaults : faults_; }
    void RunSchedule();
    // The plugged-in device with that path on either class, or false.
    bool FindPath(const std::string& path, SimDeviceId& device, bool& audioInterface) const;

    std::vector<Unit> units_;
    std::map<DeviceHandle, OpenHandle> handles_;
    DeviceHandle nextHandle_ = 0x1000;
    std::set<std::string> unavailableClasses_;
    std::uint64_t nextGeneration_ = 1;

    LatencyProfile latency_ = LatencyProfile::HighSpeed;
    FaultState faults_;
    bool planUnplugDone_ = false;
    std::vector<std::uint8_t> lastAnswer_;  // for a stale answer
    std::vector<std::uint8_t> preAnswer_;   // the caller's buffer before the answer (short read)
    std::function<void(std::uint64_t, SimDeviceId)> beforeRequest_;
    std::vector<SimPlugEvent> schedule_;    // in time order; the ones done are dropped
    std::vector<std::uint8_t> answerCopy_;  // the true answer, kept while faults act on it

    // What one request needs while it is carried out, kept from request to request so
    // that none allocates; a hook that sends requests of its own gets a set of its own.
    struct Scratch {
        DecodedRequest request;
        LoggedRequest entry;
    };
    std::vector<std::unique_ptr<Scratch>> scratch_;
    std::size_t depth_ = 0;

    bool logging_ = true;
    std::vector<LoggedRequest> log_;
    std::uint64_t requests_ = 0;
    std::uint64_t failed_ = 0;
    std::uint64_t rejected_ = 0;
    std::string lastRejection_;
};

}  // namespace tavric::sim
