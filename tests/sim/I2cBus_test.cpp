/*
 * Drives the simulated I2C bus directly, byte by byte, with an EEPROM and a register slave
 * attached. Each transfer is framed by Start and Stop, and the first byte after a Start is the
 * address, whose lowest bit selects reading.
 */
#include "sim/I2cBus.h"

#include <gtest/gtest.h>

#include "platform/Clock.h"

namespace tavric::sim {
namespace {

class I2cBusTest : public ::testing::Test {
protected:
    VirtualClock clock;
    ScopedClock scoped{clock};
    I2cBus bus;
    // Owned by the bus; this pointer only gives the tests access to it.
    Eeprom24C02* eeprom = nullptr;
    void SetUp() override {
        auto e = std::make_unique<Eeprom24C02>();
        eeprom = e.get();
        bus.Attach(0xA0, std::move(e));
        bus.Attach(0x20, std::make_unique<RegisterSlave>());
    }
    bool Send(std::initializer_list<std::uint8_t> bytes) {
        bool all = true;
        // Write stands before all, so the remaining bytes are sent even after one was refused.
        for (auto b : bytes) all = bus.Write(b) && all;
        return all;
    }
};

TEST_F(I2cBusTest, BytesWithoutAStartOrAfterANackGoNowhere) {
    EXPECT_FALSE(bus.Write(0x20));
    bus.Start();
    EXPECT_FALSE(bus.Write(0x40));  // nobody at 0x40
    EXPECT_FALSE(bus.Write(0x00));
    EXPECT_EQ(bus.Read(true), 0xFF);
    bus.Stop();
    EXPECT_TRUE(bus.Idle());
}

TEST_F(I2cBusTest, EepromWriteNeedsAStopToBeCommitted) {
    bus.Start();
    EXPECT_TRUE(Send({0xA0, 0x10, 0x55}));
    bus.Start();  // repeated start instead of a stop
    EXPECT_TRUE(Send({0xA1}));
    EXPECT_EQ(bus.Read(false), 0xFF) << "read from the word address set, nothing written";
    bus.Stop();
    EXPECT_EQ(eeprom->Memory()[0x10], 0xFF);
    EXPECT_EQ(eeprom->WriteCycles(), 0u);

    bus.Start();
    Send({0xA0, 0x10, 0x55});
    bus.Stop();
    EXPECT_EQ(eeprom->Memory()[0x10], 0x55);
    EXPECT_EQ(eeprom->WriteCycles(), 1u);
    bus.Start();
    // The Stop began the write cycle, and the EEPROM refuses its address until that time has
    // passed.
    EXPECT_FALSE(bus.Write(0xA0));
    clock.AdvanceUs(Eeprom24C02::kWriteCycleUs);
    bus.Start();
    EXPECT_TRUE(bus.Write(0xA0));
}

TEST_F(I2cBusTest, RegisterSlavePointerWrapsAt256) {
    auto* slave = bus.FindAs<RegisterSlave>(0x21);  // either form of the address
    ASSERT_NE(slave, nullptr);
    bus.Start();
    // 0xFF sets the pointer; 0x01 lands there and 0x02 at 0x00.
    Send({0x20, 0xFF, 0x01, 0x02});
    bus.Stop();
    EXPECT_EQ(slave->Registers()[0xFF], 0x01);
    EXPECT_EQ(slave->Registers()[0x00], 0x02);
}

TEST_F(I2cBusTest, SlaveStopsDrivingAfterTheUnacknowledgedByte) {
    eeprom->Memory()[0] = 0x01;
    eeprom->Memory()[1] = 0x02;
    bus.Start();
    Send({0xA0, 0x00});
    bus.Start();
    Send({0xA1});
    EXPECT_EQ(bus.Read(false), 0x01);
    // The slave has let go of the line, which reads as 0xFF, not the 0x02 stored next.
    EXPECT_EQ(bus.Read(true), 0xFF);
    bus.Stop();
}

}  // namespace
}  // namespace tavric::sim
