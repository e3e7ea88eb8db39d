// The simulated product behind the device link, for the --simulate start option.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "control/StartOptions.h"

namespace tavric {

// Names of the flash parts the simulated product can carry.
std::vector<std::string> SimulatedFlashParts();

class SimulatedBus {
public:
    SimulatedBus();
    ~SimulatedBus();
    SimulatedBus(const SimulatedBus&) = delete;
    SimulatedBus& operator=(const SimulatedBus&) = delete;

    // Puts the simulated device with that flash part on the link. False when no
    // simulator is built in. `problem` carries a warning or the reason.
    bool Attach(SimulatedDevice device, const std::string& flashPart, std::string& problem);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tavric
