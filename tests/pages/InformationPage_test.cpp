/*
 * Checks the page that shows the USB audio status, sends HID keys and gives direct access to an
 * I2C slave, by working its controls and comparing the labels with the traffic. In the first
 * fixture, io.answer decodes each driver request and hands register accesses to Write and Read,
 * which act as a banked register file and an I2C master that logs to bus. The second fixture runs
 * the page against the simulated chip, once per test parameter. Both reset the program-wide slave
 * address and status shadow before and after a test, because the page works on those globals.
 */
#include "pages/InformationPage.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <deque>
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
#include "platform/Clock.h"
#include "protocol/AudioStatus.h"
#include "protocol/I2cMaster.h"
#include "sim/SimChip.h"

namespace tavric {
namespace {

using Strings = std::vector<std::string>;

// The high nibble comes first, so 0x5A gives "5A". The braces select the initializer-list
// constructor, which turns the two chars into a two-character string.
std::string Hex(std::uint8_t b) {
    static const char* digits = "0123456789ABCDEF";
    return {digits[b >> 4], digits[b & 15]};
}

// A chip with its bank-0 status and mailbox registers, its I2C master in bank 14 and
// one slave on the bus. The bus is logged as "S" (start), "P" (stop), the bytes sent
// in hex, and "R80"/"R90" for the receives.
class InformationPageTest : public test::PageFixture {
protected:
    QWidget window;  // stands in for the main window that holds both address edits
    InformationPage* page = new InformationPage(host, &window);
    // Given to the page in SetUp as the edit that mirrors the slave address. The window is its Qt
    // parent and deletes it.
    QLineEdit* i2cPageAddress = new QLineEdit("20", &window);

    // Last value written to register 0. It decides whether Write and Read reach the bank-0 map or
    // the I2C master, so it has to follow the selections in the order they arrive.
    std::uint8_t bank = 0;
    // Looked up with operator[], so a register that was not set beforehand reads as 0.
    std::map<std::uint16_t, std::uint8_t> bank0;
    std::vector<std::pair<std::uint16_t, std::uint8_t>> bank0Writes;
    std::vector<std::uint16_t> bank0Reads;
    // Counts down on reads of 0x90 while it holds 0x30. The read that brings it to 0 already
    // returns 0x31, so 2 means that the second poll sees the answer.
    int hidAnswerAfter = 2;
    bool i2cReady = false;  // register 17 set up since the last bank selection

    // Address in its 8-bit form with bit 0 clear. The comparison masks bit 0 of the byte sent, so
    // 0x20 and 0x21 both reach this slave.
    std::uint8_t slaveAddress = 0x20;
    bool slavePresent = true;
    // Bytes handed out by receives, front first. Once it is empty a receive yields 0xFF.
    std::deque<std::uint8_t> slaveData;
    Strings bus;
    // Set by a start and cleared by the next byte sent. It separates the address byte, which may
    // go unacknowledged, from the bytes after it.
    bool expectAddress = false;
    std::uint8_t i2cStatus = 0, i2cReceived = 0, receiveMode = 0;

    void SetUp() override {
        page->i2cAddressEdit = i2cPageAddress;
        // The address and the status shadow are globals that outlive the fixture. Without this
        // reset, a test would start from what the previous one left.
        I2cSlaveAddress = kDefaultI2cSlaveAddress;
        AudioStatusShadow = {};
        PageFixture::SetUp();
        io.answer = [this](std::uint32_t code, const std::uint8_t* in, std::uint32_t inLength, std::uint8_t* out,
                           std::uint32_t outLength) {
            DecodedRequest r;
            // Returning false makes a request that cannot be decoded count as failed, so the page
            // cannot pass a test on traffic the fake does not understand.
            if (!DecodeDriverRequest(code, in, inLength, out, outLength, r)) return false;
            // Request 0x90 writes a register and 0x91 reads one, with the register number in
            // wIndex. The at(0) throws on a write without data instead of reading past the end.
            if (r.bRequest == 0x90) Write(r.wIndex, r.data.at(0));
            if (r.bRequest == 0x91) out[0] = Read(r.wIndex);
            return true;
        };
    }
    void TearDown() override {
        PageFixture::TearDown();
        I2cSlaveAddress = kDefaultI2cSlaveAddress;
        AudioStatusShadow = {};
    }

