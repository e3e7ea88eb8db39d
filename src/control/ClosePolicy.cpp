/*
 * Refuses a close while a device action runs and gives back the label's earlier text afterwards.
 */
#include "control/ClosePolicy.h"

#include "control/ActionGate.h"
#include "device/VeltraxUsb.h"

namespace tavric {

bool ClosePolicy::MayClose(const std::string& fileText) {
    if (!ActionGate::DeviceBusy()) return true;
    // Only the first refusal saves the text: by the next one the label may show the refusal
    // itself.
    if (!refused_) textBefore_ = fileText;
    refused_ = true;
    return false;
}

std::optional<std::string> ClosePolicy::Restore() {
    if (!refused_ || ActionGate::DeviceBusy()) return std::nullopt;
    refused_ = false;
    return textBefore_;
}

void CloseLink() {
    if (Usb.IsFound()) Usb.Close();
}

}  // namespace tavric
