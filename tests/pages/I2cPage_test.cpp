#include "pages/I2cPage.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FreshProgramState.h"

#include "FakePageHost.h"
#include "PageFixture.h"
#include "RecordingDeviceIo.h"
#include "RecordingLink.h"
#include "ScriptedDialogs.h"
#include "SimHarness.h"
#include "control/ActionGate.h"
#include "device/VeltraxUsb.h"
#include "platform/Clock.h"
#include "protocol/I2cMaster.h"
#include "protocol/Registers.h"

namespace tavric {
namespace {

using test::RecordingDeviceIo;
using Log = std::vector<std::string>;

// The chip's I2C master with one slave on the bus. Logs "S" start, "P" stop,
// "A<hex>" address bytes, "T<hex>" other bytes sent, "R<hex>" bytes received, and
// "W<reg>=<hex>" for register writes outside the I2C master.
struct I2cBus {
    bool present = true;
    std::uint8_t slave = 0x20;
    std::array<std::uint8_t, 256> regs{};
    std::uint8_t readMask = 0xFF;
    Log log;

    bool expectAddress = false, selected = false, reading = false, pointerNext = false, nack = false;
    std::uint8_t pointer = 0, received = 0;

    bool Handle(const DecodedRequest& r, std::uint8_t* out) {
        char text[16];
        if (r.bRequest == 0x90) {
            const std::uint8_t v = r.data.at(0);
            if (r.wIndex == 16 && v == 0xC0) expectAddress = true, log.push_back("S");
            if (r.wIndex == 16 && v == 0xA0) selected = false, log.push_back("P");
            if (r.wIndex == 18) Transmit(v);
            if (r.wIndex == 20 && v == 3) {
                received = selected && reading ? regs[pointer++] : 0xFF;
                std::snprintf(text, sizeof text, "R%02X", received);
                log.push_back(text);
            }
            if (r.wIndex != 16 && r.wIndex != 18 && r.wIndex != 20) {
                std::snprintf(text, sizeof text, "W%u=%02X", static_cast<unsigned>(r.wIndex), v);
                log.push_back(text);
            }
            return true;
        }
        if (r.wIndex == 16) out[0] = static_cast<std::uint8_t>(0x01 | (nack ? 0x08 : 0));
        if (r.wIndex == 19) out[0] = received;
        return true;
    }

    void Transmit(std::uint8_t v) {
        char text[16];
        std::snprintf(text, sizeof text, "%c%02X", expectAddress ? 'A' : 'T', v);
        log.push_back(text);
        if (expectAddress) {
            expectAddress = false;
            selected = present && (v & 0xFE) == slave;
            reading = (v & 1) != 0;
            pointerNext = !reading;
            nack = !selected;
        } else if (selected && !reading) {
            if (pointerNext) pointer = v, pointerNext = false;
            else regs[pointer++] = static_cast<std::uint8_t>(v & readMask);
        }
    }
};

class I2cPageTest : public test::PageFixture {
protected:
    I2cBus bus;
    std::unique_ptr<I2cPage> page;

    void SetUp() override {
        I2cShadow.fill(0);
        I2cSlaveAddress = kDefaultI2cSlaveAddress;
        PageFixture::SetUp();
        io.answer = [this](std::uint32_t code, const std::uint8_t* in, std::uint32_t len, std::uint8_t* out,
                           std::uint32_t outLen) {
            DecodedRequest r;
            if (!DecodeDriverRequest(code, in, len, out, outLen, r)) return false;
            return bus.Handle(r, out);
        };
        page = std::make_unique<I2cPage>(host);
        page->SetupGridHeaders();
        page->show();
    }
    void TearDown() override {
        page.reset();
        PageFixture::TearDown();
    }

