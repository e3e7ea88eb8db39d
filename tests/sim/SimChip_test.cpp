/*
 * Exercises the simulated chip through the same USB calls the tool makes, and checks the outcome
 * both in the answers and in the chip's own state. Three fixtures cover registers with ISP mode
 * and SPI bridge, the I2C master, and the mailbox. Each is run twice, once per USB path, because
 * both must behave alike. The tests reach the chip through the global Usb handle, while sim gives
 * access to its inside for setup, faults and checks. The I2C and mailbox registers lie in banks,
 * so the right bank must be selected before they are used.
 */
#include "sim/SimChip.h"

#include <gtest/gtest.h>

#include "SimHarness.h"
#include "device/VeltraxUsb.h"
#include "protocol/Registers.h"

namespace tavric::sim {
namespace {

using test::SimHarness;

// The parameter selects the path: true presents the product device, reached through the audio
// path, false the device in update mode, reached by vendor requests.
class ChipOverUsb : public ::testing::TestWithParam<bool> {
protected:
    // The test framework sets the parameter before it constructs the fixture, so GetParam can be
    // used in an initializer.
    SimHarness sim{GetParam() ? kSimProduct : kSimUpdateMode};
    static std::uint8_t Read(std::uint16_t reg) {
        std::uint8_t v = 0xEE;
        EXPECT_TRUE(ReadReg(reg, v)) << reg;
        return v;
    }
    // An empty vector is sent as a null pointer with length 0, a request without data. The data is
    // a local copy, so this suits requests that send; an answer would not reach the caller.
    static bool Request(std::uint8_t type, std::uint8_t req, std::uint16_t value, std::uint16_t index,
                        std::vector<std::uint8_t> data = {}) {
        return Usb.VendorRequest(type, req, value, index, data.empty() ? nullptr : data.data(),
                                 static_cast<std::uint32_t>(data.size()));
    }
};

TEST_P(ChipOverUsb, RegisterZeroSelectsOneOf256Banks) {
    // All banks are written before any is read back, so banks that shared storage would show up.
    // Each bank gets a value of its own, for instance 13 ^ 0x5A = 0x57.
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
    // The register number is passed as 16 bits, so 256 arrives as such and is refused rather than
    // wrapping to register 0.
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
    // The firmware's values appear in bank 0 only. The write of 9 above was made in bank 0 and
    // must not turn up here either.
    SelectBank(1);
    EXPECT_EQ(Read(0xAE), 0) << "other banks hold plain registers there";
}

TEST_P(ChipOverUsb, IspModeNeedsTheGuardValues) {
    struct Case {
        std::uint8_t request;
        std::uint16_t value, index;
        bool accepted;
    };
    // One correct pair, the same pair with a single bit wrong in the value and then in the index,
    // and each request with the other one's pair.
    const Case cases[] = {
        {kReqIspEnter, kGuardEnterValue, kGuardEnterIndex, true},
        {kReqIspEnter, static_cast<std::uint16_t>(kGuardEnterValue ^ 1), kGuardEnterIndex, false},
        {kReqIspEnter, kGuardEnterValue, static_cast<std::uint16_t>(kGuardEnterIndex ^ 0x8000), false},
        {kReqIspEnter, kGuardLeaveValue, kGuardLeaveIndex, false},
        {kReqIspLeave, kGuardEnterValue, kGuardEnterIndex, false},
    };
    for (const Case& c : cases) {
        // Puts the chip back outside ISP mode, so that an accepted case cannot make the next one
        // look accepted.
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
    // The switch sets registers in bank 13 besides sending the guard request, and leaving clears
    // register 7 again.
    EXPECT_EQ(sim.chip().Register(13, 7), 0x10);
    EXPECT_EQ(sim.chip().Register(13, 1), 0x03);
    EXPECT_TRUE(SetIspMode(false));
    EXPECT_FALSE(sim.chip().InIspMode());
    EXPECT_EQ(sim.chip().Register(13, 7), 0x00);
    for (std::uint8_t req : {kReqSpiCommand, kReqSpiCommandRead})
        EXPECT_FALSE(Request(0x43, req, 1, 1, {0x05})) << int(req);
    std::uint8_t b = 0;
    EXPECT_FALSE(Usb.VendorRequest(0xC3, kReqSpiReady, 0, 0, &b, 1));
    EXPECT_FALSE(Usb.VendorRequest(0xC3, kReqSpiFetch, 0, 0, &b, 1));
}

TEST_P(ChipOverUsb, BridgeRequestsOutsideTheirRulesStall) {
    // ISP mode is on, so a refusal below comes from the broken rule and not from the mode.
    ASSERT_TRUE(SetIspMode(true));
    std::uint8_t b[8] = {};
    struct Case {
        const char* what;
        std::function<bool()> send;
    };
    // Order matters for the fetch case: the commands before it are all refused, so there is no
    // collected answer it could pick up.
    const Case cases[] = {
        {"command out with wIndex 2", [] { return Request(0x43, kReqSpiCommand, 0, 2, {0x06}); }},
        {"empty command out", [] { return Request(0x43, kReqSpiCommand, 0, 1); }},
        {"command out of 257 bytes",
         [] { return Request(0x43, kReqSpiCommand, 0, 1, std::vector<std::uint8_t>(257, 0)); }},
        {"command with answer of 0 bytes", [] { return Request(0x43, kReqSpiCommandRead, 0, 1, {0x05}); }},
        {"command with answer, wIndex 0", [] { return Request(0x43, kReqSpiCommandRead, 1, 0, {0x05}); }},
        {"command with answer of 5 command bytes",
         [] {
             return Request(0x43, kReqSpiCommandRead, 1, 1, {3, 0, 0, 0, 0});
         }},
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
    // One byte was collected and two are asked for.
    EXPECT_FALSE(Usb.VendorRequest(0xC3, kReqSpiFetch, 0, 0, b, 2));
    // The false leaves the page program open. A command with answer is then refused, and the
    // refusal must not close the open one.
    ASSERT_TRUE(SimHarness::SpiOut({0x02, 0, 0, 0}, false));
    EXPECT_FALSE(Request(0x43, kReqSpiCommandRead, 1, 1, {0x05}));
    EXPECT_TRUE(sim.chip().CommandOpen());
}

TEST_P(ChipOverUsb, BridgeIsReadyByTheFirstPollAtEveryProfile) {
    ASSERT_TRUE(SetIspMode(true));
    // The test advances no clock between command and poll, so the time that passes with the
    // requests themselves must be enough for the bridge, at either speed.
    for (auto profile : {LatencyProfile::HighSpeed, LatencyProfile::FullSpeed}) {
        sim.io.SetLatencyProfile(profile);
        // The longest transfer the tool makes: a 255-byte read.
        ASSERT_TRUE(Request(0x43, kReqSpiCommandRead, 255, 1, {0x03, 0, 0, 0}));
        EXPECT_TRUE(sim.chip().BridgeBusy());
        EXPECT_TRUE(SimHarness::SpiReady());
        std::vector<std::uint8_t> data(255);
        EXPECT_TRUE(Usb.VendorRequest(0xC3, kReqSpiFetch, 0, 0, data.data(), 255));
        // The flash is erased, so each byte of the answer is 0xFF.
        EXPECT_EQ(data, std::vector<std::uint8_t>(255, 0xFF));
    }
}

TEST_P(ChipOverUsb, SlowAndDeadBridgeFaults) {
    ASSERT_TRUE(SetIspMode(true));
    FaultPlan plan;
    // A setting of the plan as a whole, not an entry in its list of faults: it applies to each
    // command while the plan is installed.
    plan.bridgeReadyAfterPolls = 3;
    sim.io.SetFaultPlan(plan);
    ASSERT_TRUE(Request(0x43, kReqSpiCommandRead, 3, 1, {0x9F}));
    std::uint8_t id[3] = {};
    EXPECT_FALSE(Usb.VendorRequest(0xC3, kReqSpiFetch, 0, 0, id, 3)) << "nothing to fetch before ready";
    // The refused fetch does not count as a poll; three busy answers are still due.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(SimHarness::SpiReady()) << i;
    EXPECT_TRUE(SimHarness::SpiReady());
    EXPECT_TRUE(Usb.VendorRequest(0xC3, kReqSpiFetch, 0, 0, id, 3));
    EXPECT_EQ(id[0], DefaultFlashPart().jedecId[0]);

    // A new plan leaves nothing of the old one behind, so a seed replays a run exactly.
    ASSERT_TRUE(Request(0x43, kReqSpiCommandRead, 1, 1, {0x05}));
    // The command before was started under the slow plan and has not been polled, so its countdown
    // is still running when the faults are cleared.
    sim.io.ClearFaults();
    EXPECT_TRUE(SimHarness::SpiReady()) << "no countdown left from the slow bridge";

    plan = {};
    plan.bridgeNeverReady = true;
    sim.io.SetFaultPlan(plan);
    for (int i = 0; i < 100; ++i) ASSERT_FALSE(SimHarness::SpiReady());
    // With a bridge that never gets ready no status can be fetched, and the helper gives 0xFF.
    EXPECT_EQ(SimHarness::SpiStatus(), 0xFF);
    // Still busy with its last command, it takes no new one: nothing reaches the flash.
    EXPECT_FALSE(Request(0x43, kReqSpiCommandRead, 1, 1, {0x05}));
    EXPECT_FALSE(SimHarness::SpiOut({0x06}));
    EXPECT_FALSE(sim.flash().WriteEnabled());
    EXPECT_EQ(sim.chip().LastStall(), "bridge busy");
}

TEST_P(ChipOverUsb, UnplugInTheMiddleOfAPageProgramLeavesTheFlashUntouched) {
    ASSERT_TRUE(SetIspMode(true));
    ASSERT_TRUE(SimHarness::SpiOut({0x06}));
    // Opcode and address 0x000100 are sent and the command stays open. The flash would start
    // programming only when the command ends, which the unplugging prevents.
    ASSERT_TRUE(SimHarness::SpiOut({0x02, 0, 0x01, 0}, false));
    sim.io.Unplug(sim.device);
    EXPECT_FALSE(SimHarness::SpiOut(std::vector<std::uint8_t>(256, 0), true));
    sim.io.Replug(sim.device);
    ASSERT_TRUE(Usb.Open());
    // The power cycle also took the chip out of ISP mode.
    EXPECT_FALSE(sim.chip().InIspMode());
    EXPECT_EQ(sim.flash().Memory()[0x100], 0xFF);
    EXPECT_EQ(sim.flash().Counters().pagePrograms, 0u);
}

INSTANTIATE_TEST_SUITE_P(BothPaths, ChipOverUsb, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Audio" : "Vendor"; });

}  // namespace
}  // namespace tavric::sim

namespace tavric::sim {
namespace {

// The I2C byte operations as the tool performs them on registers 16 to 20.
struct I2cMaster {
    static std::uint8_t Status() {
        std::uint8_t s = 0;
        ReadReg(16, s);
        return s;
    }
    static void Start() { WriteReg(16, 0xC0); }
    static void Stop() { WriteReg(16, 0xA0); }
    // Register 20 arms the transfer and must come before the byte in register 18, which sets it
    // going.
    static bool WriteByte(std::uint8_t b) {
        WriteReg(20, 1);
        WriteReg(18, b);
        for (int i = 0; i < 20 && !(Status() & 1); ++i) {
        }
        return (Status() & 0x08) == 0;
    }
    static std::uint8_t ReadByte(bool last) {
        // Whether the byte will be acknowledged has to be settled before register 20 starts the
        // read; the last byte of a transfer gets the other value.
        WriteReg(16, last ? 0x90 : 0x80);
        WriteReg(20, 3);
        for (int i = 0; i < 20 && !(Status() & 1); ++i) {
        }
        std::uint8_t b = 0;
        ReadReg(19, b);
        return b;
    }
    // Tries up to ten times, each with a new start, since an EEPROM refuses its address while it
    // is writing. On failure no stop is sent; the callers do that.
    static bool Address(std::uint8_t a) {
        for (int i = 0; i < 10; ++i) {
            Start();
            if (WriteByte(a)) return true;
        }
        return false;
    }
    static bool WriteRegs(std::uint8_t a, std::uint8_t reg, const std::vector<std::uint8_t>& data) {
        if (!Address(a)) {
            Stop();
            return false;
        }
        WriteByte(reg);
        for (auto b : data) WriteByte(b);
        Stop();
        return true;
    }
    // Sends the register number in a write, then addresses the slave again with bit 0 set, without
    // a stop in between. An unacknowledged address yields an empty vector.
    static std::vector<std::uint8_t> ReadRegs(std::uint8_t a, std::uint8_t reg, std::size_t n) {
        std::vector<std::uint8_t> out;
        if (!Address(a)) {
            Stop();
            return out;
        }
        WriteByte(reg);
        if (!Address(static_cast<std::uint8_t>(a | 1))) {
            Stop();
            return out;
        }
        for (std::size_t i = 0; i < n; ++i) out.push_back(ReadByte(i + 1 == n));
        Stop();
        return out;
    }
};

class I2cOverUsb : public ::testing::TestWithParam<bool> {
protected:
    SimHarness sim{GetParam() ? kSimProduct : kSimUpdateMode};
    void SetUp() override {
        // I2cMaster works on registers 16 to 20 of whichever bank is selected, so bank 14 has to
        // be chosen first.
        ASSERT_TRUE(SelectBank(14));
        ASSERT_TRUE(WriteReg(17, 4));
    }
};

TEST_P(I2cOverUsb, RegisterSlaveWritesAndReadsWithRepeatedStart) {
    EXPECT_TRUE(I2cMaster::WriteRegs(0x20, 0x05, {0x11, 0x22, 0x33}));
    const auto& regs = sim.chip().I2cRegisterSlave()->Registers();
    EXPECT_EQ(regs[5], 0x11);
    EXPECT_EQ(regs[7], 0x33);
    EXPECT_EQ(I2cMaster::ReadRegs(0x20, 0x06, 2), (std::vector<std::uint8_t>{0x22, 0x33}));
    // The bus is idle only if both transfers ended with a stop.
    EXPECT_TRUE(sim.chip().Bus().Idle());
}

TEST_P(I2cOverUsb, DoneBitComesWithinOnePollAndNackMarksAbsentSlaves) {
    I2cMaster::Start();
    // Arming clears the done bit, so a poll cannot take an earlier byte's completion for this one.
    WriteReg(20, 1);
    EXPECT_EQ(I2cMaster::Status() & 1, 0) << "armed, nothing sent yet";
    WriteReg(18, 0x20);
    EXPECT_EQ(I2cMaster::Status(), 0x01);
    I2cMaster::Start();
    I2cMaster::WriteByte(0x52);
    // 0x09 is done, 0x01, together with not acknowledged, 0x08.
    EXPECT_EQ(I2cMaster::Status(), 0x09) << "done, not acknowledged";
    I2cMaster::Stop();
}

TEST_P(I2cOverUsb, AbsentAndDeafSlavesNeverAcknowledge) {
    struct Case {
        std::uint8_t address;
        bool deaf;
    };
    // Nothing is attached at 0x52. The other two exist and are made deaf, and must look just the
    // same to the master.
    for (const Case& c : {Case{0x52, false}, Case{0x20, true}, Case{0xA0, true}}) {
        FaultPlan plan;
        if (c.deaf) plan.deafSlaves = {c.address};
        sim.io.SetFaultPlan(plan);
        EXPECT_FALSE(I2cMaster::WriteRegs(c.address, 0, {1})) << int(c.address);
        EXPECT_TRUE(I2cMaster::ReadRegs(c.address, 0, 1).empty()) << int(c.address);
    }
    sim.io.ClearFaults();
    EXPECT_TRUE(I2cMaster::WriteRegs(0x20, 0, {1}));
}

TEST_P(I2cOverUsb, EepromPageWriteWrapsAndIsBusyForItsWriteCycle) {
    // The page runs from 0xF0 to 0xF7, so the first two bytes fill its end and the other two start
    // again at 0xF0.
    EXPECT_TRUE(I2cMaster::WriteRegs(0xA0, 0xF6, {0x01, 0x02, 0x03, 0x04}));
    const auto& m = sim.chip().I2cEeprom()->Memory();
    EXPECT_EQ(m[0xF6], 0x01);
    EXPECT_EQ(m[0xF7], 0x02);
    EXPECT_EQ(m[0xF0], 0x03) << "wrapped inside the 8-byte page";
    EXPECT_EQ(m[0xF1], 0x04);
    EXPECT_EQ(m[0xF8], 0xFF);
    // Acknowledge polling: the address is refused while the write cycle runs.
    I2cMaster::Start();
    // A single WriteByte, because Address would retry and could hide the refusal.
    EXPECT_FALSE(I2cMaster::WriteByte(0xA0));
    I2cMaster::Stop();
    Sleep(5);
    // Sequential read goes on across the end of the memory.
    sim.chip().I2cEeprom()->Memory()[0x00] = 0x77;
    // The address follows 0xFF with 0x00, where the 0x77 was placed.
    EXPECT_EQ(I2cMaster::ReadRegs(0xA0, 0xFF, 2), (std::vector<std::uint8_t>{0xFF, 0x77}));
}

INSTANTIATE_TEST_SUITE_P(BothPaths, I2cOverUsb, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Audio" : "Vendor"; });

// The mailbox as the parameter-store transfer and the HID keys drive it.
class MailboxOverUsb : public ::testing::TestWithParam<bool> {
protected:
    SimHarness sim{GetParam() ? kSimProduct : kSimUpdateMode};
    static std::uint8_t Command() {
        std::uint8_t v = 0;
        ReadReg(0x90, v);
        return v;
    }
    // As the tool's transfer: data, item, chunk, command, up to 20 polls of 10 ms.
    static int Transfer(std::uint8_t command, std::uint8_t itemCode, std::uint8_t chunk,
                        std::vector<std::uint8_t>& data) {
        SelectBank(0);
        // Bit 0 of the item code gives the direction: 0x20 writes the options, 0x21 reads them
        // back.
        const bool read = itemCode & 1;
        if (!read)
            for (std::size_t i = 0; i < data.size(); ++i) WriteReg(static_cast<std::uint16_t>(0x93 + i), data[i]);
        WriteReg(0x91, itemCode);
        WriteReg(0x92, chunk);
        // Written last, because the command sets the firmware going and it then uses the registers
        // filled above.
        WriteReg(0x90, command);
        int rounds = 0;
        // Returns how many polls were made. A result of 20 can also mean that the command never
        // completed.
        while (rounds < 20) {
            ++rounds;
            Sleep(10);
            if (Command() == 0xEE) break;
        }
        if (read)
            for (std::size_t i = 0; i < data.size(); ++i) ReadReg(static_cast<std::uint16_t>(0x93 + i), data[i]);
        else WriteReg(0x90, 0);
        return rounds;
    }
};

TEST_P(MailboxOverUsb, ParameterStoreItemsCompleteWithEE) {
    std::vector<std::uint8_t> vid{'2', 'f', 'c', '0'};
    EXPECT_EQ(Transfer(0x10, 0x08, 0, vid), 1);
    std::vector<std::uint8_t> pid{'6', '0', '1', '2'};
    Transfer(0x10, 0x0A, 0, pid);
    const std::string s = "Veltrax-inc";
    // A length byte followed by the text: 1 + 11 = 12 bytes, sent as a chunk of 8 and a chunk of
    // 4.
    std::vector<std::uint8_t> record{static_cast<std::uint8_t>(s.size())};
    record.insert(record.end(), s.begin(), s.end());
    std::vector<std::uint8_t> chunk0(record.begin(), record.begin() + 8), chunk1(record.begin() + 8, record.end());
    Transfer(0x10, 0x14, 0, chunk0);
    Transfer(0x10, 0x14, 1, chunk1);
    std::vector<std::uint8_t> options{0x11, 0xC0, 0x5A, 0x00};
    Transfer(0x10, 0x20, 0, options);

    const ParameterStore p = sim.chip().Parameters();
    EXPECT_EQ(p.vid, (std::array<std::uint8_t, 4>{'2', 'f', 'c', '0'}));
    EXPECT_EQ(p.pid, (std::array<std::uint8_t, 4>{'6', '0', '1', '2'}));
    EXPECT_TRUE(std::equal(record.begin(), record.end(), p.strings[1].begin()));
    EXPECT_EQ(p.options, (std::array<std::uint8_t, 4>{0x11, 0xC0, 0x5A, 0x00}));
    EXPECT_EQ(Command(), 0) << "the host acknowledged the write";

    std::vector<std::uint8_t> back(4, 0);
    Transfer(0x10, 0x21, 0, back);
    EXPECT_EQ(back, (std::vector<std::uint8_t>{0x11, 0xC0, 0x5A, 0x80})) << "bit 7 of byte 3: EEPROM present";
    // Transfer writes 0 to the command register only after a write, so after this read the
    // completion mark is still there.
    EXPECT_EQ(Command(), 0xEE);
}

TEST_P(MailboxOverUsb, WithoutTheEepromWritesAreLostAndPresenceIsClear) {
    sim.chip().Bus().Detach(kI2cEepromAddress);
    std::vector<std::uint8_t> options{0x00, 0x00, 0x00, 0x00};
    Transfer(0x10, 0x20, 0, options);
    // The options written were all zero, so the 0xA1 coming back shows the default and not the
    // lost write.
    std::vector<std::uint8_t> back(4, 0);
    Transfer(0x10, 0x21, 0, back);
    EXPECT_EQ(back, (std::vector<std::uint8_t>{0xA1, 0x00, 0x00, 0x00}));
}

TEST_P(MailboxOverUsb, ADeafEepromIsAbsentForTheFirmwareToo) {
    FaultPlan plan;
    plan.deafSlaves = {kI2cEepromAddress};
    sim.io.SetFaultPlan(plan);
    const ParameterStore before = sim.chip().Parameters();
    std::vector<std::uint8_t> vid{'1', '2', '3', '4'};
    // The mailbox completes in the first round even though nothing was stored, so completion alone
    // does not prove a write.
    EXPECT_EQ(Transfer(0x10, 0x08, 0, vid), 1);
    std::vector<std::uint8_t> back(4, 0);
    Transfer(0x10, 0x21, 0, back);
    EXPECT_EQ(back, (std::vector<std::uint8_t>{0xA1, 0x00, 0x00, 0x00})) << "the defaults, bit 7 clear";
    sim.io.ClearFaults();
    EXPECT_EQ(sim.chip().Parameters(), before) << "the write never reached the EEPROM";
}

TEST_P(MailboxOverUsb, CompletionTakesTheModeledDelay) {
    sim.chip().Timing().mailboxWriteUs = 25000;
    std::vector<std::uint8_t> vid{'1', '2', '3', '4'};
    // Polls come at 10, 20 and 30 ms; the first one past the 25 ms delay is the third.
    EXPECT_EQ(Transfer(0x10, 0x08, 0, vid), 3);
}

TEST_P(MailboxOverUsb, HidKeyCompletesWith31AndIsRecorded) {
    SelectBank(0);
    // The key goes into the argument register before the command that uses it.
    WriteReg(0x91, 0x01);
    WriteReg(0x90, 0x30);
    EXPECT_EQ(Command(), 0x30) << "not before the firmware's delay";
    Sleep(10);
    EXPECT_EQ(Command(), 0x31);
    EXPECT_EQ(sim.chip().HidKeys(), std::vector<std::uint8_t>{0x01});
}

TEST_P(MailboxOverUsb, NeverCompletingMailbox) {
    FaultPlan plan;
    plan.mailboxNeverCompletes = true;
    sim.io.SetFaultPlan(plan);
    // Filled with values other than zero, so that the zeros below are known to come from the data
    // registers, which Transfer reads even when its polls run out.
    std::vector<std::uint8_t> back{1, 2, 3, 4};
    EXPECT_EQ(Transfer(0x10, 0x21, 0, back), 20);
    EXPECT_EQ(back, (std::vector<std::uint8_t>{0, 0, 0, 0})) << "the data registers as they were";
    EXPECT_TRUE(sim.chip().MailboxPending());
    EXPECT_TRUE(sim.chip().HidKeys().empty());
}

// Runs each mailbox test once per path, with the path's name as the suffix.
INSTANTIATE_TEST_SUITE_P(BothPaths, MailboxOverUsb, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Audio" : "Vendor"; });

}  // namespace
}  // namespace tavric::sim
