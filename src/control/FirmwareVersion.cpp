/*
 * Reads both version registers within one opening of the link, under the ActionGate, and formats
 * the result for display.
 */
#include "control/FirmwareVersion.h"

#include "control/ActionGate.h"
#include "device/VeltraxUsb.h"
#include "protocol/Registers.h"

namespace tavric {

std::string FirmwareVersionText(const FirmwareVersion& version) {
    if (!version.read) return kFwVersionUnknownText;
    return "Current Firmware:V" + std::to_string(unsigned{version.major}) + "." +
           std::to_string(unsigned{version.minor});
}

bool ReadFirmwareVersion(FirmwareVersion& version) {
    ActionGate::Entry entry(Activity::Engineering);
    if (!entry) return false;
    Usb.Open();
    SelectBank(kBankMailbox);
    FirmwareVersion v;
    const bool majorRead = ReadReg(reg::kFwVersionMajor, v.major);
    const bool minorRead = ReadReg(reg::kFwVersionMinor, v.minor);
    Usb.Close();
    // One failed read makes the whole version unknown. The call still returns true, which only
    // says that the gate was free.
    v.read = majorRead && minorRead;
    version = v;
    return true;
}

}  // namespace tavric
