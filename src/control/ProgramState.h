// Every program-wide variable back to its start value, the value it holds before the
// window's FormCreate (or before a front end's first action). Each layer resets its own;
// this calls them all. Test fixtures start from it, so that no test sees what another
// test of the same program left behind. The installed seams (DeviceIo backend, clock,
// dialogs) stay as they are.
#pragma once

namespace tavric {

// The control layer's own: the device monitor's state and the action gate.
void ResetControlState();

// Device, protocol, image, flash and control layers, in that order.
void ResetProgramState();

}  // namespace tavric
