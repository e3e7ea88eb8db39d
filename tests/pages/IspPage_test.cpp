/*
 * Checks the ISP page's buttons, range choice and Auto run against a flash kept in memory. A click
 * sends vendor requests through the recording device, whose answer hook passes them to FakeFlash;
 * the tests then compare its contents and counters with the page's labels and the recorded
 * dialogs. The page shares its state through program-wide variables such as RangeStart,
 * ProgramBlockSize, UpdateBusy and FirmwareImage, so SetUp brings them to a known start. The
 * host's onNextPump hook runs code in the middle of a pass, to try clicks during a run. The last
 * test runs Auto and a dump on each simulated flash part.
 */
#include "pages/IspPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "FreshProgramState.h"

#include "FakePageHost.h"
#include "PressKey.h"
#include "RealDevices.h"
#include "RecordingDeviceIo.h"
#include "RecordingLink.h"
#include "ScratchDir.h"
#include "ScriptedDialogs.h"
#include "SimHarness.h"
#include "control/BehaviourTexts.h"
#include "control/StartOptions.h"
#include "device/VeltraxUsb.h"
#include "flash/FlashPasses.h"
#include "flash/IspSequences.h"
#include "flash/SimpleUpdate.h"
#include "image/DefaultImage.h"
#include "image/FirmwareImage.h"
#include "image/UpdateFile.h"
#include "pages/PageKit.h"
#include "platform/Clock.h"
#include "protocol/Registers.h"
#include "protocol/SpiFlash.h"

namespace tavric {
namespace {

namespace fs = std::filesystem;
using test::DialogCall;
using test::RecordingDeviceIo;
using test::ScriptedDialogs;

// A small SPI flash behind the bridge, answering the decoded vendor requests.
struct FakeFlash {
    // 256 KiB, all 0xFF as in an erased part. Sector erases can go to addresses far beyond it and
    // are wrapped into it.
    std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(0x40000, 0xFF);
    std::uint8_t id[3] = {0xEF, 0x40, 0x13};
    std::uint8_t status = 0;
    // Makes each status read answer 0x03, whose bit 0 reports busy, so an erase or a program seems
    // not to finish.
    bool stuckBusy = false;
    // Answer to the last command read. Reading takes two requests: kReqSpiCommandRead fills this
    // buffer and kReqSpiFetch collects it.
    std::vector<std::uint8_t> pending;
    std::uint32_t programAddress = 0;
    // True between the request that carries the page-program opcode and address and the one that
    // carries the data bytes.
    bool programContinues = false;
    // Addresses as they were sent, before wrapping, so a test can check an erase at 0xFFF000
    // although the memory is smaller.
    std::vector<std::uint32_t> sectorErases;
    std::vector<std::uint8_t> statusWrites;
    int chipErases = 0;
    int reads = 0;
    int ispEnters = 0;
    int ispLeaves = 0;

    // Plays the bridge and the flash in one. Returning false fails the driver call, which happens
    // when the request cannot be decoded. Vendor requests without a case of their own succeed and
    // do nothing.
    bool Answer(std::uint32_t code, const std::uint8_t* in, std::uint32_t inLength, std::uint8_t* out,
                std::uint32_t outLength) {
        DecodedRequest r;
        if (!DecodeDriverRequest(code, in, inLength, out, outLength, r)) return false;
        if (r.kind != RequestKind::VendorControl) return true;  // the link's probe
        const std::vector<std::uint8_t>& d = r.data;
        switch (r.bRequest) {
        case kReqEnterIsp: ++ispEnters; return true;
        case kReqLeaveIsp: ++ispLeaves; return true;
        case kReqSpiReady: out[0] = 1; return true;
        case kReqSpiFetch:
            // Limited by both sizes, so a short caller's buffer is not overrun and a short answer
            // is not read past its end.
            std::copy_n(pending.begin(), std::min<std::size_t>(pending.size(), outLength), out);
            return true;
        case kReqSpiCommandRead:
            if (d[0] == kFlashOpReadId) pending.assign(id, id + 3);
            // Bit 0 is masked off in the normal case, so whatever a test stored as status, the
            // flash reports itself ready at once.
            if (d[0] == kFlashOpReadStatus) pending = {static_cast<std::uint8_t>(stuckBusy ? 0x03 : status & 0xFE)};
            if (d[0] == kFlashOpRead) {
                ++reads;
                // The address follows the opcode as three bytes, highest first: 01 00 05 gives
                // 0x010005. The number of bytes to read comes from wValue.
                const std::uint32_t a = (d[1] << 16) | (d[2] << 8) | d[3];
                pending.assign(memory.begin() + a, memory.begin() + a + r.wValue);
            }
            return true;
        case kReqSpiCommandOut:
            // Has to be tested before the opcode switch. The second request of a page program
            // holds plain data, and a data byte that happens to equal an opcode would otherwise be
            // run as a command.
            if (programContinues) {
                // Programming can clear bits but not set them, as in NOR flash. Data written over
                // 0xFF is stored as it is, while 0xF1 over 0x0F leaves 0x01, so a missing erase
                // shows up in a later compare.
                for (std::size_t i = 0; i < d.size(); ++i) memory[programAddress + i] &= d[i];
                programContinues = false;
                return true;
            }
            switch (d[0]) {
            case kFlashOpWriteStatus:
                statusWrites.push_back(d[1]);
                status = d[1];
                break;
            case kFlashOpChipErase:
                ++chipErases;
                std::fill(memory.begin(), memory.end(), 0xFF);
                break;
            case kFlashOpSectorErase: {
                const std::uint32_t a = (d[1] << 16) | (d[2] << 8) | d[3];
                sectorErases.push_back(a);
                // For 0xFFF000 the remainder is 0x3F000, the last sector of the 256 KiB, so the
                // fill of 4096 bytes ends exactly at the end of the memory.
                std::fill_n(memory.begin() + a % memory.size(), 4096, 0xFF);  // wraps, as a small part does
                break;
            }
            case kFlashOpPageProgram:
                programAddress = (d[1] << 16) | (d[2] << 8) | d[3];
                // The data follows in a request of its own only when wIndex says so. Without that
                // mark the next command is decoded as an opcode again.
                programContinues = r.wIndex == kSpiCommandContinues;
                break;
            default: break;
            }
            return true;
        default: return true;
        }
    }
};

// The shared fake, plus the window's file box and its program-file loading.
class FakeHost final : public test::FakePageHost {
public:
    QComboBox box;
    int reloads = 0;

