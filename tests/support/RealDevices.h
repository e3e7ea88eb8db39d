// Lets the link count as the operating system's devices for one fixture, as a front end
// started without --simulate sets it, whatever backend the test put behind the link.
// Header-only: include it from test folders that link the control layer.
#pragma once

#include "control/IspAccess.h"

namespace tavric::test {

class ScopedRealDevices {
public:
    ScopedRealDevices() : previous_(RealDevices()) { SetRealDevices(true); }
    ~ScopedRealDevices() { SetRealDevices(previous_); }
    ScopedRealDevices(const ScopedRealDevices&) = delete;
    ScopedRealDevices& operator=(const ScopedRealDevices&) = delete;

private:
    bool previous_;
};

}  // namespace tavric::test
