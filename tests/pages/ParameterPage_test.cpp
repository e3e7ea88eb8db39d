#include "pages/ParameterPage.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <array>
#include <gtest/gtest.h>
#include <map>
#include <string>

#include "FreshProgramState.h"

#include "FakePageHost.h"
#include "PageFixture.h"
#include "PressKey.h"
#include "RecordingDeviceIo.h"
#include "RecordingLink.h"
#include "ScriptedDialogs.h"
#include "SimHarness.h"
#include "device/DriverRequests.h"
#include "device/VeltraxUsb.h"
#include "pages/PageKit.h"
#include "platform/Clock.h"
#include "protocol/ParameterStore.h"
#include "sim/SimChip.h"

namespace tavric {
namespace {

using Bytes = std::vector<std::uint8_t>;

void PressEnter(QWidget* w) { test::PressKey(w, Qt::Key_Return); }

// The chip's bank-0 mailbox with a parameter-store firmware behind it: every command
// is logged with the data registers written before it.
struct MailboxTransfer {
    std::uint8_t command, item, chunk;
    Bytes data;
    bool operator==(const MailboxTransfer&) const = default;
};

class ParameterPageTest : public test::PageFixture {
protected:
    ParameterPage page{host};

    std::uint8_t bank = 0;
    std::map<std::uint16_t, std::uint8_t> mailbox;
    Bytes pending;
    std::vector<MailboxTransfer> transfers;
    std::vector<std::uint64_t> sleptAtTransfer;  // virtual ms slept before each command
    OptionBlock firmwareBlock{};
    bool firmwareAnswers = true;

    void SetUp() override {
        PageFixture::SetUp();
        io.answer = [this](std::uint32_t code, const std::uint8_t* in, std::uint32_t inLength, std::uint8_t* out,
                           std::uint32_t outLength) {
            DecodedRequest r;
            if (!DecodeDriverRequest(code, in, inLength, out, outLength, r)) return false;
            if (r.bRequest == 0x90) Write(r.wIndex, r.data.at(0));
            if (r.bRequest == 0x91) out[0] = mailbox[r.wIndex];
            return true;
        };
        page.Startup();
    }
    void Write(std::uint16_t reg, std::uint8_t value) {
        if (reg == 0) {
            bank = value;
            return;
        }
        if (bank != 0) return;
        mailbox[reg] = value;
        if (reg >= 147) pending.push_back(value);
        if (reg == 144 && value != 0) {
            transfers.push_back({value, mailbox[145], mailbox[146], pending});
            sleptAtTransfer.push_back(clock.sleptMs());
            pending.clear();
            if (!firmwareAnswers) return;
            if (mailbox[145] == param::kItemReadBlock)
                for (std::size_t i = 0; i < firmwareBlock.size(); ++i) mailbox[147 + i] = firmwareBlock[i];
            mailbox[144] = 0xEE;
        }
    }

