/*
 * Puts one simulated device behind the program's global Usb link and lets a caller fill its flash,
 * give it faults and pull or insert its plug. The state owns the device backend; Attach hands the
 * link a plain pointer to it, and the destructor takes that pointer off again. Loading flash and
 * plugging work on device 0, so they depend on an earlier Attach. Without TAVRIC_HAVE_SIM a second
 * set of definitions takes over, which fails or returns nothing.
 */
#include "control/SimulatedBus.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "device/VeltraxUsb.h"
#include "image/FirmwareImage.h"

#ifdef TAVRIC_HAVE_SIM
#include "sim/SimDeviceIo.h"
#define TAVRIC_SIMULATOR_BUILT 1
#endif

namespace tavric {

#ifdef TAVRIC_SIMULATOR_BUILT
namespace {

std::string Lower(std::string text) {
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 127 can give.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

struct SimulatedBus::State {
    sim::SimDeviceIo io;
    bool attached = false;
};

bool IsSimulatedFlashPart(const std::string& name) {
    const std::string wanted = Lower(name);
    for (const sim::FlashPart& p : sim::FlashParts()) {
        const std::string full = Lower(p.name);
        // For a name without a space, find gives npos and substr keeps the whole name, so both
        // comparisons are then the same. The empty test keeps an empty name from matching
        // anything.
        if (!wanted.empty() && (full == wanted || full.substr(0, full.find(' ')) == wanted)) return true;
    }
    return false;
}

std::vector<std::string> SimulatedFaultKinds() {
    std::vector<std::string> lines;
    for (const sim::FaultKindInfo& info : sim::kFaultKinds) {
        std::string name = info.name;
        // Pads to 16 columns but leaves at least two spaces: a 10-letter name grows to 16, a
        // 15-letter one to 17.
        name.resize(std::max<std::size_t>(name.size() + 2, 16), ' ');
        lines.push_back(name + info.description);
    }
    return lines;
}

bool CheckSimulatedFault(const std::string& faultText, std::string& problem) {
    problem.clear();
    if (sim::ParseFault(Lower(faultText), &problem)) return true;
    if (problem.empty()) problem = "not of the form KIND[@REQUEST][:RATE]";
    // rfind with position 0 is a prefix test: the hint is added only when the message starts with
    // these words.
    if (problem.rfind("unknown fault kind", 0) == 0) problem += " (--help lists them)";
    return false;
}

std::vector<std::string> SimulatedFlashParts() {
    std::vector<std::string> names;
    for (const sim::FlashPart& part : sim::FlashParts()) names.emplace_back(part.name);
    return names;
}

SimulatedBus::SimulatedBus() : state_(std::make_unique<State>()) {}

SimulatedBus::~SimulatedBus() {
    // The state is destroyed after this body, so the link must drop its pointer first. A bus that
    // never attached leaves the link's backend alone.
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
            // The loop does not stop at a match, so the last matching part wins.
            if (name == wanted || name.substr(0, name.find(' ')) == wanted) match = &p;
        }
        if (match) {
            part = match;
        } else {
            // Only a warning: the default part stays chosen and Attach still returns true.
            problem = "unknown flash part '" + flashPart + "' ignored; the simulated product carries " + part->name;
        }
    }
    switch (device) {
    case SimulatedDevice::Product: state_->io.Plug(sim::kSimProduct, *part); break;
    case SimulatedDevice::Update2fc6: state_->io.Plug(sim::kSimUpdateMode, *part); break;
    case SimulatedDevice::Update0ea0: state_->io.Plug(sim::kSimUpdateModeAlt, *part); break;
    // The backend still goes on the link below, with no device plugged in here.
    case SimulatedDevice::None: break;
    }
    // The log would grow without end in a long interactive run.
    state_->io.SetLogging(false);
    state_->io.ResetCounters();
    Usb.SetDeviceIo(&state_->io);
    state_->attached = true;
    return true;
}

bool SimulatedBus::LoadFlashImage(const std::string& path, std::string& problem) {
    problem.clear();
    if (ChooseLoader(path) == ImageLoader::None) {
        problem = "--simulate-image=" + path + ": not an update file (.hex or .bin)";
        return false;
    }
    // The loader fills the one image buffer; the update file the front end loads later
    // must find it as it was.
    const std::vector<std::uint8_t> saved(FirmwareImage, FirmwareImage + kImageSize);
    const std::uint32_t savedLength = ImageLength;
    LoadResult result;
    LoadImageFile(path, &result);
    // Copied while ImageLength still holds the loaded file's length; the next two lines put the
    // old image back.
    const std::vector<std::uint8_t> bytes(FirmwareImage, FirmwareImage + ImageLength);
    std::copy(saved.begin(), saved.end(), FirmwareImage);
    ImageLength = savedLength;
    // The status is looked at only after the buffer is restored, so the failing returns below
    // leave the earlier image in place too.
    if (result.status != LoadStatus::Loaded) {
        problem = "--simulate-image=" + path + ": cannot open the file";
        return false;
    }
    if (result.readError) {
        problem = "--simulate-image=" + path + ": cannot read the file";
        return false;
    }
    // Comes after the file checks, so a bad file fails even with no device, while a good one gives
    // just this warning.
    if (!state_->attached || state_->io.DeviceCount() == 0) {
        problem = "--simulate-image has no effect with --simulate=none";
        return true;
    }
    std::vector<std::uint8_t>& memory = state_->io.Flash(0).Memory();
    std::fill(memory.begin(), memory.end(), kErasedByte);
    // The smaller size rules: a file longer than the flash is cut, and after a shorter one the
    // rest keeps kErasedByte.
    std::copy_n(bytes.begin(), std::min(bytes.size(), memory.size()), memory.begin());
    if (result.truncated)
        problem = "--simulate-image=" + path + ": longer than the 256 KiB image buffer; the rest was ignored";
    return true;
}

void SimulatedBus::SetFaults(const std::vector<std::string>& faultTexts, std::uint64_t seed) {
    // Requests are numbered from here on, which is the program's start.
    sim::FaultPlan plan;
    plan.seed = seed;
    for (const std::string& faultText : faultTexts) {
        // A text that does not parse is dropped without a message; CheckSimulatedFault is the
        // place that reports it.
        if (const auto fault = sim::ParseFault(Lower(faultText))) plan.faults.push_back(*fault);
    }
    state_->io.SetFaultPlan(plan);
}

bool SimulatedBus::Unplug() {
    // The device count is tested before IsPlugged(0), so index 0 is not asked for when no device
    // exists. A second Unplug in a row returns false.
    if (!state_->attached || state_->io.DeviceCount() == 0 || !state_->io.IsPlugged(0)) return false;
    state_->io.Unplug(0);
    return true;
}

bool SimulatedBus::Replug() {
    if (!state_->attached || state_->io.DeviceCount() == 0 || state_->io.IsPlugged(0)) return false;
    state_->io.Replug(0);
    return true;
}

// After Attach with SimulatedDevice::None this is false although the backend is on the link, which
// is why the destructor tests the flag instead.
bool SimulatedBus::Attached() const { return state_->attached && state_->io.DeviceCount() > 0; }

bool SimulatedBus::Plugged() const { return Attached() && state_->io.IsPlugged(0); }

#else

// Empty but defined, since make_unique and the unique_ptr's destructor need a complete type.
struct SimulatedBus::State {};

std::vector<std::string> SimulatedFlashParts() { return {}; }

SimulatedBus::SimulatedBus() : state_(std::make_unique<State>()) {}

SimulatedBus::~SimulatedBus() = default;

// Failing here, rather than doing nothing, tells the caller that no simulated device stands behind
// the link.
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
bool SimulatedBus::LoadFlashImage(const std::string&, std::string& problem) {
    problem = "this build has no simulated product";
    return false;
}
void SimulatedBus::SetFaults(const std::vector<std::string>&, std::uint64_t) {}
bool SimulatedBus::Unplug() { return false; }
bool SimulatedBus::Replug() { return false; }
bool SimulatedBus::Attached() const { return false; }
bool SimulatedBus::Plugged() const { return false; }

#endif

}  // namespace tavric
