#include "pages/IspPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <cstdio>

#include "flash/FlashPasses.h"
#include "flash/IspSequences.h"
#include "flash/PassReporter.h"
#include "pages/BinFilePage.h"
#include "pages/Controls.h"
#include "pages/PageKit.h"

namespace tavric {
namespace {

// The page's standard control heights.
QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption, int x, int y, int w = 81) {
    return MakeControl<QPushButton>(parent, name, caption, x, y, w, 25);
}

QCheckBox* MakeCheck(QWidget* parent, const char* name, const QString& caption, int x, int y, int w) {
    return MakeControl<QCheckBox>(parent, name, caption, x, y, w, 17);
}

// What the start-up layout hides and the engineering layout shows.
std::array<QWidget*, 10> EngineeringControls(const IspPage& page) {
    return {page.gbxISPRange, page.gbxFlashCMD, page.chkISPMode, page.chkProtect, page.chkReadFile,
            page.chkErase,    page.chkBlank,    page.chkProgram, page.chkVerify,  page.GroupBox1};
}

}  // namespace

// The page's PassReporter binding and what Auto reads from the page.
class IspPage::Binding final : public PassReporter, public IspAutoView {
public:
    explicit Binding(IspPage& page) : page_(page) {}

    void ShowProgress(const std::string& text) override {
        page_.lblUSBISPProcess->setText(QString::fromStdString(text));
    }
    void ShowStep(const std::string& text) override { page_.lblUSBProcessInfo->setText(QString::fromStdString(text)); }
    void ShowStatusRegister(std::uint8_t status) override {
        char text[32];
        std::snprintf(text, sizeof text, "Status Register: 0x%02X", status);
        page_.lblUSBISPStatusReg->setText(text);
    }
    void PumpMessages() override { page_.host_.PumpMessages(); }

    std::string AutoCaption() const override { return page_.btnUSBISPAuto->text().toStdString(); }
    void SetAutoCaption(const std::string& caption) override {
        page_.btnUSBISPAuto->setText(QString::fromStdString(caption));
    }
    std::string FileBoxText() const override {
        QComboBox* box = page_.host_.IspFileBox();
        return box ? box->currentText().toStdString() : std::string();
    }
    void ReadProgramFile() override { page_.host_.ReadProgramFile(); }

private:
    IspPage& page_;
};

