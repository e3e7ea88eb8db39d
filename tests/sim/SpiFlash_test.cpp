#include "sim/SpiFlash.h"

#include <gtest/gtest.h>

#include <bit>
#include <memory>

#include "SimHarness.h"
#include "protocol/Registers.h"
#include "sim/FlashParts.h"

namespace tavric::sim {
namespace {

using test::SimHarness;

const FlashPart& Part(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2) {
    const FlashPart* p = FindFlashPart({b0, b1, b2});
    EXPECT_NE(p, nullptr);
    return p ? *p : DefaultFlashPart();
}
const FlashPart& Page256() { return Part(0xEF, 0x40, 0x13); }
const FlashPart& Page32() { return Part(0xC2, 0x22, 0x13); }
const FlashPart& Aai() { return Part(0xBF, 0x25, 0x8D); }

std::vector<std::uint8_t> Addr(std::uint8_t opcode, std::uint32_t a) {
    return {opcode, static_cast<std::uint8_t>(a >> 16), static_cast<std::uint8_t>(a >> 8),
            static_cast<std::uint8_t>(a)};
}

// Flash commands sent through the link on either path, in ISP mode, with the bytes the
// flash layer sends.
class FlashOverUsb : public ::testing::TestWithParam<bool> {
protected:
    std::unique_ptr<SimHarness> sim;

