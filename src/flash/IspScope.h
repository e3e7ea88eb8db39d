// The frame of a flash sequence in ISP mode: the link is opened and (when asked) the
// chip enters ISP mode at the start; at the end, on every way out including an
// exception, the chip leaves ISP mode again (when it was entered here) and the link
// is closed. Steps in between that close the link reopen it with Reopen().
#pragma once

namespace tavric {

class FlashReport;

class IspScope {
public:
    // Usb.Open(), then SetIspMode(true) when `enterIspMode`. With a report, this is the
    // sequence's EnterIsp step, and entering and leaving are reported as events
    // (IspEntered, IspLeft).
    explicit IspScope(bool enterIspMode = true, FlashReport* report = nullptr);
    // Leave(), unless the sequence has left already.
    ~IspScope();
    IspScope(const IspScope&) = delete;
    IspScope& operator=(const IspScope&) = delete;

    // Usb.Open() again: after a step that closed the link, or as the one-button
    // update does after its erase.
    void Reopen();
    // SetIspMode(false) when this scope entered ISP mode, then Usb.Close(). A leave
    // that failed is tried again, up to kLeaveRetries times kLeaveRetryMs apart. Only
    // the first call sends anything.
    void Leave();
    // Leave() as the sequence's LeaveIsp step of the report; true when ISP mode was left.
    bool LeaveStep();
    // Every leave try failed: the chip may still be in ISP mode.
    bool StillInIspMode() const { return stillInIsp_; }
    // The device is still on the bus (its path is still listed); sends no request.
    static bool DeviceAttached();

private:
    FlashReport* report_;
    bool entered_;
    bool left_ = false;
    bool stillInIsp_ = false;
};

inline constexpr int kLeaveRetries = 3;
inline constexpr unsigned kLeaveRetryMs = 1;
// Shown on the panel's file label after the verdict when every leave try failed and
// the device is still attached.
inline constexpr char kStillInUpdateModeText[] = "Device still in update mode: unplug it and plug it in again";
// Shown instead when the device has gone: only a chip that is still attached can be left
// in update mode. One that has gone lost its power with it and starts its firmware when
// it is plugged in again, and the finished window offers no second update.
inline constexpr char kDeviceGoneText[] = "Device disconnected: plug it in and start the tool again";

}  // namespace tavric
