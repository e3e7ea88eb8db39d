// A fixture's first base: every program-wide variable at its start value before the
// fixture's members (a simulated device, a page) are built. Header-only: include it
// from test folders that link the control layer.
#pragma once

#include "control/ProgramState.h"

namespace tavric::test {

struct FreshProgramState {
    FreshProgramState() { ResetProgramState(); }
};

}  // namespace tavric::test