    // Register 0 selects the bank whichever bank is current, so it is handled before the bank is
    // looked at. Writes to banks other than 0 and 14 are dropped.
    void Write(std::uint16_t reg, std::uint8_t v) {
        if (reg == 0) {
            bank = v;
            i2cReady = false;
            return;
        }
        if (bank == 0) {
            bank0Writes.emplace_back(reg, v);
            bank0[reg] = v;
            return;
        }
        if (bank != 14) return;
        // Another value than 4 clears the flag again, so i2cReady reflects the last write to
        // register 17 and not just that one took place.
        if (reg == 17) i2cReady = v == 4;
        if (reg == 16) {
            if (v == 0xC0) {
                bus.push_back("S");
                expectAddress = true;
            } else if (v == 0xA0) {
                bus.push_back("P");
            } else {
                // Values other than start and stop are kept as the receive mode and appear in the
                // log with the next receive, as "R80" or "R90".
                receiveMode = v;
            }
        }
        if (reg == 18) {
            bus.push_back(Hex(v));
            bool ack = true;
            // For 0x21 the mask leaves 0x20, which matches the default slave. Bytes that do not
            // follow a start are acknowledged without a look at slavePresent.
            if (expectAddress) ack = slavePresent && (v & 0xFE) == slaveAddress;
            expectAddress = false;
            // An acknowledged byte leaves 0x01 in the status and an unacknowledged one 0x09. Read
            // returns it as register 16 of bank 14.
            i2cStatus = ack ? 0x01 : 0x09;
        }
        if (reg == 20 && v == 3) {
            bus.push_back("R" + Hex(receiveMode));
            i2cReceived = slaveData.empty() ? 0xFF : slaveData.front();
            if (!slaveData.empty()) slaveData.pop_front();
            i2cStatus = 0x01;
        }
    }
    std::uint8_t Read(std::uint16_t reg) {
        if (bank == 0) {
            bank0Reads.push_back(reg);
            // The order of the conditions matters: the countdown moves only when register 0x90 is
            // read while it holds 0x30, so other reads do not use up polls.
            if (reg == 0x90 && bank0[0x90] == 0x30 && --hidAnswerAfter <= 0) bank0[0x90] = 0x31;
            return bank0[reg];
        }
        if (bank == 14 && reg == 16) return i2cStatus;
        if (bank == 14 && reg == 19) return i2cReceived;
        return 0;
    }

