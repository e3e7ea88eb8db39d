// The station command of tavric-flash: its checks before anything starts (the file,
// --sha256, the question, the ledger), the world it watches (the device list, with
// no request sent), and the options each update process is started with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/Options.h"
#include "cli/Output.h"

namespace tavric {
class SimulatedProduct;
}

namespace tavric::cli {

// `bus`: the simulated devices when --simulate attached them (else null).
int CommandStation(const CliOptions& options, Output& output, SimulatedProduct* product);

// The options that give an update process the simulated devices the station sees: the
// same devices (kinds, serials, parts), faults and seed, and what is left of the plug
// schedule `elapsedUs` after the station's start, counted from the process's own start;
// none without --simulate. The process then picks its device with --device=PORT.
std::vector<std::string> SimulatedChildOptions(const CliOptions& options, std::uint64_t elapsedUs);

}  // namespace tavric::cli
