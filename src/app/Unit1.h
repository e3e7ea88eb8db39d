// The main window: the compact update panel and the page control with the
// engineering pages.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <string>

#include "control/ClosePolicy.h"
#include "control/DeviceMonitor.h"
#include "control/UpdateLog.h"
#include "control/UpdateOffer.h"
#include "control/UpdateProgress.h"
#include "pages/PageHost.h"

class QCheckBox;
class QCloseEvent;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QShowEvent;
class QPushButton;
class QTabWidget;
class QTimer;

namespace tavric {

class RegisterPage;
class I2cPage;
class IspPage;
class ParameterPage;
class InformationPage;
class BinFilePage;

// The window title, built before the window.
extern const std::string TitleText;

// The named system colours the window uses.
QColor ClBtnFace();
QColor ClGray();
QColor ClLime();
QColor ClRed();
QColor ClBlue();
QColor ClWindowText();

// The background colour of a panel, and the text colour of a label.
QColor PanelColour(const QWidget* panel);
QColor TextColour(const QWidget* label);
void SetPanelColour(QWidget* panel, const QColor& colour);
void SetTextColour(QWidget* label, const QColor& colour);
// Sets a label's caption; labels size themselves to their text.
void SetCaption(QLabel* label, const QString& text);
// The colour of the panel's lamp in that state.
QColor LampColour(Lamp lamp);

class SimulatedProduct;
class TForm1;

// One tab sheet of MainPageControl: its title, what builds it (and stores it in its
// typed member of TForm1), and whether the compact start-up layout keeps its tab.
struct TabPage {
    const char* title;
    QWidget* (*create)(TForm1& form);
    bool compact;
};
// The pages in tab order; adding a page is a row here and its typed member.
inline constexpr int kTabPageCount = 6;
extern const TabPage kTabPages[kTabPageCount];

struct WindowOptions {
    WindowOptions() = default;
    explicit WindowOptions(bool engineeringLayout) : engineering(engineeringLayout) {}

    // Shows the page control with all six pages below the panel.
    bool engineering = false;
    // The update log of the program's session (--log); when null, the window keeps its
    // own, appending to `logPath` (empty: no log).
    UpdateLog* log = nullptr;
    std::string logPath;
    // The simulated product (--simulate): the panel's context menu can unplug and
    // plug it in again. nullptr: real devices.
    SimulatedProduct* simulatedProduct = nullptr;
};

class TForm1 : public QWidget, public PageHost {
public:
    explicit TForm1(const WindowOptions& options = {}, QWidget* parent = nullptr);
    ~TForm1() override;
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    // Published methods.
    void GetFWVersion();
    void ReadProgramFile1();
    void ReadProgramFile() override;
    void AddIspFileItem();
    // Shows an update-file offer on the panel.
    void ShowOffer(const UpdateFileOffer& offer);

    // Start-up and closing.
    void FormCreate();
    void ApplyDefaultSettings();
    void FormClose();

    // The device monitor (DeviceMonitor.cpp).
    void Timer1Timer();
    void chkDetectUSBClick();
    void lbledtVIDPIDKeyDown(QLineEdit* sender, int key);
    void ShowVidPid();

    // Handlers of the panel and the page control.
    void USBLoadFileBitBtnClick();
    void btnSimpleAutoClick();
    void MainPageControlChange(int index);
    // Context menu of the panel under simulation: "Unplug and plug in again". During
    // the update it pulls the product at once and plugs it back a second later.
    void SimulatedReplugClick();
    // Plugs the pulled product back once its second on the program's clock has passed;
    // run by its timer and at the pump points.
    void SimulatedReplugDue();

    // PageHost.
    QComboBox* IspFileBox() override;
    void ImageReplaced(const QString& why) override;
    void PumpMessages() override;

    bool EngineeringLayout() const { return options_.engineering; }
    // After a refused close: once no device action runs, the panel's file text returns.
    void RestoreFileStatusAfterRefusedClose();

    // Controls. Each carries its name as objectName.
    QTabWidget* MainPageControl = nullptr;
    tavric::RegisterPage* TabSheet1 = nullptr;
    tavric::I2cPage* PageMI2CCtrl = nullptr;
    tavric::IspPage* PageISPCtrl = nullptr;
    tavric::ParameterPage* Parameter = nullptr;
    tavric::InformationPage* Information = nullptr;
    tavric::BinFilePage* BinFile = nullptr;

    QFrame* pnlUSB = nullptr;
    QLabel* Image1 = nullptr;
    QCheckBox* chkDetectUSB = nullptr;
    QLineEdit* lbledtVID = nullptr;
    QLabel* lbledtVIDLabel = nullptr;
    QLineEdit* lbledtPID = nullptr;
    QLabel* lbledtPIDLabel = nullptr;
    QFrame* pnlUSBExist = nullptr;
    QLabel* lblDetectDevice = nullptr;
    QLabel* lblUpdaeFileStatus = nullptr;
    QLabel* lblISPProcStatus = nullptr;
    QLabel* lblFWVer = nullptr;
    QPushButton* btnSimpleAuto = nullptr;
    QComboBox* cbxReadISPFile = nullptr;
    QPushButton* USBLoadFileBitBtn = nullptr;
    QTimer* Timer1 = nullptr;
    // The update's progress below the panel: hidden until the user confirms the update,
    // kept after the verdict. Additions of this implementation.
    QProgressBar* prgUpdate = nullptr;
    QLabel* lblUpdateProgress = nullptr;

    // Text shown when closing is refused while a device action runs.
    static const char* const kCloseRefusedText;
    static const char* const kReplugText;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    class UpdateView;
    class UpdatePasses;
    class MonitorBinding;

    void BuildControls();
    void ConnectHandlers();
    void ApplyEngineeringLayout();
    void PlaceProgress(int top);
    // Brings the bar and its line to the estimator's state (at the pump points only).
    void ShowUpdateProgress();
    // The designed place where the window fits the screen's available area, else the
    // nearest place inside it.
    void PlaceOnScreen();

    WindowOptions options_;
    int extra_ = 0;      // the extra size e of the dense screen
    UpdateOffer offer_;  // what the panel's "is Ready!" names and loaded
    ClosePolicy closePolicy_;
    QTimer* closeRefusalTimer_ = nullptr;  // looks again until the action has ended
    UpdateProgress progress_;
    UpdateLog ownLog_;
    UpdateLog* log_;
    int shownPercent_ = -1;
    std::uint64_t lineCheckedUs_ = 0;
    std::uint64_t barChangedUs_ = 0;
    UpdatePhase linePhase_ = UpdatePhase::Idle;
    QString shownProgressText_;
    QTimer* simReplugTimer_ = nullptr;  // --simulate: the replug a second after the pull
    std::uint64_t simReplugDueUs_ = 0;  // on the program's clock; 0: none pending
    bool placedOnShow_ = false;
};

}  // namespace tavric