    QComboBox* IspFileBox() override { return &box; }
    // Relies on the page having put the wanted path into UpdateFilePath before the call. The
    // counter is raised in the empty-path case too, so reloads counts attempts.
    void ReadProgramFile() override {
        // As the window does: empty path -> message box; else load with the chosen loader.
        ++reloads;
        if (UpdateFilePath.empty()) {
            CurrentDialogs().MessageBox(kFileNotReadyText, kDialogCaption, kMbOk);
            ProgramFileReady = false;
            return;
        }
        LoadImageFile(UpdateFilePath);
        ProgramFileReady = true;
    }
};

// Connects the page to FakeFlash and resets the globals it works on. Members are destroyed in
// reverse order, so the page goes before the host, the flash and the device it uses, and the
// scopes go before the clock and the dialogs they refer to.
class IspPageTest : public ::testing::Test, protected test::FreshProgramState {
protected:
    VirtualClock clock;
    ScopedClock clockScope{clock};
    ScriptedDialogs dialogs;
    ScopedDialogs dialogScope{dialogs};
    RecordingDeviceIo io;
    FakeFlash flash;
    FakeHost host;
    IspPage page{host};
    test::ScratchDir scratch{"tavric_isp_"};
    // A reference into scratch, so it must stay declared after it.
    const fs::path& dir = scratch.Path();

    void SetUp() override {
        // Set before connecting, because the link's probe already goes through this hook.
        io.answer = [this](std::uint32_t code, const std::uint8_t* in, std::uint32_t n, std::uint8_t* out,
                           std::uint32_t m) { return flash.Answer(code, in, n, out, m); };
        ASSERT_TRUE(test::ConnectRecordingLink(io, test::LinkState::Connected));
        // These variables are shared by the whole program and would otherwise carry a failed or
        // unfinished run from one test into the next.
        IspEntered = false;
        IspFailed = false;
        UpdateBusy = false;
        ProgramFileReady = true;
        UpdateFilePath.clear();
        // Zero means that no program mode is chosen yet, so the first programming reads the flash
        // ID to pick one.
        ProgramBlockSize = 0;
        AaiFlash = false;
        SetImage(std::vector<std::uint8_t>(0x1000, 0));
        page.ApplyStartupDefaults();
        // The start-up defaults tick this box. With the empty path set above, Auto would then ask
        // for a reload and end in a message box, so tests that want a reload tick it themselves.
        page.chkReadFile->setChecked(false);
    }
    // Usb outlives the fixture while io does not, so the pointer has to be taken back before io is
    // destroyed.
    void TearDown() override { Usb.SetDeviceIo(nullptr); }

    // Fills the whole buffer with 0xFF first, so that no bytes of a longer image from an earlier
    // call remain behind the new one.
    static void SetImage(const std::vector<std::uint8_t>& bytes) {
        std::fill(std::begin(FirmwareImage), std::end(FirmwareImage), 0xFF);
        std::copy(bytes.begin(), bytes.end(), FirmwareImage);
        ImageLength = static_cast<std::uint32_t>(bytes.size());
    }
    static std::vector<std::uint8_t> Pattern(std::size_t n) {
        std::vector<std::uint8_t> v(n);
        // Gives 01, 08, 0F and so on, cut to 8 bits. As 7 is odd, 256 neighbouring bytes are all
        // different. The first byte is not 0xFF, so a compare with an erased flash fails at its
        // first address.
        for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + 1);
        return v;
    }
    std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        return scratch.Write(name, bytes);
    }
    // Ticks the boxes listed and clears the other ones, so an Auto test does not depend on which
    // steps the defaults had ticked.
    void Only(std::initializer_list<QCheckBox*> ticked) {
        for (QCheckBox* b : {page.chkISPMode, page.chkProtect, page.chkReadFile, page.chkErase, page.chkBlank,
                             page.chkProgram, page.chkVerify})
            b->setChecked(std::find(ticked.begin(), ticked.end(), b) != ticked.end());
    }
    // The texts have to be in place before the click, because the click is what reads them and
    // takes or refuses the range. Both numbers are in KiB.
    void AssignRange(const char* start, const char* size) {
        page.lbledISPStart->setText(start);
        page.lbledISPRange->setText(size);
        page.rbnRange[1]->click();
    }
    std::string Info() const { return page.lblUSBProcessInfo->text().toStdString(); }
    // Counts control requests, which lets a test show that an action was refused before it reached
    // the device.
    std::size_t Controls() const { return io.CountOf(RecordingDeviceIo::Call::Control); }
    bool FlashHolds(std::uint32_t at, const std::vector<std::uint8_t>& bytes) const {
        return std::equal(bytes.begin(), bytes.end(), flash.memory.begin() + at);
    }
};

TEST_F(IspPageTest, ControlsCarryTheirNamesCaptionsAndDefaults) {
    struct Named {
        const char* name;
        const char* text;
    };
    const Named named[] = {
        {"btnUSBISPAuto", "Auto"},
        {"lblUSBProcessInfo", "Status:"},
        {"lblUSBISPProcess", "Process Addr: 0x000000"},
        {"lblUSBISPStatusReg", "Status Register: 0x00"},
        {"lblUSBChecksum", "Checksum :"},
        {"btnUSBChipID", "Chip ID"},
        {"lblUSBChipID", "0x00"},
        {"btnEnterISP", "Enter ISP"},
        {"btnUSBBlank", "Blank Check"},
        {"btnReadBack", "Read Flash"},
        {"Button1", " Save"},
        {"rbnRange1", "Assign Range"},
        {"lbledtUSBWriteStatusLabel", "Write Status : 0x"},
        {"lbledISPRangeLabel", "Size: "},
        {"Label20", "KB"},
        {"lbledIspCmdWRSD", "01"},
        {"lbledIspCmdWRSDLabel", "Write Status: "},
        {"lbledIspCmdERAL", "C7"},
        {"lbledISPStart", "64"},
        {"lbledISPRange", "64"},
    };
    for (const Named& n : named) {
        SCOPED_TRACE(n.name);
        QWidget* w = page.findChild<QWidget*>(n.name);
        ASSERT_NE(w, nullptr);
        // The three casts cover buttons, labels and edits, which are separate Qt classes, so at
        // most one of them matches. A widget of another kind would leave the text empty and fail
        // the compare.
        QString text;
        if (auto* b = qobject_cast<QAbstractButton*>(w)) text = b->text();
        if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
        if (auto* e = qobject_cast<QLineEdit*>(w)) text = e->text();
        EXPECT_EQ(text.toStdString(), n.text);
    }
    EXPECT_EQ(page.btnUSBChipID->parent(), page.GroupBox1);
    EXPECT_EQ(page.rbnRange[0]->parent(), page.gbxISPRange);
    EXPECT_EQ(page.GroupBox1->title(), "Function Test");
    EXPECT_EQ(page.gbxFlashCMD->title(), "Flash Instruction");
}