IspPage::IspPage(PageHost& host, QWidget* parent)
    : QWidget(parent), host_(host), binding_(std::make_unique<Binding>(*this)) {
    setObjectName("PageISPCtrl");

    btnUSBISPAuto = MakeButton(this, "btnUSBISPAuto", kCaptionAuto, 16, 12, 75);
    lblUSBProcessInfo = MakeLabel(this, "lblUSBProcessInfo", "Status:", 104, 8, 300);
    lblUSBISPProcess = MakeLabel(this, "lblUSBISPProcess", "Process Addr: 0x000000", 104, 26, 200);
    lblUSBISPStatusReg = MakeLabel(this, "lblUSBISPStatusReg", "Status Register: 0x00", 104, 44, 200);
    lblUSBChecksum = MakeLabel(this, "lblUSBChecksum", "Checksum :", 320, 44, 200);

    chkISPMode = MakeCheck(this, "chkISPMode", "ISP Mode", 16, 70, 80);
    chkProtect = MakeCheck(this, "chkProtect", "Flash Protect", 98, 70, 96);
    chkReadFile = MakeCheck(this, "chkReadFile", "Reload File", 196, 70, 88);
    chkErase = MakeCheck(this, "chkErase", "Erase", 286, 70, 60);
    chkBlank = MakeCheck(this, "chkBlank", "Blank", 348, 70, 60);
    chkProgram = MakeCheck(this, "chkProgram", "Program", 410, 70, 72);
    chkVerify = MakeCheck(this, "chkVerify", "Verify", 484, 70, 64);

    GroupBox1 = MakeControl<QGroupBox>(this, "GroupBox1", "Function Test", 8, 96, 561, 168);
    btnUSBChipID = MakeButton(GroupBox1, "btnUSBChipID", "Chip ID", 12, 20);
    lblUSBChipID = MakeLabel(GroupBox1, "lblUSBChipID", "0x00", 100, 25, 180);
    btnEnterISP = MakeButton(GroupBox1, "btnEnterISP", kCaptionEnterIsp, 300, 20);
    btnUSBErase = MakeButton(GroupBox1, "btnUSBErase", "Erase", 12, 52);
    btnUSBBlank = MakeButton(GroupBox1, "btnUSBBlank", "Blank Check", 100, 52);
    btnUSBReadStatus = MakeButton(GroupBox1, "btnUSBReadStatus", "Read Status", 300, 52);
    lblUSBStatus = MakeLabel(GroupBox1, "lblUSBStatus", "0x00", 388, 57, 60);
    btnUSBProgram = MakeButton(GroupBox1, "btnUSBProgram", "Program", 12, 84);
    lbledtUSBWriteStatus =
        MakeLabelledEdit(GroupBox1, "lbledtUSBWriteStatus", "Write Status : 0x", "", 300, 86, 100, 40);
    btnUSBVerify = MakeButton(GroupBox1, "btnUSBVerify", "Verify", 100, 84);
    btnUSBWriteEnable = MakeButton(GroupBox1, "btnUSBWriteEnable", "Write Enable", 300, 116);
    btnUSBWriteDisable = MakeButton(GroupBox1, "btnUSBWriteDisable", "Write Disable", 388, 116);
    btnReadBack = MakeButton(GroupBox1, "btnReadBack", "Read Flash", 12, 116);
    Button1 = MakeButton(GroupBox1, "Button1", " Save", 100, 116);

    gbxISPRange = MakeControl<QGroupBox>(this, "gbxISPRange", "Flash Access Range", 8, 272, 280, 96);
    rbnRange[0] = new QRadioButton("All", gbxISPRange);
    rbnRange[1] = new QRadioButton("Assign Range", gbxISPRange);
    for (std::size_t i = 0; i < rbnRange.size(); ++i) {
        rbnRange[i]->setObjectName(QString("rbnRange%1").arg(i));
        rbnRange[i]->setGeometry(12, 24 + static_cast<int>(i) * 28, 100, 17);
    }
    lbledISPStart = MakeLabelledEdit(gbxISPRange, "lbledISPStart", "Start Addr:", "64", 116, 22, 64, 50);
    Label20 = MakeLabel(gbxISPRange, "Label20", "KB", 240, 25, 24);
    lbledISPRange = MakeLabelledEdit(gbxISPRange, "lbledISPRange", "Size: ", "64", 116, 54, 64, 50);
    Label21 = MakeLabel(gbxISPRange, "Label21", "KB", 240, 57, 24);

    gbxFlashCMD = MakeControl<QGroupBox>(this, "gbxFlashCMD", "Flash Instruction", 296, 272, 273, 168);
    struct Cmd {
        LabelledEdit* IspPage::*edit;
        const char* name;
        const char* label;
        const char* code;
    };
    const Cmd cmds[] = {
        {&IspPage::lbledIspCmdRDID, "lbledIspCmdRDID", "Chip ID:", "9F"},
        {&IspPage::lbledIspCmdWREN, "lbledIspCmdWREN", "Write Enable:", "06"},
        {&IspPage::lbledIspCmdWRDS, "lbledIspCmdWRDS", "Write Disable:", "04"},
        {&IspPage::lbledIspCmdRDSD, "lbledIspCmdRDSD", "Read Status:", "05"},
        {&IspPage::lbledIspCmdWRSD, "lbledIspCmdWRSD", "Write Status: ", "01"},
        {&IspPage::lbledIspCmdERAL, "lbledIspCmdERAL", "Erase All:", "C7"},
        {&IspPage::lbledIspCmdPP, "lbledIspCmdPP", "Page Program: ", "02"},
        {&IspPage::lbledIspCmdRead, "lbledIspCmdRead", "Read:", "03"},
    };
    int row = 0;
    for (const Cmd& c : cmds) {
        const int x = 8 + (row / 4) * 132;
        const int y = 22 + (row % 4) * 34;
        this->*c.edit = MakeLabelledEdit(gbxFlashCMD, c.name, c.label, c.code, x, y, 84, 36);
        ++row;
    }

    Bind(btnEnterISP, &QPushButton::clicked, this, [this] { btnEnterISPClick(); });
    Bind(btnUSBChipID, &QPushButton::clicked, this, [this] { btnUSBChipIDClick(); });
    Bind(btnUSBWriteEnable, &QPushButton::clicked, this, [this] { btnUSBWriteEnableClick(); });
    Bind(btnUSBWriteDisable, &QPushButton::clicked, this, [this] { btnUSBWriteDisableClick(); });
    Bind(btnUSBReadStatus, &QPushButton::clicked, this, [this] { btnUSBReadStatusClick(); });
    OnKeyDown(lbledtUSBWriteStatus, [this](int key) { lbledtUSBWriteStatusKeyDown(key); });
    Bind(btnUSBErase, &QPushButton::clicked, this, [this] { btnUSBEraseClick(); });
    Bind(btnUSBBlank, &QPushButton::clicked, this, [this] { btnUSBBlankClick(); });
    Bind(btnUSBProgram, &QPushButton::clicked, this, [this] { btnUSBProgramClick(); });
    Bind(btnUSBVerify, &QPushButton::clicked, this, [this] { btnUSBVerifyClick(); });
    Bind(btnReadBack, &QPushButton::clicked, this, [this] { btnReadBackClick(); });
    Bind(Button1, &QPushButton::clicked, this, [this] { btnSaveBinClick(); });
    for (QRadioButton* r : rbnRange) Bind(r, &QRadioButton::clicked, this, [this] { rbnRangeClick(); });
    OnKeyDown(lbledISPStart, [this](int key) { lbledISPStartKeyDown(key); });
    OnKeyDown(lbledISPRange, [this](int key) { lbledISPStartKeyDown(key); });
    Bind(btnUSBISPAuto, &QPushButton::clicked, this, [this] { btnUSBISPAutoClick(); });
}