    Strings Texts(const std::array<QLineEdit*, 5>& edits) const {
        Strings out;
        for (QLineEdit* e : edits) out.push_back(e->text().toStdString());
        return out;
    }
    std::vector<bool> Enabled(const std::array<QLineEdit*, 5>& edits) const {
        std::vector<bool> out;
        for (QLineEdit* e : edits) out.push_back(e->isEnabled());
        return out;
    }
};

TEST_F(InformationPageTest, ControlsCarryTheirTextsAndDefaults) {
    struct Text {
        const char* name;
        const char* text;
    };
    for (const Text& t : {Text{"lblConnect", "USB connected"}, Text{"lblMute", "Unmute"},
                          Text{"lblCurrentFormat0", "Input Format:"}, Text{"lblCurrentFormat1", "PCM"},
                          Text{"lblCurrentFreq0", "Input Freq:  "}, Text{"lblCurrentFreq1", "176.4KHz"}}) {
        auto* l = page->findChild<QLabel*>(t.name);
        // The ASSERT ends the test when the name is not found, before the pointer is used on the
        // next line.
        ASSERT_NE(l, nullptr) << t.name;
        EXPECT_EQ(l->text().toStdString(), t.text);
        EXPECT_EQ(l->font().pixelSize(), 27) << t.name;
    }
    for (const Text& t : {Text{"Label16", "Slave Address: 0x"}, Text{"Label17", "(enter)"},
                          Text{"Label18", "Command Len."}, Text{"Label19", "Data Len."}, Text{"lbllencmd", "1"},
                          Text{"lbllendat", "1"}, Text{"Add", "Command"}, Text{"Label22", "Data"}}) {
        auto* l = page->findChild<QLabel*>(t.name);
        ASSERT_NE(l, nullptr) << t.name;
        EXPECT_EQ(l->text().toStdString(), t.text);
    }
    for (const Text& t : {Text{"btnUpdateStatus", "Update"}, Text{"btnHID0", "HID Prev"}, Text{"btnHID1", "HID Vol -"},
                          Text{"btnHID2", "HID Play"}, Text{"btnHID3", "HID Vol +"}, Text{"btnHID4", "HID Next"},
                          Text{"btnWriteSpecI2C", "Write"}, Text{"btnReadSpecI2C", "Read"}}) {
        auto* b = page->findChild<QPushButton*>(t.name);
        ASSERT_NE(b, nullptr) << t.name;
        EXPECT_EQ(b->text().toStdString(), t.text);
    }
    EXPECT_EQ(page->GroupBox7->title(), "Special I2C access");
    EXPECT_EQ(page->edtMI2CAddr1->text(), "60");
    for (QScrollBar* bar : {page->srblen0, page->srblen1}) {
        EXPECT_EQ(bar->minimum(), 1);
        EXPECT_EQ(bar->maximum(), 5);
        EXPECT_EQ(bar->value(), 1);
    }
    // Both scroll bars start at 1, so just the first command edit and the first data edit may be
    // enabled.
    for (int k = 0; k < 5; ++k) {
        auto* cmd = page->findChild<QLineEdit*>(QString("edtI2Ccmd%1").arg(k));
        auto* dat = page->findChild<QLineEdit*>(QString("edtI2Cdat%1").arg(k));
        ASSERT_TRUE(cmd && dat);
        EXPECT_EQ(cmd->text(), "00");
        EXPECT_EQ(dat->text(), "00");
        EXPECT_EQ(cmd->isEnabled(), k == 0);
        EXPECT_EQ(dat->isEnabled(), k == 0);
    }
    EXPECT_EQ(I2cSlaveAddress, 0x20) << "the edit shows 60, the address in use is 0x20";
}

TEST_F(InformationPageTest, UpdateShowsTheStatusAndGreysWhatDoesNotApply) {
    struct Step {
        const char* name;
        std::uint8_t rate, status;
        const char *connect, *mute, *format, *freq;
        bool muteEnabled, formatEnabled;
    };
    // In sequence: texts that do not apply keep what the last update left.
    const std::vector<Step> steps = {
        {"pcm 96k", 0x03, 0x01, "USB connected", "Playing", "PCM", "   96KHz", true, true},
        {"native dsd 128", 0x09, 0x03, "USB connected", "Playing", "DSD", " DSD 128", true, true},
        {"dop 128", 0x01, 0x03, "USB connected", "Playing", "DSD", " DoP 128", true, true},
        {"muted", 0x03, 0x05, "USB connected", "Mute", "DSD", " DoP 128", true, false},
        {"disconnected", 0x03, 0x00, "USB Disconnected", "Mute", "DSD", " DoP 128", false, false},
        {"unused rate", 0x0C, 0x01, "USB connected", "Playing", "PCM", "        ", true, true},
    };
    // The steps build on each other. At "muted" the rate byte is 0x03 again, yet the frequency
    // label still reads " DoP 128" from the step before, because a muted input leaves the format
    // texts alone. At "disconnected" the mute text stays as well and is greyed.
    for (const Step& s : steps) {
        bank0[0xA4] = s.rate;
        bank0[0xA6] = s.status;
        bank0Reads.clear();
        page->btnUpdateStatus->click();
        // One click reads the three status registers once each, in rising order.
        EXPECT_EQ(bank0Reads, (std::vector<std::uint16_t>{0xA4, 0xA5, 0xA6})) << s.name;
        EXPECT_EQ(page->lblConnect->text().toStdString(), s.connect) << s.name;
        EXPECT_EQ(page->lblMute->text().toStdString(), s.mute) << s.name;
        EXPECT_EQ(page->lblCurrentFormat1->text().toStdString(), s.format) << s.name;
        EXPECT_EQ(page->lblCurrentFreq1->text().toStdString(), s.freq) << s.name;
        EXPECT_EQ(page->lblMute->isEnabled(), s.muteEnabled) << s.name;
        for (QLabel* l :
             {page->lblCurrentFormat0, page->lblCurrentFormat1, page->lblCurrentFreq0, page->lblCurrentFreq1})
            EXPECT_EQ(l->isEnabled(), s.formatEnabled) << s.name << " " << l->objectName().toStdString();
        EXPECT_TRUE(page->lblConnect->isEnabled());
        EXPECT_FALSE(Usb.IsOpen());
    }
}

TEST_F(InformationPageTest, UpdateWithoutDeviceShowsDisconnectedFromStartValues) {
    // With no answer function and a failing control result, no status byte arrives. The shadow
    // cleared in SetUp then decides what is shown, and the mute label keeps its initial text.
    io.answer = nullptr;
    io.controlResult = false;
    page->btnUpdateStatus->click();
    EXPECT_EQ(page->lblConnect->text(), "USB Disconnected");
    EXPECT_EQ(page->lblMute->text(), "Unmute");
    EXPECT_FALSE(page->lblMute->isEnabled());
}

// The key code has to be in 0x91 before 0x30 goes to 0x90, since that second write is the command.
// With hidAnswerAfter at 4 the fourth poll reads 0x31 and ends the loop, and the 40 ms slept make
// 10 ms per poll.
TEST_F(InformationPageTest, HidVolumeUpSendsKeyAndCommandThenPolls) {
    hidAnswerAfter = 4;
    page->btnHID[3]->click();
    const std::vector<std::pair<std::uint16_t, std::uint8_t>> expect{{0x91, 0x01}, {0x90, 0x30}};
    EXPECT_EQ(bank0Writes, expect);
    EXPECT_EQ(bank0Reads, (std::vector<std::uint16_t>(4, 0x90)));
    EXPECT_EQ(clock.sleptMs(), 40u);
    EXPECT_FALSE(Usb.IsOpen());
    // Every button sends its own code; an unanswered one polls ten times.
    const std::array<std::uint8_t, 5> codes{0x40, 0x02, 0x10, 0x01, 0x20};
    for (int i = 0; i < 5; ++i) {
        bank0Writes.clear();
        bank0Reads.clear();
        // Far more than the ten polls allowed, so the answer does not come and the limit ends the
        // loop.
        hidAnswerAfter = 1000;
        page->btnHID[std::size_t(i)]->click();
        ASSERT_EQ(bank0Writes.size(), 2u);
        EXPECT_EQ(bank0Writes[0], (std::pair<std::uint16_t, std::uint8_t>{0x91, codes[std::size_t(i)]}));
        EXPECT_EQ(bank0Reads.size(), 10u);
    }
}

// Each scroll bar governs its own row: moving the command length leaves the data edits as they
// were, and lowering it disables edits again.
TEST_F(InformationPageTest, ScrollBarsEnableThatManyEdits) {
    page->srblen0->setValue(3);
    EXPECT_EQ(page->lbllencmd->text(), "3");
    EXPECT_EQ(Enabled(page->edtI2Ccmd), (std::vector<bool>{true, true, true, false, false}));
    EXPECT_EQ(Enabled(page->edtI2Cdat), (std::vector<bool>{true, false, false, false, false}));
    page->srblen1->setValue(5);
    EXPECT_EQ(page->lbllendat->text(), "5");
    EXPECT_EQ(Enabled(page->edtI2Cdat), (std::vector<bool>(5, true)));
    page->srblen0->setValue(1);
    EXPECT_EQ(Enabled(page->edtI2Ccmd), (std::vector<bool>{true, false, false, false, false}));
}

// All five edits in each row hold distinct text, so a byte from a disabled edit would show in the
// log. Lengths 2 and 3 give the address, 12 34, then AA BB CC between one start and one stop.
TEST_F(InformationPageTest, WriteSendsCommandThenDataBytesInOneTransaction) {
    page->srblen0->setValue(2);
    page->srblen1->setValue(3);
    const Strings cmd{"12", "34", "56", "78", "9A"};
    const Strings dat{"AA", "BB", "CC", "DD", "EE"};
    for (int k = 0; k < 5; ++k) {
        page->edtI2Ccmd[std::size_t(k)]->setText(QString::fromStdString(cmd[std::size_t(k)]));
        page->edtI2Cdat[std::size_t(k)]->setText(QString::fromStdString(dat[std::size_t(k)]));
    }
    page->btnWriteSpecI2C->click();
    EXPECT_EQ(bus, (Strings{"S", "20", "12", "34", "AA", "BB", "CC", "P"}));
    EXPECT_TRUE(i2cReady) << "the I2C master's bank is selected and set up first";
    EXPECT_FALSE(Usb.IsOpen());
}

TEST(ByteTextValue, TwoHexDigitsAnythingElseCountsZero) {
    struct Case {
        const char* text;
        std::uint8_t value;
    };
    // The first two characters count and a missing or non-hex one stands for digit 0: "f" gives
    // 0xF0, "123" gives 0x12, "0x12" gives 0x00. The last two cases put a non-ASCII character
    // before the 5. The second of them takes two UTF-16 units but still counts as one character.
    // Their literals are split so that the 5 is not read as part of the hex escape.
    for (const Case& c : {Case{"0x12", 0x00}, Case{"f", 0xF0}, Case{"5", 0x50}, Case{"123", 0x12}, Case{"", 0x00},
                          Case{"aB", 0xAB}, Case{"Fe", 0xFE}, Case{"g1", 0x01}, Case{"1g", 0x10}, Case{" 7", 0x07},
                          Case{"\xC3\xA9"
                               "5",
                               0x05},
                          Case{"\xF0\x9F\x98\x80"
                               "5",
                               0x05}})
        EXPECT_EQ(ByteTextValue(QString::fromUtf8(c.text)), c.value) << c.text;
}

TEST_F(InformationPageTest, CommandEditsFollowTheByteTextRule) {
    page->srblen0->setValue(3);
    page->edtI2Ccmd[0]->setText("0x12");
    page->edtI2Ccmd[1]->setText("f");
    page->edtI2Ccmd[2]->setText("");
    page->edtI2Ccmd[3]->setText("zz");  // disabled: never read
    page->edtI2Cdat[0]->setText("123");
    page->btnWriteSpecI2C->click();
    // "0x12" becomes 00, "f" becomes F0, the empty edit becomes 00, and the data text "123"
    // becomes 12. The "zz" does not appear because the command length is 3.
    EXPECT_EQ(bus, (Strings{"S", "20", "00", "F0", "00", "12", "P"}));
    EXPECT_EQ(dialogs.calls.size(), 0u) << "the byte-text rule never raises";
}

TEST_F(InformationPageTest, ReadFillsOnlyTheEnabledDataEdits) {
    page->srblen0->setValue(1);
    page->srblen1->setValue(2);
    page->edtI2Ccmd[0]->setText("05");
    // A marker the slave does not send, so an edit that still shows 77 was not written by the
    // read.
    for (QLineEdit* e : page->edtI2Cdat) e->setText("77");
    slaveData = {0x5A, 0xC3, 0x11};
    page->btnReadSpecI2C->click();
    // The command goes out under address 20, then a second start without a stop turns to 21 for
    // reading. The first of the two receives uses mode 80 and the last one 90. The third byte,
    // 0x11, stays in the queue.
    EXPECT_EQ(bus, (Strings{"S", "20", "05", "S", "21", "R80", "R90", "P"}));
    EXPECT_EQ(Texts(page->edtI2Cdat), (Strings{"5A", "C3", "77", "77", "77"}));
    EXPECT_FALSE(Usb.IsOpen());
}

TEST_F(InformationPageTest, UnansweredReadShowsFF) {
    slavePresent = false;
    page->srblen1->setValue(3);
    for (QLineEdit* e : page->edtI2Cdat) e->setText("77");
    page->btnReadSpecI2C->click();
    Strings expect;
    // The address is tried ten times, each with a new start, and a single stop ends the attempt.
    // Neither the command byte nor a receive appears in the log.
    for (int i = 0; i < 10; ++i) {
        expect.push_back("S");
        expect.push_back("20");
    }
    expect.push_back("P");
    EXPECT_EQ(bus, expect);
    EXPECT_EQ(Texts(page->edtI2Cdat), (Strings{"FF", "FF", "FF", "77", "77"}));
}

// The edit keeps "00" here, whereas a slave that does not answer puts "FF" into it. A missing
// device therefore stops the read before any request is made.
TEST_F(InformationPageTest, WithoutDeviceWriteAndReadDoNothing) {
    Usb.ClearFound();
    page->btnWriteSpecI2C->click();
    page->btnReadSpecI2C->click();
    EXPECT_TRUE(io.calls.empty());
    EXPECT_EQ(page->edtI2Cdat[0]->text(), "00");
}

TEST_F(InformationPageTest, AddressTakenOnEnterAndShownOnTheI2cPage) {
    page->edtMI2CAddr1->setText("6a");
    test::PressKey(page->edtMI2CAddr1, Qt::Key_A);
    EXPECT_EQ(I2cSlaveAddress, 0x20) << "only Enter acts";
    test::PressKey(page->edtMI2CAddr1, Qt::Key_Return);
    EXPECT_EQ(I2cSlaveAddress, 0x6A);
    EXPECT_EQ(i2cPageAddress->text(), "6A");
    EXPECT_EQ(page->edtMI2CAddr1->text(), "6a") << "the edit keeps the text as typed";
    // The fake slave moves along with the page's address. Otherwise the address byte would go
    // unacknowledged and the log would not show a plain transaction.
    slaveAddress = 0x6A;
    page->btnWriteSpecI2C->click();
    EXPECT_EQ(bus, (Strings{"S", "6A", "00", "00", "P"}));

    page->edtMI2CAddr1->setText("17C");
    test::PressKey(page->edtMI2CAddr1, Qt::Key_Return);
    // 0x17C & 0xFF is 0x7C. The longer text is accepted and cut, not refused.
    EXPECT_EQ(I2cSlaveAddress, 0x7C) << "low 8 bits";
    EXPECT_EQ(i2cPageAddress->text(), "7C");
}

TEST_F(InformationPageTest, AddressThatIsNotHexEndsWithTheConversionError) {
    page->edtMI2CAddr1->setText("zz");
    test::PressKey(page->edtMI2CAddr1, Qt::Key_Return);
    EXPECT_EQ(I2cSlaveAddress, 0x20);
    EXPECT_EQ(i2cPageAddress->text(), "20");
    ASSERT_EQ(dialogs.CountOf(test::DialogCall::Exception), 1u);
    // The quoted text carries the 0x that is put before the typed characters for the conversion.
    // The address in use and the other page's edit both stay at 20.
    EXPECT_EQ(dialogs.calls[0].text, "'0xzz' is not a valid integer value.");
}

// The page against the simulated product, on both driver paths: the status comes from
// the chip's registers, the keys reach its firmware, the special access reaches a slave
// on its bus.
class InformationPageSimTest : public ::testing::TestWithParam<bool>, protected test::FreshProgramState {
protected:
    // True selects kSimProduct and false kSimUpdateMode. It is declared first, so it is destroyed
    // last, after the window and the host that the page works with.
    test::SimHarness sim{GetParam() ? sim::kSimProduct : sim::kSimUpdateMode, sim::DefaultFlashPart(), false};
    test::ScriptedDialogs dialogs;
    ScopedDialogs dialogScope{dialogs};
    test::FakePageHost host;
    QWidget window;
    InformationPage* page = new InformationPage(host, &window);

    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against an
        // unconnected simulator.
        ASSERT_TRUE(sim.connected);
        I2cSlaveAddress = kDefaultI2cSlaveAddress;
        AudioStatusShadow = {};
    }
    // These two checks run after each test, so an action that leaves a handle open or sends a
    // request the chip stalls on fails the test even if its labels are right.
    void TearDown() override {
        EXPECT_EQ(sim.io.OpenHandleCount(), 0u) << "every action closes the link";
        EXPECT_EQ(sim.chip().Counters().stalls, 0u) << sim.chip().LastStall();
        I2cSlaveAddress = kDefaultI2cSlaveAddress;
        AudioStatusShadow = {};
    }
    Strings DataTexts() const {
        Strings out;
        for (QLineEdit* e : page->edtI2Cdat) out.push_back(e->text().toStdString());
        return out;
    }
};

TEST_P(InformationPageSimTest, UpdateShowsWhatTheChipReports) {
    struct Step {
        std::uint8_t rate, flags;
        const char *connect, *mute, *format, *freq;
        bool muteEnabled, formatEnabled;
    };
    const Step steps[] = {
        {0x09, 0x03, "USB connected", "Playing", "DSD", " DSD 128", true, true},
        {0x07, 0x01, "USB connected", "Playing", "PCM", "  384KHz", true, true},
        {0x02, 0x05, "USB connected", "Mute", "PCM", "  384KHz", true, false},
        {0x00, 0x00, "USB Disconnected", "Mute", "PCM", "  384KHz", false, false},
    };
    // The third step reports rate 0x02 while muted, and the label keeps "  384KHz" from the second
    // step. The order of the steps is part of the test.
    for (const Step& s : steps) {
        sim.chip().SetAudioStatus(s.rate, 0x00, s.flags);
        page->btnUpdateStatus->click();
        EXPECT_EQ(page->lblConnect->text().toStdString(), s.connect);
        EXPECT_EQ(page->lblMute->text().toStdString(), s.mute);
        EXPECT_EQ(page->lblCurrentFormat1->text().toStdString(), s.format);
        EXPECT_EQ(page->lblCurrentFreq1->text().toStdString(), s.freq);
        EXPECT_EQ(page->lblMute->isEnabled(), s.muteEnabled) << s.connect;
        EXPECT_EQ(page->lblCurrentFreq1->isEnabled(), s.formatEnabled) << s.mute;
    }
}

TEST_P(InformationPageSimTest, HidKeysReachTheFirmware) {
    for (QPushButton* b : page->btnHID) b->click();
    // The codes arrive in button order: Prev 0x40, Vol - 0x02, Play 0x10, Vol + 0x01, Next 0x20.
    EXPECT_EQ(sim.chip().HidKeys(), (std::vector<std::uint8_t>{0x40, 0x02, 0x10, 0x01, 0x20}));
}

TEST_P(InformationPageSimTest, WriteThenReadBackThroughTheSlave) {
    page->btnHID[2]->click();  // leaves the mailbox bank selected
    page->srblen0->setValue(1);
    page->srblen1->setValue(3);
    page->edtI2Ccmd[0]->setText("10");
    page->edtI2Cdat[0]->setText("AA");
    page->edtI2Cdat[1]->setText("bb");
    page->edtI2Cdat[2]->setText("C");
    page->btnWriteSpecI2C->click();
    // The command byte 10 selects the slave's first register, and the three data bytes land in
    // 0x10, 0x11 and 0x12. The single digit "C" arrives as C0 by the byte-text rule.
    const auto& regs = sim.chip().I2cRegisterSlave()->Registers();
    EXPECT_EQ((Strings{Hex(regs[0x10]), Hex(regs[0x11]), Hex(regs[0x12])}), (Strings{"AA", "BB", "C0"}));

    for (QLineEdit* e : page->edtI2Cdat) e->setText("77");
    // One less than was written, so the third edit must keep its 77.
    page->srblen1->setValue(2);
    page->btnReadSpecI2C->click();
    EXPECT_EQ(DataTexts(), (Strings{"AA", "BB", "77", "77", "77"}));
}

TEST_P(InformationPageSimTest, AddressTakenOnEnterReachesAnAbsentSlave) {
    page->edtMI2CAddr1->setText("6a");
    test::PressKey(page->edtMI2CAddr1, Qt::Key_Return);
    ASSERT_EQ(I2cSlaveAddress, 0x6A);
    page->btnReadSpecI2C->click();  // nobody answers at 0x6A
    // The data length is still 1, so the failed read fills just the first edit with FF and the
    // others keep their initial 00.
    EXPECT_EQ(DataTexts(), (Strings{"FF", "00", "00", "00", "00"}));
}

// Each test runs twice, and the name suffix tells in the report which driver path failed.
INSTANTIATE_TEST_SUITE_P(Paths, InformationPageSimTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "AudioPath" : "VendorPath");
                         });

}  // namespace
}  // namespace tavric
