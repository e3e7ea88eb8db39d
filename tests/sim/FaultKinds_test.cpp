// Each kind of fault strikes at its moment (the request number given) and not before,
// and does what the simulator's page says.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <string>
#include <vector>

#include "SimHarness.h"
#include "device/VeltraxUsb.h"
#include "protocol/Registers.h"
#include "sim/FaultPlan.h"
#include "sim/SimDeviceIo.h"

namespace tavric::sim {
namespace {

using test::SimHarness;

// Request numbers count from the moment a plan is installed, so setup such as SetIspMode or
// SetRegister done before Plan uses none of them up. Each test gets its own sim.
class FaultKindTest : public ::testing::Test {
protected:
    // Replaces the whole plan with a single fault. With a rate of 0 it strikes once, at the first
    // request from number at on that gives it an opportunity; with a higher rate it can strike
    // repeatedly from there.
    void Plan(FaultKind kind, std::uint64_t at, double rate = 0.0) {
        FaultPlan plan;
        plan.faults = {{kind, at, rate}};
        sim.io.SetFaultPlan(plan);
    }
    static bool Write(std::uint8_t reg, std::uint8_t value) { return WriteReg(reg, value); }
    // The byte is preset to keep, so a request that reports success without delivering anything
    // shows up as keep coming back.
    static std::uint8_t Read(std::uint8_t reg, bool* ok = nullptr, std::uint8_t keep = 0xA5) {
        std::uint8_t value = keep;
        const bool done = ReadReg(reg, value);
        if (ok) *ok = done;
        return value;
    }
    std::vector<bool> Results() const {
        std::vector<bool> r;
        for (const LoggedRequest& e : sim.io.Log()) r.push_back(e.ok);
        return r;
    }

