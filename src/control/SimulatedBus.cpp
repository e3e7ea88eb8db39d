#include "control/SimulatedBus.h"

#include <algorithm>
#include <cctype>

#include "device/VeltraxUsb.h"

#ifdef TAVRIC_HAVE_SIM
#include "sim/SimDeviceIo.h"
#define TAVRIC_SIMULATOR_BUILT 1
#endif

namespace tavric {

#ifdef TAVRIC_SIMULATOR_BUILT
namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

struct SimulatedBus::State {
    sim::SimDeviceIo io;
    bool attached = false;
};

std::vector<std::string> SimulatedFlashParts() {
    std::vector<std::string> names;
    for (const sim::FlashPart& part : sim::FlashParts()) names.emplace_back(part.name);
    return names;
}

SimulatedBus::SimulatedBus() : state_(std::make_unique<State>()) {}

SimulatedBus::~SimulatedBus() {
    if (state_->attached) Usb.SetDeviceIo(nullptr);
}

bool SimulatedBus::Attach(SimulatedDevice device, const std::string& flashPart, std::string& problem) {
    problem.clear();
    const sim::FlashPart* part = &sim::DefaultFlashPart();
    if (!flashPart.empty()) {
        // A part is named by its full name or by its first word, the JEDEC ID ("C22213").
        const std::string wanted = Lower(flashPart);
        const sim::FlashPart* match = nullptr;
        for (const sim::FlashPart& p : sim::FlashParts()) {
            const std::string name = Lower(p.name);
            if (name == wanted || name.substr(0, name.find(' ')) == wanted) match = &p;
        }
        if (match) {
            part = match;
        } else {
            problem = "unknown flash part '" + flashPart + "' ignored; the simulated product carries " + part->name;
        }
    }
    switch (device) {
    case SimulatedDevice::Product: state_->io.Plug(sim::kSimProduct, *part); break;
    case SimulatedDevice::Update2fc6: state_->io.Plug(sim::kSimUpdateMode, *part); break;
    case SimulatedDevice::Update0ea0: state_->io.Plug(sim::kSimUpdateModeAlt, *part); break;
    case SimulatedDevice::None: break;
    }
    // The log would grow without end in a long interactive run.
    state_->io.SetLogging(false);
    Usb.SetDeviceIo(&state_->io);
    state_->attached = true;
    return true;
}

#else

struct SimulatedBus::State {};

std::vector<std::string> SimulatedFlashParts() { return {}; }

SimulatedBus::SimulatedBus() : state_(std::make_unique<State>()) {}

SimulatedBus::~SimulatedBus() = default;

bool SimulatedBus::Attach(SimulatedDevice, const std::string&, std::string& problem) {
    problem = "this build has no simulated product";
    return false;
}

#endif

}  // namespace tavric
