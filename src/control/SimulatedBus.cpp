#include "control/SimulatedBus.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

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

// One fault kind of --simulate-fault and how it changes the simulator's fault plan.
struct FaultKind {
    const char* name;
    bool takesRate;
    const char* description;
    void (*apply)(sim::FaultPlan& plan, double rate);
};

const FaultKind kFaultKinds[] = {
    {"request-fail", true, "requests fail on the bus at RATE (default 1)",
     [](sim::FaultPlan& p, double rate) { p.failFraction = rate; }},
    {"bit-flip", true, "each programmed byte comes out with a bit flipped at RATE (default 1)",
     [](sim::FaultPlan& p, double rate) { p.bitFlipRate = rate; }},
    {"unplug", false, "the product is unplugged at that request",
     [](sim::FaultPlan&, double) {}},
    {"flash-busy", false, "every program, erase or status write leaves the flash busy",
     [](sim::FaultPlan& p, double) { p.flashBusyForever = true; }},
    {"bridge-never-ready", false, "the SPI bridge never reports ready",
     [](sim::FaultPlan& p, double) { p.bridgeNeverReady = true; }},
    {"mailbox-silent", false, "the firmware never completes a mailbox command",
     [](sim::FaultPlan& p, double) { p.mailboxNeverCompletes = true; }},
};

struct ParsedFault {
    const FaultKind* kind = nullptr;
    std::uint64_t fromRequest = 1;
    double rate = 1.0;
};

bool ParseFault(const std::string& spec, ParsedFault& fault, std::string& problem) {
    const std::size_t at = spec.find('@');
    const std::size_t colon = spec.find(':');
    const std::size_t nameEnd = std::min(at, colon);
    const std::string name = Lower(spec.substr(0, nameEnd));
    fault = ParsedFault{};
    for (const FaultKind& kind : kFaultKinds)
        if (name == kind.name) fault.kind = &kind;
    if (!fault.kind) {
        problem = "unknown fault kind '" + spec.substr(0, nameEnd) + "' (--help lists them)";
        return false;
    }
    if (at != std::string::npos) {
        if (colon != std::string::npos && colon < at) {
            problem = "write KIND@REQUEST:RATE";
            return false;
        }
        const std::string number = spec.substr(at + 1, colon == std::string::npos ? std::string::npos : colon - at - 1);
        const bool digits = !number.empty() && number.size() <= 18 &&
                            std::all_of(number.begin(), number.end(), [](unsigned char c) { return std::isdigit(c); });
        if (!digits || std::stoull(number) == 0) {
            problem = "REQUEST must be a request number from 1";
            return false;
        }
        fault.fromRequest = std::stoull(number);
    }
    if (colon != std::string::npos) {
        if (!fault.kind->takesRate) {
            problem = std::string(fault.kind->name) + " takes no rate";
            return false;
        }
        const std::string text = spec.substr(colon + 1);
        char* end = nullptr;
        const double rate = text.empty() ? -1.0 : std::strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0' || !(rate >= 0.0 && rate <= 1.0)) {
            problem = "RATE must be a number from 0 to 1";
            return false;
        }
        fault.rate = rate;
    }
    return true;
}

}  // namespace

struct SimulatedBus::State {
    sim::SimDeviceIo io;
    bool attached = false;
    bool plugged = false;
    sim::FaultPlan plan;
    std::vector<ParsedFault> pending;  // by request number, the ones still to act
};

bool IsSimulatedFlashPart(const std::string& name) {
    const std::string wanted = Lower(name);
    for (const sim::FlashPart& p : sim::FlashParts()) {
        const std::string full = Lower(p.name);
        if (!wanted.empty() && (full == wanted || full.substr(0, full.find(' ')) == wanted)) return true;
    }
    return false;
}

std::vector<std::string> SimulatedFaultKinds() {
    std::vector<std::string> lines;
    for (const FaultKind& kind : kFaultKinds) {
        std::string name = std::string(kind.name) + (kind.takesRate ? "[:RATE]" : "");
        name.resize(std::max<std::size_t>(name.size() + 2, 22), ' ');
        lines.push_back(name + kind.description);
    }
    return lines;
}

bool CheckSimulatedFault(const std::string& spec, std::string& problem) {
    ParsedFault fault;
    return ParseFault(spec, fault, problem);
}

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
    state_->io.ResetCounters();
    Usb.SetDeviceIo(&state_->io);
    state_->attached = true;
    state_->plugged = device != SimulatedDevice::None;
    return true;
}

void SimulatedBus::SetFaults(const std::vector<std::string>& specs, std::uint64_t seed) {
    State& s = *state_;
    s.plan = sim::FaultPlan{};
    s.plan.seed = seed;
    s.pending.clear();
    for (const std::string& spec : specs) {
        ParsedFault fault;
        std::string problem;
        if (ParseFault(spec, fault, problem)) s.pending.push_back(fault);
    }
    s.io.SetFaultPlan(s.plan);
    if (s.pending.empty()) {
        s.io.SetBeforeRequest(nullptr);
        return;
    }
    // Requests are counted since Attach; each fault joins the plan at its request.
    s.io.SetBeforeRequest([&s](std::uint64_t, sim::SimDeviceId device) {
        const std::uint64_t number = s.io.RequestCount();
        bool changed = false;
        for (auto it = s.pending.begin(); it != s.pending.end();) {
            if (it->fromRequest > number) {
                ++it;
                continue;
            }
            if (std::string(it->kind->name) == "unplug") {
                s.io.Unplug(device);
                s.plugged = false;
            } else {
                it->kind->apply(s.plan, it->rate);
                changed = true;
            }
            it = s.pending.erase(it);
        }
        if (changed) s.io.SetFaultPlan(s.plan);
    });
}

bool SimulatedBus::Unplug() {
    if (!state_->attached || state_->io.DeviceCount() == 0 || !state_->io.IsPlugged(0)) return false;
    state_->io.Unplug(0);
    state_->plugged = false;
    return true;
}

bool SimulatedBus::Replug() {
    if (!state_->attached || state_->io.DeviceCount() == 0 || state_->io.IsPlugged(0)) return false;
    state_->io.Replug(0);
    state_->plugged = true;
    return true;
}

bool SimulatedBus::Attached() const { return state_->attached && state_->io.DeviceCount() > 0; }

#else

struct SimulatedBus::State {};

std::vector<std::string> SimulatedFlashParts() { return {}; }

SimulatedBus::SimulatedBus() : state_(std::make_unique<State>()) {}

SimulatedBus::~SimulatedBus() = default;

bool SimulatedBus::Attach(SimulatedDevice, const std::string&, std::string& problem) {
    problem = "this build has no simulated product";
    return false;
}

bool IsSimulatedFlashPart(const std::string&) { return false; }
std::vector<std::string> SimulatedFaultKinds() { return {}; }
bool CheckSimulatedFault(const std::string&, std::string& problem) {
    problem = "this build has no simulated product";
    return false;
}
void SimulatedBus::SetFaults(const std::vector<std::string>&, std::uint64_t) {}
bool SimulatedBus::Unplug() { return false; }
bool SimulatedBus::Replug() { return false; }
bool SimulatedBus::Attached() const { return false; }

#endif

}  // namespace tavric
