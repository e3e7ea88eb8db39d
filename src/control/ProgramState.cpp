/*
 * Puts the device monitor's globals and the action gate back to their start state; the
 * program-wide reset runs the device, protocol, image and flash layers first, then this one.
 */
#include "control/ProgramState.h"

#include "control/ActionGate.h"
#include "control/DeviceMonitor.h"
#include "device/VeltraxUsb.h"
#include "flash/FlashState.h"
#include "image/ImageState.h"
#include "protocol/ProtocolState.h"

namespace tavric {

void ResetControlState() {
    DetectEnabled = false;
    DeviceRow = 0;
    UpdateIdIs2fc6 = false;
    UpdateFileLoaded = false;
    VidText.clear();
    PidText.clear();
    ActionGate::Reset();
}

void ResetProgramState() {
    ResetDeviceState();
    ResetProtocolState();
    ResetImageState();
    ResetFlashState();
    ResetControlState();
}

}  // namespace tavric
