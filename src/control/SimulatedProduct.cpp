/*
 * Parses the text forms of simulated devices, plug schedules and faults, and runs the devices they
 * describe behind the global Usb link. The parsers only check text and fill plain records. Attach
 * with the start options turns these records into devices in list order, then fills their flash,
 * sets their faults and lastly their plug schedule; faults and schedule find devices by serial, so
 * the devices must exist first. The state owns the backend, and the destructor takes it off the
 * link. List and schedule parsing work in either build; without the simulator the rest fails or
 * returns nothing.
 */
#include "control/SimulatedProduct.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "device/VeltraxUsb.h"
#include "image/FirmwareImage.h"
#include "platform/Text.h"

#ifdef TAVRIC_HAVE_SIM
#include "sim/SimDeviceIo.h"
#define TAVRIC_SIMULATOR_BUILT 1
#endif

namespace tavric {

namespace {

// Leaves out ',', '/', ':', '*' and '@', which separate the parts of device lists, schedules and
// faults, so a serial cannot be split by mistake. The cast is needed because isalnum is undefined
// for negative char values.
bool SerialCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-'; }

constexpr std::size_t kMaxSerialLength = 32;

// An empty serial passes both tests, as all_of is true for an empty range.
bool CheckSerial(const std::string& serial, std::string& problem) {
    if (serial.size() > kMaxSerialLength) {
        problem = "serial '" + serial + "' is longer than 32 characters";
        return false;
    }
    if (!std::all_of(serial.begin(), serial.end(), SerialCharacter)) {
        problem = "serial '" + serial + "' may hold only letters, digits, '.', '_' and '-'";
        return false;
    }
    return true;
}

// A whole decimal number from 1 to `most`.
bool ParseCount(const std::string& text, std::size_t most, std::size_t& count) {
    // Four digits at most keep stoul from throwing or overflowing. "0012" is read as 12, "00012"
    // is refused for its length, and "0" fails the range test below.
    if (text.empty() || text.size() > 4 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    count = static_cast<std::size_t>(std::stoul(text));
    return count >= 1 && count <= most;
}

// Seconds as a decimal number, at most a day.
bool ParseSeconds(const std::string& text, std::uint64_t& us) {
    // stod would also take leading spaces, a sign, "inf" or "nan"; asking for a digit first shuts
    // these out, and ".5" with them.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
    try {
        std::size_t used = 0;
        const double seconds = std::stod(text, &used);
        // `used` stops at the first character that is not part of the number, so "5s" is refused
        // while "1e2" is read as 100 seconds.
        if (used != text.size() || !(seconds >= 0) || seconds > 86400) return false;
        // Adding 0.5 rounds to the nearest microsecond. The cast alone cuts off the fraction, so a
        // product that lands just under 290000 would become 289999.
        us = static_cast<std::uint64_t>(seconds * 1e6 + 0.5);
        return true;
    } catch (const std::exception&) {
        // stod throws out_of_range for a number no double can hold, such as "1e999"; that is a
        // refusal like the others.
        return false;
    }
}

// Empty items are kept for the caller to judge: "a,,b" gives "a", "" and "b", and an empty text
// gives one empty item.
std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> items;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = text.find(',', from);
        items.push_back(text.substr(from, comma == std::string::npos ? comma : comma - from));
        if (comma == std::string::npos) return items;
        from = comma + 1;
    }
}

}  // namespace

// Numbers start at 1, so index 0 gives "SIM0001". Four digits are a minimum width, and 24
// characters hold a larger 32-bit number too.
std::string DefaultSimulatedSerial(std::size_t index) {
    char text[24];
    std::snprintf(text, sizeof text, "SIM%04u", static_cast<unsigned>(index + 1));
    return text;
}

// Two empty serials do not count as the same, so a device without a serial cannot be picked by an
// empty one.
bool SameSerial(const std::string& a, const std::string& b) { return !a.empty() && EqualsIgnoringCase(a, b); }

