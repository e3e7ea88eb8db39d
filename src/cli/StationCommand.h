// The station command of tavric-flash: its checks before anything starts (the file,
// --sha256, the question, the ledger), the world it watches (the device list, with
// no request sent), and the options each update process is started with.
#pragma once

#include <string>
#include <vector>

#include "cli/Options.h"
#include "cli/Output.h"

namespace tavric {
class SimulatedBus;
}

namespace tavric::cli {

// `bus`: the simulated devices when --simulate attached them (else null).
int CommandStation(const CliOptions& options, Output& output, SimulatedBus* bus);

// The options that give an update process the simulated device the station sees (the
// one device with its flash part, faults and seed), or none without --simulate.
std::vector<std::string> SimulatedChildOptions(const CliOptions& options);

}  // namespace tavric::cli
