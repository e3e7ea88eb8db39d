// Start options of the program. The tool itself has no command line; these are for
// people without the hardware (--simulate) and for engineers (--engineering).
#pragma once

#include <string>
#include <vector>

namespace tavric {

// What the simulated bus carries.
enum class SimulatedDevice {
    Product,     // the product in normal (audio) mode
    Update2fc6,  // the chip in update mode, ID 2FC6
    Update0ea0,  // the chip in update mode, ID 0EA0
    None,        // nothing plugged in
};

struct StartOptions {
    bool help = false;
    bool version = false;
    bool engineering = false;
    bool simulate = false;
    SimulatedDevice device = SimulatedDevice::Product;
    std::string flashPart;  // empty: the simulator's default part
    std::string tracePath;  // empty: no request trace
    // Arguments that were not understood; the program starts as without them.
    std::vector<std::string> ignored;
};

StartOptions ParseStartOptions(const std::vector<std::string>& arguments);

// The text of --help; `flashParts` are the simulated flash parts' names.
std::string HelpText(const std::string& program, const std::vector<std::string>& flashParts);
// The program and its version, then one of the two guard lines below.
std::string VersionText();
// The ISP guard values of this build are the built-in placeholders (any one of them).
bool IspGuardsArePlaceholders();
inline constexpr char kGuardsPlaceholderText[] =
    "ISP guard values: built-in placeholders (works with the simulator only, not with a real chip)";
inline constexpr char kGuardsSetText[] = "ISP guard values: set at build time";

}  // namespace tavric