TEST_F(IspPageTest, StartupDefaultsLayoutAndEngineeringLayout) {
    // A page of its own, because SetUp has already cleared one of the start-up ticks on the
    // fixture's page.
    IspPage fresh(host);
    fresh.ApplyStartupDefaults();
    for (QCheckBox* b :
         {fresh.chkISPMode, fresh.chkReadFile, fresh.chkErase, fresh.chkBlank, fresh.chkProgram, fresh.chkVerify})
        EXPECT_TRUE(b->isChecked()) << b->objectName().toStdString();
    EXPECT_FALSE(fresh.chkProtect->isChecked());
    EXPECT_TRUE(fresh.rbnRange[0]->isChecked());
    EXPECT_FALSE(fresh.lbledISPStart->isEnabled());
    EXPECT_FALSE(fresh.Label21->isEnabled());
    // A labelled edit's own label goes with it.
    for (const char* label : {"lbledISPStartLabel", "lbledISPRangeLabel"}) {
        ASSERT_NE(fresh.findChild<QLabel*>(label), nullptr) << label;
        EXPECT_FALSE(fresh.findChild<QLabel*>(label)->isEnabled()) << label;
    }
    EXPECT_EQ(RangeStart, 0u);
    // "All" stands for 0x8000 bytes, which is 32 KiB from address 0.
    EXPECT_EQ(RangeSize, 0x8000u);

    fresh.ApplyStartupLayout();
    const std::vector<QWidget*> hidden = {fresh.gbxISPRange, fresh.chkISPMode, fresh.chkProtect,
                                          fresh.chkReadFile, fresh.chkErase,   fresh.chkBlank,
                                          fresh.chkProgram,  fresh.chkVerify,  fresh.GroupBox1};
    // Uses isHidden and not isVisible: the page is not shown in this test, so isVisible would be
    // false for each widget, hidden or not.
    for (QWidget* w : hidden) EXPECT_TRUE(w->isHidden()) << w->objectName().toStdString();
    EXPECT_FALSE(fresh.gbxFlashCMD->isHidden());

    fresh.ShowEngineeringLayout();
    for (QWidget* w : hidden) EXPECT_FALSE(w->isHidden()) << w->objectName().toStdString();
    EXPECT_FALSE(fresh.gbxFlashCMD->isHidden());
}

// Each byte is followed by its own separator, so the text ends in a comma and two blanks. The
// handle must be closed again afterwards.
TEST_F(IspPageTest, ChipIdShowsThreeBytesWithSeparators) {
    flash.id[0] = 0xC2;
    flash.id[1] = 0x20;
    flash.id[2] = 0x13;
    page.btnUSBChipID->click();
    EXPECT_EQ(page.lblUSBChipID->text(), "0xC2,  0x20,  0x13,  ");
    EXPECT_EQ(ProgramBlockSize, 0u);  // the mode is not chosen here
    EXPECT_TRUE(io.openHandles.empty());
}

TEST_F(IspPageTest, ReadStatusShowsTheByteAndFFWithoutAnswer) {
    // Bit 0 of 0x9C is clear, so the fake returns the value unchanged despite its busy mask.
    flash.status = 0x9C;
    page.btnUSBReadStatus->click();
    EXPECT_EQ(page.lblUSBStatus->text(), "0x9C");
    io.answer = nullptr;
    // With no answer and a failing control result the read brings no byte, and the label must show
    // FF instead of keeping 0x9C.
    io.controlResult = false;
    page.btnUSBReadStatus->click();
    EXPECT_EQ(page.lblUSBStatus->text(), "0xFF");
}

