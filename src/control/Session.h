// What both programs set up from their start options before anything reaches a device,
// in one place: the simulated product with its flash part, what its flash holds, faults
// and seed (--simulate, --flash, --simulate-image, --simulate-fault, --seed), the request trace (--trace), the
// update log (--log), and for the command line the one device the link may see
// (--device). Everything it set up is taken down again when it goes, in reverse order.
#pragma once

#include <memory>
#include <string>

#include "control/StartOptions.h"

namespace tavric {

class SimulatedBus;
class UpdateLog;

class Session {
public:
    // `program` names the program in warnings and on the trace's first line
    // ("tavric-update", "tavric-flash").
    explicit Session(std::string program);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // False with one line in `problem`: the program ends with status 2 and nothing was
    // sent. When true, `problem` may still hold a warning for stderr.
    bool Start(const StartOptions& options, std::string& problem);
    // The link sees the device at `path` and no other (empty: every device).
    void OnlyDevice(const std::string& path);

    // The simulated product, or null without --simulate.
    SimulatedBus* Bus();
    // The update log: enabled with --log; its one warning goes to stderr.
    UpdateLog& Log();

private:
    struct State;
    std::string program_;
    std::unique_ptr<State> state_;
};

}  // namespace tavric
