#include "sim/SimChip.h"

#include <gtest/gtest.h>

#include "SimHarness.h"
#include "device/VeltraxUsb.h"
#include "protocol/Registers.h"

namespace tavric::sim {
namespace {

using test::SimHarness;

class ChipOverUsb : public ::testing::TestWithParam<bool> {
protected:
    SimHarness sim{GetParam() ? kSimProduct : kSimUpdateMode};
    static std::uint8_t Read(std::uint16_t reg) {
        std::uint8_t v = 0xEE;
        EXPECT_TRUE(ReadReg(reg, v)) << reg;
        return v;
    }
    static bool Request(std::uint8_t type, std::uint8_t req, std::uint16_t value, std::uint16_t index,
                        std::vector<std::uint8_t> data = {}) {
        return Usb.VendorRequest(type, req, value, index, data.empty() ? nullptr : data.data(),
                                 static_cast<std::uint32_t>(data.size()));
    }
};

TEST_P(ChipOverUsb, RegisterZeroSelectsOneOf256Banks) {
    for (std::uint8_t bank : {0, 1, 13, 14, 255}) {
        ASSERT_TRUE(SelectBank(bank));
        EXPECT_TRUE(WriteReg(0x40, static_cast<std::uint8_t>(bank ^ 0x5A)));
    }
    for (std::uint8_t bank : {0, 1, 13, 14, 255}) {
        ASSERT_TRUE(SelectBank(bank));
        EXPECT_EQ(Read(0x40), bank ^ 0x5A);
        EXPECT_EQ(Read(0), bank);
        EXPECT_EQ(sim.chip().Register(bank, 0x40), bank ^ 0x5A);
    }
    // Register 255 exists; 256 does not.
    EXPECT_TRUE(WriteReg(255, 1));
    EXPECT_FALSE(WriteReg(256, 1));
    std::uint8_t v = 0;
    EXPECT_FALSE(ReadReg(0x100, v));
}

TEST_P(ChipOverUsb, StatusAndVersionRegistersAreTheFirmwares) {
    sim.chip().SetFirmwareVersion(2, 17);
    sim.chip().SetAudioStatus(0x09, 0x55, 0x03);
    SelectBank(0);
    EXPECT_EQ(Read(0xAE), 2);
    EXPECT_EQ(Read(0xAF), 17);
    EXPECT_EQ(Read(0xA4), 0x09);
    EXPECT_EQ(Read(0xA5), 0x55);
    EXPECT_EQ(Read(0xA6), 0x03);
    EXPECT_TRUE(WriteReg(0xAE, 9));  // accepted on the bus, but read-only
    EXPECT_EQ(Read(0xAE), 2);
    SelectBank(1);
    EXPECT_EQ(Read(0xAE), 0) << "other banks hold plain registers there";
}

TEST_P(ChipOverUsb, IspModeNeedsTheGuardValues) {
    struct Case {
        std::uint8_t request;
        std::uint16_t value, index;
        bool accepted;
    };
    const Case cases[] = {
        {kReqIspEnter, kGuardEnterValue, kGuardEnterIndex, true},
        {kReqIspEnter, static_cast<std::uint16_t>(kGuardEnterValue ^ 1), kGuardEnterIndex, false},
        {kReqIspEnter, kGuardEnterValue, static_cast<std::uint16_t>(kGuardEnterIndex ^ 0x8000), false},
        {kReqIspEnter, kGuardLeaveValue, kGuardLeaveIndex, false},
        {kReqIspLeave, kGuardEnterValue, kGuardEnterIndex, false},
    };
    for (const Case& c : cases) {
        sim.chip().PowerCycle();
        EXPECT_EQ(Request(0x43, c.request, c.value, c.index), c.accepted) << std::hex << c.value << " " << c.index;
        EXPECT_EQ(sim.chip().InIspMode(), c.accepted);
        EXPECT_EQ(SimHarness::SpiOut({0x06}), c.accepted) << "bridge works in ISP mode only";
    }
    // With data, the guard request is malformed.
    sim.chip().PowerCycle();
    EXPECT_FALSE(Request(0x43, kReqIspEnter, kGuardEnterValue, kGuardEnterIndex, {0}));
}

TEST_P(ChipOverUsb, TheToolsModeSwitchWorksBothWays) {
    EXPECT_TRUE(SetIspMode(true));
    EXPECT_TRUE(sim.chip().InIspMode());
    EXPECT_EQ(sim.chip().Register(13, 7), 0x10);
    EXPECT_EQ(sim.chip().Register(13, 1), 0x03);
    EXPECT_TRUE(SetIspMode(false));
    EXPECT_FALSE(sim.chip().InIspMode());
    EXPECT_EQ(sim.chip().Register(13, 7), 0x00);
    for (std::uint8_t req : {kReqSpiCommand, kReqSpiCommandRead}) EXPECT_FALSE(Request(0x43, req, 1, 1, {0x05})) << int(req);
    std::uint8_t b = 0;
    EXPECT_FALSE(Usb.VendorRequest(0xC3, kReqSpiReady, 0, 0, &b, 1));
    EXPECT_FALSE(Usb.VendorRequest(0xC3, kReqSpiFetch, 0, 0, &b, 1));
}

TEST_P(ChipOverUsb, BridgeRequestsOutsideTheirRulesStall) {
    ASSERT_TRUE(SetIspMode(true));
    std::uint8_t b[8] = {};
    struct Case {
        const char* what;
        std::function<bool()> send;
    };
    const Case cases[] = {
        {"command out with wIndex 2", [] { return Request(0x43, kReqSpiCommand, 0, 2, {0x06}); }},
        {"empty command out", [] { return Request(0x43, kReqSpiCommand, 0, 1); }},
        {"command out of 257 bytes", [] { return Request(0x43, kReqSpiCommand, 0, 1, std::vector<std::uint8_t>(257, 0)); }},
        {"command with answer of 0 bytes", [] { return Request(0x43, kReqSpiCommandRead, 0, 1, {0x05}); }},
        {"command with answer, wIndex 0", [] { return Request(0x43, kReqSpiCommandRead, 1, 0, {0x05}); }},
        {"command with answer of 5 command bytes", [] { return Request(0x43, kReqSpiCommandRead, 1, 1, {3, 0, 0, 0, 0}); }},
        {"fetch without a command", [&] { return Usb.VendorRequest(0xC3, kReqSpiFetch, 0, 0, b, 1); }},
        {"ready poll of 2 bytes", [&] { return Usb.VendorRequest(0xC3, kReqSpiReady, 0, 0, b, 2); }},
        {"register write of 2 bytes", [&] { return Usb.VendorRequest(0x43, kReqRegWrite, 0, 5, b, 2); }},
        {"register read sent as a write", [&] { return Usb.VendorRequest(0x43, kReqRegRead, 0, 5, b, 1); }},
        {"vendor request to the device recipient", [&] { return Usb.VendorRequest(0x40, kReqRegWrite, 0, 5, b, 1); }},
        {"unknown request", [&] { return Usb.VendorRequest(0x43, 0x99, 0, 0, b, 1); }},
    };
    for (const Case& c : cases) {
        // On the audio path the request type never reaches the chip: the driver makes it.
        if (GetParam() && std::string(c.what) == "vendor request to the device recipient") continue;
        EXPECT_FALSE(c.send()) << c.what;
    }
    // Fetch more than was collected, or inside an open command.
    ASSERT_TRUE(Request(0x43, kReqSpiCommandRead, 1, 1, {0x05}));
    EXPECT_FALSE(Usb.VendorRequest(0xC3, kReqSpiFetch, 0, 0, b, 2));
    ASSERT_TRUE(SimHarness::SpiOut({0x02, 0, 0, 0}, false));
    EXPECT_FALSE(Request(0x43, kReqSpiCommandRead, 1, 1, {0x05}));
    EXPECT_TRUE(sim.chip().CommandOpen());
}

TEST_P(ChipOverUsb, BridgeIsReadyByTheFirstPollAtEveryProfile) {
    ASSERT_TRUE(SetIspMode(true));
    for (auto profile : {LatencyProfile::HighSpeed, LatencyProfile::FullSpeed}) {
        sim.io.SetLatencyProfile(profile);
        // The longest transfer the tool makes: a 255-byte read.
        ASSERT_TRUE(Request(0x43, kReqSpiCommandRead, 255, 1, {0x03, 0, 0, 0}));
        EXPECT_TRUE(sim.chip().BridgeBusy());
        EXPECT_TRUE(SimHarness::SpiReady());
        std::vector<std::uint8_t> data(255);
        EXPECT_TRUE(Usb.VendorRequest(0xC3, kReqSpiFetch, 0, 0, data.data(), 255));
        EXPECT_EQ(data, std::vector<std::uint8_t>(255, 0xFF));
    }
}

TEST_P(ChipOverUsb, SlowAndDeadBridgeFaults) {
    ASSERT_TRUE(SetIspMode(true));
    FaultPlan plan;
    plan.bridgeReadyAfterPolls = 3;
    sim.io.SetFaultPlan(plan);
    ASSERT_TRUE(Request(0x43, kReqSpiCommandRead, 3, 1, {0x9F}));
    std::uint8_t id[3] = {};
    EXPECT_FALSE(Usb.VendorRequest(0xC3, kReqSpiFetch, 0, 0, id, 3)) << "nothing to fetch before ready";
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(SimHarness::SpiReady()) << i;
    EXPECT_TRUE(SimHarness::SpiReady());
    EXPECT_TRUE(Usb.VendorRequest(0xC3, kReqSpiFetch, 0, 0, id, 3));
    EXPECT_EQ(id[0], DefaultFlashPart().jedecId[0]);

    plan = {};
    plan.bridgeNeverReady = true;
    sim.io.SetFaultPlan(plan);
    ASSERT_TRUE(Request(0x43, kReqSpiCommandRead, 1, 1, {0x05}));
    for (int i = 0; i < 100; ++i) ASSERT_FALSE(SimHarness::SpiReady());
    EXPECT_EQ(SimHarness::SpiStatus(), 0xFF);
}

TEST_P(ChipOverUsb, UnplugInTheMiddleOfAPageProgramLeavesTheFlashUntouched) {
    ASSERT_TRUE(SetIspMode(true));
    ASSERT_TRUE(SimHarness::SpiOut({0x06}));
    ASSERT_TRUE(SimHarness::SpiOut({0x02, 0, 0x01, 0}, false));
    sim.io.Unplug(sim.device);
    EXPECT_FALSE(SimHarness::SpiOut(std::vector<std::uint8_t>(256, 0), true));
    sim.io.Replug(sim.device);
    ASSERT_TRUE(Usb.Open());
    EXPECT_FALSE(sim.chip().InIspMode());
    EXPECT_EQ(sim.flash().Memory()[0x100], 0xFF);
    EXPECT_EQ(sim.flash().Counters().pagePrograms, 0u);
}

INSTANTIATE_TEST_SUITE_P(BothPaths, ChipOverUsb, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Audio" : "Vendor"; });

}  // namespace
}  // namespace tavric::sim