IspPage::~IspPage() = default;

PassReporter& IspPage::Reporter() { return *binding_; }

bool IspPage::AllSelected() const { return rbnRange[0]->isChecked(); }

void IspPage::ApplyStartupDefaults() {
    chkISPMode->setChecked(true);
    chkProtect->setChecked(false);
    chkReadFile->setChecked(true);
    for (QCheckBox* box : {chkErase, chkBlank, chkProgram, chkVerify}) box->setChecked(true);
    rbnRange[0]->setChecked(true);
    rbnRangeClick();
    lbledISPRange->setText("64");
    lbledISPStart->setText("64");
    acceptedStartText_ = acceptedSizeText_ = "64";
}

void IspPage::ApplyStartupLayout() {
    for (QWidget* w : EngineeringControls(*this)) w->hide();
    gbxFlashCMD->show();
}

void IspPage::ShowEngineeringLayout() {
    for (QWidget* w : EngineeringControls(*this)) w->show();
}

void IspPage::btnEnterISPClick() {
    DeviceActionGuard guard;
    if (!guard) return;
    // Only the enter request needs guard values that a real chip accepts.
    if (!IspEntered && IspModeRefused()) return;
    std::string caption;
    if (ToggleIspMode(caption)) btnEnterISP->setText(QString::fromStdString(caption));
}

void IspPage::btnUSBChipIDClick() {
    DeviceActionGuard guard;
    if (!guard) return;
    lblUSBChipID->setText(QString::fromStdString(ReadChipId()));
}

void IspPage::btnUSBWriteEnableClick() {
    DeviceActionGuard guard;
    if (guard) WriteEnable();
}

void IspPage::btnUSBWriteDisableClick() {
    DeviceActionGuard guard;
    if (guard) WriteDisable();
}

void IspPage::btnUSBReadStatusClick() {
    DeviceActionGuard guard;
    if (!guard) return;
    lblUSBStatus->setText(QString::fromStdString(ReadStatus()));
}

