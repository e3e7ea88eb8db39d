/*
 * Searches for the device again and picks the text for a failed leave.
 */
#include "control/DeviceAttached.h"

#include "device/VeltraxUsb.h"
#include "flash/IspScope.h"

namespace tavric {

const char* LeaveFailedText(bool deviceAttached) { return deviceAttached ? kStillInUpdateModeText : kDeviceGoneText; }

bool DeviceStillAttached() { return Usb.Rescan(); }

}  // namespace tavric