// Each item is KIND, then optionally *COUNT, :SERIAL and /PART, taken off from the right.
// "product*2/C22213" first gives up the part "C22213", then the count 2, and leaves "product": two
// units, SIM0001 and SIM0002 when it stands first. After a failure `units` may still hold the
// items before the bad one.
bool ParseSimulatedDevices(const std::string& text, std::vector<SimulatedUnit>& units, std::string& problem) {
    units.clear();
    problem.clear();
    for (const std::string& item : SplitList(text)) {
        std::string rest = item;
        SimulatedUnit unit;
        bool serialGiven = false;
        // The part goes first, so that a ':' or '*' after the slash is not taken for a serial or a
        // count.
        const std::size_t slash = rest.find('/');
        if (slash != std::string::npos) {
            unit.flashPart = rest.substr(slash + 1);
            rest.resize(slash);
            if (!IsSimulatedFlashPart(unit.flashPart)) {
                problem = "'" + item + "': unknown flash part '" + unit.flashPart + "'";
                return false;
            }
        }
        const std::size_t colon = rest.find(':');
        if (colon != std::string::npos) {
            unit.serial = rest.substr(colon + 1);
            serialGiven = true;
            rest.resize(colon);
            if (!CheckSerial(unit.serial, problem)) {
                // CheckSerial has left its reason in `problem`; the item is put in front so the
                // user sees which entry it belongs to.
                problem = "'" + item + "': " + problem;
                return false;
            }
        }
        std::size_t count = 1;
        const std::size_t star = rest.find('*');
        if (star != std::string::npos) {
            if (!ParseCount(rest.substr(star + 1), kMaxSimulatedDevices, count)) {
                problem = "'" + item + "': the count after * must be a whole number from 1 to " +
                          std::to_string(kMaxSimulatedDevices);
                return false;
            }
            rest.resize(star);
            // "product*1:A" is accepted, as it still means a single device; "product*2:A" would
            // give two devices one serial.
            if (serialGiven && count > 1) {
                problem = "'" + item + "': a serial names one device; give KIND:SERIAL for each";
                return false;
            }
        }
        if (!ParseSimulatedDevice(rest, unit.kind) || unit.kind == SimulatedDevice::None) {
            problem = "'" + item + "': unknown device '" + rest + "'; use product, 2fc6 or 0ea0";
            return false;
        }
        for (std::size_t i = 0; i < count; ++i) {
            // Tested for each device and not just for each count, since several items within the
            // limit can pass it together.
            if (units.size() == kMaxSimulatedDevices) {
                problem = "more than " + std::to_string(kMaxSimulatedDevices) + " devices";
                return false;
            }
            SimulatedUnit copy = unit;
            // The number comes from the place in the whole list, not within the item:
            // "2fc6:ABC,product*2" gives ABC, SIM0002 and SIM0003.
            if (!serialGiven) copy.serial = DefaultSimulatedSerial(units.size());
            units.push_back(copy);
        }
    }
    return true;
}

bool ParseSimulatedSchedule(const std::string& text, std::vector<SimulatedPlug>& events, std::string& problem) {
    events.clear();
    problem.clear();
    for (const std::string& item : SplitList(text)) {
        const std::size_t colon = item.find(':');
        const std::size_t at = item.rfind('@');
        // An '@' before the colon must be refused here: the length at - colon - 1 below is
        // unsigned and would wrap round.
        if (colon == std::string::npos || at == std::string::npos || at < colon) {
            problem = "'" + item + "' is not of the form ACTION:SERIAL@SECONDS";
            return false;
        }
        SimulatedPlug event;
        const std::string action = ToLower(item.substr(0, colon));
        if (action == "plug") event.action = SimulatedPlug::Action::Plug;
        else if (action == "unplug") event.action = SimulatedPlug::Action::Unplug;
        else if (action == "replug") event.action = SimulatedPlug::Action::Replug;
        else {
            problem = "'" + item + "': unknown action '" + action + "'; use plug, unplug or replug";
            return false;
        }
        event.serial = item.substr(colon + 1, at - colon - 1);
        if (event.serial.empty()) {
            problem = "'" + item + "': no serial";
            return false;
        }
        if (!ParseSeconds(item.substr(at + 1), event.atUs)) {
            problem = "'" + item + "': the time after @ must be seconds from 0 (a decimal number)";
            return false;
        }
        events.push_back(event);
    }
    return true;
}

// For callers that do not need to know which device the fault is aimed at.
bool CheckSimulatedFault(const std::string& faultText, std::string& problem) {
    std::string serial;
    return CheckSimulatedFault(faultText, serial, problem);
}

#ifdef TAVRIC_SIMULATOR_BUILT

// The link holds the address of `io`, so this object must stay in place while attached; living
// behind a unique_ptr sees to that.
struct SimulatedProduct::State {
    sim::SimDeviceIo io;
    bool attached = false;
};

