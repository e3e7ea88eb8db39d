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
    // The options every front end shares (--simulate, --flash, --simulate-image,
    // --simulate-fault, --seed, --trace, --log), checked by the shared rules.
    StartOptions start;
    bool json = false;
    bool quiet = false;
    bool verbose = false;  // -v: each request and its answer on stderr
    // The command word as given, also when the options around it were refused (for the
    // verdict of a usage error).
    std::string givenCommand;
    bool virtualTime = false;

    int exitCode = -1;  // set when the program ends here: help, version, usage error
    std::string text;   // what to print then (stdout for help and version)
    std::string error;  // the usage error's one line
    std::vector<std::string> warnings;
};

CliOptions ParseCliOptions(const std::vector<std::string>& arguments);

}  // namespace tavric::cli
