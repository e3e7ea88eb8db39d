#include "pages/ParameterPage.h"

#include <QCheckBox>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <string>

#include "pages/Controls.h"
#include "pages/PageKit.h"
#include "protocol/ParameterStore.h"

namespace tavric {
namespace {

// The chip stores one byte per character: the edits take printable ASCII only.
QValidator* StorableTextValidator(QObject* parent) {
    return new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[\\x20-\\x7E]*")), parent);
}

// A labelled edit whose text goes to the chip as stored bytes.
QLineEdit* MakeStorableEdit(QWidget* parent, const char* name, const QString& label, const QString& text, int x, int y,
                            int labelWidth, int editWidth) {
    QLineEdit* edit = MakeLabelledEdit(parent, name, label, text, x, y, labelWidth, editWidth);
    edit->setValidator(StorableTextValidator(edit));
    return edit;
}

// The edit's text as the bytes the chip stores, or false when it holds a character
// that one byte cannot carry (only a program can put one there).
bool StorableBytes(const QLineEdit* edit, std::string& bytes) {
    const QString text = edit->text();
    bytes.clear();
    for (QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7E) return false;
        bytes.push_back(static_cast<char>(c.unicode()));
    }
    return true;
}

}  // namespace

ParameterPage::ParameterPage(PageHost& host, QWidget* parent) : QWidget(parent), host_(host) {
    setObjectName("Parameter");

    lblEepAvail = MakeLabel(this, "lblEepAvail", "EEPROM Exist", 16, 8, 260, 22);
    QFont bold(QStringLiteral("Sans Serif"));
    bold.setStyleHint(QFont::SansSerif);
    bold.setPixelSize(16);
    bold.setBold(true);
    lblEepAvail->setFont(bold);
    btnReadPara = MakeControl<QPushButton>(this, "btnReadPara", "Read back", 392, 8, 75, 25);
    btnSetPara = MakeControl<QPushButton>(this, "btnSetPara", "Set", 480, 8, 75, 25);

    Label8 = MakeLabel(this, "Label8", "System General Setting", 16, 44, 200, 16);
    GroupBox2 = MakeControl<QGroupBox>(this, "GroupBox2", "Output when  DSD in", 16, 64, 130, 68);
    GroupBox3 = MakeControl<QGroupBox>(this, "GroupBox3", "I2S Output length", 156, 64, 130, 68);
    GroupBox4 = MakeControl<QGroupBox>(this, "GroupBox4", "SPDIF Output length", 296, 64, 130, 68);
    GroupBox6 = MakeControl<QGroupBox>(this, "GroupBox6", "I2S Format ", 436, 64, 130, 68);
    GroupBox5 = MakeControl<QGroupBox>(this, "GroupBox5", "I2S MCLK Output Frequency", 16, 140, 290, 52);

    auto pair = [](QGroupBox* box, std::array<QRadioButton*, 2>& family, const char* stem, const char* first,
                   const char* second) {
        const std::array<const char*, 2> captions{first, second};
        for (std::size_t i = 0; i < family.size(); ++i) {
            const std::string name = stem + std::to_string(i);
            family[i] = MakeControl<QRadioButton>(box, name.c_str(), captions[i], 12, 20 + 22 * int(i), 110, 17);
        }
    };
    pair(GroupBox2, rbnDSDOut, "rbnDSDOut", "DSD", "DoP");
    pair(GroupBox3, rbnI2Slen, "rbnI2Slen", "32 bit", "24 bit");
    pair(GroupBox4, rbnSPDIFlen, "rbnSPDIFlen", "32 bit", "24 bit");
    pair(GroupBox6, rbnI2SFormat, "rbnI2SFormat", "Standard", "Left Justify");
    const std::array<const char*, 4> ratios{"128 Fs", "256 Fs", "512 Fs", "1024 Fs"};
    for (std::size_t i = 0; i < rbnMCLKOutFreq.size(); ++i) {
        const std::string name = "rbnMCLKOutFreq" + std::to_string(i);
        rbnMCLKOutFreq[i] = MakeControl<QRadioButton>(GroupBox5, name.c_str(), ratios[i], 12 + 68 * int(i), 24, 66, 17);
    }
    // The form's own selections; ShowParameters replaces them at start-up.
    rbnDSDOut[0]->setChecked(true);
    rbnI2Slen[0]->setChecked(true);
    rbnSPDIFlen[1]->setChecked(true);
    rbnI2SFormat[0]->setChecked(true);
    rbnMCLKOutFreq[0]->setChecked(true);

    chkI2SLRSwap = MakeControl<QCheckBox>(this, "chkI2SLRSwap", "I2S Output Channel Swap", 320, 148, 200, 17);
    chkDSDLRSwap = MakeControl<QCheckBox>(this, "chkDSDLRSwap", "DSD Output Channel Swap", 320, 170, 200, 17);
    chkMCLKOutOff = MakeControl<QCheckBox>(this, "chkMCLKOutOff", "MCLK Output Off", 16, 204, 140, 17);
    chkI2SOutOff = MakeControl<QCheckBox>(this, "chkI2SOutOff", "I2S Output Off", 166, 204, 140, 17);
    chkSPDIFOutOff = MakeControl<QCheckBox>(this, "chkSPDIFOutOff", "SPDIF Output Off", 316, 204, 140, 17);

    lbledSysVID = MakeStorableEdit(this, "lbledSysVID", "VID:", "2fc0", 16, 240, 28, 50);
    lbledSysPID = MakeStorableEdit(this, "lbledSysPID", "PID:", "6012", 120, 240, 28, 50);

    Label2 = MakeLabel(this, "Label2", "Prodcut Information String (Max. 31 character)", 16, 280, 360, 16);
    lbledSysStr1 = MakeStorableEdit(this, "lbledSysStr1", "String 1:", "Veltrax-inc", 16, 304, 56, 250);
    lbledSysStr2 = MakeStorableEdit(this, "lbledSysStr2", "String 2:", "Veltrax-inc UAC2 22", 16, 334, 56, 250);
    lbledSysStr3 = MakeStorableEdit(this, "lbledSysStr3", "String 3:", "VXUA170203", 16, 364, 56, 250);
    for (QLineEdit* edit : {lbledSysStr1, lbledSysStr2, lbledSysStr3})
        edit->setMaxLength(static_cast<int>(param::kMaxStringLength));
    Label4 = MakeLabel(this, "Label4", "(Manufacturer)", 340, 307, 140, 16);
    Label5 = MakeLabel(this, "Label5", "(Model Name)", 340, 337, 140, 16);
    Label7 = MakeLabel(this, "Label7", "(Serial Number)", 340, 367, 140, 16);

    Bind(btnSetPara, &QPushButton::clicked, this, [this] { btnSetParaClick(); });
    Bind(btnReadPara, &QPushButton::clicked, this, [this] { btnReadParaClick(); });
    for (QLineEdit* edit : {lbledSysVID, lbledSysPID})
        OnKeyDown(edit, [this, edit](int key) { lbledSysVIDPIDKeyDown(edit, key); });
    for (QLineEdit* edit : {lbledSysStr1, lbledSysStr2, lbledSysStr3})
        OnKeyDown(edit, [this, edit](int key) { lbledSysStrKeyDown(edit, key); });
    for (QRadioButton* b : rbnDSDOut) Bind(b, &QRadioButton::clicked, this, [this] { rbnDSDOutClick(); });
    for (QRadioButton* b : rbnI2Slen) Bind(b, &QRadioButton::clicked, this, [this] { rbnI2SlenClick(); });
    for (QRadioButton* b : rbnSPDIFlen) Bind(b, &QRadioButton::clicked, this, [this] { rbnSPDIFlenClick(); });
    for (QRadioButton* b : rbnI2SFormat) Bind(b, &QRadioButton::clicked, this, [this] { rbnI2SFormatClick(); });
    for (std::size_t i = 0; i < rbnMCLKOutFreq.size(); ++i)
        Bind(rbnMCLKOutFreq[i], &QRadioButton::clicked, this, [this, i] { rbnMCLKOutFreqClick(int(i)); });
    Bind(chkI2SLRSwap, &QCheckBox::clicked, this, [this] { chkI2SLRSwapClick(); });
    Bind(chkDSDLRSwap, &QCheckBox::clicked, this, [this] { chkDSDLRSwapClick(); });
    Bind(chkMCLKOutOff, &QCheckBox::clicked, this, [this] { chkMCLKOutOffClick(); });
    Bind(chkI2SOutOff, &QCheckBox::clicked, this, [this] { chkI2SOutOffClick(); });
    Bind(chkSPDIFOutOff, &QCheckBox::clicked, this, [this] { chkSPDIFOutOffClick(); });
}

