// The firmware's option block and its strings.
#pragma once

#include <QWidget>
#include <array>

#include "pages/PageHost.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace tavric {

// Tab sheet "Parameter" of MainPageControl. The option controls change only
// ParameterBlock; "Set" and "Read back" move it, Enter in an ID or string edit sends
// that edit's text.
class ParameterPage : public QWidget {
public:
    explicit ParameterPage(PageHost& host, QWidget* parent = nullptr);

    // Start-up steps, run by FormCreate at their places: the option block of a fresh
    // start, shown in the controls.
    void Startup();

    // Sets the presence label and every option control from ParameterBlock.
    void ShowParameters();

    // Handlers.
    void btnSetParaClick();
    void btnReadParaClick();
    void lbledSysVIDPIDKeyDown(QLineEdit* sender, int key);
    void lbledSysStrKeyDown(QLineEdit* sender, int key);
    void rbnDSDOutClick();
    void rbnI2SlenClick();
    void rbnSPDIFlenClick();
    void rbnI2SFormatClick();
    void rbnMCLKOutFreqClick(int n);
    void chkI2SLRSwapClick();
    void chkDSDLRSwapClick();
    void chkMCLKOutOffClick();
    void chkI2SOutOffClick();
    void chkSPDIFOutOffClick();

    QLabel* lblEepAvail;
    QPushButton* btnReadPara;
    QPushButton* btnSetPara;
    QLabel* Label8;
    QGroupBox* GroupBox2;
    QGroupBox* GroupBox3;
    QGroupBox* GroupBox4;
    QGroupBox* GroupBox5;
    QGroupBox* GroupBox6;
    std::array<QRadioButton*, 2> rbnDSDOut{};
    std::array<QRadioButton*, 2> rbnI2Slen{};
    std::array<QRadioButton*, 2> rbnSPDIFlen{};
    std::array<QRadioButton*, 2> rbnI2SFormat{};
    std::array<QRadioButton*, 4> rbnMCLKOutFreq{};
    QCheckBox* chkI2SLRSwap;
    QCheckBox* chkDSDLRSwap;
    QCheckBox* chkMCLKOutOff;
    QCheckBox* chkI2SOutOff;
    QCheckBox* chkSPDIFOutOff;
    QLineEdit* lbledSysVID;
    QLineEdit* lbledSysPID;
    QLabel* Label2;
    QLineEdit* lbledSysStr1;
    QLineEdit* lbledSysStr2;
    QLineEdit* lbledSysStr3;
    QLabel* Label4;
    QLabel* Label5;
    QLabel* Label7;

private:
    PageHost& host_;
};

}  // namespace tavric
