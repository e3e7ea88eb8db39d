#include "pages/RegisterPage.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <array>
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
#include "device/VeltraxUsb.h"
#include "platform/Clock.h"

namespace tavric {
namespace {

using test::RecordingDeviceIo;

// A chip whose registers answer the register requests; the log has one entry per
// link event: "open", "close", "W<reg>=<hex>", "R<reg>", and "sleep <ms>" is not
// logged but checked on the clock.
class RegisterPageTest : public test::PageFixture {
protected:
    std::array<std::uint8_t, 256> chip{};
    std::uint8_t readMask = 0xFF;
    std::unique_ptr<RegisterPage> page;

    void SetUp() override {
        RegisterShadow.fill(0);
        PageFixture::SetUp();
        io.answer = [this](std::uint32_t code, const std::uint8_t* in, std::uint32_t len, std::uint8_t* out,
                           std::uint32_t outLen) {
            DecodedRequest r;
            if (!DecodeDriverRequest(code, in, len, out, outLen, r)) return false;
            if (r.bRequest == 0x90) chip[r.wIndex & 0xFF] = static_cast<std::uint8_t>(r.data.at(0) & readMask);
            if (r.bRequest == 0x91) out[0] = chip[r.wIndex & 0xFF];
            return true;
        };
        page = std::make_unique<RegisterPage>(host);
        page->SetupGridHeaders();
        page->show();
    }
    void TearDown() override {
        page.reset();
        PageFixture::TearDown();
    }

