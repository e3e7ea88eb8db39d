#include "app/SimulatedBus.h"

#include "device/VeltraxUsb.h"

namespace tavric {

struct SimulatedBus::State {};

std::vector<std::string> SimulatedFlashParts() { return {}; }

SimulatedBus::SimulatedBus() : state_(std::make_unique<State>()) {}

SimulatedBus::~SimulatedBus() = default;

bool SimulatedBus::Attach(SimulatedDevice, const std::string&, std::string& problem) {
    problem = "this build has no simulated product";
    return false;
}

}  // namespace tavric
