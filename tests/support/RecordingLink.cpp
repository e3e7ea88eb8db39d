/*
 * Lists the interface and gives the link its backend, path and match text before Connect, which
 * depends on them.
 */
#include "RecordingLink.h"

#include <algorithm>

#include "device/VeltraxUsb.h"

namespace tavric::test {

namespace {
constexpr const char* kMatchText = "vid_2fc6&pid_6000";
constexpr const char* kInterfacePath = "usb#vid_2fc6&pid_6000#1";
}  // namespace

bool ConnectRecordingLink(RecordingDeviceIo& io, LinkState state) {
    std::vector<std::string>& paths = io.interfaces[RecordingDeviceIo::ClassKey(kGuidUsbDeviceInterface)];
    if (std::find(paths.begin(), paths.end(), kInterfacePath) == paths.end()) paths.push_back(kInterfacePath);
    Usb.SetDeviceIo(&io);
    Usb.SetAudioPath(false);
    Usb.SetMatchText(kMatchText);
    bool ok = Usb.Connect();
    // Open is tried even after a failed Connect; `&& ok` keeps that failure in the result.
    if (state == LinkState::Open) ok = Usb.Open() && ok;
    io.calls.clear();
    return ok;
}

}  // namespace tavric::test