void ParameterPage::Startup() {
    ParameterBlock = kParameterBlockStart;
    ShowParameters();
}

void ParameterPage::ShowParameters() {
    lblEepAvail->setText(ParameterFlag(3, param::kEepromPresent) ? "EEPROM Exist" : "EEPROM not Available");
    rbnI2Slen[ParameterFlag(0, param::kI2sLength32) ? 0 : 1]->setChecked(true);
    rbnSPDIFlen[ParameterFlag(0, param::kSpdifLength32) ? 0 : 1]->setChecked(true);
    chkI2SLRSwap->setChecked(ParameterFlag(0, param::kI2sSwap));
    chkDSDLRSwap->setChecked(ParameterFlag(0, param::kDsdSwap));
    rbnI2SFormat[ParameterFlag(0, param::kI2sLeftJustify) ? 1 : 0]->setChecked(true);
    rbnDSDOut[ParameterFlag(0, param::kDsdNative) ? 0 : 1]->setChecked(true);
    rbnMCLKOutFreq[MclkRatio()]->setChecked(true);
    chkMCLKOutOff->setChecked(ParameterFlag(1, param::kMclkOff));
    chkI2SOutOff->setChecked(ParameterFlag(1, param::kI2sOff));
    chkSPDIFOutOff->setChecked(ParameterFlag(1, param::kSpdifOff));
}

