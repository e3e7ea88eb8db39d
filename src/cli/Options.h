// The command line of tavric-flash, parsed with CLI11. Every option value takes the
// "=" form; the shared start options (--simulate, --flash) follow the window's rules.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "control/StartOptions.h"

namespace tavric::cli {

struct CliOptions {
    CommandOptions command;
    bool json = false;
    bool quiet = false;
    bool simulate = false;
    SimulatedDevice device = SimulatedDevice::Product;
    std::string flashPart;
    std::string simulateImage;  // --simulate-image=FILE: what the simulated flash holds
    bool virtualTime = false;
    std::string tracePath;  // --trace=FILE: every request and answer as JSON lines
    std::vector<std::string> faults;  // --simulate-fault texts, checked
    std::uint64_t seed = 1;

    int exitCode = -1;  // set when the program ends here: help, version, usage error
    std::string text;   // what to print then (stdout for help and version)
    std::string error;  // the usage error's one line
    std::vector<std::string> warnings;
};

CliOptions ParseCliOptions(const std::vector<std::string>& arguments);

}  // namespace tavric::cli
