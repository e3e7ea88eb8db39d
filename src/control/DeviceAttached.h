// What the panel says after an update whose every try to leave ISP mode failed. Only a
// chip that is still attached can be left in update mode: one that has gone lost its
// power with it and starts its firmware when it is plugged in again, and the finished
// window offers no second update, so the tool has to be started again.
#pragma once

namespace tavric {

inline constexpr char kDeviceGoneText[] = "Device disconnected: plug it in and start the tool again";

// kStillInUpdateModeText while the device is attached, kDeviceGoneText once it is gone.
const char* LeaveFailedText(bool deviceAttached);

// Whether the device the link found is still there: its interface class is listed again
// and searched for its match text. No request goes to the device.
bool DeviceStillAttached();

}  // namespace tavric
