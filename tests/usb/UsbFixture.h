// The program-wide link on the Linux backend over the emulated bus, on virtual time.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "UmockdevBus.h"
#include "device/LinuxDeviceIo.h"
#include "device/VeltraxUsb.h"
#include "platform/Clock.h"

namespace tavric::test {

class UsbFixture : public ::testing::Test {
protected:
    // Plug the devices first: libusb reads the emulated sysfs when it starts.
    void Start() {
        io = std::make_unique<LinuxDeviceIo>();
        Usb.SetDeviceIo(io.get());
        Usb.ClearFound();
    }
    void TearDown() override {
        Usb.Close();
        Usb.ClearFound();
        Usb.SetDeviceIo(nullptr);
    }
    // What the device monitor does for one device: path, match text, Connect.
    static bool Find(const sim::SimUsbId& id) {
        Usb.SetAudioPath(id.driver == sim::SimDriver::Audio);
        char match[20];
        std::snprintf(match, sizeof match, "vid_%04x&pid_%04x", id.vid, id.pid);
        Usb.SetMatchText(match);
        Usb.ClearFound();
        return Usb.Connect();
    }

    VirtualClock clock;
    ScopedClock scoped{clock};
    UmockdevBus bus;
    std::unique_ptr<LinuxDeviceIo> io;
};

}  // namespace tavric::test