namespace {

const sim::FlashPart* FindPart(const std::string& name) {
    // A part is named by its full name or by its first word, the JEDEC ID ("C22213").
    const std::string wanted = ToLower(name);
    // Stays null when nothing matches, which callers turn into the default part. With several
    // matches the last one wins.
    const sim::FlashPart* match = nullptr;
    for (const sim::FlashPart& p : sim::FlashParts()) {
        const std::string full = ToLower(p.name);
        if (full == wanted || full.substr(0, full.find(' ')) == wanted) match = &p;
    }
    return match;
}

// None would fall into the default and come out as the product, so callers must keep it away:
// Attach tests for it and the list parser refuses it.
const sim::SimUsbId& UsbIdOf(SimulatedDevice kind) {
    switch (kind) {
    case SimulatedDevice::Update2fc6: return sim::kSimUpdateMode;
    case SimulatedDevice::Update0ea0: return sim::kSimUpdateModeAlt;
    default: return sim::kSimProduct;
    }
}

}  // namespace

bool IsSimulatedFlashPart(const std::string& name) {
    const std::string wanted = ToLower(name);
    for (const sim::FlashPart& p : sim::FlashParts()) {
        const std::string full = ToLower(p.name);
        // Without the empty test, an empty name would match a part whose name is empty or starts
        // with a space.
        if (!wanted.empty() && (full == wanted || full.substr(0, full.find(' ')) == wanted)) return true;
    }
    return false;
}

std::vector<std::string> SimulatedFaultKinds() {
    std::vector<std::string> lines;
    for (const sim::FaultKindInfo& info : sim::kFaultKinds) {
        std::string name = info.name;
        // Lines the descriptions up at column 16, with two spaces at least after a longer name.
        name.resize(std::max<std::size_t>(name.size() + 2, 16), ' ');
        lines.push_back(name + info.description);
    }
    return lines;
}

namespace {

// "SERIAL:KIND..." when the text before the first ':' names no fault kind.
bool SplitAim(const std::string& faultText, std::string& serial, std::string& fault) {
    serial.clear();
    fault = faultText;
    const std::size_t colon = faultText.find(':');
    if (colon == std::string::npos) return false;
    // The head ends at the first '@' or ':', whichever comes first. "SIM0001:KIND@3" has the head
    // "sim0001", no fault kind, so the text is aimed; "KIND@3:RATE" has the kind itself as head
    // and stays whole. A serial spelled like a fault kind is therefore read as the kind.
    const std::string head = ToLower(faultText.substr(0, faultText.find_first_of("@:")));
    for (const sim::FaultKindInfo& info : sim::kFaultKinds)
        if (head == info.name) return false;
    serial = faultText.substr(0, colon);
    fault = faultText.substr(colon + 1);
    return true;
}

}  // namespace

bool CheckSimulatedFault(const std::string& faultText, std::string& serial, std::string& problem) {
    problem.clear();
    std::string fault;
    SplitAim(faultText, serial, fault);
    // An empty serial means the fault is for every device and needs no check.
    if (!serial.empty() && !CheckSerial(serial, problem)) return false;
    // Only the fault part is lower-cased; `serial` goes back to the caller as typed.
    if (sim::ParseFault(ToLower(fault), &problem)) return true;
    if (problem.empty()) problem = "not of the form [SERIAL:]KIND[@REQUEST][:RATE]";
    if (problem.rfind("unknown fault kind", 0) == 0) problem += " (--help lists them)";
    return false;
}

std::vector<std::string> SimulatedFlashParts() {
    std::vector<std::string> names;
    for (const sim::FlashPart& part : sim::FlashParts()) names.emplace_back(part.name);
    return names;
}

SimulatedProduct::SimulatedProduct() : state_(std::make_unique<State>()) {}

SimulatedProduct::~SimulatedProduct() {
    // The link must let go of `io` before the state is destroyed, which happens right after this
    // body. The flag is set in both forms of Attach, also when no device was plugged in.
    if (state_->attached) Usb.SetDeviceIo(nullptr);
}

