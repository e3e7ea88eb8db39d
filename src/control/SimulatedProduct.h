// The simulated product behind the device link, for the --simulate start option.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "control/StartOptions.h"

namespace tavric {

// Names of the flash parts the simulated product can carry.
std::vector<std::string> SimulatedFlashParts();
// True when `name` names one of them: its full name or its first word (the JEDEC ID),
// in any case.
bool IsSimulatedFlashPart(const std::string& name);

// The fault kinds of --simulate-fault, one "name  description" line each.
std::vector<std::string> SimulatedFaultKinds();
// Checks one [SERIAL:]KIND[@REQUEST][:RATE]; false with the reason in `problem`.
// `serial` gets the device it is aimed at ("" when it strikes every device).
bool CheckSimulatedFault(const std::string& faultText, std::string& problem);
bool CheckSimulatedFault(const std::string& faultText, std::string& serial, std::string& problem);

// The most devices --simulate-devices attaches.
inline constexpr std::size_t kMaxSimulatedDevices = 64;
// The serial a simulated device gets when none is given: "SIM0001" for the first.
std::string DefaultSimulatedSerial(std::size_t index);
// Parses --simulate-devices' LIST: KIND[*COUNT][:SERIAL][/PART], comma-separated. KIND
// is product, 2fc6 or 0ea0; COUNT copies get the default serials of their places; an
// empty SERIAL is a device without one. False with the reason in `problem`.
bool ParseSimulatedDevices(const std::string& text, std::vector<SimulatedUnit>& units, std::string& problem);
// Parses --simulate-schedule: ACTION:SERIAL@SECONDS, comma-separated, ACTION plug,
// unplug or replug. Serials are checked against the devices by the caller.
bool ParseSimulatedSchedule(const std::string& text, std::vector<SimulatedPlug>& events, std::string& problem);
// Serials are compared as the command line's --device does: in any case.
bool SameSerial(const std::string& a, const std::string& b);

class SimulatedProduct {
public:
    SimulatedProduct();
    ~SimulatedProduct();
    SimulatedProduct(const SimulatedProduct&) = delete;
    SimulatedProduct& operator=(const SimulatedProduct&) = delete;

    // Puts the simulated device with that flash part on the link. False when no
    // simulator is built in. `problem` carries a warning or the reason.
    bool Attach(SimulatedDevice device, const std::string& flashPart, std::string& problem);
    // Puts what the checked start options ask for on the link: the devices of
    // --simulate-devices (else the one of --simulate) with their serials and flash
    // parts, what their flash holds (--simulate-image), their faults and the plug
    // schedule, which runs from now on.
    bool Attach(const StartOptions& options, std::string& problem);
    // Fills the flash of every attached device with the bytes of the update file at
    // `path`, loaded as an update file is (by its name: .hex or .bin), from address 0; the
    // rest of the flash is erased. FirmwareImage and ImageLength are as they were before
    // the call. False when the file cannot be loaded (`problem` says why, the flash is
    // unchanged); true with `problem` set for a warning (a file longer than the image
    // buffer, no device).
    bool LoadFlashImage(const std::string& path, std::string& problem);
    // Makes the attached devices fail as the checked [SERIAL:]KIND[@REQUEST][:RATE] texts
    // say: each device counts its own requests (since Attach) and draws its own random
    // moments from the seed; a fault with a serial strikes only the devices with it.
    void SetFaults(const std::vector<std::string>& faultTexts, std::uint64_t seed);
    // Unplugs the simulated device (the first one), or plugs it in again; false when
    // there is none or it already is.
    bool Unplug(std::size_t device = 0);
    bool Replug(std::size_t device = 0);
    bool Attached() const;
    std::size_t DeviceCount() const;
    // The simulated device is plugged in.
    bool Plugged(std::size_t device = 0) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tavric
