/*
 * Searches for a device by turns on the audio path and the update path, one try per tick, and
 * reports the outcome to the view. While nothing is found, each tick switches path: 2FC6, audio,
 * 0EA0, audio and so on, when starting from the audio path with UpdateIdIs2fc6 false. The search
 * state lives in globals, so it carries over from tick to tick.
 */
#include "control/DeviceMonitor.h"

#include "control/ActionGate.h"
#include "device/VeltraxUsb.h"
#include "flash/SimpleUpdate.h"

namespace tavric {

bool DetectEnabled = false;
std::uint8_t DeviceRow = 0;
bool UpdateIdIs2fc6 = false;
bool UpdateFileLoaded = false;
std::string VidText;
std::string PidText;

MonitorTick RunMonitorTick(MonitorView& view) {
    MonitorTick tick;
    if (!DetectEnabled || UpdateFinished) {
        // A running device action keeps its open link; the close waits for a later tick.
        if (ActionGate::Held()) return tick;
        if (Usb.IsFound()) Usb.Close();
        return tick;
    }
    // Also rest while any device action runs: a file load here would replace the
    // image under a running pass.
    if (ActionGate::DeviceBusy()) return tick;

    if (Usb.IsFound()) {
        tick.intervalMs = kSlowTickMs;
        Usb.Rescan();
    } else {
        // With no device found the loaded file no longer counts, so the next product found on the
        // audio path is offered its file anew.
        UpdateFileLoaded = false;
        view.ShowFileStatus(kNoUpdateFileText);
        view.ShowProcess("");
        if (Usb.IsAudioPath()) {
            tick.intervalMs = kFastTickMs;
            Usb.SetAudioPath(false);
            if (UpdateIdIs2fc6) {
                Usb.SetMatchText(kUpdateMatch0ea0);
                UpdateIdIs2fc6 = false;
            } else {
                Usb.SetMatchText(kUpdateMatch2fc6);
                UpdateIdIs2fc6 = true;
            }
        } else {
            Usb.SetAudioPath(true);
            ++DeviceRow;
            if (DeviceRow >= kSupportedDeviceCount) DeviceRow = 0;
            Usb.SetMatchText(SupportedDevices[DeviceRow].matchText);
        }
        Usb.Connect();
    }

    // Asked again because the rescan or the connect above may have changed the answer.
    if (!Usb.IsFound()) {
        view.SetLamp(Lamp::Off);
        view.ShowDevice(kNoDeviceAvailableText);
        view.EnableStart(false);
    } else if (Usb.IsAudioPath()) {
        view.ShowDevice(std::string(kFoundDevicePrefix) + SupportedDevices[DeviceRow].displayName);
        if (!UpdateFileLoaded) view.OfferUpdateFile();
    } else if (UpdateIdIs2fc6) {
        // The update-mode match text names no product, so row 0 is taken before the file is
        // offered.
        view.ShowDevice(kUpdateDevice2fc6Text);
        DeviceRow = 0;
        view.OfferUpdateFile();
    } else {
        view.ShowDevice(kUpdateDevice0ea0Text);
    }
    return tick;
}

void EnableDetect(const std::string& vid, const std::string& pid) {
    DetectEnabled = true;
    VidText = vid;
    PidText = pid;
}

void DisableDetect() {
    DetectEnabled = false;
    Usb.ClearFound();
}

}  // namespace tavric
