// Whether this build can put the chip on the link into ISP mode. A build with the
// placeholder guard values sends enter and leave requests that no real chip's ISP
// loader accepts (only the simulator takes them): on a real device an update would
// fail after its confirmation, with the flash untouched or worse. The front ends ask
// CanEnterIspMode() before every action that enters ISP mode and, when it says no,
// show kIspUnavailableText (control/BehaviourTexts.h) and send nothing.
#pragma once

namespace tavric {

// The link reaches the operating system's devices: each front end's main sets it when
// it runs without --simulate. It stays off otherwise, so a simulated product (and the
// tests' simulated and scripted links) is never refused. Like the DeviceIo backend it
// describes, it is not part of the program-wide state that ResetProgramState resets.
void SetRealDevices(bool real);
bool RealDevices();

// The rule for any build: a real device needs the guard values set at build time.
constexpr bool CanEnterIspMode(bool placeholderGuards, bool realDevices) { return !(placeholderGuards && realDevices); }
// For this build (IspGuardsArePlaceholders) and the link as the front end set it up.
bool CanEnterIspMode();

}  // namespace tavric
