#include "protocol/Registers.h"

#include "device/VeltraxUsb.h"

namespace tavric {

std::uint64_t BankSelections = 0;

bool WriteReg(std::uint16_t reg, std::uint8_t value) {
    if (reg == reg::kBankSelect) ++BankSelections;
    std::uint8_t data = value;
    return Usb.VendorRequest(kRequestTypeOut, kReqWriteRegister, 0, reg, &data, 1);
}

bool ReadReg(std::uint16_t reg, std::uint8_t& value) {
    // Read into a copy so that a failed request leaves the caller's byte alone, even
    // if a backend touched the buffer before failing.
    std::uint8_t data = value;
    if (!Usb.VendorRequest(kRequestTypeIn, kReqReadRegister, 0, reg, &data, 1)) return false;
    value = data;
    return true;
}

bool SelectBank(std::uint8_t bank) { return WriteReg(reg::kBankSelect, bank); }

bool SetIspMode(bool enter) {
    const bool result =
        enter ? Usb.VendorRequest(kRequestTypeOut, kReqEnterIsp, kIspEnterValue, kIspEnterIndex, nullptr, 0)
              : Usb.VendorRequest(kRequestTypeOut, kReqLeaveIsp, kIspLeaveValue, kIspLeaveIndex, nullptr, 0);
    SelectBank(kBankIsp);
    if (enter) {
        WriteReg(reg::kIspSetup7, reg::kIspSetup7Enter);
        WriteReg(reg::kIspSetup1, reg::kIspSetup1Enter);
    } else {
        WriteReg(reg::kIspSetup7, reg::kIspSetup7Leave);
    }
    return result;
}

}  // namespace tavric
