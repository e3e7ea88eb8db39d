#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "app/Unit1.h"
#include "device/VeltraxUsb.h"
#include "flash/SimpleUpdate.h"
#include "control/ActionGate.h"
#include "control/DeviceMonitor.h"
#include "pages/PageKit.h"

namespace tavric {

void TForm1::Timer1Timer() {
    if (!DetectEnabled || UpdateFinished) {
        // A running device action keeps its open link; the close waits for a later tick.
        if (ActionGate::Held()) return;
        if (Usb.IsFound()) Usb.Close();
        return;
    }
    // Also rest while any device action runs: a file load here would replace the
    // image under a running pass.
    if (ActionGate::DeviceBusy()) return;

    if (Usb.IsFound()) {
        Timer1->setInterval(kSlowTickMs);
        Usb.Rescan();
    } else {
        UpdateFileLoaded = false;
        SetCaption(lblUpdaeFileStatus, "No Updated File !");
        SetCaption(lblISPProcStatus, "");
        if (Usb.IsAudioPath()) {
            Timer1->setInterval(kFastTickMs);
            Usb.SetAudioPath(false);
            if (UpdateIdIs2fc6) {
                Usb.SetMatchText(kUpdateMatch0ea0);
                UpdateIdIs2fc6 = false;
            } else {
                Usb.SetMatchText(kUpdateMatch2fc6);
                UpdateIdIs2fc6 = true;
            }
        } else {
            Usb.SetAudioPath(true);
            ++DeviceRow;
            if (DeviceRow >= kSupportedDeviceCount) DeviceRow = 0;
            Usb.SetMatchText(SupportedDevices[DeviceRow].matchText);
        }
        Usb.Connect();
    }

    if (!Usb.IsFound()) {
        SetPanelColour(pnlUSBExist, ClBtnFace());
        SetCaption(lblDetectDevice, "No device is available");
        btnSimpleAuto->setEnabled(false);
    } else if (Usb.IsAudioPath()) {
        SetCaption(lblDetectDevice, QString("Find Device ") + SupportedDevices[DeviceRow].displayName);
        if (!UpdateFileLoaded) ReadProgramFile1();
    } else if (UpdateIdIs2fc6) {
        SetCaption(lblDetectDevice, "Firmware update device 2FC6 is exist");
        DeviceRow = 0;
        ReadProgramFile1();
    } else {
        SetCaption(lblDetectDevice, "Firmware update device 0EA0 is exist");
    }
}

void TForm1::chkDetectUSBClick() {
    if (chkDetectUSB->isChecked()) {
        DetectEnabled = true;
        lbledtVID->setEnabled(false);
        lbledtPID->setEnabled(false);
        VidText = lbledtVID->text().toStdString();
        PidText = lbledtPID->text().toStdString();
    } else {
        DetectEnabled = false;
        SetPanelColour(pnlUSBExist, ClGray());
        lbledtVID->setEnabled(true);
        lbledtPID->setEnabled(true);
        Usb.ClearFound();
    }
}

void TForm1::lbledtVIDPIDKeyDown(QLineEdit* sender, int key) {
    if (key != kVkReturn) return;
    if (sender == lbledtVID) VidText = sender->text().toStdString();
    if (sender == lbledtPID) PidText = sender->text().toStdString();
}

void TForm1::ShowVidPid() {
    lbledtVID->setText(QString::fromStdString(VidText));
    lbledtPID->setText(QString::fromStdString(PidText));
}

}  // namespace tavric