TEST_F(IspPageTest, WriteStatusOnEnterUsesTheLowEightBits) {
    struct Case {
        const char* text;
        bool sent;
        std::uint8_t value;
    };
    // "17C" is 0x17C, of which the low eight bits 0x7C are sent. An explicit "00" is sent as a
    // value, whereas an empty text raises the conversion error and sends nothing.
    const Case cases[] = {
        {"7c", true, 0x7C}, {"17C", true, 0x7C}, {"00", true, 0x00}, {"zz", false, 0}, {"", false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        flash.statusWrites.clear();
        dialogs.calls.clear();
        page.lbledtUSBWriteStatus->setText(c.text);
        test::PressKey(page.lbledtUSBWriteStatus, Qt::Key_A);  // only Enter acts
        EXPECT_TRUE(flash.statusWrites.empty());
        test::PressKey(page.lbledtUSBWriteStatus, Qt::Key_Return);
        if (c.sent) {
            EXPECT_EQ(flash.statusWrites, std::vector<std::uint8_t>{c.value});
            EXPECT_EQ(dialogs.CountOf(DialogCall::Exception), 0u);
        } else {
            EXPECT_TRUE(flash.statusWrites.empty());
            ASSERT_EQ(dialogs.CountOf(DialogCall::Exception), 1u);
            EXPECT_EQ(dialogs.calls[0].text, "'0x" + std::string(c.text) + "' is not a valid integer value.");
        }
    }
}

TEST_F(IspPageTest, EnterIspTogglesAndDoesNothingWithoutDevice) {
    page.btnEnterISP->click();
    EXPECT_EQ(page.btnEnterISP->text(), "Exit ISP");
    EXPECT_TRUE(IspEntered);
    const auto sent = io.DecodedControls();
    ASSERT_GE(sent.size(), 3u);  // bank 13, register 1 := 3, then the ISP enter request
    EXPECT_EQ(sent[2].bRequest, kReqEnterIsp);
    EXPECT_EQ(sent[0].data, std::vector<std::uint8_t>{kBankIsp});
    EXPECT_EQ(sent[1].wIndex, reg::kIspSetup1);
    EXPECT_EQ(sent[1].data, std::vector<std::uint8_t>{0x03});
    EXPECT_EQ(flash.ispEnters, 1);
    page.btnEnterISP->click();
    EXPECT_EQ(page.btnEnterISP->text(), "Enter ISP");
    EXPECT_EQ(flash.ispLeaves, 1);

    // Without a device the click must not change the caption either, or the button would claim a
    // mode that the chip is not in.
    Usb.ClearFound();
    io.calls.clear();
    page.btnEnterISP->click();
    EXPECT_EQ(page.btnEnterISP->text(), "Enter ISP");
    EXPECT_TRUE(io.calls.empty());
}

// A build with the placeholder guard values, on a real device: "Enter ISP" and Auto with
// "ISP Mode" ticked say that it cannot put the chip into update mode, and send nothing.
// A build with its own values puts the real device into update mode with those.
TEST_F(IspPageTest, APlaceholderBuildSaysItCannotEnterIspModeOnARealDevice) {
    test::ScopedRealDevices real;
    const auto image = Pattern(0x200);
    SetImage(image);
    std::copy(image.begin(), image.end(), flash.memory.begin());
    // Which half of the test runs depends on the build. The branch for a build with its own values
    // ends with a return, so the checks after it belong to the placeholder build.
    if (!IspGuardsArePlaceholders()) {
        page.btnEnterISP->click();
        EXPECT_EQ(page.btnEnterISP->text(), "Exit ISP");
        EXPECT_TRUE(IspEntered);
        const auto sent = io.DecodedControls();
        ASSERT_GE(sent.size(), 3u);
        EXPECT_EQ(sent[2].bRequest, kReqEnterIsp);
        EXPECT_EQ(sent[2].wValue, kIspEnterValue);
        EXPECT_EQ(sent[2].wIndex, kIspEnterIndex);
        page.btnEnterISP->click();
        EXPECT_EQ(page.btnEnterISP->text(), "Enter ISP");
        EXPECT_EQ(flash.ispLeaves, 1);
        // The flash was filled with the image above, so the verify succeeds. The counters then
        // reach 2, one for the button and one for Auto.
        Only({page.chkISPMode, page.chkVerify});
        page.btnUSBISPAuto->click();
        EXPECT_EQ(Info(), "Verifying Success");
        EXPECT_EQ(flash.ispEnters, 2);
        EXPECT_EQ(flash.ispLeaves, 2);
        EXPECT_EQ(dialogs.CountOf(DialogCall::Message), 0u);
        return;
    }
    page.btnEnterISP->click();
    page.btnUSBISPAuto->click();
    ASSERT_EQ(dialogs.CountOf(DialogCall::Message), 2u);
    // Auto is refused as well because the start-up defaults leave "ISP Mode" ticked.
    for (const test::DialogCall& call : dialogs.calls) EXPECT_EQ(call.text, kIspUnavailableText);
    EXPECT_TRUE(io.calls.empty());
    EXPECT_EQ(page.btnEnterISP->text(), "Enter ISP");
    EXPECT_FALSE(IspEntered);
    EXPECT_EQ(page.btnUSBISPAuto->text(), "Auto");
    EXPECT_EQ(Info(), "Status:");
    EXPECT_FALSE(UpdateBusy);
    EXPECT_FALSE(DeviceActionGuard::Busy());

    // Auto without ISP mode sends no guard value: it runs as always.
    Only({page.chkVerify});
    page.btnUSBISPAuto->click();
    EXPECT_EQ(dialogs.CountOf(DialogCall::Message), 2u);
    EXPECT_EQ(flash.ispEnters, 0);
    EXPECT_EQ(Info(), "Verifying Success");
}

TEST_F(IspPageTest, RangeRadioButtonsSetTheRangeAndRefuseBeyondTheFlash) {
    struct Case {
        const char* start;
        const char* size;
        bool accepted;
        std::uint32_t rangeStart, rangeSize;
    };
    // The texts are KiB and the limit is 16384 KiB, or 0x1000000 bytes. 16380 plus 4 just reaches
    // it and is taken, while 16380 plus 8 is 16388 and is refused. A negative start or size is
    // refused too. A refused case expects 0 and 0x8000, the values of "All".
    const Case cases[] = {
        {"64", "64", true, 0x10000, 0x10000},   {"0", "16384", true, 0, 0x1000000},
        {"16380", "4", true, 0xFFF000, 0x1000}, {"16380", "8", false, 0, 0x8000},
        {"16381", "1", true, 0xFFF400, 0x400},  // erasable; the 4 KiB image would not fit (Program checks)
        {"-4", "4", false, 0, 0x8000},          {"64", "-1", false, 0, 0x8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + "/" + c.size);
        // Each case starts from "All", so that this is the range in force which a refusal falls
        // back to.
        page.rbnRange[0]->click();
        EXPECT_FALSE(page.lbledISPRange->isEnabled());
        EXPECT_FALSE(page.findChild<QLabel*>("lbledISPRangeLabel")->isEnabled());
        // The refusal text would otherwise remain from an earlier case and make an accepted range
        // look refused.
        page.lblUSBProcessInfo->setText("Status:");
        AssignRange(c.start, c.size);
        // Refused: the page is back on the range in force ("All"), edits disabled.
        EXPECT_EQ(page.rbnRange[1]->isChecked(), c.accepted);
        EXPECT_EQ(page.rbnRange[0]->isChecked(), !c.accepted);
        EXPECT_EQ(page.lbledISPRange->isEnabled(), c.accepted);
        EXPECT_EQ(page.findChild<QLabel*>("lbledISPRangeLabel")->isEnabled(), c.accepted);
        EXPECT_EQ(page.findChild<QLabel*>("lbledISPStartLabel")->isEnabled(), c.accepted);
        EXPECT_EQ(page.Label20->isEnabled(), c.accepted);
        EXPECT_EQ(RangeStart, c.rangeStart);
        EXPECT_EQ(RangeSize, c.rangeSize);
        EXPECT_EQ(Info(), c.accepted ? "Status:" : kRangeRefusedText);
    }
    page.rbnRange[0]->click();
    // A text that is not a number ends in the conversion error, not in the refusal text, but the
    // page has to come back to "All" in the same way.
    page.lbledISPStart->setText("x1");
    page.rbnRange[1]->click();
    ASSERT_EQ(dialogs.CountOf(DialogCall::Exception), 1u);
    EXPECT_EQ(dialogs.calls.back().text, "'x1' is not a valid integer value.");
    EXPECT_TRUE(page.rbnRange[0]->isChecked());
    EXPECT_FALSE(page.lbledISPRange->isEnabled());
    // A good start with a bad size changes neither value.
    page.lbledISPStart->setText("64");
    page.lbledISPRange->setText("y");
    page.rbnRange[1]->click();
    ASSERT_EQ(dialogs.CountOf(DialogCall::Exception), 2u);
    EXPECT_EQ(dialogs.calls.back().text, "'y' is not a valid integer value.");
    EXPECT_EQ(RangeStart, 0u);
    EXPECT_EQ(RangeSize, 0x8000u);
    EXPECT_TRUE(page.rbnRange[0]->isChecked());
}

// A text that cannot be taken, left in the edits when "All" disables them, would make
// every later "Assign Range" refused with no way to mend it: the refusal puts the last
// accepted texts back.
TEST_F(IspPageTest, ARefusedAssignRangeGivesBackTheLastAcceptedTexts) {
    struct Case {
        const char* bad;
        std::size_t exceptions;  // a text that is not a number ends with the conversion error
    };
    // "abc" fails in the conversion and raises the error. "16384" is a number, but with the size
    // of 64 KiB it ends past the flash, so it is refused without an exception.
    for (const Case& c : {Case{"abc", 1}, Case{"16384", 0}}) {
        SCOPED_TRACE(c.bad);
        page.ApplyStartupDefaults();
        dialogs.calls.clear();
        page.rbnRange[1]->click();
        ASSERT_EQ(RangeStart, 0x10000u);
        page.lbledISPStart->setText(c.bad);
        // "All" disables the edits while the bad text is still in them. The next click on "Assign
        // Range" reads it, is refused and must restore 64 and 64.
        page.rbnRange[0]->click();
        page.rbnRange[1]->click();
        EXPECT_EQ(dialogs.CountOf(DialogCall::Exception), c.exceptions);
        EXPECT_TRUE(page.rbnRange[0]->isChecked());
        EXPECT_FALSE(page.lbledISPStart->isEnabled());
        EXPECT_FALSE(page.lbledISPRange->isEnabled());
        EXPECT_EQ(page.lbledISPStart->text().toStdString(), "64");
        EXPECT_EQ(page.lbledISPRange->text().toStdString(), "64");
        EXPECT_EQ(RangeStart, 0u);
        // The next click takes the range the edits show.
        page.rbnRange[1]->click();
        EXPECT_TRUE(page.rbnRange[1]->isChecked());
        EXPECT_TRUE(page.lbledISPStart->isEnabled());
        EXPECT_EQ(RangeStart, 0x10000u);
        EXPECT_EQ(RangeSize, 0x10000u);
    }

    // The texts given back are those of the last range accepted, by a click or by Auto;
    // with "Assign Range" in force the edits stay enabled.
    AssignRange("64", "8");
    page.lbledISPStart->setText("128");
    page.lbledISPRange->setText("4");
    Only({page.chkISPMode, page.chkVerify});
    // Auto takes the edited texts without a click on the radio button: 128 KiB is 0x20000 and 4
    // KiB is 0x1000. These become the texts that the next refusal restores.
    page.btnUSBISPAuto->click();
    ASSERT_EQ(RangeStart, 0x20000u);
    page.lbledISPStart->setText("-1");
    page.rbnRange[1]->click();
    EXPECT_EQ(Info(), kRangeRefusedText);
    EXPECT_TRUE(page.rbnRange[1]->isChecked());
    EXPECT_TRUE(page.lbledISPStart->isEnabled());
    EXPECT_EQ(page.lbledISPStart->text().toStdString(), "128");
    EXPECT_EQ(page.lbledISPRange->text().toStdString(), "4");
    EXPECT_EQ(RangeStart, 0x20000u);
    EXPECT_EQ(RangeSize, 0x1000u);
}

// The danger here is an erase that works on another range than the one displayed. 8 KiB from 64
// KiB make two 4 KiB sectors, and a chip erase at this point would mean that the refusal had
// switched to "All".
TEST_F(IspPageTest, EraseAfterARefusedRangeWipesTheRangeThePageShows) {
    SetImage(Pattern(0x1000));
    AssignRange("64", "8");     // in force: 64 KiB to 72 KiB
    AssignRange("16380", "8");  // refused: the page stays on the range in force
    EXPECT_TRUE(page.rbnRange[1]->isChecked());
    EXPECT_TRUE(page.lbledISPRange->isEnabled());
    EXPECT_EQ(RangeStart, 0x10000u);
    page.btnUSBErase->click();
    ASSERT_EQ(flash.sectorErases.size(), 2u);
    EXPECT_EQ(flash.sectorErases.front(), 0x10000u);
    EXPECT_EQ(flash.chipErases, 0);

    // From "All", a refused "Assign Range" leaves "All" shown and in force.
    page.rbnRange[0]->click();
    AssignRange("16380", "8");
    EXPECT_TRUE(page.rbnRange[0]->isChecked());
    page.btnUSBErase->click();
    // "All" erases with the chip-erase command, so the list of sector erases does not grow.
    EXPECT_EQ(flash.chipErases, 1);
    EXPECT_EQ(flash.sectorErases.size(), 2u);
}

TEST_F(IspPageTest, ARangeTheImageDoesNotFitIsErasableButNotProgrammed) {
    SetImage(Pattern(0x2000));  // 8 KiB, past the flash's end from 16380 KiB
    AssignRange("16380", "4");
    EXPECT_TRUE(page.rbnRange[1]->isChecked());
    EXPECT_EQ(RangeStart, 0xFFF000u);
    page.btnUSBErase->click();
    ASSERT_EQ(flash.sectorErases.size(), 1u);
    EXPECT_EQ(flash.sectorErases.front(), 0xFFF000u);
    // 0xFFF000 plus 0x2000 is 0x1001000, beyond 0x1000000. The click must be refused before any
    // request, which the unchanged count proves.
    const std::size_t before = Controls();
    page.btnUSBProgram->click();
    EXPECT_EQ(Info(), kRangeRefusedText);
    EXPECT_EQ(Controls(), before);
}

// 64 KiB divided by 4 KiB makes 16 sectors. The last one starts at 64 + 60 = 124 KiB, so the end
// of the range itself is not erased.
TEST_F(IspPageTest, AssignedRangeEraseIsSixteenSectorsFrom64KiB) {
    AssignRange("64", "64");
    page.btnUSBErase->click();
    ASSERT_EQ(flash.sectorErases.size(), 16u);
    EXPECT_EQ(flash.sectorErases.front(), 0x10000u);
    EXPECT_EQ(flash.sectorErases.back(), 124u * 1024u);
    EXPECT_EQ(flash.chipErases, 0);
    EXPECT_FALSE(IspFailed);
}

// 1 KiB lies inside the sector that begins at 0. Erasing that sector would also wipe the 1 KiB
// below the range, so the page has to report an error and send no erase at all.
TEST_F(IspPageTest, AssignedRangeStartInsideASectorIsNotErased) {
    flash.memory[0] = 0x00;  // below the range: must survive
    AssignRange("1", "4");
    page.btnUSBErase->click();
    EXPECT_TRUE(flash.sectorErases.empty());
    EXPECT_EQ(flash.memory[0], 0x00);
    EXPECT_EQ(Info(), kTextRangeError);
    EXPECT_TRUE(IspFailed);
}

// The erase command goes out once and is not repeated when the status keeps reporting busy. The
// fake clears its memory at once, so the failure comes from the status alone.
TEST_F(IspPageTest, EraseThatStaysBusySetsIspFailed) {
    flash.stuckBusy = true;
    page.btnUSBErase->click();
    EXPECT_EQ(flash.chipErases, 1);
    EXPECT_EQ(Info(), "Erase Flash Fail");
    EXPECT_TRUE(IspFailed);
}

TEST_F(IspPageTest, ProgramAndVerifyAtTheRangeStart) {
    const auto image = Pattern(0x300);
    SetImage(image);
    AssignRange("64", "64");
    page.btnUSBProgram->click();  // no mode chosen yet: the ID is read first
    EXPECT_EQ(Info(), "Programming Success");
    // The block size was 0 before the click, so 256 shows that the mode was chosen from the ID
    // during programming.
    EXPECT_EQ(ProgramBlockSize, 256u);
    EXPECT_TRUE(FlashHolds(0x10000, image));
    // Shows that the range start was added to the address and that nothing was written at 0.
    EXPECT_EQ(flash.memory[0], 0xFF);
    page.btnUSBVerify->click();
    EXPECT_EQ(Info(), "Verifying Success");
    // Flips one bit six bytes into the range. The verify must name this flash address, with the
    // range start included, and not the offset in the image.
    flash.memory[0x10005] ^= 0x01;
    page.btnUSBVerify->click();
    EXPECT_EQ(Info(), "Verifying Fail at 0x010005");
    EXPECT_FALSE(IspFailed);  // the single steps leave it alone
}

TEST_F(IspPageTest, BlankCheckTexts) {
    page.btnUSBBlank->click();
    EXPECT_EQ(Info(), "Blanking Success");
    // Address 0x123 lies within the 0x8000 bytes of "All", and the message shows it with six
    // digits.
    flash.memory[0x123] = 0;
    page.btnUSBBlank->click();
    EXPECT_EQ(Info(), "Blanking Fail at 0x000123");
}

TEST_F(IspPageTest, ReadFlashWritesA2048RowDump) {
    // The temporary vector lives until the end of the statement, so its iterator stays valid
    // during the copy.
    std::copy_n(Pattern(0x8000).begin(), 0x8000, flash.memory.begin());
    const fs::path dump = dir / "dump.bin";
    // The scripted answer to the save dialog has to be queued before the click that opens it.
    dialogs.fileAnswers.push_back(dump.string());
    page.btnReadBack->click();
    EXPECT_EQ(Info(), "Read Flash content Success");
    ASSERT_EQ(dialogs.CountOf(DialogCall::Save), 1u);
    EXPECT_EQ(dialogs.calls[0].text, "Binary File|*.bin");
    std::ifstream in(dump, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // 16 bytes per row times 2048 rows make 0x8000 bytes. Each row ends in a carriage return, so
    // counting these counts the rows.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 2048);
    const auto first = Pattern(16);
    std::string row;
    for (std::uint8_t b : first) {
        char e[8];
        std::snprintf(e, sizeof e, "0x%02X, ", b);
        row += e;
    }
    // Compares one character more than the row, to check that the carriage return comes directly
    // after the last comma and blank.
    EXPECT_EQ(text.substr(0, row.size() + 1), row + "\r");
    EXPECT_EQ(flash.reads, 0x8000 / 64 * 2);  // each block read twice, whatever the range
}

// Loads the built-in image into the program's buffer and sets its length to 0x1000. The host has
// to be told once, so that it learns of the replaced image.
TEST_F(IspPageTest, SaveButtonCopiesTheDefaultImageAndReportsIt) {
    page.Button1->click();
    EXPECT_TRUE(std::equal(DefaultImage.begin(), DefaultImage.end(), FirmwareImage));
    EXPECT_EQ(ImageLength, 0x1000u);
    ASSERT_EQ(host.replaced.size(), 1u);
}

// ---- Auto ----

TEST_F(IspPageTest, AutoProgramsEverythingAndEndsIdle) {
    const auto image = Pattern(0x1234);
    SetImage(image);
    // The zeros make the erase necessary. Programming can only clear bits, so without an erase
    // these bytes would stay 0 and the verify would fail.
    std::fill_n(flash.memory.begin(), 0x2000, 0x00);
    page.ApplyStartupDefaults();
    page.chkReadFile->setChecked(false);
    page.chkProtect->setChecked(true);
    bool busyDuringRun = false;
    // Runs while Auto is working, the only moment at which the busy flag and the "Stop" caption
    // can be seen. After the click returns, both have been reset.
    host.onNextPump = [&] { busyDuringRun = UpdateBusy && page.btnUSBISPAuto->text() == "Stop"; };
    page.btnUSBISPAuto->click();
    EXPECT_TRUE(busyDuringRun);
    EXPECT_EQ(Info(), "Verifying Success");
    EXPECT_TRUE(FlashHolds(0, image));
    EXPECT_EQ(flash.chipErases, 1);
    // Zero is written to the status register first and 0xFF at the end, for the ticked protection.
    // The order matters, as the passes in between change the flash.
    EXPECT_EQ(flash.statusWrites, (std::vector<std::uint8_t>{0x00, 0xFF}));
    EXPECT_EQ(flash.ispEnters, 1);
    EXPECT_EQ(flash.ispLeaves, 1);
    EXPECT_EQ(page.btnUSBISPAuto->text(), "Auto");
    EXPECT_FALSE(UpdateBusy);
    EXPECT_FALSE(IspFailed);
    EXPECT_TRUE(io.openHandles.empty());
}

TEST_F(IspPageTest, AutoWithOnlyVerify) {
    const auto image = Pattern(0x200);
    SetImage(image);
    std::copy(image.begin(), image.end(), flash.memory.begin());
    Only({page.chkISPMode, page.chkVerify});
    page.btnUSBISPAuto->click();
    EXPECT_EQ(Info(), "Verifying Success");
    EXPECT_TRUE(flash.statusWrites.empty());
    EXPECT_EQ(flash.chipErases, 0);
    // 0x200 bytes in blocks of 64 make 8 reads. Verify reads each block once, while the dump reads
    // each one twice.
    EXPECT_EQ(flash.reads, 0x200 / 64);
    EXPECT_EQ(flash.ispEnters, 1);
    EXPECT_EQ(flash.ispLeaves, 1);
}

TEST_F(IspPageTest, AutoWithAFlashThatStaysBusySkipsThePasses) {
    flash.stuckBusy = true;
    Only({page.chkISPMode, page.chkErase, page.chkBlank, page.chkProgram, page.chkVerify});
    page.btnUSBISPAuto->click();
    EXPECT_EQ(Info(), "Erase Flash Fail");
    EXPECT_TRUE(IspFailed);
    // No read at all means that blank check and verify were skipped after the failed erase. The
    // chip must still be taken out of ISP mode, which the next check shows.
    EXPECT_EQ(flash.reads, 0);
    EXPECT_EQ(flash.ispLeaves, 1);
    EXPECT_EQ(page.btnUSBISPAuto->text(), "Auto");
    EXPECT_FALSE(UpdateBusy);
}

// The flash is blank and the image starts with 0x01, so verify fails at address 0. The 0xFF write
// shows that the protect step is not skipped by that failure.
TEST_F(IspPageTest, AutoProtectsAfterAFailedVerify) {
    SetImage(Pattern(0x100));
    Only({page.chkISPMode, page.chkVerify, page.chkProtect});
    page.btnUSBISPAuto->click();
    EXPECT_EQ(Info(), "Verifying Fail at 0x000000");
    EXPECT_TRUE(IspFailed);
    EXPECT_EQ(flash.statusWrites, std::vector<std::uint8_t>{0xFF});
}

TEST_F(IspPageTest, AutoStopClickOnlyResetsTheCaption) {
    SetImage(Pattern(0x100));
    Only({page.chkVerify});
    // The flash already holds the image, so the run ends in success if the click on "Stop" does
    // not cut it short.
    std::copy_n(Pattern(0x100).begin(), 0x100, flash.memory.begin());
    std::string captionAfterStop;
    bool busyAfterStop = false;
    std::size_t opensBefore = 0, opensAfter = 0;
    host.onNextPump = [&] {
        // Taken inside the run, after its own opening of the link. An equal count afterwards shows
        // that none of the three clicks opened it again.
        opensBefore = io.CountOf(RecordingDeviceIo::Call::Open);
        page.btnUSBISPAuto->click();  // "Stop"
        captionAfterStop = page.btnUSBISPAuto->text().toStdString();
        busyAfterStop = UpdateBusy;
        page.btnUSBChipID->click();  // another device button: ignored while Auto runs
        page.btnUSBErase->click();
        opensAfter = io.CountOf(RecordingDeviceIo::Call::Open);
    };
    page.btnUSBISPAuto->click();
    EXPECT_EQ(captionAfterStop, "Auto");
    EXPECT_TRUE(busyAfterStop);
    EXPECT_EQ(opensAfter, opensBefore);
    EXPECT_EQ(page.lblUSBChipID->text(), "0x00");
    EXPECT_EQ(Info(), "Verifying Success");  // the run went on to its end
    EXPECT_EQ(page.btnUSBISPAuto->text(), "Auto");
    EXPECT_FALSE(UpdateBusy);
}

// A blank check is a single pass and not an Auto run, so UpdateBusy stays false. The clicks must
// be turned away all the same, and the range button has to jump back to "All" because the pass
// still works on that range.
TEST_F(IspPageTest, PassButtonsIgnoreClicksWhileAPassRuns) {
    SetImage(Pattern(0x100));
    std::size_t opensBefore = 0, opensAfter = 0;
    bool autoStayed = false;
    host.onNextPump = [&] {
        opensBefore = io.CountOf(RecordingDeviceIo::Call::Open);
        page.btnUSBVerify->click();
        page.btnUSBISPAuto->click();
        autoStayed = page.btnUSBISPAuto->text() == "Auto" && !UpdateBusy;
        page.rbnRange[1]->click();  // the running pass keeps its range
        opensAfter = io.CountOf(RecordingDeviceIo::Call::Open);
    };
    page.btnUSBBlank->click();
    EXPECT_EQ(opensAfter, opensBefore);
    EXPECT_TRUE(autoStayed);
    EXPECT_TRUE(page.rbnRange[0]->isChecked());
    EXPECT_EQ(RangeStart, 0u);
    EXPECT_FALSE(DeviceActionGuard::Busy());
}

TEST_F(IspPageTest, AutoMessageBoxesForMissingDeviceOrFile) {
    Usb.ClearFound();
    page.btnUSBISPAuto->click();
    ASSERT_EQ(dialogs.CountOf(DialogCall::Message), 1u);
    EXPECT_EQ(dialogs.calls[0].text, "USB device is NOT available !!    ");
    EXPECT_EQ(dialogs.calls[0].caption, "Dialog");
    EXPECT_EQ(dialogs.calls[0].flags, kMbOk);
    // Connects again so that the second half meets the missing file and not the missing device.
    // The log is cleared next, since connecting makes calls of its own.
    ASSERT_TRUE(Usb.Connect());
    io.calls.clear();
    ProgramFileReady = false;
    page.btnUSBISPAuto->click();
    ASSERT_EQ(dialogs.CountOf(DialogCall::Message), 2u);
    EXPECT_EQ(dialogs.calls[1].text, "Program File Not Ready !!    ");
    EXPECT_EQ(dialogs.calls[1].caption, "Dialog");
    EXPECT_EQ(Controls(), 0u);
    EXPECT_FALSE(UpdateBusy);
    EXPECT_EQ(page.btnUSBISPAuto->text(), "Auto");
}

TEST_F(IspPageTest, AutoReloadsTheFileNamedInTheFileBox) {
    const auto image = Pattern(0x180);
    const std::string path = Write("TR1.bin", image);
    host.box.setEditable(true);
    // The page takes the path from the edit text of the box, stores it in UpdateFilePath and then
    // asks the host to load it.
    host.box.setEditText(QString::fromStdString(path));
    Only({page.chkReadFile, page.chkErase, page.chkProgram, page.chkVerify});
    page.btnUSBISPAuto->click();
    EXPECT_EQ(UpdateFilePath, path);
    EXPECT_EQ(host.reloads, 1);
    EXPECT_EQ(ImageLength, 0x180u);
    EXPECT_EQ(Info(), "Verifying Success");
    EXPECT_TRUE(FlashHolds(0, image));
}

TEST_F(IspPageTest, AutoWithAnEmptyFileBoxReloadsTheUpdateFileInUse) {
    const auto image = Pattern(0x140);
    UpdateFilePath = Write("TR1.bin", image);
    // A different image in memory. The length 0x140 afterwards proves that the file was loaded
    // again and that this one was not used.
    SetImage(Pattern(0x10));
    Only({page.chkReadFile, page.chkErase, page.chkProgram, page.chkVerify});
    page.btnUSBISPAuto->click();
    EXPECT_EQ(dialogs.CountOf(DialogCall::Message), 0u);
    EXPECT_EQ(host.reloads, 1);
    EXPECT_EQ(ImageLength, 0x140u);
    EXPECT_EQ(Info(), "Verifying Success");
    EXPECT_TRUE(FlashHolds(0, image));
}

// Auto refuses before any device traffic, with its caption back and the monitor free.
TEST_F(IspPageTest, AutoRefusesWhenThereIsNothingRealToProgram) {
    // Each case changes one thing through setup and names the text the page must show.
    struct Case {
        const char* name;
        std::function<void()> setup;
        std::string text;
    };
    const Case cases[] = {
        {"reload of a file that cannot be opened",
         [&] {
             host.box.setEditable(true);
             host.box.setEditText(QString::fromStdString((dir / "missing.bin").string()));
             page.chkReadFile->setChecked(true);
         },
         kReloadFailedText},
        {"reload of a name without a loader",
         [&] {
             host.box.setEditable(true);
             host.box.setEditText(QString::fromStdString(Write("TR1.txt", {1, 2, 3})));
             page.chkReadFile->setChecked(true);
         },
         kReloadFailedText},
        {"reload of an empty file",
         [&] {
             host.box.setEditable(true);
             host.box.setEditText(QString::fromStdString(Write("TR1.bin", {})));
             page.chkReadFile->setChecked(true);
         },
         kNothingToProgramText},
        {"no reload and an empty image", [&] { ImageLength = 0; }, kNothingToProgramText},
        {"range start plus image beyond the flash",
         [&] {
             SetImage(Pattern(0x2000));
             // setChecked does not emit clicked, unlike a real click, so the button's click
             // handler does not take or refuse the range here and Auto has to read the edits
             // itself.
             page.rbnRange[1]->setChecked(true);
             page.lbledISPStart->setText("16380");
             page.lbledISPRange->setText("4");
         },
         kRangeRefusedText},
        {"range start plus size beyond the flash",
         [&] {
             page.rbnRange[1]->setChecked(true);
             page.lbledISPStart->setText("64");
             page.lbledISPRange->setText("16384");
         },
         kRangeRefusedText},
    };
    const std::string inUse = Write("TR0.bin", Pattern(0x100));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetImage(Pattern(0x100));
        UpdateFilePath = inUse;
        // Sets the radio button and the range back to "All", because the last two cases leave
        // "Assign Range" ticked with texts that would be refused in a later run.
        page.rbnRange[0]->click();
        page.chkReadFile->setChecked(false);
        c.setup();
        // Copied after setup, since setup may replace the image. The compare below is then about
        // what the Auto click did.
        const std::vector<std::uint8_t> before(FirmwareImage, FirmwareImage + 0x100);
        const std::uint32_t rangeStart = RangeStart;
        io.calls.clear();
        page.btnUSBISPAuto->click();
        EXPECT_EQ(Info(), c.text);
        EXPECT_EQ(Controls(), 0u);
        EXPECT_EQ(page.btnUSBISPAuto->text(), "Auto");
        EXPECT_FALSE(UpdateBusy);
        EXPECT_EQ(RangeStart, rangeStart);
        // After a failed reload both the old image and the old path must survive. Otherwise the
        // next run would program wiped data or look for the file that failed.
        if (c.text == kReloadFailedText) {
            EXPECT_TRUE(std::equal(before.begin(), before.end(), FirmwareImage));  // not wiped
            EXPECT_EQ(UpdateFilePath, inUse);  // the file in use stays the one to reload
        }
    }
}

TEST_F(IspPageTest, AutoRangeTextThatIsNotANumberChangesNothing) {
    page.rbnRange[1]->setChecked(true);
    page.lbledISPStart->setText("6x4");
    page.btnUSBISPAuto->click();
    ASSERT_EQ(dialogs.CountOf(DialogCall::Exception), 1u);
    EXPECT_EQ(dialogs.calls[0].text, "'6x4' is not a valid integer value.");
    EXPECT_EQ(page.btnUSBISPAuto->text(), "Auto");
    EXPECT_FALSE(UpdateBusy);
    EXPECT_EQ(Controls(), 0u);
    // Once the text is mended the next click runs.
    page.lbledISPStart->setText("64");
    Only({page.chkVerify});
    // Ticked again so that the run uses the edits, whichever button the conversion error left
    // checked.
    page.rbnRange[1]->setChecked(true);
    page.btnUSBISPAuto->click();
    EXPECT_EQ(RangeStart, 0x10000u);
    // The image of zeros does not match the blank flash. The failing address shows that the run
    // used the new start.
    EXPECT_EQ(Info(), "Verifying Fail at 0x010000");
}

// The engineer's path on the simulated product: Auto with the start-up ticks (the
// update file reloaded), then Enter ISP and Read Flash; the dump holds the image.
TEST(IspPageSim, AutoThenDumpOnEverySimulatedFlashPart) {
    const fs::path dir = fs::temp_directory_path() / "tavric_isp_page_sim";
    fs::create_directories(dir);
    std::vector<std::uint8_t> image(0x2345);
    // The product alone repeats every 256 bytes. Adding i >> 9 changes the pattern every 512
    // bytes, so a block written to the wrong place there does not pass the compare.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 31 + (i >> 9));
    const fs::path file = dir / "TR1.bin";
    // The temporary stream is closed at the end of this statement, so the file is complete on disk
    // before the page loads it.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    for (const sim::FlashPart& part : sim::FlashParts()) {
        SCOPED_TRACE(part.name);
        // A new simulator for each part, so flash contents and chip mode do not carry over.
        test::SimHarness sim(sim::kSimUpdateMode, part, false);
        ASSERT_TRUE(sim.connected);
        sim.io.SetLogging(false);
        ScriptedDialogs dialogs;
        ScopedDialogs dialogScope(dialogs);
        FakeHost host;
        // As after the window loaded the update file: the file box names it.
        host.box.addItem(QString::fromStdString(file.string()));
        IspPage page(host);
        page.ApplyStartupDefaults();
        // These globals still hold what the run on the previous part left, such as the block size
        // chosen for that part, so they are set again for each one.
        IspEntered = false;
        UpdateBusy = false;
        ProgramFileReady = true;
        UpdateFilePath = file.string();
        ProgramBlockSize = 0;
        // The first 16 KiB are zeros and cover the 0x2345 bytes of the image, so the run can
        // succeed only if the erase works on this part.
        sim.flash().Preset(0, std::vector<std::uint8_t>(0x4000, 0x00));
        page.btnUSBISPAuto->click();
        EXPECT_EQ(page.lblUSBProcessInfo->text(), "Verifying Success");
        EXPECT_EQ(page.btnUSBISPAuto->text(), "Auto");
        EXPECT_TRUE(std::equal(image.begin(), image.end(), sim.flash().Memory().begin()));

        const fs::path dump = dir / "dump.bin";
        dialogs.fileAnswers.push_back(dump.string());
        // Auto has left ISP mode at its end, so the button enters it for the dump, and the second
        // click leaves it again.
        page.btnEnterISP->click();
        page.btnReadBack->click();
        page.btnEnterISP->click();
        EXPECT_EQ(page.lblUSBProcessInfo->text(), "Read Flash content Success");
        std::ifstream in(dump, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Closed here because the dump is written again for the next part and the directory is
        // removed at the end, which some platforms refuse for an open file.
        in.close();
        std::vector<std::uint8_t> bytes;
        // Each entry looks like "0x1F, ". The search stops at the prefix, the two digits after it
        // are converted, and at + 4 goes on behind them. The size check below catches a missing or
        // extra entry.
        for (std::size_t at = text.find("0x"); at != std::string::npos; at = text.find("0x", at + 4))
            bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(at + 2, 2), nullptr, 16)));
        ASSERT_EQ(bytes.size(), 0x8000u);
        EXPECT_TRUE(std::equal(image.begin(), image.end(), bytes.begin()));
        EXPECT_FALSE(sim.chip().InIspMode());
        EXPECT_EQ(dialogs.CountOf(DialogCall::Message), 0u);
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tavric