    SimHarness sim;
};

TEST_F(FaultKindTest, FailStrikesOnlyItsRequest) {
    Plan(FaultKind::Fail, 2);
    // Emptied after planning, so that entry i of Results is request i + 1 of the plan.
    sim.io.ClearLog();
    for (int i = 0; i < 4; ++i) Write(0x40, static_cast<std::uint8_t>(i));
    EXPECT_EQ(Results(), (std::vector<bool>{true, false, true, true}));
    EXPECT_EQ(sim.io.Struck(FaultKind::Fail), 1u);
}

TEST_F(FaultKindTest, FailWithARateStrikesFromItsMomentOn) {
    // A rate of 1.0 takes chance out of the test: requests 3, 4 and 5 must all fail.
    Plan(FaultKind::Fail, 3, 1.0);
    sim.io.ClearLog();
    for (int i = 0; i < 5; ++i) Write(0x40, 1);
    EXPECT_EQ(Results(), (std::vector<bool>{true, true, false, false, false}));
}

TEST_F(FaultKindTest, UnplugAtItsRequestAndStaysOut) {
    Plan(FaultKind::Unplug, 3);
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(Write(0x40, 1));
    EXPECT_FALSE(Write(0x40, 1));
    EXPECT_FALSE(sim.io.IsPlugged(sim.device));
}

TEST_F(FaultKindTest, ReplugPowerCyclesTheChipAndKillsOpenHandles) {
    ASSERT_TRUE(SetIspMode(true));
    Plan(FaultKind::Replug, 2);
    EXPECT_TRUE(Write(0x40, 1));
    // The struck request itself fails, although the device is back at once. The power cycle shows
    // in the ISP mode set above being gone.
    EXPECT_FALSE(Write(0x40, 1));
    EXPECT_TRUE(sim.io.IsPlugged(sim.device));
    EXPECT_FALSE(sim.chip().InIspMode());
    EXPECT_FALSE(Write(0x40, 1));  // the old handle is dead for ever
    // Only closing and opening again gives a live handle. The fault has struck once by now, so the
    // next write goes through.
    Usb.Close();
    ASSERT_TRUE(Usb.Open());
    EXPECT_TRUE(Write(0x40, 2));
}

TEST_F(FaultKindTest, LyingAckIsAcknowledgedButNotCarriedOut) {
    Plan(FaultKind::LyingAck, 2);
    EXPECT_TRUE(Write(0x40, 0x11));
    EXPECT_TRUE(Write(0x40, 0x22));  // acknowledged, never done
    EXPECT_EQ(sim.chip().Register(0, 0x40), 0x11);
    bool ok = false;
    EXPECT_EQ(Read(0x40, &ok), 0x11);
    EXPECT_TRUE(ok);
}

TEST_F(FaultKindTest, AnAnswerThatIsNeverGivenKeepsTheCallersBytes) {
    sim.chip().SetRegister(0, 0x40, 0x11);
    Plan(FaultKind::LyingAck, 1);
    bool ok = false;
    // The caller's 0x77 comes back instead of the register's 0x11, with success reported: the
    // return value alone does not prove that an answer arrived.
    EXPECT_EQ(Read(0x40, &ok, 0x77), 0x77);
    EXPECT_TRUE(ok);
}

TEST_F(FaultKindTest, ReadFlipFlipsOneBitOfTheAnswer) {
    sim.chip().SetRegister(0, 0x40, 0x5A);
    Plan(FaultKind::ReadFlip, 2);
    EXPECT_EQ(Read(0x40), 0x5A);
    const std::uint8_t flipped = Read(0x40);
    // The XOR leaves just the differing bits, so the check holds whichever bit was flipped: 0x5A
    // read as 0x58 gives 0x02, one bit.
    EXPECT_EQ(std::popcount(static_cast<unsigned>(flipped ^ 0x5A)), 1);
    EXPECT_EQ(Read(0x40), 0x5A);
    EXPECT_EQ(sim.chip().Register(0, 0x40), 0x5A);  // only the answer, not the register
}

TEST_F(FaultKindTest, ShortReadSucceedsWithFewerBytes) {
    std::vector<std::uint8_t> data(64);
    // The values run from 0 to 63 and so never equal the 0xEE filler of the buffer below; the
    // first 0xEE there marks where delivery ended.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
    sim.flash().Preset(0, data);
    ASSERT_TRUE(SetIspMode(true));
    // Command with answer, ready poll, fetch: the fetch is the third request.
    Plan(FaultKind::ShortRead, 3);
    ASSERT_TRUE(Usb.VendorRequest(kTypeVendorOut, kReqSpiCommandRead, 64, 1,
                                  std::vector<std::uint8_t>{op::kRead, 0, 0, 0}.data(), 4));
    ASSERT_TRUE(SimHarness::SpiReady());
    std::vector<std::uint8_t> buffer(64, 0xEE);
    ASSERT_TRUE(Usb.VendorRequest(kTypeVendorIn, kReqSpiFetch, 0, 0, buffer.data(), 64));
    const auto first = std::find(buffer.begin(), buffer.end(), 0xEE);
    ASSERT_NE(first, buffer.end()) << "every byte came back";
    EXPECT_TRUE(std::equal(buffer.begin(), first, data.begin()));
    EXPECT_TRUE(std::all_of(first, buffer.end(), [](std::uint8_t b) { return b == 0xEE; }));
    EXPECT_EQ(sim.io.Struck(FaultKind::ShortRead), 1u);
}

TEST_F(FaultKindTest, StaleAnswerRepeatsThePreviousAnswer) {
    sim.chip().SetRegister(0, 0x40, 0x11);
    sim.chip().SetRegister(0, 0x41, 0x22);
    Plan(FaultKind::StaleAnswer, 1);
    EXPECT_EQ(Read(0x40), 0x11);  // no previous answer yet: nothing to repeat
    // The first read gave the fault no opportunity, so it stayed pending and strikes here, at
    // request 2, although its moment is 1. Register 0x41 holds 0x22, but the 0x11 of the read
    // before is repeated.
    EXPECT_EQ(Read(0x41), 0x11);
    EXPECT_EQ(Read(0x41), 0x22);
}

// Write enable, then a command, as the flash layer sends them.
void Wren() { SimHarness::SpiOut({op::kWriteEnable}); }

TEST_F(FaultKindTest, WpLowRefusesAStatusWriteAndDropsTheLatch) {
    sim.flash().SetStoredStatus(0x1C);
    ASSERT_TRUE(SetIspMode(true));
    // Request 1 is the write enable, which is no status write, so the fault waits and strikes at
    // request 2.
    Plan(FaultKind::WpLow, 1);
    Wren();
    SimHarness::SpiOut({op::kWriteStatus, 0x00});
    EXPECT_EQ(sim.flash().Status(), 0x1C);  // protect bits kept, latch clear
    // The refused write used up the latch, so the second attempt needs a write enable of its own.
    Wren();
    SimHarness::SpiOut({op::kWriteStatus, 0x00});
    // The status write takes time; without this step the status could still show the flash as
    // busy.
    sim.clock.AdvanceUs(100000);
    EXPECT_EQ(sim.flash().Status(), 0x00);  // struck once
}

TEST_F(FaultKindTest, StuckBusyLeavesTheFlashBusyForEver) {
    ASSERT_TRUE(SetIspMode(true));
    // The moment lies after the first status write, which therefore ends normally. Request 3
    // starts no busy period, so the fault takes hold at the chip erase, request 4.
    Plan(FaultKind::StuckBusy, 3);
    Wren();                                     // 1
    SimHarness::SpiOut({op::kWriteStatus, 0});  // 2: no moment yet
    sim.clock.AdvanceUs(100000);
    EXPECT_EQ(sim.flash().Status() & 1, 0);
    Wren();                                // 3
    SimHarness::SpiOut({op::kChipErase});  // 4
    // One hour of virtual time, to show that no wait ends the busy state.
    sim.clock.AdvanceUs(3600ull * 1000000u);
    EXPECT_EQ(sim.flash().Status() & 1, 1);
}

TEST_F(FaultKindTest, ProgramFlipKeepsOneBitOfOneByte) {
    ASSERT_TRUE(SetIspMode(true));
    Plan(FaultKind::ProgramFlip, 2);
    Wren();
    // The false keeps the command open, so the 16 data bytes of the next request continue this
    // page program instead of starting a new command.
    SimHarness::SpiOut({op::kPageProgram, 0, 0, 0}, false);
    SimHarness::SpiOut(std::vector<std::uint8_t>(16, 0x00));
    sim.clock.AdvanceUs(100000);
    int bits = 0;
    // The flash starts erased, all ones, and programming zeros clears every bit it reaches. Of the
    // 128 bits exactly one must survive, wherever it lies.
    for (int i = 0; i < 16; ++i) bits += std::popcount(static_cast<unsigned>(sim.flash().Memory()[i]));
    EXPECT_EQ(bits, 1);
}

TEST_F(FaultKindTest, SlowBridgeAnswersThreePollsBusy) {
    ASSERT_TRUE(SetIspMode(true));
    Plan(FaultKind::SlowBridge, 1);
    Wren();
    std::string polls;
    // Each poll adds one character: three busy answers for the struck command, then ready for
    // good.
    for (int i = 0; i < 5; ++i) polls += SimHarness::SpiReady() ? '1' : '0';
    EXPECT_EQ(polls, "00011");
    Wren();
    EXPECT_TRUE(SimHarness::SpiReady());
}

TEST_F(FaultKindTest, BridgeStuckUntilPowerIsLost) {
    ASSERT_TRUE(SetIspMode(true));
    // Request 2 will be the ready poll, which is no SPI command, so the fault waits for the write
    // enable after it.
    Plan(FaultKind::BridgeStuck, 2);
    Wren();
    EXPECT_TRUE(SimHarness::SpiReady());
    Wren();  // 3: the first SPI command from the moment on
    sim.clock.AdvanceUs(1000000);
    EXPECT_FALSE(SimHarness::SpiReady());
    EXPECT_FALSE(SimHarness::SpiOut({op::kWriteEnable}));
    // The power cycle ends the handle and the ISP mode along with the fault, hence the reopening
    // and the new mode switch before the bridge can be tried again.
    sim.io.Unplug(sim.device);
    sim.io.Replug(sim.device);
    Usb.Close();
    ASSERT_TRUE(Usb.Open());
    ASSERT_TRUE(SetIspMode(true));
    Wren();
    EXPECT_TRUE(SimHarness::SpiReady());
}

TEST_F(FaultKindTest, MailboxStuckLeavesOneCommandPending) {
    Plan(FaultKind::MailboxStuck, 1);
    sim.chip().SetRegister(0, creg::kMailboxArg1, 0x05);
    Write(creg::kMailboxCommand, kCmdHidKey);
    sim.clock.AdvanceUs(1000000);
    EXPECT_TRUE(sim.chip().MailboxPending());
    Write(creg::kMailboxCommand, 0);
    // The fault was spent on the first command, so this one completes within the same waiting time
    // that was not enough before.
    Write(creg::kMailboxCommand, kCmdHidKey);
    sim.clock.AdvanceUs(1000000);
    EXPECT_FALSE(sim.chip().MailboxPending());
}

}  // namespace
}  // namespace tavric::sim
