// --simulate-fault's KIND[@REQUEST][:RATE] on any text: no crash, and what is taken
// reads back from its own text as the same fault.
#include <string_view>

#include "FuzzInput.h"
#include "control/SimulatedProduct.h"
#include "sim/FaultPlan.h"

using namespace tavric;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string problem;
    const bool taken = CheckSimulatedFault(text, problem);
    fuzz::Expect(taken == problem.empty(), "a refusal says why, a fault taken says nothing");

    const std::optional<sim::Fault> fault = sim::ParseFault(text, &problem);
    if (!fault) return 0;
    fuzz::Expect(fault->atRequest >= 1 && (fault->rate == 0.0 || (fault->rate > 0.0 && fault->rate <= 1.0)),
                 "a fault taken is within its limits");
    const std::string written = sim::ToString(*fault);
    const std::optional<sim::Fault> back = sim::ParseFault(written);
    fuzz::Expect(back && back->kind == fault->kind && back->atRequest == fault->atRequest && back->rate == fault->rate,
                 "a fault reads back from its own text");
    return 0;
}
