#include "protocol/I2cMaster.h"
#include "protocol/ProtocolState.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "RecordingDeviceIo.h"
#include "RecordingLink.h"
#include "SimHarness.h"
#include "device/VeltraxUsb.h"
#include "platform/Clock.h"
#include "sim/SimDeviceIo.h"

namespace tavric {
namespace {

using test::RecordingDeviceIo;
using Trace = std::vector<std::string>;

// A chip behind the recording fake: the I2C master with one slave on its bus and the
// firmware mailbox. Every register request is logged as "W<reg>=<hex>" or "R<reg>".
struct ScriptedChip {
    // I2C bus
    bool slavePresent = true;
    std::uint8_t slaveAddress = 0x20;  // write form
    int ackFromAttempt = 1;            // the slave answers its address from this attempt on
    bool statusReadsFail = false;
    bool neverDone = false;  // status bit 0 never set
    bool receiveReadsFail = false;
    std::array<std::uint8_t, 256> slaveRegs{};
    // mailbox
    bool mailboxCompletes = true;
    int completionPoll = 3;  // 0xEE appears on this poll of register 144
    std::array<std::uint8_t, 8> mailboxAnswer{};

    Trace trace;
    std::vector<std::uint8_t> writtenToSlave;

    bool expectAddress = false, selected = false, reading = false, pointerNext = false, nack = false;
    int addressAttempts = 0;
    std::uint8_t pointer = 0, received = 0, reg144 = 0;
    int polls144 = 0;

    bool Handle(const DecodedRequest& r, std::uint8_t* out) {
        char text[16];
        const bool isWrite = r.bRequest == 0x90 && !r.deviceToHost;
        const std::uint16_t reg = r.wIndex;
        if (isWrite) {
            const std::uint8_t v = r.data.empty() ? 0 : r.data[0];
            std::snprintf(text, sizeof text, "W%u=%02X", static_cast<unsigned>(reg), v);
            trace.push_back(text);
            Write(reg, v);
            return true;
        }
        std::snprintf(text, sizeof text, "R%u", static_cast<unsigned>(reg));
        trace.push_back(text);
        return Read(reg, out[0]);
    }

    void Write(std::uint16_t reg, std::uint8_t v) {
        if (reg == 16 && v == 0xC0) expectAddress = true;
        if (reg == 16 && v == 0xA0) selected = false;
        if (reg == 18) {
            if (expectAddress) {
                expectAddress = false;
                ++addressAttempts;
                selected = slavePresent && (v & 0xFE) == slaveAddress && addressAttempts >= ackFromAttempt;
                reading = (v & 1) != 0;
                pointerNext = !reading;
                nack = !selected;
            } else if (selected && !reading) {
                if (pointerNext) pointer = v, pointerNext = false;
                else slaveRegs[pointer++] = v;
                writtenToSlave.push_back(v);
                nack = false;
            } else {
                nack = true;
            }
        }
        if (reg == 20 && v == 3) received = (selected && reading) ? slaveRegs[pointer++] : 0xFF;
        if (reg == 144) reg144 = v, polls144 = 0;
    }