bool SimulatedProduct::Attach(SimulatedDevice device, const std::string& flashPart, std::string& problem) {
    problem.clear();
    // Starts at the default, so an unknown name needs no further step and the warning below can
    // name the part really used.
    const sim::FlashPart* part = &sim::DefaultFlashPart();
    if (!flashPart.empty()) {
        if (const sim::FlashPart* match = FindPart(flashPart)) {
            part = match;
        } else {
            problem = "unknown flash part '" + flashPart + "' ignored; the simulated product carries " + part->name;
        }
    }
    if (device != SimulatedDevice::None) state_->io.Plug(UsbIdOf(device), *part);
    // The log would grow without end in a long interactive run.
    state_->io.SetLogging(false);
    state_->io.ResetCounters();
    Usb.SetDeviceIo(&state_->io);
    state_->attached = true;
    return true;
}

bool SimulatedProduct::LoadFlashImage(const std::string& path, std::string& problem) {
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
    const std::vector<std::uint8_t> bytes(FirmwareImage, FirmwareImage + ImageLength);
    // Restored before any result is examined, so no return below leaves the simulated file in the
    // program's image buffer.
    std::copy(saved.begin(), saved.end(), FirmwareImage);
    ImageLength = savedLength;
    if (result.status != LoadStatus::Loaded) {
        problem = "--simulate-image=" + path + ": cannot open the file";
        return false;
    }
    if (result.readError) {
        problem = "--simulate-image=" + path + ": cannot read the file";
        return false;
    }
    // Not an error, as the file itself was readable; the caller gets true and a warning.
    if (!state_->attached || state_->io.DeviceCount() == 0) {
        problem = "--simulate-image has no effect with --simulate=none";
        return true;
    }
    // Each device its own flash, each holding the file.
    for (sim::SimDeviceId d = 0; d < state_->io.DeviceCount(); ++d) {
        std::vector<std::uint8_t>& memory = state_->io.Flash(d).Memory();
        // Erasing first removes what the flash held beyond the end of a short file.
        std::fill(memory.begin(), memory.end(), kErasedByte);
        std::copy_n(bytes.begin(), std::min(bytes.size(), memory.size()), memory.begin());
    }
    if (result.truncated)
        problem = "--simulate-image=" + path + ": longer than the 256 KiB image buffer; the rest was ignored";
    return true;
}

// Either plugs in the single device of the older options or one device for each listed unit, then
// does the shared steps. When the image fails to load, the devices are already on the link; the
// destructor takes them off.
bool SimulatedProduct::Attach(const StartOptions& options, std::string& problem) {
    if (options.simulatedDevices.empty()) {
        if (!Attach(options.device, options.flashPart, problem)) return false;
    } else {
        problem.clear();
        const sim::FlashPart* shared = options.flashPart.empty() ? nullptr : FindPart(options.flashPart);
        for (const SimulatedUnit& unit : options.simulatedDevices) {
            // A unit's own part goes before the shared one, and the default is used when neither
            // gives a part. With a shared part X, "product/C22213,product" carries C22213 and X.
            const sim::FlashPart* part = unit.flashPart.empty() ? shared : FindPart(unit.flashPart);
            const sim::SimDeviceId id = state_->io.Plug(UsbIdOf(unit.kind), part ? *part : sim::DefaultFlashPart());
            // Serials are set now because SetFaults and the schedule loop below compare against
            // them.
            state_->io.SetSerial(id, unit.serial);
        }
        state_->io.SetLogging(false);
        state_->io.ResetCounters();
        Usb.SetDeviceIo(&state_->io);
        state_->attached = true;
    }
    if (!options.simulateImage.empty()) {
        std::string imageProblem;
        if (!LoadFlashImage(options.simulateImage, imageProblem)) {
            problem = imageProblem;
            return false;
        }
        // An earlier warning about the flash part is kept, and the image's warning is then not
        // reported.
        if (problem.empty()) problem = imageProblem;  // a warning, or nothing
    }
    SetFaults(options.faults, options.seed);
    // A device whose first moment is a plug is not there at the start.
    std::vector<sim::SimPlugEvent> schedule;
    // One flag for each device, set by its first event in list order, whatever the times say.
    std::vector<bool> seen(state_->io.DeviceCount(), false);
    for (const SimulatedPlug& event : options.plugSchedule) {
        for (sim::SimDeviceId d = 0; d < state_->io.DeviceCount(); ++d) {
            // An event whose serial fits no device is left out silently. There is no break after a
            // match, so devices sharing a serial all get the event.
            if (!SameSerial(state_->io.Serial(d), event.serial)) continue;
            // "plug:A@5,unplug:A@9" takes A off at once, so it first appears at 5 seconds;
            // "unplug:A@5,plug:A@9" leaves it plugged in from the start.
            if (!seen[d] && event.action == SimulatedPlug::Action::Plug) state_->io.Unplug(d);
            seen[d] = true;
            const sim::SimPlugAction action = event.action == SimulatedPlug::Action::Plug ? sim::SimPlugAction::Plug
                                              : event.action == SimulatedPlug::Action::Unplug
                                                  ? sim::SimPlugAction::Unplug
                                                  : sim::SimPlugAction::Replug;
            schedule.push_back({event.atUs, action, d});
        }
    }
    state_->io.SetPlugSchedule(std::move(schedule));
    return true;
}

