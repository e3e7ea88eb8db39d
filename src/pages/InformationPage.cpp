#include "pages/InformationPage.h"

#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <algorithm>
#include <string>

#include "device/VeltraxUsb.h"
#include "pages/Controls.h"
#include "pages/PageKit.h"
#include "platform/StrToInt.h"
#include "platform/Text.h"
#include "protocol/AudioStatus.h"
#include "protocol/I2cMaster.h"

namespace tavric {
namespace {

QScrollBar* MakeLengthBar(QWidget* parent, const char* name, int x, int y) {
    auto* bar = new QScrollBar(Qt::Horizontal, parent);
    bar->setObjectName(name);
    bar->setGeometry(x, y, 120, 17);
    bar->setRange(1, 5);
    bar->setPageStep(1);
    bar->setValue(1);
    return bar;
}

// A character that is no hex digit counts as 0.
int HexDigit(char32_t c) { return std::max(HexDigitValue(c), 0); }

}  // namespace

std::uint8_t ByteTextValue(const QString& text) {
    const QList<uint> chars = text.toUcs4();
    const int high = chars.size() > 0 ? HexDigit(chars[0]) : 0;
    const int low = chars.size() > 1 ? HexDigit(chars[1]) : 0;
    return static_cast<std::uint8_t>(high * 16 + low);
}

InformationPage::InformationPage(PageHost& host, QWidget* parent) : QWidget(parent), host_(host) {
    setObjectName("Information");

    QFont big(QStringLiteral("Sans Serif"));
    big.setStyleHint(QFont::SansSerif);
    big.setPixelSize(27);
    auto label = [&](const char* name, const QString& text, int x, int y, int w) {
        QLabel* l = MakeLabel(this, name, text, x, y, w, 34);
        l->setFont(big);
        return l;
    };
    lblConnect = label("lblConnect", "USB connected", 16, 8, 300);
    lblMute = label("lblMute", "Unmute", 16, 44, 300);
    lblCurrentFormat0 = label("lblCurrentFormat0", "Input Format:", 16, 80, 200);
    lblCurrentFormat1 = label("lblCurrentFormat1", "PCM", 220, 80, 160);
    lblCurrentFreq0 = label("lblCurrentFreq0", "Input Freq:  ", 16, 116, 200);
    lblCurrentFreq1 = label("lblCurrentFreq1", "176.4KHz", 220, 116, 160);
    btnUpdateStatus = MakeControl<QPushButton>(this, "btnUpdateStatus", "Update", 470, 12, 75, 25);

    const std::array<const char*, 5> hidCaptions{"HID Prev", "HID Vol -", "HID Play", "HID Vol +", "HID Next"};
    for (std::size_t i = 0; i < btnHID.size(); ++i) {
        const std::string name = "btnHID" + std::to_string(i);
        btnHID[i] = MakeControl<QPushButton>(this, name.c_str(), hidCaptions[i], 16 + 104 * int(i), 164, 96, 25);
    }

    GroupBox7 = MakeControl<QGroupBox>(this, "GroupBox7", "Special I2C access", 16, 204, 545, 170);
    Label16 = MakeLabel(GroupBox7, "Label16", "Slave Address: 0x", 12, 26, 96, 16);
    edtMI2CAddr1 = MakeControl<QLineEdit>(GroupBox7, "edtMI2CAddr1", "60", 110, 22, 36, 21);
    Label17 = MakeLabel(GroupBox7, "Label17", "(enter)", 152, 26, 60, 16);
    Label18 = MakeLabel(GroupBox7, "Label18", "Command Len.", 12, 58, 84, 16);
    srblen0 = MakeLengthBar(GroupBox7, "srblen0", 100, 57);
    lbllencmd = MakeLabel(GroupBox7, "lbllencmd", "1", 226, 58, 16, 16);
    Label19 = MakeLabel(GroupBox7, "Label19", "Data Len.", 262, 58, 64, 16);
    srblen1 = MakeLengthBar(GroupBox7, "srblen1", 330, 57);
    lbllendat = MakeLabel(GroupBox7, "lbllendat", "1", 456, 58, 16, 16);
    Add = MakeLabel(GroupBox7, "Add", "Command", 12, 96, 64, 16);
    Label22 = MakeLabel(GroupBox7, "Label22", "Data", 12, 130, 64, 16);
    for (std::size_t k = 0; k < edtI2Ccmd.size(); ++k) {
        const std::string cmd = "edtI2Ccmd" + std::to_string(k);
        const std::string dat = "edtI2Cdat" + std::to_string(k);
        edtI2Ccmd[k] = MakeControl<QLineEdit>(GroupBox7, cmd.c_str(), "00", 80 + 52 * int(k), 92, 44, 21);
        edtI2Cdat[k] = MakeControl<QLineEdit>(GroupBox7, dat.c_str(), "00", 80 + 52 * int(k), 126, 44, 21);
        edtI2Ccmd[k]->setEnabled(k == 0);
        edtI2Cdat[k]->setEnabled(k == 0);
    }
    btnWriteSpecI2C = MakeControl<QPushButton>(GroupBox7, "btnWriteSpecI2C", "Write", 420, 90, 75, 25);
    btnReadSpecI2C = MakeControl<QPushButton>(GroupBox7, "btnReadSpecI2C", "Read", 420, 124, 75, 25);

    Bind(btnUpdateStatus, &QPushButton::clicked, this, [this] { btnUpdateStatusClick(); });
    for (std::size_t i = 0; i < btnHID.size(); ++i)
        Bind(btnHID[i], &QPushButton::clicked, this, [this, i] { btnHIDClick(int(i)); });
    Bind(srblen0, &QScrollBar::valueChanged, this, [this] { srblen0Change(); });
    Bind(srblen1, &QScrollBar::valueChanged, this, [this] { srblen1Change(); });
    OnKeyDown(edtMI2CAddr1, [this](int key) { edtMI2CAddr1KeyDown(key); });
    Bind(btnWriteSpecI2C, &QPushButton::clicked, this, [this] { btnWriteSpecI2CClick(); });
    Bind(btnReadSpecI2C, &QPushButton::clicked, this, [this] { btnReadSpecI2CClick(); });
}

void InformationPage::btnUpdateStatusClick() {
    DeviceActionGuard guard;
    if (!guard) return;
    ReadAudioStatus();
    const AudioStatusView view = StatusView(AudioStatusShadow);
    lblConnect->setText(QString::fromLatin1(view.connect.data(), qsizetype(view.connect.size())));
    lblMute->setEnabled(view.muteEnabled);
    if (view.mute) lblMute->setText(QString::fromLatin1(view.mute->data(), qsizetype(view.mute->size())));
    for (QLabel* l : {lblCurrentFormat0, lblCurrentFormat1, lblCurrentFreq0, lblCurrentFreq1})
        l->setEnabled(view.formatEnabled);
    if (view.format)
        lblCurrentFormat1->setText(QString::fromLatin1(view.format->data(), qsizetype(view.format->size())));
    if (view.rate) lblCurrentFreq1->setText(QString::fromLatin1(view.rate->data(), qsizetype(view.rate->size())));
}

void InformationPage::btnHIDClick(int i) {
    if (i < 0 || i >= int(kHidKeyCodes.size())) return;
    DeviceActionGuard guard;
    if (!guard) return;
    SendHidKey(kHidKeyCodes[std::size_t(i)]);
}

void InformationPage::srblen0Change() {
    const int position = srblen0->value();
    lbllencmd->setText(QString::number(position));
    for (std::size_t k = 0; k < edtI2Ccmd.size(); ++k) edtI2Ccmd[k]->setEnabled(int(k) < position);
}

void InformationPage::srblen1Change() {
    const int position = srblen1->value();
    lbllendat->setText(QString::number(position));
    for (std::size_t k = 0; k < edtI2Cdat.size(); ++k) edtI2Cdat[k]->setEnabled(int(k) < position);
}

void InformationPage::edtMI2CAddr1KeyDown(int key) {
    if (key != kVkReturn) return;
    const std::int32_t value = StrToInt("0x" + edtMI2CAddr1->text().toStdString());
    const auto address = static_cast<std::uint8_t>(value & 0xFF);
    I2cSlaveAddress = address;
    // The I2C access page's address edit always shows the address in use.
    if (i2cAddressEdit) i2cAddressEdit->setText(HexByte(address));
}

int InformationPage::ReadBytes(const QScrollBar* length, const std::array<QLineEdit*, 5>& edits,
                               std::array<std::uint8_t, 5>& bytes) const {
    const int count = std::min(length->value(), int(edits.size()));
    for (int k = 0; k < count; ++k) bytes[std::size_t(k)] = ByteTextValue(edits[std::size_t(k)]->text());
    return count;
}

void InformationPage::btnWriteSpecI2CClick() {
    if (!Usb.IsFound()) return;
    DeviceActionGuard guard;
    if (!guard) return;
    std::array<std::uint8_t, 5> command{};
    std::array<std::uint8_t, 5> data{};
    const int c = ReadBytes(srblen0, edtI2Ccmd, command);
    const int d = ReadBytes(srblen1, edtI2Cdat, data);
    Usb.Open();
    // The master's registers live in bank 14; another page may have left bank 0 selected.
    I2cPrepare();
    I2cWriteWithCommand(I2cSlaveAddress, std::uint8_t(c), command.data(), std::uint8_t(d), data.data());
    Usb.Close();
}

void InformationPage::btnReadSpecI2CClick() {
    if (!Usb.IsFound()) return;
    DeviceActionGuard guard;
    if (!guard) return;
    std::array<std::uint8_t, 5> command{};
    std::array<std::uint8_t, 5> data{};
    const int c = ReadBytes(srblen0, edtI2Ccmd, command);
    const int d = std::min(srblen1->value(), int(data.size()));
    Usb.Open();
    I2cPrepare();
    // A slave that does not answer leaves the buffer unfilled; show a defined value.
    if (!I2cReadWithCommand(I2cSlaveAddress, std::uint8_t(c), command.data(), std::uint8_t(d), data.data()))
        data.fill(kUnansweredReadByte);
    for (int k = 0; k < d; ++k) edtI2Cdat[std::size_t(k)]->setText(HexByte(data[std::size_t(k)]));
    Usb.Close();
}

}  // namespace tavric
