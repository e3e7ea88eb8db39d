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
// Checks one KIND[@REQUEST][:RATE]; false with the reason in `problem`.
bool CheckSimulatedFault(const std::string& faultText, std::string& problem);

class SimulatedBus {
public:
    SimulatedBus();
    ~SimulatedBus();
    SimulatedBus(const SimulatedBus&) = delete;
    SimulatedBus& operator=(const SimulatedBus&) = delete;

    // Puts the simulated device with that flash part on the link. False when no
    // simulator is built in. `problem` carries a warning or the reason.
    bool Attach(SimulatedDevice device, const std::string& flashPart, std::string& problem);
    // Fills the attached device's flash with the bytes of the update file at `path`, loaded
    // as an update file is (by its name: .hex or .bin), from address 0; the rest of the
    // flash is erased. FirmwareImage and ImageLength are as they were before the call.
    // False when the file cannot be loaded (`problem` says why, the flash is unchanged);
    // true with `problem` set for a warning (a file longer than the image buffer, no device).
    bool LoadFlashImage(const std::string& path, std::string& problem);
    // Makes the attached product fail as the checked KIND[@REQUEST][:RATE] texts say,
    // each from its request on (requests counted since Attach), random moments seeded.
    void SetFaults(const std::vector<std::string>& faultTexts, std::uint64_t seed);
    // Unplugs the simulated device, or plugs it in again; false when there is none.
    bool Unplug();
    bool Replug();
    bool Attached() const;
    // The simulated device is plugged in.
    bool Plugged() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tavric
