#include "pages/BinFilePage.h"

#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "control/BehaviourTexts.h"
#include "image/FirmwareImage.h"
#include "image/ModifyImage.h"
#include "pages/Controls.h"
#include "pages/PageKit.h"
#include "platform/Dialogs.h"

namespace tavric {
namespace {

QFont PixelFont(const char* family, int pixels, bool bold = false) {
    QFont font(family);
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

QLineEdit* MakeEdit(QWidget* parent, const QString& name, const QString& text, int x, int y, int w) {
    auto* edit = MakeControl<QLineEdit>(parent, name, text, x, y, w, 21);
    edit->setFont(PixelFont("Courier", 11));
    return edit;
}

struct NewString {
    const char* label;
    const char* text;
};
constexpr NewString kNewStrings[5] = {
    {"Manufacture:", "Veltrax-inc"},          {"Product Name:", "Veltrax-inc UAC22"}, {"Serial Number:", "VXUA170405"},
    {"Play Port:", "Primary Play Interface"}, {"Record Port:", "Record Interface"},
};

}  // namespace

void SaveDefaultImage(PageHost& host) {
    if (DeviceActionGuard::Busy()) return;
    CopyDefaultImage();
    // The window withdraws "Start" only while it offers a loaded file; at start-up it
    // offers none, so the start-up copy changes nothing on the panel.
    host.ImageReplaced(kImageReplacedByDefaultText);
}

BinFilePage::BinFilePage(PageHost& host, QWidget* parent) : QWidget(parent), host_(host) {
    setObjectName("BinFile");

    Label13 = MakeLabel(this, "Label13", "Modify User parameter and save to new Binary File", 16, 12, 520, 22);
    Label13->setFont(PixelFont("Arial", 16));

    CurrentFileBitBtn = MakeControl<QPushButton>(this, "CurrentFileBitBtn", "Current File", 16, 48, 97, 25);
    lblCurrentFilePath = MakeLabel(this, "lblCurrentFilePath", "...", 124, 53, 440);
    // A path is shown as it is spelled, never read as markup.
    lblCurrentFilePath->setTextFormat(Qt::PlainText);

    btnCheck = MakeControl<QPushButton>(this, "btnCheck", "Check", 16, 84, 97, 25);
    btnCheck->setFont(PixelFont("Calibri", 16));
    btnCheck->setEnabled(false);
    lblStatusReport = MakeLabel(this, "lblStatusReport", "", 124, 89, 250);
    lblSaveDone = MakeLabel(this, "lblSaveDone", "", 384, 89, 180);

    GroupBox9 = new QGroupBox("User information New Setting ", this);
    GroupBox9->setObjectName("GroupBox9");
    GroupBox9->setGeometry(16, 120, 545, 232);
    GroupBox9->setFont(PixelFont("Calibri", 15));
    GroupBox9->setEnabled(false);
    MakeLabel(GroupBox9, "labedtNewVIDLabel", "VID:", 16, 30);
    labedtNewVID = MakeEdit(GroupBox9, "labedtNewVID", "2FC6", 48, 26, 60);
    MakeLabel(GroupBox9, "labedtNewPIDLabel", "PID:", 140, 30);
    labedtNewPID = MakeEdit(GroupBox9, "labedtNewPID", "6012", 172, 26, 60);
    for (std::size_t i = 0; i < edtNewStr.size(); ++i) {
        const int y = 64 + static_cast<int>(i) * 32;
        lblNewStr[i] =
            MakeLabel(GroupBox9, qPrintable(QString("lblNewStr%1").arg(i)), kNewStrings[i].label, 16, y + 4, 120);
        edtNewStr[i] = MakeEdit(GroupBox9, QString("edtNewStr%1").arg(i), kNewStrings[i].text, 140, y, 380);
    }

    btnSaveBitBin = MakeControl<QPushButton>(this, "btnSaveBitBin", "New File", 16, 364, 97, 25);
    btnSaveBitBin->setEnabled(false);
    lblSaveBinPath = MakeLabel(this, "lblSaveBinPath", "...", 124, 369, 440);
    lblSaveBinPath->setTextFormat(Qt::PlainText);
    btnSaveBin = MakeControl<QPushButton>(this, "btnSaveBin", " Save", 16, 400, 97, 25);
    btnSaveBin->setFont(PixelFont("Calibri", 16));
    btnSaveBin->setEnabled(false);

    Bind(CurrentFileBitBtn, &QPushButton::clicked, this, [this] { CurrentFileBitBtnClick(); });
    Bind(btnCheck, &QPushButton::clicked, this, [this] { btnCheckClick(); });
    Bind(btnSaveBitBin, &QPushButton::clicked, this, [this] { btnSaveBitBinClick(); });
    Bind(btnSaveBin, &QPushButton::clicked, this, [this] { btnSaveBinClick(); });
}

void BinFilePage::ReadModifyFile() {
    lblCurrentFilePath->setText(QString::fromStdString(ModifyFilePath));
    tavric::ReadModifyFile();
    btnCheck->setEnabled(true);
}

void BinFilePage::CurrentFileBitBtnClick() {
    // The passes read the image buffer; a load in the middle of one would change it.
    if (DeviceActionGuard::Busy()) return;
    std::string path;
    if (!CurrentDialogs().OpenFile(FileDialogSpec{kOpenBinFileFilter, kOpenBinFileDefaultExt}, path)) return;
    ModifyFilePath = path;
    ReadModifyFile();
    if (ChooseLoader(ModifyFilePath) != ImageLoader::None) host_.ImageReplaced(kImageReplacedByCurrentFileText);
    if (SearchTableMarker()) {
        GroupBox9->setEnabled(true);
        btnSaveBitBin->setEnabled(true);
        lblStatusReport->setText("Load file ready");
    } else {
        lblStatusReport->setText("Load file is invalid for modify");
    }
}

void BinFilePage::btnCheckClick() {
    lblSaveDone->setText("");
    if (SearchTableMarker()) GroupBox9->setEnabled(true);
}

void BinFilePage::btnSaveBitBinClick() {
    std::string path;
    if (!CurrentDialogs().SaveFile(FileDialogSpec{kSaveBinFileFilter, kSaveBinFileDefaultExt}, path)) return;
    NewFilePath = path;
    lblSaveBinPath->setText(QString::fromStdString(NewFilePath));
    btnSaveBin->setEnabled(true);
}

void BinFilePage::btnSaveBinClick() { SaveDefaultImage(host_); }

}  // namespace tavric
