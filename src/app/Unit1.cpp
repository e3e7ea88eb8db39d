#include "app/Unit1.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTimer>
#include <QVariant>
#include <cstdio>
#include <iterator>
#include <optional>
#include <type_traits>

#include "app/ScreenDensity.h"
#include "control/ActionGate.h"
#include "control/BehaviourTexts.h"
#include "control/DeviceMonitor.h"
#include "control/FirmwareVersion.h"
#include "control/Operations.h"
#include "control/SimulatedProduct.h"
#include "device/VeltraxUsb.h"
#include "flash/SimpleUpdate.h"
#include "image/FirmwareImage.h"
#include "image/UpdateFile.h"
#include "pages/BinFilePage.h"
#include "pages/Controls.h"
#include "pages/I2cPage.h"
#include "pages/InformationPage.h"
#include "pages/IspPage.h"
#include "pages/PageKit.h"
#include "pages/ParameterPage.h"
#include "pages/RegisterPage.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"

namespace tavric {

const std::string TitleText = "Tavric Audio Firmware Update Tool V1.0";
const char* const TForm1::kCloseRefusedText = tavric::kCloseRefusedText;
const char* const TForm1::kReplugText = "Unplug and plug in again";

namespace {

// Window and panel sizes of the start-up layout, in design pixels.
constexpr int kDenseScreenPpi = 120;
constexpr int kDenseExtra = 140;
constexpr int kPanelTop = 8;
constexpr int kPanelHeight = 120;
constexpr int kPageControlGap = 8;
constexpr int kPageControlWidth = 585;
constexpr int kPageControlHeight = 489;
constexpr int kCloseRefusalCheckMs = 250;
// The progress bar in the free strip below the panel (the panel ends at y 128), and
// its line beside it; on the dense-screen window both are scaled by 120/96.
constexpr int kProgressGap = 12;
constexpr int kProgressLeft = 16;
constexpr int kProgressWidth = 300;
constexpr int kProgressHeight = 20;
constexpr int kProgressTextGap = 8;
constexpr int kProgressTextWidth = 270;
constexpr std::uint64_t kProgressLineCheckUs = 250'000;
constexpr std::uint64_t kProgressBarStepUs = 200'000;
// Where the window opens when it fits the screen.
constexpr int kDesignedLeft = 351;
constexpr int kDesignedTop = 47;
// --simulate: a product pulled during the update comes back after this.
constexpr std::uint64_t kSimReplugUs = 1'000'000;

QFont DesignFont(const char* family, int pixelSize, bool bold = false) {
    QFont font;
    // The design's faces are Windows faces. Elsewhere the layout holds with their
    // metric-compatible family (Liberation, which the package depends on), and with the
    // nearest sans face the file label fits its texts (FitCaption).
    font.setFamilies({family, "Microsoft Sans Serif", "Liberation Sans", "DejaVu Sans", "Sans Serif"});
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

// The file label's design size, and the smallest size one of the tool's own texts may
// take there to stay whole inside the panel: the window's own text size.
constexpr int kFileTextPixelSize = 16;
constexpr int kSmallestFittedPixelSize = 11;
// Set on a label whose texts must stay whole inside its parent: the design pixel size.
constexpr char kFitsParentProperty[] = "tavricFitsParent";

// The file texts that the design gives; they keep the design font.
bool IsDesignFileText(const QString& text) {
    if (text == kNoUpdateFileText) return true;
    for (const SupportedDevice& row : SupportedDevices) {
        for (const char* extension : {".hex", ".bin"}) {
            if (text == QString::fromStdString(UpdateFileReadyText(row.fileBaseName + std::string(extension)))) {
                return true;
            }
        }
    }
    return false;
}

// A text of the tool's own (a refusal, what the update still has to say) that would
// reach past the parent at the design size takes the largest smaller pixel size at
// which it fits; the design's texts keep the design size. Nothing is cut or elided.
void FitCaption(QLabel* label, int designPixelSize) {
    QFont font = label->font();
    font.setPixelSize(designPixelSize);
    label->setFont(font);
    if (IsDesignFileText(label->text())) return;
    const int room = label->parentWidget()->width() - label->x();
    while (label->sizeHint().width() > room && font.pixelSize() > kSmallestFittedPixelSize) {
        font.setPixelSize(font.pixelSize() - 1);
        label->setFont(font);
    }
}

}  // namespace

// Builds the page of the typed member `Member` on the page control and stores it there.
template <auto Member>
QWidget* CreateTabPage(TForm1& form) {
    using Page = std::remove_pointer_t<std::remove_reference_t<decltype(form.*Member)>>;
    auto* page = new Page(form, form.MainPageControl);
    form.*Member = page;
    return page;
}

const TabPage kTabPages[] = {
    {"Register", CreateTabPage<&TForm1::TabSheet1>, false},
    {"I2C Access", CreateTabPage<&TForm1::PageMI2CCtrl>, false},
    {"ISP", CreateTabPage<&TForm1::PageISPCtrl>, true},
    {"Parameter", CreateTabPage<&TForm1::Parameter>, false},
    {"Information", CreateTabPage<&TForm1::Information>, false},
    {"Gen. Bin File", CreateTabPage<&TForm1::BinFile>, false},
};
static_assert(std::size(kTabPages) == kTabPageCount);

QColor ClBtnFace() { return QApplication::palette().color(QPalette::Button); }
QColor ClGray() { return QColor(0x80, 0x80, 0x80); }
QColor ClLime() { return QColor(0x00, 0xFF, 0x00); }
QColor ClRed() { return QColor(0xFF, 0x00, 0x00); }
QColor ClBlue() { return QColor(0x00, 0x00, 0xFF); }
QColor ClWindowText() { return QApplication::palette().color(QPalette::WindowText); }

QColor PanelColour(const QWidget* panel) { return panel->palette().color(QPalette::Window); }
QColor TextColour(const QWidget* label) { return label->palette().color(QPalette::WindowText); }

void SetPanelColour(QWidget* panel, const QColor& colour) {
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, colour);
    panel->setPalette(palette);
    panel->setAutoFillBackground(true);
}

void SetTextColour(QWidget* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

void SetCaption(QLabel* label, const QString& text) {
    label->setText(text);
    if (const QVariant fit = label->property(kFitsParentProperty); fit.isValid()) FitCaption(label, fit.toInt());
    label->adjustSize();
}

QColor LampColour(Lamp lamp) {
    switch (lamp) {
    case Lamp::Ready: return ClLime();
    case Lamp::Disabled: return ClGray();
    case Lamp::Off: break;
    }
    return ClBtnFace();
}

TForm1::TForm1(const WindowOptions& options, QWidget* parent)
    : QWidget(parent),
      options_(options),
      ownLog_(options.log ? std::string() : options.logPath,
              [](const std::string& warning) {
                  std::fprintf(stderr, "tavric-update: %s\n", warning.c_str());
                  std::fflush(stderr);
              }),
      log_(options.log ? options.log : &ownLog_) {
    BuildControls();
    ConnectHandlers();
    FormCreate();
    if (options_.engineering) ApplyEngineeringLayout();
    PlaceOnScreen();
    Timer1->start();
}

TForm1::~TForm1() = default;

void TForm1::BuildControls() {
    setObjectName("Form1");
    setWindowTitle("Veltrax USB Maintain Tool");
    setFont(DesignFont("MS Sans Serif", 11));
    SetPanelColour(this, ClBtnFace());
    setGeometry(kDesignedLeft, kDesignedTop, 607, 637);

    MainPageControl = new QTabWidget(this);
    MainPageControl->setObjectName("MainPageControl");
    MainPageControl->setGeometry(3, 40, kPageControlWidth, kPageControlHeight);
    MainPageControl->hide();
    for (const TabPage& tab : kTabPages) MainPageControl->addTab(tab.create(*this), tab.title);
    // The special I2C access sets the address that the I2C Access page shows.
    Information->i2cAddressEdit = PageMI2CCtrl->AddressEdit();

    pnlUSB = new QFrame(this);
    pnlUSB->setObjectName("pnlUSB");
    pnlUSB->setFrameShape(QFrame::NoFrame);
    pnlUSB->setGeometry(16, kPanelTop, 537, 137);

    Image1 = new QLabel(pnlUSB);
    Image1->setObjectName("Image1");
    Image1->setGeometry(0, 0, 585, 185);

    chkDetectUSB = new QCheckBox("Detect Device", pnlUSB);
    chkDetectUSB->setObjectName("chkDetectUSB");
    chkDetectUSB->setGeometry(8, 8, 121, 17);

    // The edits stand at x 200 and 272; both pairs stay hidden.
    LabelledEdit* vid = MakeLabelledEdit(pnlUSB, "lbledtVID", "VID:", "2fc6", 173, 4, 24, 41);
    LabelledEdit* pid = MakeLabelledEdit(pnlUSB, "lbledtPID", "PID:", "6012", 245, 4, 24, 33);
    lbledtVID = vid;
    lbledtVIDLabel = vid->Label();
    lbledtPID = pid;
    lbledtPIDLabel = pid->Label();
    for (QWidget* w : {static_cast<QWidget*>(lbledtVID), static_cast<QWidget*>(lbledtVIDLabel),
                       static_cast<QWidget*>(lbledtPID), static_cast<QWidget*>(lbledtPIDLabel)}) {
        w->hide();
    }

    pnlUSBExist = new QFrame(pnlUSB);
    pnlUSBExist->setObjectName("pnlUSBExist");
    pnlUSBExist->setFrameShape(QFrame::Box);
    pnlUSBExist->setFrameShadow(QFrame::Plain);
    pnlUSBExist->setLineWidth(1);
    pnlUSBExist->setGeometry(384, 2, 73, 23);
    SetPanelColour(pnlUSBExist, PanelColour(pnlUSB));

    lblDetectDevice =
        MakeLabel(pnlUSB, "lblDetectDevice", "No device is available", 100, 10, DesignFont("MS Sans Serif", 16));
    lblUpdaeFileStatus = MakeLabel(pnlUSB, "lblUpdaeFileStatus", "No Updated File !", 100, 50,
                                   DesignFont("MS Sans Serif", kFileTextPixelSize));
    lblUpdaeFileStatus->setProperty(kFitsParentProperty, kFileTextPixelSize);
    lblISPProcStatus =
        MakeLabel(pnlUSB, "lblISPProcStatus", "Abort Firmware update process", 98, 88, DesignFont("MS Sans Serif", 21));
    lblFWVer = MakeLabel(pnlUSB, "lblFWVer", "Current Firmware:", 380, 82, DesignFont("Microsoft YaHei UI", 13));
    lblFWVer->hide();

    btnSimpleAuto = new QPushButton("Start", pnlUSB);
    btnSimpleAuto->setObjectName("btnSimpleAuto");
    btnSimpleAuto->setGeometry(216, 192, 75, 25);
    btnSimpleAuto->setEnabled(false);

    cbxReadISPFile = new QComboBox(pnlUSB);
    cbxReadISPFile->setObjectName("cbxReadISPFile");
    cbxReadISPFile->setEditable(true);
    cbxReadISPFile->setGeometry(112, 104, 417, 21);

    USBLoadFileBitBtn = new QPushButton("File", pnlUSB);
    USBLoadFileBitBtn->setObjectName("USBLoadFileBitBtn");
    USBLoadFileBitBtn->setFont(DesignFont("Century", 12, true));
    USBLoadFileBitBtn->setGeometry(16, 104, 81, 23);

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(kSlowTickMs);

    prgUpdate = new QProgressBar(this);
    prgUpdate->setObjectName("prgUpdate");
    prgUpdate->setRange(0, 100);
    prgUpdate->setValue(0);
    // The bar's own percent text would cost most of its repaint (shaping the text each
    // time); the fill says the same.
    prgUpdate->setTextVisible(false);
    prgUpdate->hide();
    lblUpdateProgress = new QLabel(this);
    lblUpdateProgress->setObjectName("lblUpdateProgress");
    lblUpdateProgress->setFont(DesignFont("MS Sans Serif", 13));
    lblUpdateProgress->hide();

    closeRefusalTimer_ = new QTimer(this);
    closeRefusalTimer_->setInterval(kCloseRefusalCheckMs);
}

void TForm1::ConnectHandlers() {
    Bind(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    Bind(closeRefusalTimer_, &QTimer::timeout, this, [this] { RestoreFileStatusAfterRefusedClose(); });
    // As with a Windows check box, a change made by the program runs the click handler too.
    Bind(chkDetectUSB, &QCheckBox::toggled, this, [this] { chkDetectUSBClick(); });
    OnKeyDown(lbledtVID, [this](int key) { lbledtVIDPIDKeyDown(lbledtVID, key); });
    OnKeyDown(lbledtPID, [this](int key) { lbledtVIDPIDKeyDown(lbledtPID, key); });
    Bind(btnSimpleAuto, &QPushButton::clicked, this, [this] { btnSimpleAutoClick(); });
    Bind(USBLoadFileBitBtn, &QPushButton::clicked, this, [this] { USBLoadFileBitBtnClick(); });
    Bind(MainPageControl, &QTabWidget::currentChanged, this, [this](int index) { MainPageControlChange(index); });
    if (options_.simulatedProduct) {
        auto* menu = new QMenu(this);
        menu->setObjectName("pnlUSBMenu");
        QAction* replug = menu->addAction(kReplugText);
        replug->setObjectName("actReplug");
        Bind(replug, &QAction::triggered, this, [this] { SimulatedReplugClick(); });
        pnlUSB->setContextMenuPolicy(Qt::CustomContextMenu);
        Bind(pnlUSB, &QWidget::customContextMenuRequested, this,
             [this, menu](const QPoint& at) { menu->popup(pnlUSB->mapToGlobal(at)); });
        simReplugTimer_ = new QTimer(this);
        simReplugTimer_->setObjectName("simReplugTimer");
        simReplugTimer_->setSingleShot(true);
        Bind(simReplugTimer_, &QTimer::timeout, this, [this] { SimulatedReplugDue(); });
    }
}

void TForm1::ApplyDefaultSettings() {
    PageISPCtrl->ApplyStartupDefaults();
    VidText = "2fc6";
    PidText = "f800";
}

void TForm1::FormCreate() {
    // The page control's change handler answers the user's page changes only: hiding
    // tabs here must not run the I2C page's device set-up.
    const QSignalBlocker quietPages(MainPageControl);
    // Only the extra size matters: the full-height window sizes of the first step are
    // replaced by the compact size below before anything reads them.
    extra_ = ScreenDensity(*this) >= kDenseScreenPpi ? kDenseExtra : 0;
    setWindowTitle(QString::fromStdString(TitleText));
    ApplyDefaultSettings();
    TabSheet1->SetupGridHeaders();
    PageMI2CCtrl->SetupGridHeaders();
    MainPageControl->setCurrentWidget(TabSheet1);
    DetectEnabled = false;
    UpdateBusy = false;
    ShowVidPid();
    chkDetectUSB->setChecked(true);
    Parameter->Startup();
    lbledtVID->setText("2fc6");
    lbledtPID->setText("f800");
    for (int i = 0; i < kTabPageCount; ++i) {
        if (!kTabPages[i].compact) MainPageControl->setTabVisible(i, false);
    }
    MainPageControl->hide();
    MainPageControl->resize(MainPageControl->width(), 100 + extra_);
    resize(606 + extra_, 200 + extra_);
    PageISPCtrl->ApplyStartupLayout();
    for (QWidget* w :
         {static_cast<QWidget*>(USBLoadFileBitBtn), static_cast<QWidget*>(cbxReadISPFile),
          static_cast<QWidget*>(chkDetectUSB), static_cast<QWidget*>(lbledtVID), static_cast<QWidget*>(lbledtVIDLabel),
          static_cast<QWidget*>(lbledtPID), static_cast<QWidget*>(lbledtPIDLabel), static_cast<QWidget*>(lblFWVer)}) {
        w->hide();
    }
    pnlUSBExist->move(20, 8);
    pnlUSB->resize(537, kPanelHeight);
    SetPanelColour(pnlUSB, ClBtnFace());
    SetCaption(lblISPProcStatus, "");
    btnSimpleAuto->move(424, 0);
    Image1->hide();
    BinFile->btnSaveBinClick();
    PlaceProgress(kPanelTop + kPanelHeight);
}

void TForm1::PlaceProgress(int top) {
    // Fixed sizes: a new text never lays the line out again.
    const double scale = extra_ != 0 ? 120.0 / 96.0 : 1.0;
    auto px = [scale](int v) { return static_cast<int>(v * scale + 0.5); };
    prgUpdate->setGeometry(px(kProgressLeft), top + px(kProgressGap), px(kProgressWidth), px(kProgressHeight));
    QFont font = lblUpdateProgress->font();
    font.setPixelSize(px(13));
    lblUpdateProgress->setFont(font);
    lblUpdateProgress->setGeometry(px(kProgressLeft + kProgressWidth + kProgressTextGap), top + px(kProgressGap),
                                   px(kProgressTextWidth), px(kProgressHeight));
}

void TForm1::ApplyEngineeringLayout() {
    const QSignalBlocker quietPages(MainPageControl);
    const int top = kPanelTop + kPanelHeight + kPageControlGap;
    for (int i = 0; i < MainPageControl->count(); ++i) MainPageControl->setTabVisible(i, true);
    MainPageControl->setGeometry(3, top, kPageControlWidth, kPageControlHeight);
    MainPageControl->setCurrentWidget(TabSheet1);
    MainPageControl->show();
    // The bar goes below the page control, which takes the strip below the panel.
    const int bottom = top + kPageControlHeight;
    PlaceProgress(bottom);
    resize(606 + extra_, prgUpdate->geometry().bottom() + 1 + kPageControlGap + extra_);
    PageISPCtrl->ShowEngineeringLayout();
}

void TForm1::FormClose() { CloseLink(); }

void TForm1::closeEvent(QCloseEvent* event) {
    if (!closePolicy_.MayClose(lblUpdaeFileStatus->text().toStdString())) {
        event->ignore();
        SetCaption(lblUpdaeFileStatus, kCloseRefusedText);
        // An engineering action has no end hook here: look again until it has ended.
        closeRefusalTimer_->start();
        return;
    }
    RunHandler([this] { FormClose(); });
    event->accept();
}

void TForm1::RestoreFileStatusAfterRefusedClose() {
    const std::optional<std::string> text = closePolicy_.Restore();
    if (!text) return;
    closeRefusalTimer_->stop();
    SetCaption(lblUpdaeFileStatus, QString::fromStdString(*text));
}

void TForm1::GetFWVersion() {
    FirmwareVersion version;
    if (ReadFirmwareVersion(version)) SetCaption(lblFWVer, QString::fromStdString(FirmwareVersionText(version)));
}

void TForm1::ReadProgramFile1() { ShowOffer(offer_.OfferForDevice()); }

void TForm1::ShowOffer(const UpdateFileOffer& offer) {
    if (offer.setsLamp) SetPanelColour(pnlUSBExist, LampColour(offer.lamp));
    SetCaption(lblUpdaeFileStatus, QString::fromStdString(offer.statusText));
    btnSimpleAuto->setEnabled(offer.startEnabled);
}

void TForm1::ReadProgramFile() {
    if (UpdateFilePath.empty()) {
        CurrentDialogs().MessageBox("Program File Not Ready !!    ", "Dialog", kMbOk);
        ProgramFileReady = false;
        return;
    }
    AddIspFileItem();
    const std::uint16_t checksum = LoadImageFile(UpdateFilePath.c_str());
    SetCaption(PageISPCtrl->lblUSBChecksum, "Checksum : 0x" + QString("%1").arg(checksum, 4, 16, QChar('0')).toUpper());
    ProgramFileReady = true;
    // Another file in the buffer than the one the panel offers, or the same file changed
    // on disk since it was checked, makes its "is Ready!" stale.
    if (!offer_.StillHolds(UpdateFilePath)) {
        ImageReplaced(kImageReplacedText);
    }
}

void TForm1::AddIspFileItem() {
    const QString path = QString::fromStdString(UpdateFilePath);
    if (cbxReadISPFile->findText(path, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0) cbxReadISPFile->addItem(path);
    cbxReadISPFile->setCurrentText(path);
}

void TForm1::USBLoadFileBitBtnClick() { ReadProgramFile1(); }

void TForm1::MainPageControlChange(int) {
    if (MainPageControl->currentWidget() == PageMI2CCtrl) PageMI2CCtrl->PageActivated();
}

void TForm1::SimulatedReplugClick() {
    if (!options_.simulatedProduct) return;
    // The moment a user most wants to try: the update ends as after a real unplug, and
    // the product comes back a second later (the window stays finished).
    if (ActionGate::Current() == Activity::SimpleUpdate) {
        if (simReplugDueUs_ != 0 || !options_.simulatedProduct->Unplug()) return;
        simReplugDueUs_ = CurrentClock().NowUs() + kSimReplugUs;
        simReplugTimer_->start(static_cast<int>(kSimReplugUs / 1000));
        return;
    }
    if (ActionGate::DeviceBusy()) return;
    if (!options_.simulatedProduct->Unplug()) {
        options_.simulatedProduct->Replug();
        return;
    }
    // The monitor sees the product gone at once, as after a real unplug; its next
    // ticks find it again and reload the update file.
    Timer1Timer();
    options_.simulatedProduct->Replug();
}

void TForm1::SimulatedReplugDue() {
    if (simReplugDueUs_ == 0) return;
    const std::uint64_t now = CurrentClock().NowUs();
    if (now < simReplugDueUs_) {
        // The timer and the program's clock part ways (a virtual clock): look again then.
        const std::uint64_t leftMs = (simReplugDueUs_ - now + 999) / 1000;
        if (!simReplugTimer_->isActive()) simReplugTimer_->start(static_cast<int>(leftMs));
        return;
    }
    simReplugDueUs_ = 0;
    simReplugTimer_->stop();
    options_.simulatedProduct->Replug();
}

void TForm1::PlaceOnScreen() {
    const QRect available = AvailableScreenArea(*this);
    if (available.isEmpty()) return;
    // The frame counts as part of the window once it is known (after the first show).
    const QRect frame = frameGeometry();
    const QPoint inset = geometry().topLeft() - frame.topLeft();
    const QRect designed(QPoint(kDesignedLeft, kDesignedTop) - inset, frame.size());
    const QPoint at = PlaceInside(designed, available) + inset;
    if (at != geometry().topLeft()) setGeometry(QRect(at, size()));
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (placedOnShow_ || event->spontaneous()) return;
    placedOnShow_ = true;
    PlaceOnScreen();
}

QComboBox* TForm1::IspFileBox() { return cbxReadISPFile; }

void TForm1::ImageReplaced(const QString& why) {
    if (!btnSimpleAuto->isEnabled() || UpdateFinished) return;
    btnSimpleAuto->setEnabled(false);
    SetPanelColour(pnlUSBExist, ClBtnFace());
    SetCaption(lblUpdaeFileStatus, why);
    offer_.Withdraw();
}

void TForm1::PumpMessages() {
    // A replug due on the program's clock: a virtual clock in tests, which the replug
    // timer does not follow, moves on only while the update runs.
    SimulatedReplugDue();
    QCoreApplication::processEvents();
}

// The one-button update's display: the panel's process label and button. The passes
// report through the ISP page's own reporter.
class TForm1::UpdateView final : public SimpleUpdateView {
public:
    explicit UpdateView(TForm1& form) : form_(form) {}

    // The verdict: the bar's last state (no events run here; the message loop paints it).
    // The log's record ends with the update's outcome; one cut short by an exception
    // ends here.
    ~UpdateView() override {
        form_.ShowUpdateProgress();
        form_.log_->End();
    }

    void ShowProcess(const std::string& text) override {
        SetCaption(form_.lblISPProcStatus, QString::fromStdString(text));
    }
    void SetProcessPointSize(int points) override {
        QFont font = form_.lblISPProcStatus->font();
        font.setPointSize(points);
        form_.lblISPProcStatus->setFont(font);
        form_.lblISPProcStatus->adjustSize();
    }
    void SetProcessColour(ProcessColour colour) override {
        switch (colour) {
        case ProcessColour::Red: SetTextColour(form_.lblISPProcStatus, ClRed()); break;
        case ProcessColour::Blue: SetTextColour(form_.lblISPProcStatus, ClBlue()); break;
        case ProcessColour::WindowText: SetTextColour(form_.lblISPProcStatus, ClWindowText()); break;
        }
    }
    void SetButton(const std::string& caption, bool enabled) override {
        form_.btnSimpleAuto->setText(QString::fromStdString(caption));
        form_.btnSimpleAuto->setEnabled(enabled);
    }
    void PumpMessages() override {
        form_.ShowUpdateProgress();
        form_.PumpMessages();
    }
    // The update's outcome says it: a chip left in update mode only while the device is
    // still attached, the device gone otherwise, or the flash left unprotected.
    void ShowFileStatus(const std::string& text) override {
        const QString caption = QString::fromStdString(text);
        // A close refused meanwhile puts back the text from before the refusal: this one.
        form_.closePolicy_.FileTextChanged(text);
        SetCaption(form_.lblUpdaeFileStatus, caption);
    }

private:
    TForm1& form_;
};

// The passes report to the ISP page as always, and the bar follows at their pump points.
// While the page cannot be seen (outside the engineering layout, or another tab is
// in front) its labels are not touched per block: they take the last texts when the
// page is shown (before it paints) or when the update ends.
class TForm1::UpdatePasses final : public QObject, public PassReporter {
public:
    UpdatePasses(TForm1& form, PassReporter& page) : form_(form), page_(page) {
        form_.PageISPCtrl->installEventFilter(this);
    }
    ~UpdatePasses() override {
        form_.PageISPCtrl->removeEventFilter(this);
        Flush();
    }
    UpdatePasses(const UpdatePasses&) = delete;
    UpdatePasses& operator=(const UpdatePasses&) = delete;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == form_.PageISPCtrl && event->type() == QEvent::Show) Flush();
        return false;
    }

    void ShowProgress(const std::string& text) override {
        Forward(text, lastProgress_, progressPending_, &PassReporter::ShowProgress);
    }
    void ShowStep(const std::string& text) override { Forward(text, lastStep_, stepPending_, &PassReporter::ShowStep); }
    void ShowStatusRegister(std::uint8_t status) override { page_.ShowStatusRegister(status); }
    void PumpMessages() override {
        form_.ShowUpdateProgress();
        page_.PumpMessages();
    }
    bool ShouldStop() override { return page_.ShouldStop(); }
    bool ChooseDumpFile(std::string& path) override { return page_.ChooseDumpFile(path); }

private:
    void Flush() {
        if (progressPending_) page_.ShowProgress(lastProgress_);
        if (stepPending_) page_.ShowStep(lastStep_);
        progressPending_ = stepPending_ = false;
    }
    void Forward(const std::string& text, std::string& last, bool& pending,
                 void (PassReporter::*show)(const std::string&)) {
        if (form_.PageISPCtrl->isVisible()) {
            (page_.*show)(text);
            pending = false;
        } else {
            last = text;
            pending = true;
        }
    }

    TForm1& form_;
    PassReporter& page_;
    std::string lastProgress_;
    std::string lastStep_;
    bool progressPending_ = false;
    bool stepPending_ = false;
};

void TForm1::ShowUpdateProgress() {
    if (!progress_.Visible()) return;
    // A repaint of the bar costs tens of microseconds: at most five a second (a short
    // update fills faster than that), and at once when an attempt starts or ends.
    const std::uint64_t now = CurrentClock().NowUs();
    const bool turn = progress_.Phase() != linePhase_ || prgUpdate->isHidden();
    const int percent = progress_.Percent();
    if (percent != shownPercent_ && (turn || now - barChangedUs_ >= kProgressBarStepUs)) {
        prgUpdate->setValue(percent);
        shownPercent_ = percent;
        barChangedUs_ = now;
    }
    // The line changes a few times a second at most: it is looked at again when a
    // quarter second has passed, or the attempt or the phase has changed.
    if (turn || now - lineCheckedUs_ >= kProgressLineCheckUs) {
        lineCheckedUs_ = now;
        linePhase_ = progress_.Phase();
        const QString text = QString::fromStdString(progress_.Text());
        if (text != shownProgressText_) {
            lblUpdateProgress->setText(text);
            shownProgressText_ = text;
        }
    }
    if (prgUpdate->isHidden()) {
        prgUpdate->show();
        lblUpdateProgress->show();
    }
}

void TForm1::btnSimpleAutoClick() {
    // A click that arrives while the update (or any device action) runs starts nothing.
    if (!ActionGate::UpdateMayStart()) return;
    // A build that cannot put this chip into update mode says so in place of the
    // confirmation, and sends nothing.
    if (IspModeRefused()) return;
    {
        UpdateView view(*this);
        UpdatePasses passes(*this, PageISPCtrl->Reporter());
        // The bar and the log follow the update's events.
        FlashObservers listeners{&progress_, log_};
        UpdateDevice(&listeners, &view, &passes);
    }
    RestoreFileStatusAfterRefusedClose();
}

}  // namespace tavric