void IspPage::lbledtUSBWriteStatusKeyDown(int key) {
    if (key != kVkReturn) return;
    DeviceActionGuard guard;
    if (!guard) return;
    WriteStatusFromText(lbledtUSBWriteStatus->text().toStdString());
}

void IspPage::btnUSBEraseClick() {
    DeviceActionGuard guard;
    if (guard) EraseAction(AllSelected(), *binding_);
}

void IspPage::btnUSBBlankClick() {
    DeviceActionGuard guard;
    if (guard) BlankAction(AllSelected(), *binding_);
}

void IspPage::btnUSBProgramClick() {
    DeviceActionGuard guard;
    if (guard) ProgramAction(AllSelected(), *binding_);
}

void IspPage::btnUSBVerifyClick() {
    DeviceActionGuard guard;
    if (guard) VerifyAction(AllSelected(), *binding_);
}

void IspPage::btnReadBackClick() {
    DeviceActionGuard guard;
    if (guard) ReadBackAction(*binding_);
}

void IspPage::ShowRangeChoice(bool all) {
    rbnRange[all ? 0 : 1]->setChecked(true);
    lbledISPStart->SetEnabledWithLabel(!all);
    lbledISPRange->SetEnabledWithLabel(!all);
    Label20->setEnabled(!all);
    Label21->setEnabled(!all);
}

void IspPage::rbnRangeClick() {
    // The running pass indexes the image by RangeStart: keep the choice it runs with.
    if (DeviceActionGuard::Busy()) {
        ShowRangeChoice(rangeAllApplied_);
        return;
    }
    const bool all = AllSelected();
    try {
        if (!ApplyRange(all, lbledISPStart->text().toStdString(), lbledISPRange->text().toStdString(), *binding_)) {
            // A refused choice puts the page back on the range in force, so that what
            // the page shows is what the next Erase wipes.
            RestoreRange();
            return;
        }
    } catch (...) {
        // An edit that is not a number: the range in force stays, and so does its display.
        RestoreRange();
        throw;
    }
    rangeAllApplied_ = all;
    if (!all) {
        acceptedStartText_ = lbledISPStart->text();
        acceptedSizeText_ = lbledISPRange->text();
    }
    ShowRangeChoice(rangeAllApplied_);
}

void IspPage::RestoreRange() {
    lbledISPStart->setText(acceptedStartText_);
    lbledISPRange->setText(acceptedSizeText_);
    ShowRangeChoice(rangeAllApplied_);
}

void IspPage::AcceptRangeTextsInForce() {
    if (AllSelected()) return;
    IspRange range;
    try {
        if (!ParseIspRange(false, lbledISPStart->text().toStdString(), lbledISPRange->text().toStdString(), range))
            return;
    } catch (...) {
        return;  // not a number: not the range in force
    }
    if (range.start != RangeStart || range.size != RangeSize) return;
    acceptedStartText_ = lbledISPStart->text();
    acceptedSizeText_ = lbledISPRange->text();
}

void IspPage::lbledISPStartKeyDown(int /*key*/) {}

void IspPage::btnUSBISPAutoClick() {
    // The "Stop" click of a running sequence: the caption only; the run goes on.
    if (ActionGate::AutoRunning()) {
        btnUSBISPAuto->setText(kCaptionAuto);
        return;
    }
    DeviceActionGuard guard(Activity::Auto);
    if (!guard) return;
    if (chkISPMode->isChecked() && IspModeRefused()) return;
    AutoOptions options;
    options.ispMode = chkISPMode->isChecked();
    options.protect = chkProtect->isChecked();
    options.reloadFile = chkReadFile->isChecked();
    options.erase = chkErase->isChecked();
    options.blank = chkBlank->isChecked();
    options.program = chkProgram->isChecked();
    options.verify = chkVerify->isChecked();
    options.allRange = AllSelected();
    options.startText = lbledISPStart->text().toStdString();
    options.sizeText = lbledISPRange->text().toStdString();
    RunAuto(options, *binding_, *binding_);
    // Auto takes its range from the edits: a range it put in force is an accepted one.
    AcceptRangeTextsInForce();
}

void IspPage::btnSaveBinClick() { SaveDefaultImage(host_); }

}  // namespace tavric