    // Types text as a keyboard would, one key press per character.
    static void Type(QWidget* w, const QString& text) {
        for (QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(w, &press);
        }
    }
    template <typename T>
    T* Find(const char* name) {
        T* w = page.findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
};

TEST_F(ParameterPageTest, ControlsCarryTheirTextsAndDefaults) {
    struct Text {
        const char* name;
        const char* text;
    };
    for (const Text& t :
         {Text{"lblEepAvail", "EEPROM not Available"}, Text{"Label8", "System General Setting"},
          Text{"Label2", "Prodcut Information String (Max. 31 character)"}, Text{"Label4", "(Manufacturer)"},
          Text{"Label5", "(Model Name)"}, Text{"Label7", "(Serial Number)"}, Text{"lbledSysVIDLabel", "VID:"},
          Text{"lbledSysPIDLabel", "PID:"}, Text{"lbledSysStr1Label", "String 1:"},
          Text{"lbledSysStr2Label", "String 2:"}, Text{"lbledSysStr3Label", "String 3:"}})
        if (auto* l = Find<QLabel>(t.name)) {
            EXPECT_EQ(l->text().toStdString(), t.text) << t.name;
        }
    for (const Text& t : {Text{"GroupBox2", "Output when  DSD in"}, Text{"GroupBox3", "I2S Output length"},
                          Text{"GroupBox4", "SPDIF Output length"}, Text{"GroupBox6", "I2S Format "},
                          Text{"GroupBox5", "I2S MCLK Output Frequency"}})
        if (auto* g = Find<QGroupBox>(t.name)) {
            EXPECT_EQ(g->title().toStdString(), t.text) << t.name;
        }
    for (const Text& t :
         {Text{"btnReadPara", "Read back"}, Text{"btnSetPara", "Set"}, Text{"rbnDSDOut0", "DSD"},
          Text{"rbnDSDOut1", "DoP"}, Text{"rbnI2Slen0", "32 bit"}, Text{"rbnI2Slen1", "24 bit"},
          Text{"rbnSPDIFlen0", "32 bit"}, Text{"rbnSPDIFlen1", "24 bit"}, Text{"rbnI2SFormat0", "Standard"},
          Text{"rbnI2SFormat1", "Left Justify"}, Text{"rbnMCLKOutFreq0", "128 Fs"}, Text{"rbnMCLKOutFreq1", "256 Fs"},
          Text{"rbnMCLKOutFreq2", "512 Fs"}, Text{"rbnMCLKOutFreq3", "1024 Fs"},
          Text{"chkI2SLRSwap", "I2S Output Channel Swap"}, Text{"chkDSDLRSwap", "DSD Output Channel Swap"},
          Text{"chkMCLKOutOff", "MCLK Output Off"}, Text{"chkI2SOutOff", "I2S Output Off"},
          Text{"chkSPDIFOutOff", "SPDIF Output Off"}})
        if (auto* b = Find<QAbstractButton>(t.name)) {
            EXPECT_EQ(b->text().toStdString(), t.text) << t.name;
        }
    for (const Text& t : {Text{"lbledSysVID", "2fc0"}, Text{"lbledSysPID", "6012"}, Text{"lbledSysStr1", "Veltrax-inc"},
                          Text{"lbledSysStr2", "Veltrax-inc UAC2 22"}, Text{"lbledSysStr3", "VXUA170203"}})
        if (auto* e = Find<QLineEdit>(t.name)) {
            EXPECT_EQ(e->text().toStdString(), t.text) << t.name;
        }
    EXPECT_TRUE(page.lblEepAvail->font().bold());
    EXPECT_EQ(page.lblEepAvail->font().pixelSize(), 16);
}

TEST_F(ParameterPageTest, StartupShowsTheFreshBlock) {
    EXPECT_EQ(ParameterBlock, kParameterBlockStart);
    EXPECT_TRUE(page.rbnI2Slen[0]->isChecked());
    EXPECT_TRUE(page.rbnSPDIFlen[1]->isChecked());
    EXPECT_TRUE(page.rbnMCLKOutFreq[2]->isChecked());
    EXPECT_TRUE(page.rbnI2SFormat[0]->isChecked());
    EXPECT_TRUE(page.rbnDSDOut[0]->isChecked());
    for (QCheckBox* c :
         {page.chkI2SLRSwap, page.chkDSDLRSwap, page.chkMCLKOutOff, page.chkI2SOutOff, page.chkSPDIFOutOff})
        EXPECT_FALSE(c->isChecked());
    EXPECT_TRUE(io.calls.empty()) << "start-up talks to no device";
}

TEST_F(ParameterPageTest, EachOptionControlChangesOnlyItsOwnBits) {
    struct Case {
        const char* name;
        std::function<void(ParameterPage&)> click;
        OptionBlock expect;
    };
    const std::vector<Case> cases = {
        {"1024 Fs", [](ParameterPage& p) { p.rbnMCLKOutFreq[3]->click(); }, {0xB1, 0x00, 0x00, 0x00}},
        {"128 Fs", [](ParameterPage& p) { p.rbnMCLKOutFreq[0]->click(); }, {0x81, 0x00, 0x00, 0x00}},
        {"I2S 24 bit", [](ParameterPage& p) { p.rbnI2Slen[1]->click(); }, {0xA0, 0x00, 0x00, 0x00}},
        {"SPDIF 32 bit", [](ParameterPage& p) { p.rbnSPDIFlen[0]->click(); }, {0xA3, 0x00, 0x00, 0x00}},
        {"I2S swap", [](ParameterPage& p) { p.chkI2SLRSwap->click(); }, {0xA5, 0x00, 0x00, 0x00}},
        {"DSD swap", [](ParameterPage& p) { p.chkDSDLRSwap->click(); }, {0xA9, 0x00, 0x00, 0x00}},
        {"Left Justify", [](ParameterPage& p) { p.rbnI2SFormat[1]->click(); }, {0xE1, 0x00, 0x00, 0x00}},
        {"DoP", [](ParameterPage& p) { p.rbnDSDOut[1]->click(); }, {0x21, 0x00, 0x00, 0x00}},
        {"MCLK off", [](ParameterPage& p) { p.chkMCLKOutOff->click(); }, {0xA1, 0x80, 0x00, 0x00}},
        {"I2S off", [](ParameterPage& p) { p.chkI2SOutOff->click(); }, {0xA1, 0x40, 0x00, 0x00}},
        {"SPDIF off", [](ParameterPage& p) { p.chkSPDIFOutOff->click(); }, {0xA1, 0x20, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        page.Startup();
        c.click(page);
        EXPECT_EQ(ParameterBlock, c.expect) << c.name;
    }
    // Bits the page does not own stay as the firmware sent them.
    ParameterBlock = {0x00, 0x1F, 0x5A, 0x7F};
    page.ShowParameters();
    page.rbnMCLKOutFreq[3]->click();
    page.chkMCLKOutOff->click();
    page.chkMCLKOutOff->click();
    EXPECT_EQ(ParameterBlock, (OptionBlock{0x30, 0x1F, 0x5A, 0x7F}));
    EXPECT_TRUE(io.calls.empty()) << "option controls send nothing";
}

TEST_F(ParameterPageTest, SetRightAfterStartupSendsTheFreshBlock) {
    page.btnSetPara->click();
    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_EQ(transfers[0], (MailboxTransfer{0x10, 0x20, 0, {0xA1, 0x00, 0x00, 0x00}}));
    EXPECT_EQ(mailbox[144], 0) << "a write transfer clears the command register";
    EXPECT_EQ(ParameterBlock, kParameterBlockStart);
    EXPECT_EQ(page.lblEepAvail->text(), "EEPROM not Available") << "Set shows nothing";
    EXPECT_FALSE(Usb.IsOpen());
}

TEST_F(ParameterPageTest, ReadBackShowsTheFirmwareBlock) {
    firmwareBlock = {0x11, 0xC0, 0x00, 0x80};
    page.btnReadPara->click();
    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_EQ(transfers[0], (MailboxTransfer{0x10, 0x21, 0, {}}));
    EXPECT_EQ(ParameterBlock, firmwareBlock);
    EXPECT_EQ(page.lblEepAvail->text(), "EEPROM Exist");
    EXPECT_TRUE(page.rbnI2Slen[0]->isChecked());
    EXPECT_TRUE(page.rbnSPDIFlen[1]->isChecked());
    EXPECT_FALSE(page.chkI2SLRSwap->isChecked());
    EXPECT_FALSE(page.chkDSDLRSwap->isChecked());
    EXPECT_TRUE(page.rbnMCLKOutFreq[1]->isChecked());
    EXPECT_TRUE(page.rbnI2SFormat[0]->isChecked());
    EXPECT_TRUE(page.rbnDSDOut[1]->isChecked());
    EXPECT_TRUE(page.chkMCLKOutOff->isChecked());
    EXPECT_TRUE(page.chkI2SOutOff->isChecked());
    EXPECT_FALSE(page.chkSPDIFOutOff->isChecked());
    EXPECT_EQ(ParameterBlock, firmwareBlock) << "showing the block derives the same bits";
}

TEST_F(ParameterPageTest, ReadBackWithoutDeviceKeepsTheBlock) {
    Usb.ClearFound();
    io.controlResult = false;
    io.answer = nullptr;
    page.rbnMCLKOutFreq[3]->click();
    page.btnReadPara->click();
    EXPECT_EQ(ParameterBlock, (OptionBlock{0xB1, 0x00, 0x00, 0x00}));
    EXPECT_TRUE(page.rbnMCLKOutFreq[3]->isChecked());
    EXPECT_EQ(page.lblEepAvail->text(), "EEPROM not Available");
}

TEST_F(ParameterPageTest, IdEditsSendFourCharactersOnEnter) {
    PressEnter(page.lbledSysVID);
    page.lbledSysPID->setText("6");
    PressEnter(page.lbledSysPID);
    page.lbledSysPID->setText("f800ab");
    PressEnter(page.lbledSysPID);
    test::PressKey(page.lbledSysVID, Qt::Key_A);
    const std::vector<MailboxTransfer> expect = {{0x10, 0x08, 0, {0x32, 0x66, 0x63, 0x30}},
                                                 {0x10, 0x0A, 0, {0x36, 0x00, 0x00, 0x00}},
                                                 {0x10, 0x0A, 0, {'f', '8', '0', '0'}}};
    EXPECT_EQ(transfers, expect);
}

TEST_F(ParameterPageTest, StringEditsSendTheRecordInChunksOfEight) {
    struct Case {
        const char* name;
        QLineEdit* ParameterPage::*edit;
        std::string text;
        std::uint8_t item;
        std::vector<std::size_t> chunkSizes;
    };
    const std::vector<Case> cases = {
        {"manufacturer", &ParameterPage::lbledSysStr1, "Veltrax-inc", 0x10, {8, 4}},
        {"empty", &ParameterPage::lbledSysStr2, "", 0x14, {1}},
        {"seven", &ParameterPage::lbledSysStr3, "VXUA170", 0x18, {8}},
        {"eight", &ParameterPage::lbledSysStr3, "VXUA1702", 0x18, {8, 1}},
        {"thirty-one", &ParameterPage::lbledSysStr1, std::string(31, 'x'), 0x10, {8, 8, 8, 8}},
    };
    for (const Case& c : cases) {
        transfers.clear();
        sleptAtTransfer.clear();
        clock.ResetCounters();
        QLineEdit* edit = page.*c.edit;
        edit->setText(QString::fromStdString(c.text));
        PressEnter(edit);
        Bytes record(1 + c.text.size());
        record[0] = static_cast<std::uint8_t>(c.text.size());
        std::copy(c.text.begin(), c.text.end(), record.begin() + 1);
        ASSERT_EQ(transfers.size(), c.chunkSizes.size()) << c.name;
        Bytes sent;
        for (std::size_t k = 0; k < transfers.size(); ++k) {
            EXPECT_EQ(transfers[k].item, c.item) << c.name;
            EXPECT_EQ(transfers[k].chunk, k) << c.name;
            EXPECT_EQ(transfers[k].data.size(), c.chunkSizes[k]) << c.name << " chunk " << k;
            sent.insert(sent.end(), transfers[k].data.begin(), transfers[k].data.end());
        }
        EXPECT_EQ(sent, record) << c.name;
        // Each chunk is followed by the 50 ms wait, on top of the mailbox's own 10 ms poll.
        EXPECT_EQ(clock.sleptMs(), 60u * c.chunkSizes.size()) << c.name;
        EXPECT_EQ(sleptAtTransfer.front(), 0u) << c.name << ": the first chunk goes at once, the wait follows";
        for (std::size_t k = 1; k < sleptAtTransfer.size(); ++k)
            EXPECT_EQ(sleptAtTransfer[k] - sleptAtTransfer[k - 1], 60u) << c.name;
    }
}

TEST_F(ParameterPageTest, StringEditsRefuseMoreThan31CharactersAndNonAscii) {
    page.lbledSysStr1->clear();
    Type(page.lbledSysStr1, QString(40, QChar('a')));
    EXPECT_EQ(page.lbledSysStr1->text().size(), 31);
    page.lbledSysStr2->clear();
    Type(page.lbledSysStr2, QString::fromUtf8("Caf\xC3\xA9 \xE2\x82\xAC!"));
    EXPECT_EQ(page.lbledSysStr2->text(), "Caf !");
    page.lbledSysVID->clear();
    Type(page.lbledSysVID, QString::fromUtf8("2\xC3\xBF"
                                             "fc"));
    EXPECT_EQ(page.lbledSysVID->text(), "2fc");
    // A program that puts such a character there anyway: nothing is sent, nothing mangled.
    page.lbledSysStr3->setText(QString::fromUtf8("\xC3\xA9t\xC3\xA9"));
    PressEnter(page.lbledSysStr3);
    page.lbledSysPID->setText(QString::fromUtf8("\xC3\xA9"));
    PressEnter(page.lbledSysPID);
    EXPECT_TRUE(transfers.empty());
}

TEST_F(ParameterPageTest, DeviceActionsWaitTheirTurn) {
    {
        DeviceActionGuard running;  // another device action is pumping events
        page.btnSetPara->click();
        page.btnReadPara->click();
        PressEnter(page.lbledSysVID);
        PressEnter(page.lbledSysStr1);
        page.chkMCLKOutOff->click();  // no device traffic: still acts
    }
    EXPECT_TRUE(io.calls.empty());
    EXPECT_EQ(ParameterBlock, (OptionBlock{0xA1, 0x80, 0x00, 0x00}));
}

TEST_F(ParameterPageTest, UnansweredFirmwareStillEndsWithTheLinkClosed) {
    firmwareAnswers = false;
    PressEnter(page.lbledSysStr1);
    EXPECT_EQ(transfers.size(), 2u);
    EXPECT_EQ(clock.sleptMs(), 2u * (200u + 50u));
    EXPECT_FALSE(Usb.IsOpen());
    EXPECT_EQ(dialogs.calls.size(), 0u);
}

// The page against the simulated product: what it sends lands in the firmware's
// parameter store, and what "Read back" shows comes from there. Both driver paths.
class ParameterPageSimTest : public ::testing::TestWithParam<bool>, protected test::FreshProgramState {
protected:
    test::SimHarness sim{GetParam() ? sim::kSimProduct : sim::kSimUpdateMode, sim::DefaultFlashPart(), false};
    test::ScriptedDialogs dialogs;
    ScopedDialogs dialogScope{dialogs};
    test::FakePageHost host;
    ParameterPage page{host};

    void SetUp() override {
        ASSERT_TRUE(sim.connected);
        page.Startup();
    }
    void TearDown() override { EXPECT_EQ(sim.io.OpenHandleCount(), 0u) << "every action closes the link"; }

    static Bytes Record(const std::string& text) {
        Bytes r{static_cast<std::uint8_t>(text.size())};
        r.insert(r.end(), text.begin(), text.end());
        return r;
    }
    // The stored record as far as its length byte reaches.
    Bytes StoredString(int index) {
        const auto store = sim.chip().Parameters();  // a copy: keep it alive while reading
        const auto& s = store.strings[std::size_t(index)];
        return Bytes(s.begin(), s.begin() + 1 + s[0]);
    }
};

TEST_P(ParameterPageSimTest, SetThenReadBackRoundTripsTheOptionBlock) {
    page.rbnMCLKOutFreq[3]->click();
    page.rbnI2SFormat[1]->click();
    page.chkDSDLRSwap->click();
    page.chkSPDIFOutOff->click();
    ASSERT_EQ(ParameterBlock, (OptionBlock{0xF9, 0x20, 0x00, 0x00}));
    page.btnSetPara->click();
    EXPECT_EQ(sim.chip().Parameters().options, (std::array<std::uint8_t, 4>{0xF9, 0x20, 0x00, 0x00}));
    EXPECT_EQ(page.lblEepAvail->text(), "EEPROM not Available") << "Set shows nothing";

    page.Startup();  // the host's copy back to the fresh block
    page.btnReadPara->click();
    EXPECT_EQ(ParameterBlock, (OptionBlock{0xF9, 0x20, 0x00, 0x80})) << "the firmware reports its EEPROM";
    EXPECT_EQ(page.lblEepAvail->text(), "EEPROM Exist");
    EXPECT_TRUE(page.rbnMCLKOutFreq[3]->isChecked());
    EXPECT_TRUE(page.rbnI2SFormat[1]->isChecked());
    EXPECT_TRUE(page.rbnDSDOut[0]->isChecked());
    EXPECT_TRUE(page.chkDSDLRSwap->isChecked());
    EXPECT_FALSE(page.chkI2SLRSwap->isChecked());
    EXPECT_TRUE(page.chkSPDIFOutOff->isChecked());
    EXPECT_FALSE(page.chkMCLKOutOff->isChecked());
    EXPECT_EQ(sim.chip().Counters().stalls, 0u) << sim.chip().LastStall();
}

TEST_P(ParameterPageSimTest, BitsThePageDoesNotOwnSurviveTheRoundTrip) {
    sim::ParameterStore store = sim.chip().Parameters();
    store.options = {0x11, 0xDF, 0x5A, 0x00};
    sim.chip().SetParameters(store);
    page.btnReadPara->click();
    EXPECT_EQ(ParameterBlock, (OptionBlock{0x11, 0xDF, 0x5A, 0x80}));
    EXPECT_TRUE(page.rbnMCLKOutFreq[1]->isChecked());
    page.chkI2SOutOff->click();  // off -> on: byte 1 bit 6 cleared
    page.btnSetPara->click();
    EXPECT_EQ(sim.chip().Parameters().options, (std::array<std::uint8_t, 4>{0x11, 0x9F, 0x5A, 0x80}));
}

TEST_P(ParameterPageSimTest, IdsAndStringsReachTheStore) {
    PressEnter(page.lbledSysVID);
    PressEnter(page.lbledSysPID);
    page.lbledSysStr2->setText("Tavric USB DAC Mk2");
    PressEnter(page.lbledSysStr2);
    PressEnter(page.lbledSysStr1);
    const std::string longest(31, 'W');
    page.lbledSysStr3->setText(QString::fromStdString(longest));
    PressEnter(page.lbledSysStr3);

    const sim::ParameterStore store = sim.chip().Parameters();
    EXPECT_EQ(store.vid, (std::array<std::uint8_t, 4>{'2', 'f', 'c', '0'}));
    EXPECT_EQ(store.pid, (std::array<std::uint8_t, 4>{'6', '0', '1', '2'}));
    EXPECT_EQ(StoredString(0), Record("Veltrax-inc"));
    EXPECT_EQ(StoredString(1), Record("Tavric USB DAC Mk2"));
    EXPECT_EQ(StoredString(2), Record(longest));
    EXPECT_EQ(store.options, (std::array<std::uint8_t, 4>{0xA1, 0x00, 0x00, 0x00})) << "strings leave the block alone";

    // A shorter string afterwards: the length byte tells what counts.
    page.lbledSysStr3->setText("VXUA170203");
    PressEnter(page.lbledSysStr3);
    EXPECT_EQ(StoredString(2), Record("VXUA170203"));
}

TEST_P(ParameterPageSimTest, ReadBackThatTheFirmwareNeverAnswersKeepsTheBlock) {
    sim::FaultPlan plan;
    plan.mailboxNeverCompletes = true;
    sim.io.SetFaultPlan(plan);
    page.rbnMCLKOutFreq[3]->click();
    page.btnReadPara->click();
    EXPECT_EQ(ParameterBlock, (OptionBlock{0xB1, 0x00, 0x00, 0x00}));
    EXPECT_TRUE(page.rbnMCLKOutFreq[3]->isChecked());
    EXPECT_EQ(page.lblEepAvail->text(), "EEPROM not Available");
    EXPECT_EQ(sim.clock.sleptMs(), 200u) << "20 rounds of 10 ms, then the page goes on";
}

INSTANTIATE_TEST_SUITE_P(Paths, ParameterPageSimTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "AudioPath" : "VendorPath");
                         });

}  // namespace
}  // namespace tavric