    bool Read(std::uint16_t reg, std::uint8_t& out) {
        if (reg == 16) {
            if (statusReadsFail) return false;
            out = static_cast<std::uint8_t>((neverDone ? 0 : 0x01) | (nack ? 0x08 : 0));
            return true;
        }
        if (reg == 19) {
            if (receiveReadsFail) return false;
            out = received;
            return true;
        }
        if (reg == 144) {
            ++polls144;
            if (reg144 == 0x10 && mailboxCompletes && polls144 >= completionPoll) reg144 = 0xEE;
            out = reg144;
            return true;
        }
        if (reg >= 147 && reg < 155) {
            out = mailboxAnswer[reg - 147];
            return true;
        }
        out = 0;
        return true;
    }
};

// Expected request sequences, built from the byte operations they are made of.
struct Seq {
    Trace t;
    Seq& W(unsigned reg, unsigned v) {
        char text[16];
        std::snprintf(text, sizeof text, "W%u=%02X", reg, v);
        t.push_back(text);
        return *this;
    }
    Seq& R(unsigned reg) {
        t.push_back("R" + std::to_string(reg));
        return *this;
    }
    Seq& Start() { return W(16, 0xC0); }
    Seq& Stop() { return W(16, 0xA0); }
    Seq& Byte(unsigned b) { return W(20, 1).W(18, b).R(16).R(16); }  // finished at once, then ack test
    Seq& Recv(bool last) { return W(16, last ? 0x90 : 0x80).W(20, 3).R(16).R(19); }
};

class I2cMasterTest : public ::testing::Test {
protected:
    RecordingDeviceIo io;
    ScriptedChip chip;
    VirtualClock clock;
    std::unique_ptr<ScopedClock> scopedClock;