    std::vector<std::string> Log() const {
        std::vector<std::string> out;
        for (const auto& c : io.calls) {
            if (c.kind == RecordingDeviceIo::Call::Open) out.push_back("open");
            if (c.kind == RecordingDeviceIo::Call::Close) out.push_back("close");
            if (c.kind != RecordingDeviceIo::Call::Control) continue;
            DecodedRequest r;
            DecodeDriverRequest(c.code, c.in.data(), static_cast<std::uint32_t>(c.in.size()),
                                c.outIsNull ? nullptr : c.outBefore.data(), c.outLength, r);
            char text[24];
            if (r.bmRequestType == 0x43 && r.bRequest == 0x90)
                std::snprintf(text, sizeof text, "W%02X=%02X", r.wIndex, r.data.at(0));
            else if (r.bmRequestType == 0xC3 && r.bRequest == 0x91) std::snprintf(text, sizeof text, "R%02X", r.wIndex);
            else std::snprintf(text, sizeof text, "?%02X", r.bRequest);
            out.push_back(text);
        }
        return out;
    }
    QTableWidget* Grid() { return page->findChild<QTableWidget*>("RegStringGrid1"); }
};

TEST_F(RegisterPageTest, ControlsOfThePage) {
    ASSERT_NE(Grid(), nullptr);
    EXPECT_EQ(Grid()->item(0, 16)->text(), "0F");
    EXPECT_EQ(Grid()->item(16, 0)->text(), "F0");
    EXPECT_EQ(page->findChild<QPushButton*>("btnReadAll")->text(), "Read Bank");
    EXPECT_EQ(page->findChild<QLabel*>("lblRegAddr")->text(), "Reg 0x00");
    EXPECT_EQ(page->findChild<QLabel*>("lblRegData")->text(), "= 0x00");
    ASSERT_NE(page->findChild<QWidget*>("Panel2"), nullptr);
    EXPECT_EQ(page->findChild<QLabel*>("Label1")->text(), "7 6 5 4 3 2 1 0");
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(page->findChild<QCheckBox*>("chkBit" + QString::number(i)),
                  page->Editor().BitBoxes()[static_cast<std::size_t>(i)]);
    EXPECT_TRUE(io.calls.empty());
}

TEST_F(RegisterPageTest, SelectCellReadsTheRegisterInsideOpenAndClose) {
    chip[0x25] = 0x9C;
    page->RegStringGridSelectCell(6, 3);
    EXPECT_EQ(Log(), (std::vector<std::string>{"open", "R25", "close"}));
    EXPECT_EQ(page->findChild<QLabel*>("lblRegAddr")->text(), "Reg 0x25");
    EXPECT_EQ(page->findChild<QLabel*>("lblRegData")->text(), "= 0x9C");
    EXPECT_EQ(Grid()->item(3, 6)->text(), "9C");
    EXPECT_EQ(RegisterShadow[0x25], 0x9C);
}

TEST_F(RegisterPageTest, EditsWriteThenReadBackWithTheirWaits) {
    struct Case {
        const char* name;
        std::uint8_t shadow;
        const char* cellText;
        std::function<void()> act;
        std::vector<std::string> log;
        std::uint64_t sleptMs;
        const char* cell;
    };
    // One case per row.
    // clang-format off
    const Case cases[] = {
        {"enter 1ff", 0x00, "1ff", [&] { page->RegStringGridKeyDown(0x0D); }, {"open", "W00=FF", "R00", "close"}, 1, "FF"},
        {"insert steps the shadow", 0x7F, "10", [&] { page->RegStringGridKeyDown(0x2D); },
         {"open", "W00=80", "R00", "close"}, 1, "80"},
        {"bit 7 box", 0x00, "", [&] { QTest::mouseClick(page->Editor().BitBoxes()[7], Qt::LeftButton); },
         {"open", "W00=80", "R00", "close"}, 3, "80"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        page = std::make_unique<RegisterPage>(host);
        page->show();
        RegisterShadow[0x00] = c.shadow;
        Grid()->item(1, 1)->setText(c.cellText);
        io.calls.clear();
        clock.ResetCounters();
        c.act();
        EXPECT_EQ(Log(), c.log);
        EXPECT_EQ(clock.sleptMs(), c.sleptMs);
        EXPECT_EQ(Grid()->item(1, 1)->text(), c.cell);
    }
}

TEST_F(RegisterPageTest, ReadBankReadsAllRegistersAscendingWithoutSelectingABank) {
    for (int a = 0; a < 256; ++a) chip[static_cast<std::size_t>(a)] = static_cast<std::uint8_t>(a ^ 0x5A);
    page->btnReadAllClick();
    std::vector<std::string> expect{"open"};
    for (int a = 0; a < 256; ++a) {
        char text[8];
        std::snprintf(text, sizeof text, "R%02X", a);
        expect.push_back(text);
    }
    expect.push_back("close");
    EXPECT_EQ(Log(), expect);
    EXPECT_EQ(host.pumps, 256);
    EXPECT_EQ(Grid()->item(16, 16)->text(), "A5");
    EXPECT_EQ(RegisterShadow[0x00], 0x5A);
    EXPECT_EQ(page->findChild<QPushButton*>("btnReadAll")->text(), "Read Bank");
}

// The page against the simulated chip: what the grid shows is what the chip holds.
class RegisterPageSimTest : public ::testing::Test, protected test::FreshProgramState {
protected:
    test::SimHarness sim{sim::kSimUpdateMode, sim::DefaultFlashPart(), false};
    test::ScriptedDialogs dialogs;
    ScopedDialogs scopedDialogs{dialogs};
    test::FakePageHost host;
    std::unique_ptr<RegisterPage> page;

    void SetUp() override {
        ASSERT_TRUE(sim.connected);
        RegisterShadow.fill(0);
        page = std::make_unique<RegisterPage>(host);
        page->SetupGridHeaders();
        page->show();
    }
    void TearDown() override { page.reset(); }
    QTableWidget* Grid() { return page->findChild<QTableWidget*>("RegStringGrid1"); }
    void ExpectGridShowsBank(std::uint8_t bank) {
        for (int a = 0; a < 256; ++a) {
            const std::uint8_t v = sim.chip().Register(bank, static_cast<std::uint8_t>(a));
            ASSERT_EQ(Grid()->item(a / 16 + 1, a % 16 + 1)->text(), HexByte(v)) << "register " << a;
            ASSERT_EQ(RegisterShadow[static_cast<std::size_t>(a)], v) << "register " << a;
        }
    }
};

TEST_F(RegisterPageSimTest, ReadBankShowsTheChipsRegistersAndAnEnterEditReachesIt) {
    for (int a = 1; a < 256; ++a) {
        sim.chip().SetRegister(0, static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(a * 7));
        sim.chip().SetRegister(5, static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(a ^ 0xC3));
    }
    page->btnReadAllClick();
    ExpectGridShowsBank(0);  // including the firmware's own status and version registers
    EXPECT_EQ(sim.io.OpenHandleCount(), 0u);

    // Enter on register 0x42 with 5a typed: the chip holds 0x5A and the cell shows it.
    Grid()->setCurrentCell(5, 3);
    Grid()->item(5, 3)->setText("5a");
    QTest::keyClick(Grid(), Qt::Key_Return);
    EXPECT_EQ(sim.chip().Register(0, 0x42), 0x5A);
    EXPECT_EQ(Grid()->item(5, 3)->text(), "5A");

    // Register 0 through the grid switches the bank; the next read shows that bank.
    Grid()->setCurrentCell(1, 1);
    Grid()->item(1, 1)->setText("5");
    QTest::keyClick(Grid(), Qt::Key_Return);
    EXPECT_EQ(sim.chip().CurrentBank(), 5);
    page->btnReadAllClick();
    ExpectGridShowsBank(5);
    EXPECT_EQ(sim.io.FailedCount(), 0u);
    EXPECT_EQ(sim.io.RejectedCount(), 0u);
    EXPECT_TRUE(dialogs.calls.empty());
}

}  // namespace
}  // namespace tavric
