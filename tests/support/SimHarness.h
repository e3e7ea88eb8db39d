// A simulated device bound to the program-wide link on virtual time, for tests of any
// layer: plug, connect and open in one line, plus raw bridge helpers that speak the
// request layout directly.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "device/VeltraxUsb.h"
#include "platform/Clock.h"
#include "sim/SimConstants.h"
#include "sim/SimDeviceIo.h"

namespace tavric::test {

class SimHarness {
public:
    // Plugs one device, points `Usb` at it (audio path for the product), connects
    // and, unless told otherwise, opens the link.
    explicit SimHarness(const sim::SimUsbId& id = sim::kSimUpdateMode,
                        const sim::FlashPart& part = sim::DefaultFlashPart(), bool open = true)
        : scoped_(clock) {
        device = io.Plug(id, part);
        Usb.SetDeviceIo(&io);
        Usb.ClearFound();
        Usb.SetAudioPath(id.driver == sim::SimDriver::Audio);
        char match[20];
        std::snprintf(match, sizeof match, "vid_%04x&pid_%04x", id.vid, id.pid);
        Usb.SetMatchText(match);
        connected = Usb.Connect();
        if (open) opened = Usb.Open();
    }
    ~SimHarness() {
        Usb.Close();
        Usb.ClearFound();
        Usb.SetDeviceIo(nullptr);
    }
    SimHarness(const SimHarness&) = delete;
    SimHarness& operator=(const SimHarness&) = delete;

    sim::SimChip& chip() { return io.Chip(device); }
    sim::SpiFlash& flash() { return io.Flash(device); }

    // Raw bridge requests, as the flash layer sends them.
    static bool SpiOut(std::vector<std::uint8_t> bytes, bool last = true) {
        return Usb.VendorRequest(sim::kTypeVendorOut, sim::kReqSpiCommand, 0, last ? 1 : 0, bytes.data(),
                                 static_cast<std::uint32_t>(bytes.size()));
    }
    static bool SpiReady() {
        std::uint8_t r = 0;
        return Usb.VendorRequest(sim::kTypeVendorIn, sim::kReqSpiReady, 0, 0, &r, 1) && r != 0;
    }
    // Command with answer, one ready poll, fetch. Empty when any step failed.
    static std::vector<std::uint8_t> SpiIn(std::vector<std::uint8_t> command, std::uint16_t count) {
        if (!Usb.VendorRequest(sim::kTypeVendorOut, sim::kReqSpiCommandRead, count, 1, command.data(),
                               static_cast<std::uint32_t>(command.size())))
            return {};
        if (!SpiReady()) return {};
        std::vector<std::uint8_t> answer(count, 0);
        if (!Usb.VendorRequest(sim::kTypeVendorIn, sim::kReqSpiFetch, 0, 0, answer.data(), count)) return {};
        return answer;
    }
    static std::uint8_t SpiStatus() {
        const auto s = SpiIn({sim::op::kReadStatus}, 1);
        return s.empty() ? 0xFF : s[0];
    }

    VirtualClock clock;
    sim::SimDeviceIo io;
    sim::SimDeviceId device = 0;
    bool connected = false;
    bool opened = false;

private:
    ScopedClock scoped_;
};

}  // namespace tavric::test
