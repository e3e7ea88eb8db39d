// What both programs set up from their start options before anything reaches a device,
// in one place: the simulated product with its flash part, what its flash holds, faults
// and seed (--simulate, --flash, --simulate-image, --simulate-fault, --seed), the request trace (--trace), the
// update log (--log), and for the command line the one device the link may see
// (--device). Everything it set up is taken down again when it goes, in reverse order.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "control/StartOptions.h"

namespace tavric {

class SimulatedProduct;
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
    // Every request and its answer as a line of text to `sink` from now on (the command
    // line's --verbose); an empty sink stops it.
    void EchoRequests(std::function<void(const std::string&)> sink);
    // Files that the run reads (the update file), for Start to keep the trace and the
    // log off them: a program that writes its input destroys it.
    void SetInputs(std::vector<std::string> inputs) { inputs_ = std::move(inputs); }

    // The simulated product, or null without --simulate.
    SimulatedProduct* Product();
    // The update log: enabled with --log; its one warning goes to stderr.
    UpdateLog& Log();

private:
    struct State;
    std::vector<std::string> inputs_;
    std::string program_;
    std::unique_ptr<State> state_;
};

}  // namespace tavric
