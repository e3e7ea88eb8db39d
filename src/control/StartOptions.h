// Start options of the program. The tool itself has no command line; these are for
// people without the hardware (--simulate) and for engineers (--engineering).
//
// The options every front end shares (--simulate, --flash, --simulate-fault, --seed,
// --trace, --log) are added to a CLI11 parser by AddSharedOptions and checked by
// CheckSharedOptions, so the window and the command line follow the same rules:
// every value takes the `=` form, device IDs and part names are case-insensitive, a
// known option with a bad value is one line of error (the program exits with status
// 2), options that need --simulate warn without it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace CLI {
class App;
class ParseError;
}  // namespace CLI

namespace tavric {

// The kinds of device the simulated product can attach.
enum class SimulatedDevice {
    Product,     // the product in normal (audio) mode
    Update2fc6,  // the chip in update mode, ID 2FC6
    Update0ea0,  // the chip in update mode, ID 0EA0
    None,        // nothing plugged in
};

// One device of --simulate-devices.
struct SimulatedUnit {
    SimulatedDevice kind = SimulatedDevice::Product;
    std::string serial;     // its USB serial; empty: it has none
    std::string flashPart;  // empty: --flash, else the simulator's default part
    bool operator==(const SimulatedUnit&) const = default;
};

// One moment of --simulate-schedule: the devices with that serial leave, come back, or
// both at once, that long after the program started (on the clock in force).
struct SimulatedPlug {
    enum class Action { Plug, Unplug, Replug } action = Action::Unplug;
    std::string serial;
    std::uint64_t atUs = 0;
    bool operator==(const SimulatedPlug&) const = default;
};

// Exit status of a program started with a bad option value.
inline constexpr int kBadOptionStatus = 2;

struct StartOptions {
    bool help = false;
    bool version = false;
    bool engineering = false;
    bool simulate = false;
    SimulatedDevice device = SimulatedDevice::Product;
    std::string flashPart;                        // empty: the simulator's default part
    std::vector<SimulatedUnit> simulatedDevices;  // --simulate-devices; empty: the one `device`
    std::vector<SimulatedPlug> plugSchedule;      // --simulate-schedule, checked
    std::string simulateImage;                    // --simulate-image=FILE: the simulated flash's content
    std::vector<std::string> faults;              // --simulate-fault texts, [SERIAL:]KIND[@REQUEST][:RATE], checked
    std::uint64_t seed = 1;                       // --seed, for the faults' random moments
    bool seedGiven = false;
    std::string tracePath;  // --trace=FILE; empty: no request trace
    std::string logPath;    // --log=FILE: the update log
    // Arguments that were not understood; the program starts as without them.
    std::vector<std::string> ignored;
    // One line each, for stderr; the program starts anyway.
    std::vector<std::string> warnings;
    // A known option with a bad value: one line for stderr; the program does not start.
    std::string error;
};

// The raw values as CLI11 stores them, before CheckSharedOptions reads them.
struct SharedOptionValues {
    std::string simulate;  // "" when not given
    std::string flash;
    std::string simulateImage;
    std::vector<std::string> faults;
    std::string devices;
    std::string schedule;
    std::string seed;
    std::string trace;
    std::string log;
};

// Adds --simulate[=DEVICE], --flash=PART, --simulate-image=FILE,
// --simulate-fault=KIND[@REQUEST][:RATE], --seed=N, --trace=FILE and --log=FILE to `app`,
// stored into `values`.
void AddSharedOptions(CLI::App& app, SharedOptionValues& values);
// After a successful parse: checks the values into `options` (its `error` set on the
// first bad one, `warnings` for options without effect). `arguments` are the words
// as given, to recognise "--simulate 2fc6"; a device word found there is added to
// `consumed` so the caller does not report it as unknown.
void CheckSharedOptions(const CLI::App& app, const SharedOptionValues& values,
                        const std::vector<std::string>& arguments, StartOptions& options,
                        std::vector<std::string>& consumed);

// Every option is given once: a second one is a usage error, whatever the option
// (its short and long names count as one), except those named in `repeatable`, which
// add to each other. Returns the error line for the first option given again
// ("--seed is given twice (--seed=1, --seed=2); give each option once"), or "". Options of the
// subcommands count too; words after a lone "--" are not options.
std::string RepeatedOptionError(const CLI::App& app, const std::vector<std::string>& arguments,
                                const std::vector<std::string>& repeatable);

// One clear line for an error CLI11 raised while parsing.
std::string ParseErrorLine(const CLI::ParseError& error);

// The window's options: the shared ones, --engineering, --help, --version.
// Unknown arguments become warnings and are ignored.
StartOptions ParseStartOptions(const std::vector<std::string>& arguments);

// Parses a device ID or name, case-insensitively: product, 2fc6, 0ea0, none.
bool ParseSimulatedDevice(const std::string& text, SimulatedDevice& device);

// The text of --help; `flashParts` are the simulated flash parts' names, `faultKinds`
// the fault kinds as "name  description" lines.
std::string HelpText(const std::string& program, const std::vector<std::string>& flashParts,
                     const std::vector<std::string>& faultKinds = {});
// The lines of the shared options in --help, for every front end.
std::string SharedOptionsHelp(const std::vector<std::string>& flashParts, const std::vector<std::string>& faultKinds);
// The program and its version, then one of the two guard lines below.
std::string VersionText();
// The ISP guard values of this build are the built-in placeholders (any one of them).
bool IspGuardsArePlaceholders();
inline constexpr char kGuardsPlaceholderText[] =
    "ISP guard values: built-in placeholders (works with the simulator only, not with a real chip)";
inline constexpr char kGuardsSetText[] = "ISP guard values: set at build time";

}  // namespace tavric