    QTableWidget* Grid() { return page->findChild<QTableWidget*>("StringGridMIIC"); }
    QLineEdit* AddressEdit() { return page->findChild<QLineEdit*>("edtMI2CAddr"); }
    std::size_t Count(const std::string& entry) const {
        return static_cast<std::size_t>(std::count(bus.log.begin(), bus.log.end(), entry));
    }
    std::size_t Links(RecordingDeviceIo::Call::Kind kind) const { return io.CountOf(kind); }
};

TEST_F(I2cPageTest, ControlsOfThePage) {
    ASSERT_NE(Grid(), nullptr);
    EXPECT_EQ(Grid()->item(0, 1)->text(), "00");
    EXPECT_EQ(Grid()->item(2, 0)->text(), "10");
    EXPECT_EQ(page->findChild<QPushButton*>("btnReadMI2C")->text(), "Read");
    EXPECT_EQ(page->findChild<QLabel*>("lblMI2CRegAddr")->text(), "Reg 0x00");
    EXPECT_EQ(page->findChild<QLabel*>("lblMI2CRegData")->text(), "= 0x00");
    ASSERT_NE(page->findChild<QWidget*>("Panel3"), nullptr);
    EXPECT_EQ(page->findChild<QLabel*>("Label3")->text(), "7 6 5 4 3 2 1 0");
    for (int i = 0; i < 8; ++i) EXPECT_NE(page->findChild<QCheckBox*>("chkMI2CBit" + QString::number(i)), nullptr);
    EXPECT_EQ(page->findChild<QLabel*>("Label6")->text(), "Slave Address: 0x");
    EXPECT_EQ(AddressEdit()->text(), "20");
    EXPECT_EQ(page->findChild<QLabel*>("Label15")->text(), "(enter)");
    EXPECT_TRUE(io.calls.empty());  // I2cPrepare runs on activation, not at start-up
}

TEST_F(I2cPageTest, AddressEditTakesTheAddressOnEnterOnly) {
    struct Case {
        const char* typed;
        Qt::Key key;
        std::uint8_t address;
        const char* shown;
        const char* exception;
    };
    const Case cases[] = {
        {"4a", Qt::Key_Return, 0x4A, "4A", nullptr},
        {"5", Qt::Key_Enter, 0x05, "05", nullptr},
        {"1A2", Qt::Key_Return, 0xA2, "A2", nullptr},
        {"4a", Qt::Key_Insert, 0x20, "4a", nullptr},  // only Enter acts
        {"4g", Qt::Key_Return, 0x20, "4g", "'0x4g' is not a valid integer value."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        I2cSlaveAddress = 0x20;
        dialogs.calls.clear();
        AddressEdit()->setText(c.typed);
        QTest::keyClick(AddressEdit(), c.key);
        EXPECT_EQ(I2cSlaveAddress, c.address);
        EXPECT_EQ(AddressEdit()->text(), c.shown);
        if (c.exception) {
            ASSERT_EQ(dialogs.calls.size(), 1u);
            EXPECT_EQ(dialogs.calls[0].text, c.exception);
        } else {
            EXPECT_TRUE(dialogs.calls.empty());
        }
    }
    EXPECT_TRUE(io.calls.empty());  // no bus traffic
}

TEST_F(I2cPageTest, ActivationPreparesTheMasterInsideOpenAndClose) {
    page->PageActivated();
    EXPECT_EQ(bus.log, (Log{"W0=0E", "W17=04"}));
    ASSERT_EQ(io.calls.size(), 4u);
    EXPECT_EQ(io.calls.front().kind, RecordingDeviceIo::Call::Open);
    EXPECT_EQ(io.calls.back().kind, RecordingDeviceIo::Call::Close);
}

TEST_F(I2cPageTest, ActivationDuringReadAllLeavesBankAndLinkAlone) {
    host.onPump = [&](int n) {
        if (n == 3) page->PageActivated();
    };
    page->btnReadMI2CClick();
    EXPECT_EQ(Count("W0=0E"), 0u);
    EXPECT_EQ(Count("W17=04"), 0u);
    EXPECT_EQ(Links(RecordingDeviceIo::Call::Open), 1u);
    EXPECT_EQ(Count("A21"), 256u);
}

// The set-up (bank 14, register 17) before a transfer, counted in the bus log.
TEST_F(I2cPageTest, ASkippedSetUpRunsOnceBeforeThePagesNextTransfer) {
    {
        ActionGate::Entry other(Activity::Engineering);  // another device action runs
        ASSERT_TRUE(other);
        page->PageActivated();
    }
    EXPECT_TRUE(io.calls.empty());
    EXPECT_TRUE(page->SetupStale());
    page->StringGridMIICSelectCell(1, 1);
    ASSERT_GE(bus.log.size(), 2u);
    EXPECT_EQ(bus.log[0], "W0=0E");
    EXPECT_EQ(bus.log[1], "W17=04");
    EXPECT_FALSE(page->SetupStale());
    bus.log.clear();
    page->StringGridMIICSelectCell(2, 1);
    EXPECT_EQ(Count("W0=0E"), 0u);
    EXPECT_EQ(Count("W17=04"), 0u);
}

TEST_F(I2cPageTest, ABankSelectedByAnotherActionMakesTheSetUpStale) {
    page->PageActivated();
    EXPECT_EQ(Count("W0=0E"), 1u);
    bus.log.clear();
    page->StringGridMIICSelectCell(1, 1);  // set up on activation: straight to the slave
    EXPECT_EQ(Count("W0=0E"), 0u);
    // An update or Auto with the page active: ISP mode's enter and leave select bank 13.
    Usb.Open();
    SelectBank(kBankIsp);
    Usb.Close();
    EXPECT_TRUE(page->SetupStale());
    bus.log.clear();
    page->btnReadMI2CClick();
    EXPECT_EQ(Count("W0=0E"), 1u);
    EXPECT_EQ(Count("W17=04"), 1u);
    EXPECT_EQ(bus.log[0], "W0=0E");  // before the first transfer
}

TEST_F(I2cPageTest, ReadAllAddressesTheDefaultSlaveForEveryRegister) {
    for (int a = 0; a < 256; ++a) bus.regs[static_cast<std::size_t>(a)] = static_cast<std::uint8_t>(a + 1);
    page->btnReadMI2CClick();
    EXPECT_EQ(Count("A20"), 256u);
    EXPECT_EQ(Count("A21"), 256u);
    EXPECT_EQ(Count("S"), 512u);
    EXPECT_EQ(Count("P"), 256u);
    // Register bytes go out in ascending order.
    std::vector<std::string> pointers;
    for (const auto& e : bus.log)
        if (e[0] == 'T') pointers.push_back(e);
    ASSERT_EQ(pointers.size(), 256u);
    EXPECT_EQ(pointers.front(), "T00");
    EXPECT_EQ(pointers[0x25], "T25");
    EXPECT_EQ(pointers.back(), "TFF");
    EXPECT_EQ(Links(RecordingDeviceIo::Call::Open), 1u);
    EXPECT_EQ(Links(RecordingDeviceIo::Call::Close), 1u);
    EXPECT_EQ(Grid()->item(1, 1)->text(), "01");
    EXPECT_EQ(Grid()->item(16, 16)->text(), "00");
    EXPECT_EQ(I2cShadow[0x25], 0x26);
    EXPECT_EQ(page->findChild<QPushButton*>("btnReadMI2C")->text(), "Read");
}

TEST_F(I2cPageTest, InsertStepsTheTypedTextAndUsesTheStoredAddress) {
    bus.regs[0x00] = 0x10;
    page->StringGridMIICSelectCell(1, 1);
    EXPECT_EQ(Grid()->item(1, 1)->text(), "10");
    bus.log.clear();
    clock.ResetCounters();
    Grid()->item(1, 1)->setText("7f");  // typed, no Enter
    page->StringGridMIICKeyDown(0x2D);
    EXPECT_EQ(bus.log, (Log{"S", "A20", "T00", "T80", "P", "S", "A20", "T00", "S", "A21", "R80", "P"}));
    EXPECT_EQ(clock.sleptMs(), 1u);
    EXPECT_EQ(bus.regs[0x00], 0x80);
    EXPECT_EQ(Grid()->item(1, 1)->text(), "80");

    // An address typed but not taken is not used.
    AddressEdit()->setText("4a");
    bus.log.clear();
    page->StringGridMIICSelectCell(2, 1);
    EXPECT_EQ(bus.log[1], "A20");
}

TEST_F(I2cPageTest, BitBoxWaitsThirtyMillisecondsAndUpdatesBothLabels) {
    bus.regs[0x31] = 0x00;
    bus.readMask = 0x7F;           // bit 7 reads back clear
    Grid()->setCurrentCell(4, 2);  // register 0x31
    clock.ResetCounters();
    QTest::mouseClick(page->findChild<QCheckBox*>("chkMI2CBit7"), Qt::LeftButton);
    QTest::mouseClick(page->findChild<QCheckBox*>("chkMI2CBit1"), Qt::LeftButton);
    EXPECT_EQ(clock.sleptMs(), 60u);
    EXPECT_EQ(clock.sleepCalls(), 2u);
    EXPECT_EQ(bus.regs[0x31], 0x02);
    EXPECT_EQ(Grid()->item(4, 2)->text(), "02");
    EXPECT_EQ(page->findChild<QLabel*>("lblMI2CRegAddr")->text(), "Reg 0x31");
    EXPECT_EQ(page->findChild<QLabel*>("lblMI2CRegData")->text(), "= 0x02");
    EXPECT_FALSE(page->findChild<QCheckBox*>("chkMI2CBit7")->isChecked());
}

TEST_F(I2cPageTest, SlaveThatNeverAcknowledgesLeavesTheShadowShown) {
    bus.present = false;
    I2cShadow[0x10] = 0x42;
    page->btnReadMI2CClick();
    EXPECT_EQ(Count("A20"), 2560u);  // ten attempts per register
    EXPECT_EQ(Count("A21"), 0u);
    EXPECT_EQ(Grid()->item(2, 1)->text(), "42");
    EXPECT_EQ(Grid()->item(1, 1)->text(), "00");
    EXPECT_EQ(Grid()->item(16, 16)->text(), "00");
    EXPECT_EQ(I2cShadow[0x10], 0x42);
}

// The page against the simulated chip and the devices on its bus.
class I2cPageSimTest : public ::testing::Test, protected test::FreshProgramState {
protected:
    test::SimHarness sim{sim::kSimUpdateMode, sim::DefaultFlashPart(), false};
    test::ScriptedDialogs dialogs;
    ScopedDialogs scopedDialogs{dialogs};
    test::FakePageHost host;
    std::unique_ptr<I2cPage> page;

    void SetUp() override {
        ASSERT_TRUE(sim.connected);
        I2cShadow.fill(0);
        I2cSlaveAddress = kDefaultI2cSlaveAddress;
        page = std::make_unique<I2cPage>(host);
        page->SetupGridHeaders();
        page->show();
        page->PageActivated();
    }
    void TearDown() override { page.reset(); }
    QTableWidget* Grid() { return page->findChild<QTableWidget*>("StringGridMIIC"); }
    template <class Bytes>
    void ExpectGridShows(const Bytes& bytes) {
        for (int a = 0; a < 256; ++a) {
            const std::uint8_t v = bytes[static_cast<std::size_t>(a)];
            ASSERT_EQ(Grid()->item(a / 16 + 1, a % 16 + 1)->text(), HexByte(v)) << "register " << a;
            ASSERT_EQ(I2cShadow[static_cast<std::size_t>(a)], v) << "register " << a;
        }
    }
};

TEST_F(I2cPageSimTest, ReadAllShowsTheSlaveAndAnEnterEditReachesIt) {
    EXPECT_EQ(sim.chip().CurrentBank(), 14);
    EXPECT_EQ(sim.chip().Register(14, 17), 4);
    auto& regs = sim.chip().I2cRegisterSlave()->Registers();
    for (int a = 0; a < 256; ++a) regs[static_cast<std::size_t>(a)] = static_cast<std::uint8_t>(a * 13 + 1);
    page->btnReadMI2CClick();
    ExpectGridShows(regs);
    EXPECT_EQ(sim.io.OpenHandleCount(), 0u);

    // Enter on register 0x12 with a5 typed writes the slave and shows its read-back.
    Grid()->setCurrentCell(2, 3);
    Grid()->item(2, 3)->setText("a5");
    QTest::keyClick(Grid(), Qt::Key_Return);
    EXPECT_EQ(regs[0x12], 0xA5);
    EXPECT_EQ(Grid()->item(2, 3)->text(), "A5");
    EXPECT_EQ(I2cShadow[0x12], 0xA5);

    // Insert steps the typed text; a bit box writes the slave too.
    Grid()->item(2, 3)->setText("7f");
    QTest::keyClick(Grid(), Qt::Key_Insert);
    EXPECT_EQ(regs[0x12], 0x80);
    QTest::mouseClick(page->findChild<QCheckBox*>("chkMI2CBit0"), Qt::LeftButton);
    EXPECT_EQ(regs[0x12], 0x81);
    EXPECT_EQ(page->findChild<QLabel*>("lblMI2CRegData")->text(), "= 0x81");
    EXPECT_EQ(sim.io.FailedCount(), 0u);
    EXPECT_EQ(sim.io.RejectedCount(), 0u);
    EXPECT_TRUE(dialogs.calls.empty());
}

TEST_F(I2cPageSimTest, AddressEditSwitchesToTheEepromAndADeafSlaveKeepsTheShadow) {
    auto& memory = sim.chip().I2cEeprom()->Memory();
    for (int a = 0; a < 256; ++a) memory[static_cast<std::size_t>(a)] = static_cast<std::uint8_t>(255 - a);
    page->AddressEdit()->setText("a0");
    QTest::keyClick(page->AddressEdit(), Qt::Key_Return);
    EXPECT_EQ(I2cSlaveAddress, 0xA0);
    page->btnReadMI2CClick();
    ExpectGridShows(memory);

    // The slave stops answering: a second read all leaves every cell as it was.
    sim::FaultPlan plan;
    plan.deafSlaves = {0xA0};
    sim.io.SetFaultPlan(plan);
    memory.fill(0x00);
    page->btnReadMI2CClick();
    for (int a = 0; a < 256; ++a) memory[static_cast<std::size_t>(a)] = static_cast<std::uint8_t>(255 - a);
    ExpectGridShows(memory);
    EXPECT_TRUE(sim.chip().Bus().Idle());
}

}  // namespace
}  // namespace tavric
