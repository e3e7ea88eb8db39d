// Every text of the panel stays whole inside it, whatever sans face the machine has:
// the design's texts at the design size, the tool's own file texts at the largest
// size that fits. CTest runs these with Liberation Sans and again with DejaVu Sans
// alone (tests/app/CMakeLists.txt).
#include <QFont>
#include <QFontInfo>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <string>
#include <vector>

#include "WindowFixture.h"
#include "control/BehaviourTexts.h"
#include "flash/IspScope.h"
#include "pages/PageKit.h"

namespace tavric::test {
namespace {

constexpr int kFileTextPixelSize = 16;  // the design's "MS Sans Serif" 16 pixels
constexpr int kSmallestPixelSize = 11;  // the window's own design size
constexpr int kVerdictPoints = 16;      // the process text's size after a verdict or a cancel

class PanelTextFitTest : public WindowTest {
protected:
    // The right edge of the label stays inside the panel, and the label is as wide as
    // its text: nothing is cut.
    static void ExpectWhole(const TForm1& w, const QLabel* label, const std::string& text) {
        EXPECT_EQ(Text(label), text);
        EXPECT_LE(label->x() + label->width(), w.pnlUSB->width()) << text;
        EXPECT_GE(label->width(), label->sizeHint().width()) << text;
        EXPECT_FALSE(label->wordWrap()) << text;
    }
    // How wide the label would be with its text at `pixelSize`.
    static int WidthAt(const QLabel* label, int pixelSize) {
        QFont font = label->font();
        font.setPixelSize(pixelSize);
        QLabel probe(label->text());
        probe.setFont(font);
        probe.adjustSize();
        return probe.width();
    }
};

// The tool's own texts on the file label: every refusal (at the longest line number a
// text under the size limit can reach) and what an update or a refused close still
// has to say.
std::vector<std::string> OwnFileTexts() {
    std::vector<std::string> texts;
    for (const UpdateFileProblem& problem : kUpdateFileProblems) {
        texts.push_back(UpdateFileRefusedText(
            "TR1.hex", {UpdateFileVerdict::NotIntelHex, problem.text, problem.inLine ? kHexTextLimit : 0}));
    }
    for (const char* text : {kStillInUpdateModeText, kDeviceGoneText, kFlashLeftUnprotectedText, kCloseRefusedText,
                             kImageReplacedText, kImageReplacedByDefaultText, kImageReplacedByCurrentFileText}) {
        texts.emplace_back(text);
    }
    return texts;
}

TEST_F(PanelTextFitTest, TheFontSetOfTheTestIsTheOneInUse) {
    const char* family = std::getenv("TAVRIC_TEST_FONT_FAMILY");
    if (family == nullptr) GTEST_SKIP() << "no font set of its own: run by hand, or the Windows build";
    TForm1& w = Window();
    for (const QLabel* label : {w.lblDetectDevice, w.lblUpdaeFileStatus, w.lblISPProcStatus}) {
        EXPECT_EQ(QFontInfo(label->font()).family().toStdString(), family) << label->objectName().toStdString();
    }
}

TEST_F(PanelTextFitTest, EveryOwnFileTextStaysWholeInsideThePanel) {
    TForm1& w = Window();
    QLabel* label = w.lblUpdaeFileStatus;
    const QString family = QFontInfo(label->font()).family();
    for (const std::string& text : OwnFileTexts()) {
        SetCaption(label, QString::fromStdString(text));
        ExpectWhole(w, label, text);
        const int size = label->font().pixelSize();
        EXPECT_LE(size, kFileTextPixelSize) << text;
        EXPECT_GE(size, kSmallestPixelSize) << text;
        // The largest size that fits: one pixel more would not.
        if (size < kFileTextPixelSize) {
            EXPECT_GT(label->x() + WidthAt(label, size + 1), w.pnlUSB->width()) << text;
        }
        EXPECT_EQ(QFontInfo(label->font()).family(), family) << text;
        EXPECT_FALSE(label->font().bold()) << text;
    }
}

TEST_F(PanelTextFitTest, TheDesignTextsKeepTheDesignSize) {
    TForm1& w = Window();
    const std::vector<std::string> own = OwnFileTexts();
    const std::vector<std::string> design = {kNoUpdateFileText, UpdateFileReadyText("TR1.hex"),
                                             UpdateFileReadyText("TR1.bin")};
    for (const std::string& text : design) {
        // Each after the widest own text, which may have taken a smaller size.
        for (const std::string& before : own) SetCaption(w.lblUpdaeFileStatus, QString::fromStdString(before));
        SetCaption(w.lblUpdaeFileStatus, QString::fromStdString(text));
        ExpectWhole(w, w.lblUpdaeFileStatus, text);
        EXPECT_EQ(w.lblUpdaeFileStatus->font().pixelSize(), kFileTextPixelSize) << text;
    }
    for (const std::string& text :
         {std::string(kNoDeviceAvailableText), std::string(kUpdateDevice2fc6Text), std::string(kUpdateDevice0ea0Text),
          kFoundDevicePrefix + std::string(SupportedDevices[0].displayName)}) {
        SetCaption(w.lblDetectDevice, QString::fromStdString(text));
        ExpectWhole(w, w.lblDetectDevice, text);
        EXPECT_EQ(w.lblDetectDevice->font().pixelSize(), kFileTextPixelSize) << text;
    }
}

TEST_F(PanelTextFitTest, TheProcessLabelsOwnTextFitsAtEverySizeItTakes) {
    TForm1& w = Window();
    // The design's 21 pixels, and the verdict's 16 points that an earlier cancel leaves.
    for (const bool afterACancel : {false, true}) {
        if (afterACancel) {
            QFont font = w.lblISPProcStatus->font();
            font.setPointSize(kVerdictPoints);
            w.lblISPProcStatus->setFont(font);
        }
        SetCaption(w.lblISPProcStatus, kNothingToWriteText);
        ExpectWhole(w, w.lblISPProcStatus, kNothingToWriteText);
    }
}

TEST_F(PanelTextFitTest, AReadyFileAfterAReplacedImageTakesTheDesignSizeBack) {
    WriteFile("TR1.hex", IntelHexOf({1, 2, 3}));
    TForm1& w = Window();
    w.ReadProgramFile1();
    ASSERT_TRUE(w.btnSimpleAuto->isEnabled());
    w.ImageReplaced(kImageReplacedByDefaultText);
    ExpectWhole(w, w.lblUpdaeFileStatus, kImageReplacedByDefaultText);
    w.ReadProgramFile1();
    ExpectWhole(w, w.lblUpdaeFileStatus, UpdateFileReadyText("TR1.hex"));
    EXPECT_EQ(w.lblUpdaeFileStatus->font().pixelSize(), kFileTextPixelSize);
}

TEST_F(PanelTextFitTest, ARefusedCloseAndItsRestoredTextBothFit) {
    WriteFile("TR1.hex", IntelHexOf({1, 2, 3}));
    TForm1& w = Window();
    w.ReadProgramFile1();
    w.ImageReplaced(kImageReplacedByDefaultText);
    const int replacedSize = w.lblUpdaeFileStatus->font().pixelSize();
    w.show();
    {
        DeviceActionGuard action;
        EXPECT_FALSE(w.close());
        ExpectWhole(w, w.lblUpdaeFileStatus, kCloseRefusedText);
    }
    w.RestoreFileStatusAfterRefusedClose();
    ExpectWhole(w, w.lblUpdaeFileStatus, kImageReplacedByDefaultText);
    EXPECT_EQ(w.lblUpdaeFileStatus->font().pixelSize(), replacedSize);
}

}  // namespace
}  // namespace tavric::test
