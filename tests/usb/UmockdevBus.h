// An emulated USB bus for the Linux backend: a umockdev testbed holds the devices'
// sysfs entries and device nodes, and the usbdevfs calls that libusb makes on those
// nodes are answered in this process by the simulated chip (src/sim). Needs the
// umockdev preload library (UmockdevMain.cpp re-executes the test under it).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/FlashParts.h"
#include "sim/SimChip.h"
#include "sim/SimDeviceIo.h"

namespace tavric::test {

// The setup packet of one control transfer as libusb sent it.
struct UsbSetup {
    std::uint8_t bmRequestType = 0;
    std::uint8_t bRequest = 0;
    std::uint16_t wValue = 0;
    std::uint16_t wIndex = 0;
    std::uint16_t wLength = 0;
};

// What the bus does with one control transfer before the chip sees it.
enum class UsbFault {
    None,
    Stall,   // the device stalls the transfer (EPIPE on reap)
    Fail,    // the host controller refuses it (EIO on submit)
    Unplug,  // the device leaves now; this and every later transfer fail (ENODEV)
};

class UmockdevBus {
public:
    UmockdevBus();
    ~UmockdevBus();
    UmockdevBus(const UmockdevBus&) = delete;
    UmockdevBus& operator=(const UmockdevBus&) = delete;

    // Plugs a device on bus 1 at the next free address, on port N of the root hub for
    // the N-th device ("1-N"); ids count from 0. A device with a serial has it in its
    // string descriptors and, unless told otherwise, in its sysfs entry.
    std::size_t Plug(const sim::SimUsbId& id, const sim::FlashPart& part = sim::DefaultFlashPart(),
                     const std::string& serial = "");
    // Devices plugged from now on keep their serial out of sysfs: only a string
    // descriptor request gets it.
    void SetSerialInSysfs(bool inSysfs);
    // The device leaves: a remove event, its node and sysfs entry vanish, open
    // handles fail from now on and the chip loses power (its memories stay).
    void Unplug(std::size_t device);
    // Comes back at a new address, as a replugged device does.
    void Replug(std::size_t device);
    bool IsPlugged(std::size_t device) const;
    unsigned Address(std::size_t device) const;
    sim::SimChip& Chip(std::size_t device = 0);
    // Opening the device node fails with EACCES, as without the udev rule (the
    // tests may run as root, who could open any node).
    void DenyAccess(std::size_t device, bool deny);

    // Called on umockdev's worker thread before each control transfer reaches a
    // device, with a 1-based count over all transfers.
    void SetBeforeTransfer(std::function<UsbFault(std::uint64_t number, const UsbSetup&)> hook);
    std::uint64_t TransferCount() const;
    // Bus time charged on the installed clock for each transfer.
    void SetLatencyProfile(sim::LatencyProfile profile) { latency_ = profile; }

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    sim::LatencyProfile latency_ = sim::LatencyProfile::HighSpeed;
};

// True when the umockdev preload library is in force in this process.
bool InMockEnvironment();

}  // namespace tavric::test