    void SetUp() override {
        ResetProtocolState();
        scopedClock = std::make_unique<ScopedClock>(clock);
        ASSERT_TRUE(test::ConnectRecordingLink(io));
        io.answer = [this](std::uint32_t code, const std::uint8_t* in, std::uint32_t inLength, std::uint8_t* out,
                           std::uint32_t outLength) {
            DecodedRequest r;
            if (!DecodeDriverRequest(code, in, inLength, out, outLength, r)) return false;
            return chip.Handle(r, out);
        };
        I2cSlaveAddress = kDefaultI2cSlaveAddress;
    }
    void TearDown() override { Usb.SetDeviceIo(nullptr); }
};

TEST_F(I2cMasterTest, ByteOperations) {
    EXPECT_TRUE(I2cStart());
    EXPECT_TRUE(I2cStop());
    EXPECT_TRUE(I2cPrepare());
    EXPECT_EQ(chip.trace, Seq().Start().Stop().W(0, 14).W(17, 4).t);
    EXPECT_EQ(I2cSlaveAddress, 0x20);
}

// A slave that never answers: ten starts with ten address bytes, one stop, nothing else.
struct NoAckCase {
    const char* name;
    std::function<bool()> run;
};
void PrintTo(const NoAckCase& c, std::ostream* os) { *os << c.name; }

class NoAckTest : public I2cMasterTest, public ::testing::WithParamInterface<NoAckCase> {};

TEST_P(NoAckTest, TenAttemptsThenOneStop) {
    chip.slavePresent = false;
    EXPECT_FALSE(GetParam().run());
    Seq expect;
    for (int i = 0; i < 10; ++i) expect.Start().Byte(0x20);
    expect.Stop();
    EXPECT_EQ(chip.trace, expect.t);
    EXPECT_EQ(io.CountOf(RecordingDeviceIo::Call::Open), 0u);
    EXPECT_EQ(io.CountOf(RecordingDeviceIo::Call::Close), 0u);
}

std::uint8_t g_buf[4] = {0x11, 0x22, 0x33, 0x44};
const std::uint8_t g_cmd[2] = {0x12, 0x34};
INSTANTIATE_TEST_SUITE_P(
    Transactions, NoAckTest,
    ::testing::Values(NoAckCase{"WriteRegisters", [] { return I2cWriteRegisters(0x20, 5, 2, g_buf); }},
                      NoAckCase{"ReadRegisters", [] { return I2cReadRegisters(0x20, 5, 2, g_buf); }},
                      NoAckCase{"WriteWithCommand", [] { return I2cWriteWithCommand(0x20, 2, g_cmd, 2, g_buf); }},
                      NoAckCase{"ReadWithCommand", [] { return I2cReadWithCommand(0x20, 2, g_cmd, 2, g_buf); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(I2cMasterTest, ReadRegistersCountOneAndThree) {
    struct Case {
        std::uint8_t count;
        std::vector<std::uint8_t> expectBytes;
    };
    const Case cases[] = {{1, {0x9C}}, {3, {0x9C, 0x01, 0xFE}}};
    chip.slaveRegs[5] = 0x9C;
    chip.slaveRegs[6] = 0x01;
    chip.slaveRegs[7] = 0xFE;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        chip.trace.clear();
        std::uint8_t buffer[3] = {};
        EXPECT_TRUE(I2cReadRegisters(0x20, 0x05, c.count, buffer));
        Seq expect;
        expect.Start().Byte(0x20).Byte(0x05).Start().Byte(0x21);
        for (int i = 0; i < c.count; ++i) expect.Recv(i == c.count - 1);
        expect.Stop();
        EXPECT_EQ(chip.trace, expect.t);
        EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + c.count), c.expectBytes);
    }
}

TEST_F(I2cMasterTest, WriteTransactionsSendEveryByteInOrder) {
    struct Case {
        const char* name;
        std::function<bool()> run;
        std::vector<unsigned> bytes;  // after the address byte
    };
    static const std::uint8_t data[3] = {0xAA, 0xBB, 0xCC};
    const Case cases[] = {
        {"registers count 0", [] { return I2cWriteRegisters(0x20, 0x10, 0, nullptr); }, {0x10}},
        {"registers count 3", [] { return I2cWriteRegisters(0x20, 0x10, 3, data); }, {0x10, 0xAA, 0xBB, 0xCC}},
        {"command 2 data 3",
         [] { return I2cWriteWithCommand(0x20, 2, g_cmd, 3, data); },
         {0x12, 0x34, 0xAA, 0xBB, 0xCC}},
        {"command 0 data 0", [] { return I2cWriteWithCommand(0x20, 0, nullptr, 0, nullptr); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chip.trace.clear();
        EXPECT_TRUE(c.run());
        Seq expect;
        expect.Start().Byte(0x20);
        for (unsigned b : c.bytes) expect.Byte(b);
        expect.Stop();
        EXPECT_EQ(chip.trace, expect.t);
    }
    EXPECT_EQ(chip.slaveRegs[0x10], 0xAA);
    EXPECT_EQ(chip.slaveRegs[0x11], 0xBB);
}

TEST_F(I2cMasterTest, ReadWithCommandUsesRepeatedStart) {
    chip.slaveRegs[0x34] = 0x77;
    std::uint8_t buffer[1] = {};
    const std::uint8_t cmd[1] = {0x34};
    EXPECT_TRUE(I2cReadWithCommand(0x20, 1, cmd, 1, buffer));
    EXPECT_EQ(chip.trace, Seq().Start().Byte(0x20).Byte(0x34).Start().Byte(0x21).Recv(true).Stop().t);
    EXPECT_EQ(buffer[0], 0x77);
}

TEST_F(I2cMasterTest, AddressAcknowledgedOnThirdAttemptWithoutStopsBetween) {
    chip.ackFromAttempt = 3;
    std::uint8_t v = 0x42;
    EXPECT_TRUE(I2cWriteRegisters(0x20, 1, 1, &v));
    EXPECT_EQ(chip.trace, Seq().Start().Byte(0x20).Start().Byte(0x20).Start().Byte(0x20).Byte(1).Byte(0x42).Stop().t);
}

TEST_F(I2cMasterTest, CallerPassingReadFormStillStartsWithWriteForm) {
    std::uint8_t b = 0;
    EXPECT_TRUE(I2cReadRegisters(0x21, 0, 1, &b));
    EXPECT_EQ(chip.trace[2], "W18=20");  // first address byte after the start
}

TEST_F(I2cMasterTest, ReadPhaseWithoutAcknowledgeStopsAndKeepsBuffer) {
    // The slave answers its write address, then goes away before the read phase.
    std::uint8_t buffer[2] = {0x31, 0x32};
    int starts = 0;
    io.answer = [&, inner = io.answer](std::uint32_t code, const std::uint8_t* in, std::uint32_t len, std::uint8_t* out,
                                       std::uint32_t outLen) {
        DecodedRequest r;
        DecodeDriverRequest(code, in, len, out, outLen, r);
        if (!r.deviceToHost && r.wIndex == 16 && !r.data.empty() && r.data[0] == 0xC0 && ++starts == 2)
            chip.slavePresent = false;
        return inner(code, in, len, out, outLen);
    };
    EXPECT_FALSE(I2cReadRegisters(0x20, 0, 2, buffer));
    Seq expect;
    expect.Start().Byte(0x20).Byte(0x00);
    for (int i = 0; i < 10; ++i) expect.Start().Byte(0x21);
    expect.Stop();
    EXPECT_EQ(chip.trace, expect.t);
    EXPECT_EQ(buffer[0], 0x31);
    EXPECT_EQ(buffer[1], 0x32);
}

TEST_F(I2cMasterTest, StatusPollsAndFailedStatusReads) {
    struct Case {
        const char* name;
        bool neverDone, statusReadsFail;
        bool expectAck;
    };
    // A failed status read counts as not finished and as not acknowledged.
    const Case cases[] = {
        {"busy, acknowledged", true, false, true},
        {"status unreadable", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chip.trace.clear();
        chip.neverDone = c.neverDone;
        chip.statusReadsFail = c.statusReadsFail;
        chip.expectAddress = false;
        chip.selected = true;
        chip.reading = false;
        chip.nack = false;
        EXPECT_EQ(I2cWriteByte(0x55), c.expectAck);
        Seq expect;
        expect.W(20, 1).W(18, 0x55);
        for (int i = 0; i < 21; ++i) expect.R(16);  // 20 polls, then the acknowledge test
        EXPECT_EQ(chip.trace, expect.t);
    }
    EXPECT_EQ(clock.sleepCalls(), 0u);  // byte operations never sleep
}

TEST_F(I2cMasterTest, FailedReceiveKeepsTheByte) {
    chip.receiveReadsFail = true;
    std::uint8_t b = 0x6B;
    EXPECT_TRUE(I2cReadByte(true, b));
    EXPECT_EQ(b, 0x6B);
    EXPECT_EQ(chip.trace, Seq().Recv(true).t);
}

TEST_F(I2cMasterTest, MissingBufferSendsNothing) {
    EXPECT_FALSE(I2cReadRegisters(0x20, 0, 1, nullptr));
    EXPECT_FALSE(I2cWriteRegisters(0x20, 0, 1, nullptr));
    EXPECT_FALSE(I2cWriteWithCommand(0x20, 1, nullptr, 0, nullptr));
    EXPECT_FALSE(I2cReadWithCommand(0x20, 0, nullptr, 2, nullptr));
    EXPECT_FALSE(EepromTransfer(0x10, 8, 0, 4, nullptr));
    EXPECT_TRUE(chip.trace.empty());
    EXPECT_TRUE(io.calls.empty());
}

// --- mailbox ---

TEST_F(I2cMasterTest, EepromTransferWriteItem) {
    Usb.Close();
    io.calls.clear();
    std::uint8_t text[4] = {'2', 'f', 'c', '6'};
    EXPECT_TRUE(EepromTransfer(0x10, 8, 0, 4, text));
    Seq expect;
    expect.W(0, 0).W(147, '2').W(148, 'f').W(149, 'c').W(150, '6').W(145, 8).W(146, 0).W(144, 0x10);
    expect.R(144).R(144).R(144).W(144, 0);
    EXPECT_EQ(chip.trace, expect.t);
    EXPECT_EQ(clock.sleepCalls(), 3u);
    EXPECT_EQ(clock.sleptMs(), 30u);
    ASSERT_GE(io.calls.size(), 2u);
    EXPECT_EQ(io.calls.front().kind, RecordingDeviceIo::Call::Open);
    EXPECT_EQ(io.calls.back().kind, RecordingDeviceIo::Call::Close);
    EXPECT_FALSE(Usb.IsOpen());
}

TEST_F(I2cMasterTest, EepromTransferReadItem33) {
    chip.mailboxAnswer = {0xA1, 0xB2, 0xC3, 0xD4};
    std::uint8_t block[4] = {};
    EXPECT_TRUE(EepromTransfer(0x10, 33, 0, 4, block));
    Seq expect;
    expect.W(0, 0).W(145, 33).W(146, 0).W(144, 0x10).R(144).R(144).R(144).R(147).R(148).R(149).R(150);
    EXPECT_EQ(chip.trace, expect.t);
    EXPECT_EQ(std::vector<std::uint8_t>(block, block + 4), (std::vector<std::uint8_t>{0xA1, 0xB2, 0xC3, 0xD4}));
    EXPECT_FALSE(Usb.IsOpen());  // a caller's open link is closed afterwards
}

TEST_F(I2cMasterTest, EepromTransferWithoutCompletion) {
    struct Case {
        const char* name;
        std::uint8_t item;
        std::vector<std::string> tail;  // after the 20 polls
    };
    const Case cases[] = {{"write item", 8, {"W144=00"}}, {"read item", 33, {}}};
    chip.mailboxCompletes = false;
    chip.mailboxAnswer = {0xEE, 0xEE, 0xEE, 0xEE};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chip.trace.clear();
        clock.ResetCounters();
        std::uint8_t data[4] = {1, 2, 3, 4};
        EXPECT_FALSE(EepromTransfer(0x10, c.item, 0, 4, data));
        EXPECT_EQ(clock.sleepCalls(), 20u);
        EXPECT_EQ(clock.sleptMs(), 200u);
        const Trace polls(chip.trace.end() - 20 - static_cast<long>(c.tail.size()),
                          chip.trace.end() - static_cast<long>(c.tail.size()));
        EXPECT_EQ(polls, Trace(20, "R144"));
        EXPECT_EQ(Trace(chip.trace.end() - static_cast<long>(c.tail.size()), chip.trace.end()), c.tail);
        EXPECT_EQ(std::vector<std::uint8_t>(data, data + 4), (std::vector<std::uint8_t>{1, 2, 3, 4}));
        EXPECT_FALSE(Usb.IsOpen());
    }
}

TEST_F(I2cMasterTest, EepromTransferWithoutDeviceSendsNothingAndDoesNotWait) {
    Usb.SetDeviceIo(nullptr);
    io.unopenablePaths.insert("usb#vid_2fc6&pid_6000#1");
    Usb.SetDeviceIo(&io);
    io.calls.clear();
    std::uint8_t block[4] = {9, 9, 9, 9};
    EXPECT_FALSE(EepromTransfer(0x10, 33, 0, 4, block));
    EXPECT_EQ(io.CountOf(RecordingDeviceIo::Call::Control), 0u);
    EXPECT_EQ(clock.sleepCalls(), 0u);
    EXPECT_EQ(block[0], 9);
}

// --- against the simulated chip ---

TEST(I2cMasterSimTest, RegisterSlaveAndEepromOnTheBus) {
    test::SimHarness sim;
    ASSERT_TRUE(sim.opened);
    ASSERT_TRUE(I2cPrepare());
    EXPECT_EQ(sim.chip().CurrentBank(), 14);
    EXPECT_EQ(sim.chip().Register(14, 17), 4);

    // The register slave at 0x20: three bytes from register 0x40 on, then read back.
    const std::uint8_t data[3] = {0x5A, 0xA5, 0x3C};
    EXPECT_TRUE(I2cWriteRegisters(0x20, 0x40, 3, data));
    auto& regs = sim.chip().I2cRegisterSlave()->Registers();
    EXPECT_EQ(regs[0x40], 0x5A);
    EXPECT_EQ(regs[0x41], 0xA5);
    EXPECT_EQ(regs[0x42], 0x3C);
    regs[0x43] = 0x77;
    std::uint8_t back[4] = {};
    EXPECT_TRUE(I2cReadRegisters(0x20, 0x40, 4, back));
    EXPECT_EQ(std::vector<std::uint8_t>(back, back + 4), (std::vector<std::uint8_t>{0x5A, 0xA5, 0x3C, 0x77}));

    // The EEPROM at 0xA0 takes a page write and answers its address again only after
    // the write cycle; the read's address phase rides that out with its retries.
    const std::uint8_t word[2] = {0x12, 0x34};
    EXPECT_TRUE(I2cWriteWithCommand(0xA0, 1, word, 2, word));
    const std::uint8_t at[1] = {0x12};
    std::uint8_t got[2] = {};
    EXPECT_TRUE(I2cReadWithCommand(0xA0, 1, at, 2, got));
    EXPECT_EQ(got[0], 0x12);
    EXPECT_EQ(got[1], 0x34);
    EXPECT_EQ(sim.chip().I2cEeprom()->WriteCycles(), 1u);
    std::size_t eepromAddressBytes = 0;
    for (const auto& r : sim.io.Log())
        if (!r.deviceToHost && r.wIndex == 18 && r.data == std::vector<std::uint8_t>{0xA0}) ++eepromAddressBytes;
    EXPECT_GT(eepromAddressBytes, 2u);  // more than one attempt for the read
    EXPECT_LE(eepromAddressBytes, 11u);

    // Nobody at 0x50: false, and the buffer keeps its bytes.
    std::uint8_t keep[1] = {0xC7};
    EXPECT_FALSE(I2cReadRegisters(0x50, 0, 1, keep));
    EXPECT_EQ(keep[0], 0xC7);
    EXPECT_TRUE(sim.chip().Bus().Idle());
    EXPECT_EQ(sim.io.FailedCount(), 0u);
    EXPECT_EQ(sim.clock.sleepCalls(), 0u);
}

TEST(I2cMasterSimTest, EepromTransferWritesAndReadsTheParameterStore) {
    test::SimHarness sim(sim::kSimUpdateMode, sim::DefaultFlashPart(), false);
    std::uint8_t vid[4] = {'1', '2', 'a', 'b'};
    EXPECT_TRUE(EepromTransfer(mailbox::kCmdEeprom, 8, 0, 4, vid));
    EXPECT_EQ(sim.chip().Parameters().vid, (std::array<std::uint8_t, 4>{'1', '2', 'a', 'b'}));
    EXPECT_EQ(sim.chip().Register(0, 144), 0);  // the host's acknowledgement

    std::uint8_t readBack[4] = {};
    EXPECT_TRUE(EepromTransfer(mailbox::kCmdEeprom, 9, 0, 4, readBack));
    EXPECT_EQ(std::vector<std::uint8_t>(readBack, readBack + 4), (std::vector<std::uint8_t>{'1', '2', 'a', 'b'}));
    EXPECT_EQ(sim.chip().Register(0, 144), mailbox::kEepromDone);  // left as the firmware set it
    EXPECT_EQ(sim.chip().CurrentBank(), 0);
    EXPECT_FALSE(Usb.IsOpen());
    EXPECT_EQ(sim.io.OpenHandleCount(), 0u);
    EXPECT_EQ(sim.io.FailedCount(), 0u);

    // A firmware that never answers: twenty rounds of 10 ms, the block left as it was.
    sim::FaultPlan plan;
    plan.mailboxNeverCompletes = true;
    sim.io.SetFaultPlan(plan);
    sim.clock.ResetCounters();
    std::uint8_t block[4] = {1, 2, 3, 4};
    EXPECT_FALSE(EepromTransfer(mailbox::kCmdEeprom, 33, 0, 4, block));
    EXPECT_EQ(sim.clock.sleepCalls(), 20u);
    EXPECT_EQ(sim.clock.sleptMs(), 200u);
    EXPECT_EQ(std::vector<std::uint8_t>(block, block + 4), (std::vector<std::uint8_t>{1, 2, 3, 4}));
    EXPECT_FALSE(Usb.IsOpen());
}

}  // namespace
}  // namespace tavric
