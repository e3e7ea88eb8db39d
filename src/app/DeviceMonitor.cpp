// The window's side of the device monitor: the search itself is RunMonitorTick
// (src/control); these bind it to the panel's controls.
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "app/Unit1.h"
#include "control/DeviceMonitor.h"
#include "pages/PageKit.h"

namespace tavric {

class TForm1::MonitorBinding final : public MonitorView {
public:
    explicit MonitorBinding(TForm1& form) : form_(form) {}
    void ShowDevice(const std::string& text) override {
        SetCaption(form_.lblDetectDevice, QString::fromStdString(text));
    }
    void ShowFileStatus(const std::string& text) override {
        SetCaption(form_.lblUpdaeFileStatus, QString::fromStdString(text));
    }
    void ShowProcess(const std::string& text) override {
        SetCaption(form_.lblISPProcStatus, QString::fromStdString(text));
    }
    void SetLamp(Lamp lamp) override { SetPanelColour(form_.pnlUSBExist, LampColour(lamp)); }
    void EnableStart(bool enabled) override { form_.btnSimpleAuto->setEnabled(enabled); }
    void OfferUpdateFile() override { form_.ReadProgramFile1(); }

private:
    TForm1& form_;
};

void TForm1::Timer1Timer() {
    MonitorBinding view(*this);
    const MonitorTick tick = RunMonitorTick(view);
    if (tick.intervalMs != 0) Timer1->setInterval(tick.intervalMs);
}

void TForm1::chkDetectUSBClick() {
    if (chkDetectUSB->isChecked()) {
        lbledtVID->setEnabled(false);
        lbledtPID->setEnabled(false);
        EnableDetect(lbledtVID->text().toStdString(), lbledtPID->text().toStdString());
    } else {
        SetPanelColour(pnlUSBExist, LampColour(Lamp::Disabled));
        lbledtVID->setEnabled(true);
        lbledtPID->setEnabled(true);
        DisableDetect();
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