void ParameterPage::rbnI2SlenClick() { SetParameterFlag(0, param::kI2sLength32, rbnI2Slen[0]->isChecked()); }
void ParameterPage::rbnSPDIFlenClick() { SetParameterFlag(0, param::kSpdifLength32, rbnSPDIFlen[0]->isChecked()); }
void ParameterPage::chkI2SLRSwapClick() { SetParameterFlag(0, param::kI2sSwap, chkI2SLRSwap->isChecked()); }
void ParameterPage::chkDSDLRSwapClick() { SetParameterFlag(0, param::kDsdSwap, chkDSDLRSwap->isChecked()); }
void ParameterPage::rbnMCLKOutFreqClick(int n) {
    if (n < 0 || n > 3) return;
    SetParameterBits(0, param::kMclkRatioMask, static_cast<std::uint8_t>(n << param::kMclkRatioShift));
}
void ParameterPage::rbnI2SFormatClick() { SetParameterFlag(0, param::kI2sLeftJustify, !rbnI2SFormat[0]->isChecked()); }
void ParameterPage::rbnDSDOutClick() { SetParameterFlag(0, param::kDsdNative, rbnDSDOut[0]->isChecked()); }
void ParameterPage::chkMCLKOutOffClick() { SetParameterFlag(1, param::kMclkOff, chkMCLKOutOff->isChecked()); }
void ParameterPage::chkI2SOutOffClick() { SetParameterFlag(1, param::kI2sOff, chkI2SOutOff->isChecked()); }
void ParameterPage::chkSPDIFOutOffClick() { SetParameterFlag(1, param::kSpdifOff, chkSPDIFOutOff->isChecked()); }

void ParameterPage::btnSetParaClick() {
    DeviceActionGuard guard;
    if (!guard) return;
    WriteParameterBlock();
}

void ParameterPage::btnReadParaClick() {
    DeviceActionGuard guard;
    if (!guard) return;
    ReadParameterBlock();
    ShowParameters();
}

void ParameterPage::lbledSysVIDPIDKeyDown(QLineEdit* sender, int key) {
    if (key != kVkReturn) return;
    const bool vid = sender == lbledSysVID;
    std::string text;
    if (!StorableBytes(vid ? lbledSysVID : lbledSysPID, text)) return;
    DeviceActionGuard guard;
    if (!guard) return;
    SendIdRecord(vid ? param::kItemVid : param::kItemPid, text);
}

void ParameterPage::lbledSysStrKeyDown(QLineEdit* sender, int key) {
    if (key != kVkReturn) return;
    std::uint8_t item = param::kItemString3;
    QLineEdit* edit = lbledSysStr3;
    if (sender == lbledSysStr1) {
        item = param::kItemString1;
        edit = lbledSysStr1;
    } else if (sender == lbledSysStr2) {
        item = param::kItemString2;
        edit = lbledSysStr2;
    }
    std::string text;
    if (!StorableBytes(edit, text)) return;
    DeviceActionGuard guard;
    if (!guard) return;
    SendStringRecord(item, text);
}

}  // namespace tavric
