// The engineering ISP page: each flash step alone, or chained by Auto.
#pragma once

#include <QString>
#include <QWidget>
#include <array>
#include <memory>

#include "pages/Controls.h"
#include "pages/PageHost.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace tavric {

class PassReporter;

// Tab sheet "ISP" of MainPageControl.
class IspPage : public QWidget {
public:
    explicit IspPage(PageHost& host, QWidget* parent = nullptr);
    ~IspPage() override;

    // Start-up steps, run by FormCreate at their places.
    void ApplyStartupDefaults();
    void ApplyStartupLayout();
    // --engineering: shows the groups and check boxes that the start-up layout hides.
    void ShowEngineeringLayout();

    // Handlers.
    void btnEnterISPClick();
    void btnUSBChipIDClick();
    void btnUSBWriteEnableClick();
    void btnUSBWriteDisableClick();
    void btnUSBReadStatusClick();
    void lbledtUSBWriteStatusKeyDown(int key);
    void btnUSBEraseClick();
    void btnUSBBlankClick();
    void btnUSBProgramClick();
    void btnUSBVerifyClick();
    void btnReadBackClick();
    void rbnRangeClick();
    void lbledISPStartKeyDown(int key);
    void btnUSBISPAutoClick();
    // Button1: the " Save" handler of the Gen. Bin File page.
    void btnSaveBinClick();

    // The page's PassReporter binding.
    PassReporter& Reporter();

    QPushButton* btnUSBISPAuto;
    QLabel* lblUSBProcessInfo;
    QLabel* lblUSBISPProcess;
    QLabel* lblUSBISPStatusReg;
    QLabel* lblUSBChecksum;
    QCheckBox* chkISPMode;
    QCheckBox* chkProtect;
    QCheckBox* chkReadFile;
    QCheckBox* chkErase;
    QCheckBox* chkBlank;
    QCheckBox* chkProgram;
    QCheckBox* chkVerify;

    QGroupBox* GroupBox1;  // "Function Test"
    QPushButton* btnUSBChipID;
    QLabel* lblUSBChipID;
    QPushButton* btnEnterISP;
    QPushButton* btnUSBErase;
    QPushButton* btnUSBBlank;
    QPushButton* btnUSBReadStatus;
    QLabel* lblUSBStatus;
    QPushButton* btnUSBProgram;
    LabelledEdit* lbledtUSBWriteStatus;
    QPushButton* btnUSBVerify;
    QPushButton* btnUSBWriteEnable;
    QPushButton* btnUSBWriteDisable;
    QPushButton* btnReadBack;
    QPushButton* Button1;

    QGroupBox* gbxISPRange;  // "Flash Access Range"
    std::array<QRadioButton*, 2> rbnRange{};
    LabelledEdit* lbledISPStart;
    QLabel* Label20;
    LabelledEdit* lbledISPRange;
    QLabel* Label21;

    QGroupBox* gbxFlashCMD;  // "Flash Instruction", display only
    LabelledEdit* lbledIspCmdRDID;
    LabelledEdit* lbledIspCmdWREN;
    LabelledEdit* lbledIspCmdWRDS;
    LabelledEdit* lbledIspCmdRDSD;
    LabelledEdit* lbledIspCmdWRSD;
    LabelledEdit* lbledIspCmdERAL;
    LabelledEdit* lbledIspCmdPP;
    LabelledEdit* lbledIspCmdRead;

private:
    class Binding;
    bool AllSelected() const;

    PageHost& host_;
    std::unique_ptr<Binding> binding_;
    bool rangeAllApplied_ = true;  // the radio choice that RangeStart/RangeSize reflect
    // The range edits' texts of the last range accepted from them (the start-up texts
    // until then): a refused "Assign Range" puts them back, so that a text that cannot
    // be taken is never left behind in edits that "All" disables.
    QString acceptedStartText_ = "64";
    QString acceptedSizeText_ = "64";
    // The radio buttons and the range edits' enabled states for the choice `all`.
    void ShowRangeChoice(bool all);
    // A refused "Assign Range": the range in force and the last accepted texts.
    void RestoreRange();
    // The edits' texts are now the range in force when they denote RangeStart/RangeSize.
    void AcceptRangeTextsInForce();
};

}  // namespace tavric