    // A freshly plugged part, unprotected first as the tool does before an update
    // (parts with volatile protect bits power up protected).
    void Use(const FlashPart& part, bool unprotect = true) {
        sim.reset();
        sim = std::make_unique<SimHarness>(GetParam() ? kSimProduct : kSimUpdateMode, part);
        ASSERT_TRUE(sim->opened);
        ASSERT_TRUE(SetIspMode(true));
        if (!unprotect) return;
        Wren();
        Out({op::kWriteStatus, 0x00});
        WaitIdle();
        ASSERT_EQ(Status(), 0x00) << part.name;
        flash().ResetCounters();
    }
    void SetUp() override { Use(DefaultFlashPart()); }
    SpiFlash& flash() { return sim->flash(); }
    static bool Out(std::vector<std::uint8_t> b, bool last = true) { return SimHarness::SpiOut(std::move(b), last); }
    static bool Wren() { return Out({op::kWriteEnable}); }
    static std::uint8_t Status() { return SimHarness::SpiStatus(); }
    static bool Program(std::uint32_t a, const std::vector<std::uint8_t>& data) {
        Out(Addr(op::kPageProgram, a), false);
        return Out(data, true);
    }
    void WaitIdle() {
        for (int i = 0; i < 100000 && (Status() & 1); ++i) Sleep(1);
    }
    // Unplugged and back: the link opened afresh and in ISP mode again.
    void PowerCycle() {
        sim->io.Unplug(sim->device);
        sim->io.Replug(sim->device);
        ASSERT_TRUE(Usb.Open());
        ASSERT_TRUE(SetIspMode(true));
    }
    std::vector<std::uint8_t> Read(std::uint32_t a, std::uint16_t n) {
        return SimHarness::SpiIn(Addr(op::kRead, a), n);
    }
};

TEST_P(FlashOverUsb, ReadsTheIdOfEachPart) {
    for (const FlashPart& part : FlashParts()) {
        Use(part);
        const auto id = SimHarness::SpiIn({op::kReadId}, 3);
        EXPECT_EQ(id, std::vector<std::uint8_t>(part.jedecId.begin(), part.jedecId.end())) << part.name;
    }
}

TEST_P(FlashOverUsb, WriteCommandsNeedTheLatchAndClearIt) {
    struct Case {
        const char* what;
        std::function<void(SpiFlash&)> prepare;
        std::function<void()> command;
        std::function<bool(SpiFlash&)> tookEffect;
    };
    const Case cases[] = {
        {"page program", [](SpiFlash&) {}, [] { Program(0x10, {0x00}); },
         [](SpiFlash& f) { return f.Memory()[0x10] == 0x00; }},
        {"sector erase", [](SpiFlash& f) { f.Preset(0x2000, {0x00}); }, [] { Out(Addr(op::kSectorErase, 0x2000)); },
         [](SpiFlash& f) { return f.Memory()[0x2000] == 0xFF; }},
        {"chip erase", [](SpiFlash& f) { f.Preset(0x7000, {0x00}); }, [] { Out({op::kChipErase}); },
         [](SpiFlash& f) { return f.Memory()[0x7000] == 0xFF; }},
        {"status write", [](SpiFlash&) {},
         [] {
             Out({op::kWriteStatus, 0x04});
         },
         [](SpiFlash& f) { return f.StoredStatus() == 0x04; }},
    };
    for (const Case& c : cases) {
        Use(DefaultFlashPart());
        c.prepare(flash());
        c.command();  // no write enable first
        WaitIdle();
        EXPECT_FALSE(c.tookEffect(flash())) << c.what;
        EXPECT_EQ(flash().LastIgnored(), "write enable latch not set") << c.what;

        ASSERT_TRUE(Wren());
        EXPECT_EQ(Status() & 0x02, 0x02) << c.what;
        c.command();
        WaitIdle();
        EXPECT_TRUE(c.tookEffect(flash())) << c.what;
        EXPECT_EQ(Status() & 0x02, 0) << c.what << ": the latch clears once the command is done";
    }
}

TEST_P(FlashOverUsb, WriteDisableClearsTheLatch) {
    Wren();
    Out({op::kWriteDisable});
    Program(0x20, {0x00});
    EXPECT_EQ(flash().Memory()[0x20], 0xFF);
}

TEST_P(FlashOverUsb, ProtectBitsBlockEraseAndProgram) {
    for (const FlashPart& part : FlashParts()) {
        Use(part);
        flash().Preset(0x1000, {0x00, 0x00});
        Wren();
        Out({op::kWriteStatus, 0xFF});
        WaitIdle();
        EXPECT_EQ(Status() & part.protectBits, part.protectBits) << part.name;
        for (auto command : {std::vector<std::uint8_t>{op::kChipErase}, Addr(op::kSectorErase, 0x1000)}) {
            Wren();
            Out(command);
            EXPECT_EQ(Status() & 1, 0) << part.name << ": a refused erase never gets busy";
            EXPECT_EQ(flash().Memory()[0x1000], 0x00) << part.name;
            EXPECT_EQ(flash().LastIgnored(), "block protect bits set") << part.name;
        }
        Wren();
        Program(0x3000, {0x00});
        EXPECT_EQ(flash().Memory()[0x3000], 0xFF) << part.name;
        // Cleared again, as before an update.
        Wren();
        Out({op::kWriteStatus, 0x00});
        WaitIdle();
        Wren();
        Out({op::kChipErase});
        WaitIdle();
        EXPECT_EQ(flash().Memory()[0x1000], 0xFF) << part.name;
        EXPECT_EQ(flash().Counters().chipErases, 1u) << part.name;
    }
}

TEST_P(FlashOverUsb, ProtectBitsAtPowerUpFollowThePart) {
    for (const FlashPart& part : FlashParts()) {
        Use(part, false);
        const bool volatileProtect = (part.volatileBits & part.protectBits) != 0;
        EXPECT_EQ(Status(), volatileProtect ? 0x1C : 0x00) << part.name << ": as plugged";
        flash().Preset(0x1000, {0x00});
        Wren();
        Out(Addr(op::kSectorErase, 0x1000));
        WaitIdle();
        EXPECT_EQ(flash().Memory()[0x1000], volatileProtect ? 0x00 : 0xFF) << part.name;

        // Unprotected, then a power cycle: volatile bits come back set, the others stay.
        Wren();
        Out({op::kWriteStatus, 0x00});
        WaitIdle();
        PowerCycle();
        EXPECT_EQ(flash().StoredStatus(), volatileProtect ? 0x1C : 0x00) << part.name;
        Wren();
        Out({op::kWriteStatus, 0x1C});
        WaitIdle();
        PowerCycle();
        EXPECT_EQ(flash().StoredStatus(), 0x1C) << part.name << ": protected after the power cycle";
    }
}

TEST_P(FlashOverUsb, ProgrammingOnlyClearsBits) {
    flash().Preset(0x40, {0xF0, 0x0F, 0x00});
    Wren();
    Program(0x40, {0x3C, 0xFF, 0xFF});
    WaitIdle();
    EXPECT_EQ(flash().Memory()[0x40], 0x30);
    EXPECT_EQ(flash().Memory()[0x41], 0x0F);
    EXPECT_EQ(flash().Memory()[0x42], 0x00);
}

TEST_P(FlashOverUsb, PageProgramWrapsInsideThePage) {
    struct Case {
        const FlashPart* part;
        std::uint32_t address;
        std::uint32_t pageStart;
    };
    const Case cases[] = {{&Page256(), 0x1F0, 0x100}, {&Page32(), 0x130, 0x120}};
    for (const Case& c : cases) {
        Use(*c.part);
        std::vector<std::uint8_t> data(32);
        for (int i = 0; i < 32; ++i) data[i] = static_cast<std::uint8_t>(i);
        Wren();
        Program(c.address, data);
        WaitIdle();
        const std::uint32_t tail = c.pageStart + c.part->pageSize - c.address;  // bytes up to the page end
        const auto& m = flash().Memory();
        for (std::uint32_t i = 0; i < 32; ++i) {
            const std::uint32_t at = i < tail ? c.address + i : c.pageStart + (i - tail);
            EXPECT_EQ(m[at], i) << c.part->name << " byte " << i;
        }
        EXPECT_EQ(m[c.pageStart + c.part->pageSize], 0xFF) << c.part->name << ": next page untouched";
    }
}

TEST_P(FlashOverUsb, MoreThanAPageKeepsTheLastBytesSent) {
    Use(Page32());
    std::vector<std::uint8_t> data(40, 0xFF);
    data[0] = 0x00;  // overwritten in the page buffer by byte 32 before programming
    data[32] = 0xAA;
    Wren();
    Program(0x200, data);
    WaitIdle();
    EXPECT_EQ(flash().Memory()[0x200], 0xAA);
}

TEST_P(FlashOverUsb, SectorEraseCoversItsSectorOnly) {
    flash().Preset(0x0FFF, {0x00, 0x00});
    flash().Preset(0x1FFF, {0x00, 0x00});
    Wren();
    Out(Addr(op::kSectorErase, 0x1234));
    WaitIdle();
    const auto& m = flash().Memory();
    EXPECT_EQ(m[0x0FFF], 0x00);
    EXPECT_EQ(m[0x1000], 0xFF);
    EXPECT_EQ(m[0x1FFF], 0xFF);
    EXPECT_EQ(m[0x2000], 0x00);
}

TEST_P(FlashOverUsb, BusyForTheModeledTimeAndDeafMeanwhile) {
    for (const FlashPart& part : FlashParts()) {
        Use(part);
        Wren();
        const auto t0 = sim->clock.NowUs();
        Out({op::kChipErase});
        EXPECT_EQ(Status(), 0x03) << part.name << ": busy with the latch still set";
        // Deaf while busy: reads float high, writes are ignored.
        EXPECT_EQ(SimHarness::SpiIn({op::kReadId}, 3), std::vector<std::uint8_t>(3, 0xFF)) << part.name;
        Wren();
        Program(0x10, {0x00});
        EXPECT_EQ(flash().LastIgnored(), "command while busy") << part.name;
        sim->clock.AdvanceUs(t0 + part.chipEraseUs - sim->clock.NowUs() - 300);
        EXPECT_EQ(Status() & 1, 1) << part.name << ": still busy just before the typical time";
        sim->clock.AdvanceUs(300);
        EXPECT_EQ(Status(), 0x00) << part.name;
        EXPECT_EQ(flash().Memory()[0x10], 0xFF) << part.name;
    }
}

TEST_P(FlashOverUsb, ReadWrapsAtThePartsSize) {
    const std::uint32_t size = flash().Part().sizeBytes;
    flash().Preset(size - 2, {0x11, 0x22, 0x33, 0x44});  // the preset wraps too
    EXPECT_EQ(Read(size - 2, 4), (std::vector<std::uint8_t>{0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(Read(size + 0x1, 1), std::vector<std::uint8_t>{0x44});  // high address bits ignored
}

TEST_P(FlashOverUsb, AaiSequenceRules) {
    Use(Aai());
    Wren();
    Out({op::kAaiWord, 0x00, 0x10, 0x01, 0xA0, 0xA1});  // odd address: starts on the even byte
    EXPECT_TRUE(flash().InAai());
    EXPECT_EQ(Status() & 0x42, 0x42) << "AAI and latch bits";
    Out({op::kAaiWord, 0xA2, 0xA3});
    // Other opcodes are refused while the sequence runs.
    EXPECT_EQ(SimHarness::SpiIn({op::kReadId}, 3), std::vector<std::uint8_t>(3, 0xFF));
    Out(Addr(op::kSectorErase, 0x1000));
    EXPECT_EQ(flash().LastIgnored(), "command refused during auto address increment");
    Out({op::kAaiWord, 0x00, 0x20, 0x00, 0xB0, 0xB1});  // a later word carries two bytes only
    EXPECT_EQ(flash().LastIgnored(), "wrong command length");
    Out({op::kAaiWord, 0xA4, 0xA5});
    Out({op::kWriteDisable});
    EXPECT_FALSE(flash().InAai());
    EXPECT_EQ(Status(), 0x00);
    const auto& m = flash().Memory();
    EXPECT_EQ(std::vector<std::uint8_t>(m.begin() + 0x1000, m.begin() + 0x1007),
              (std::vector<std::uint8_t>{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xFF}));
    EXPECT_EQ(flash().Counters().aaiWords, 3u);

    // After write disable a two-byte word starts nothing, and neither does a first word
    // without write enable.
    Out({op::kAaiWord, 0x00, 0x00});
    Out({op::kAaiWord, 0x00, 0x20, 0x00, 0x00, 0x00});
    EXPECT_FALSE(flash().InAai());
    EXPECT_EQ(m[0x2000], 0xFF);
}

TEST_P(FlashOverUsb, AaiWordsBackToBackMeetTheWordTimeAtBothProfiles) {
    for (auto profile : {LatencyProfile::HighSpeed, LatencyProfile::FullSpeed}) {
        Use(Aai());
        sim->io.SetLatencyProfile(profile);
        Wren();
        Out({op::kAaiWord, 0x00, 0x00, 0x00, 0x01, 0x02});
        for (std::uint8_t i = 0; i < 127; ++i) Out({op::kAaiWord, i, i});
        Out({op::kWriteDisable});
        EXPECT_EQ(flash().Counters().aaiWords, 128u);
        EXPECT_EQ(flash().Counters().ignored, 0u);
        EXPECT_EQ(flash().Memory()[0xFE], 126);
    }
}

TEST_P(FlashOverUsb, PartsWithoutAaiIgnoreIt) {
    Wren();
    Out({op::kAaiWord, 0x00, 0x00, 0x00, 0x00, 0x00});
    EXPECT_FALSE(flash().InAai());
    EXPECT_EQ(flash().Memory()[0], 0xFF);
    EXPECT_EQ(flash().LastIgnored(), "unknown opcode");
}

TEST_P(FlashOverUsb, ByteProgramPartTakesOneByteOnly) {
    Use(Aai());
    Wren();
    Program(0x10, {0x00, 0x00});
    EXPECT_EQ(flash().Memory()[0x10], 0xFF);
    Program(0x10, {0x5A});
    WaitIdle();
    EXPECT_EQ(flash().Memory()[0x10], 0x5A);
}

TEST_P(FlashOverUsb, BitFlipFaultCorruptsProgrammedData) {
    FaultPlan plan;
    plan.bitFlipRate = 1.0;
    sim->io.SetFaultPlan(plan);
    Wren();
    Program(0x00, std::vector<std::uint8_t>(16, 0x00));
    int wrong = 0;
    for (int i = 0; i < 16; ++i) wrong += flash().Memory()[i] != 0x00;
    EXPECT_EQ(wrong, 16);
}

TEST_P(FlashOverUsb, BitFlipFaultOnlyKeepsBitsThatWereToBeCleared) {
    FaultPlan plan;
    plan.bitFlipRate = 1.0;
    sim->io.SetFaultPlan(plan);
    flash().Preset(0, {0xFF, 0xFF, 0x0F, 0xFF});
    Wren();
    // 0xFF clears nothing; 0x0F over 0x0F clears nothing; 0xF0 over 0xFF clears four bits.
    Program(0x00, {0xFF, 0xF0, 0x0F, 0x7F});
    WaitIdle();
    const auto& m = flash().Memory();
    EXPECT_EQ(m[0], 0xFF);
    EXPECT_EQ(m[1] & 0xF0, 0xF0);
    EXPECT_EQ(std::popcount(static_cast<unsigned>(m[1] & 0x0F)), 1);  // exactly one of the four stayed 1
    EXPECT_EQ(m[2], 0x0F);
    EXPECT_EQ(m[3], 0xFF);  // its one bit to clear stayed set
}

TEST_P(FlashOverUsb, BusyForeverFault) {
    FaultPlan plan;
    plan.flashBusyForever = true;
    sim->io.SetFaultPlan(plan);
    Wren();
    Out({op::kChipErase});
    sim->clock.AdvanceUs(3600u * 1000000u);
    EXPECT_EQ(Status() & 1, 1);
}

INSTANTIATE_TEST_SUITE_P(BothPaths, FlashOverUsb, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Audio" : "Vendor"; });

}  // namespace
}  // namespace tavric::sim