void SimulatedProduct::SetFaults(const std::vector<std::string>& faultTexts, std::uint64_t seed) {
    // Requests are numbered from here on, which is the program's start: each device
    // counts its own, so a fault aimed at one never moves with the others' traffic.
    for (sim::SimDeviceId d = 0; d < state_->io.DeviceCount(); ++d) {
        sim::FaultPlan plan;
        // Each device gets its own seed, yet a run can be repeated: seed 7 gives device 0 the seed
        // 7 and device 1 the seed 8.
        plan.seed = seed + d;
        for (const std::string& faultText : faultTexts) {
            std::string serial, fault;
            SplitAim(faultText, serial, fault);
            // A fault without a serial goes into every device's plan, an aimed one only where the
            // serial fits, in any case of letters.
            if (!serial.empty() && !SameSerial(serial, state_->io.Serial(d))) continue;
            if (const auto parsed = sim::ParseFault(ToLower(fault))) plan.faults.push_back(*parsed);
        }
        // Set even when no fault fits this device, with an empty plan.
        state_->io.SetFaultPlan(d, plan);
    }
}

bool SimulatedProduct::Unplug(std::size_t device) {
    // The index is compared with the count before IsPlugged sees it. False also means the device
    // was already unplugged.
    if (!state_->attached || device >= state_->io.DeviceCount() || !state_->io.IsPlugged(device)) return false;
    state_->io.Unplug(device);
    return true;
}

bool SimulatedProduct::Replug(std::size_t device) {
    if (!state_->attached || device >= state_->io.DeviceCount() || state_->io.IsPlugged(device)) return false;
    state_->io.Replug(device);
    return true;
}

// Tells whether there is a device at all, not whether it is plugged in; Plugged answers that for
// one index.
bool SimulatedProduct::Attached() const { return state_->attached && state_->io.DeviceCount() > 0; }

std::size_t SimulatedProduct::DeviceCount() const { return state_->attached ? state_->io.DeviceCount() : 0; }

bool SimulatedProduct::Plugged(std::size_t device) const {
    return Attached() && device < state_->io.DeviceCount() && state_->io.IsPlugged(device);
}

#else

// make_unique and the destructor need a complete type, even with nothing to hold.
struct SimulatedProduct::State {};

std::vector<std::string> SimulatedFlashParts() { return {}; }

SimulatedProduct::SimulatedProduct() : state_(std::make_unique<State>()) {}

SimulatedProduct::~SimulatedProduct() = default;

bool SimulatedProduct::Attach(SimulatedDevice, const std::string&, std::string& problem) {
    problem = "this build has no simulated product";
    return false;
}

// Session::Start passes this failure on with its text, so a run asked to simulate stops instead of
// going on to real devices.
bool SimulatedProduct::Attach(const StartOptions&, std::string& problem) {
    problem = "this build has no simulated product";
    return false;
}

bool IsSimulatedFlashPart(const std::string&) { return false; }
std::vector<std::string> SimulatedFaultKinds() { return {}; }
bool CheckSimulatedFault(const std::string&, std::string& serial, std::string& problem) {
    // Cleared so that the caller does not go on with a serial from an earlier call.
    serial.clear();
    problem = "this build has no simulated product";
    return false;
}
bool SimulatedProduct::LoadFlashImage(const std::string&, std::string& problem) {
    problem = "this build has no simulated product";
    return false;
}
void SimulatedProduct::SetFaults(const std::vector<std::string>&, std::uint64_t) {}
bool SimulatedProduct::Unplug(std::size_t) { return false; }
bool SimulatedProduct::Replug(std::size_t) { return false; }
bool SimulatedProduct::Attached() const { return false; }
std::size_t SimulatedProduct::DeviceCount() const { return 0; }
bool SimulatedProduct::Plugged(std::size_t) const { return false; }

#endif

}  // namespace tavric
