/*
 * Drives the page through its buttons, with scripted answers in place of file dialogs and a fake
 * host that records when the image is replaced. Choosing a file loads it into ModifyImage and
 * searches it for a marker; the result goes to TableOffset and the status label and decides
 * whether the next controls are enabled. Choosing a target path then enables Save, which copies
 * DefaultImage into both image buffers and writes no file. The remaining tests cover cancelled
 * dialogs, the direct call at start-up and the refusal while a device action runs.
 */
#include "pages/BinFilePage.h"

#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextDocument>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "FreshProgramState.h"

#include "FakePageHost.h"
#include "ImageBuffers.h"
#include "ScratchDir.h"
#include "ScriptedDialogs.h"
#include "image/DefaultImage.h"
#include "image/FirmwareImage.h"
#include "image/ModifyImage.h"
#include "pages/PageKit.h"

namespace tavric {
namespace {

namespace fs = std::filesystem;
using test::DialogCall;
using test::ScriptedDialogs;

class BinFilePageTest : public ::testing::Test, protected test::FreshProgramState {
protected:
    // The order of these members matters: dialogs is handed to dialogScope and host to page. They
    // are built from top to bottom and destroyed in reverse, so each one outlives what was built
    // on it.
    ScriptedDialogs dialogs;
    ScopedDialogs dialogScope{dialogs};
    test::FakePageHost host;
    BinFilePage page{host};
    test::ScratchDir scratch{"tavric_binfile_"};
    const fs::path& dir = scratch.Path();

    void SetUp() override { test::ClearImageBuffers(); }
    std::string Write(const std::string& name, const std::string& bytes) { return scratch.Write(name, bytes); }
    // Overwrites bytes in place, so the size stays as asked while the marker fits. Otherwise the
    // string grows: with size 0x100 and the 13-character marker at 0xFF, one byte is replaced and
    // the result is 0x10C long.
    static std::string WithMarkerAt(std::size_t size, std::size_t at, const char* marker = "VXUSB_Table01") {
        std::string bytes(size, '\x00');
        bytes.replace(at, std::char_traits<char>::length(marker), marker);
        return bytes;
    }
    // The answer is queued first because click() runs the handler, dialog included, before it
    // returns.
    void ChooseCurrentFile(const std::string& path) {
        dialogs.fileAnswers.push_back(path);
        page.CurrentFileBitBtn->click();
    }
};

TEST_F(BinFilePageTest, ControlsStartAsTheChainWants) {
    EXPECT_EQ(page.Label13->text(), "Modify User parameter and save to new Binary File");
    EXPECT_EQ(page.GroupBox9->title(), "User information New Setting ");
    EXPECT_EQ(page.btnSaveBin->text(), " Save");
    EXPECT_EQ(page.btnSaveBitBin->text(), "New File");
    EXPECT_EQ(page.lblCurrentFilePath->text(), "...");
    EXPECT_EQ(page.lblSaveBinPath->text(), "...");
    EXPECT_EQ(page.CurrentFileBitBtn->text(), "Current File");
    EXPECT_EQ(page.btnCheck->text(), "Check");
    EXPECT_EQ(page.lblStatusReport->text(), "");
    EXPECT_EQ(page.lblSaveDone->text(), "");
    struct FontCase {
        QWidget* widget;
        const char* family;
        int pixels;
    };
    const FontCase fonts[] = {
        {page.Label13, "Arial", 16},     {page.btnCheck, "Calibri", 16},     {page.btnSaveBin, "Calibri", 16},
        {page.GroupBox9, "Calibri", 15}, {page.labedtNewVID, "Courier", 11}, {page.labedtNewPID, "Courier", 11},
    };
    for (const FontCase& f : fonts) {
        SCOPED_TRACE(f.widget->objectName().toStdString());
        EXPECT_EQ(f.widget->font().family(), f.family);
        // pixelSize() returns -1 for a font that was set in points, so this also requires the
        // sizes to be given in pixels.
        EXPECT_EQ(f.widget->font().pixelSize(), f.pixels);
    }
    EXPECT_TRUE(page.CurrentFileBitBtn->isEnabled());
    for (QWidget* w :
         std::initializer_list<QWidget*>{page.btnCheck, page.GroupBox9, page.btnSaveBitBin, page.btnSaveBin})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_EQ(page.labedtNewVID->text(), "2FC6");
    EXPECT_EQ(page.labedtNewPID->text(), "6012");
    const char* texts[5] = {"Veltrax-inc", "Veltrax-inc UAC22", "VXUA170405", "Primary Play Interface",
                            "Record Interface"};
    const char* labels[5] = {"Manufacture:", "Product Name:", "Serial Number:", "Play Port:", "Record Port:"};
    for (int i = 0; i < 5; ++i) {
        // findChild looks a widget up by object name, so the names edtNewStr0 to edtNewStr4 have
        // to carry the same index as the array.
        EXPECT_EQ(page.findChild<QLineEdit*>(QString("edtNewStr%1").arg(i)), page.edtNewStr[i]);
        EXPECT_EQ(page.edtNewStr[i]->text(), texts[i]);
        EXPECT_EQ(page.lblNewStr[i]->text(), labels[i]);
        EXPECT_EQ(page.edtNewStr[i]->font().family(), "Courier");
        EXPECT_EQ(page.edtNewStr[i]->font().pixelSize(), 11);
    }
}

TEST_F(BinFilePageTest, CurrentFileWithMarkerEnablesTheNextSteps) {
    const std::string path = Write("fw.bin", WithMarkerAt(0x4000, 0x1234));
    ChooseCurrentFile(path);
    ASSERT_EQ(dialogs.CountOf(DialogCall::Open), 1u);
    EXPECT_EQ(dialogs.calls[0].text, "Hex File|*.hex;*.h00|Binary File|*.bin");
    EXPECT_EQ(dialogs.calls[0].caption, "*.hex");
    EXPECT_EQ(ModifyFilePath, path);
    EXPECT_EQ(page.lblCurrentFilePath->text().toStdString(), path);
    EXPECT_EQ(TableOffset, 0x1234u);
    EXPECT_EQ(ModifyLength, 0x4000u);
    EXPECT_EQ(page.lblStatusReport->text(), "Load file ready");
    EXPECT_TRUE(page.btnCheck->isEnabled());
    EXPECT_TRUE(page.GroupBox9->isEnabled());
    EXPECT_TRUE(page.btnSaveBitBin->isEnabled());
    // Save also needs a target path, and it stays disabled until btnSaveBitBin has provided one.
    EXPECT_FALSE(page.btnSaveBin->isEnabled());
    EXPECT_EQ(host.replaced.size(), 1u);  // the image buffer was replaced
}

TEST_F(BinFilePageTest, CurrentFileOutcomesTable) {
    struct Case {
        const char* name;
        std::string file;  // written under this name unless empty
        std::string content;
        const char* status;
    };
    // The search goes by ten characters: VXUSB_TabX agrees in nine and fails, while VXUSB_Tabl
    // passes without the rest of the full marker. cut.bin is 0x50 + 9 = 0x59 bytes long, so the
    // tenth character would lie past its end.
    const Case cases[] = {
        {"nine characters are not a marker", "nine.bin", WithMarkerAt(0x100, 0x20, "VXUSB_TabX"),
         "Load file is invalid for modify"},
        {"ten characters are", "ten.bin", WithMarkerAt(0x100, 0x20, "VXUSB_Tabl"), "Load file ready"},
        {"marker cut by the file's end", "cut.bin", std::string(0x50, 'A') + "VXUSB_Tab",
         "Load file is invalid for modify"},
        {"file that cannot be opened", "", "", "Load file is invalid for modify"},
    };
    // One page serves the whole table, so the order matters: the second case enables the controls
    // and the two after it fail, which is what the checks after the loop build on.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.file.empty() ? (dir / "missing.bin").string() : Write(c.file, c.content);
        ChooseCurrentFile(path);
        EXPECT_EQ(page.lblStatusReport->text().toStdString(), c.status);
    }
    // The group, once enabled, stays enabled after a failed search.
    EXPECT_TRUE(page.GroupBox9->isEnabled());
    EXPECT_TRUE(page.btnSaveBitBin->isEnabled());
}

TEST_F(BinFilePageTest, PathsAreShownAsSpelledNotAsMarkup) {
    // Legal in a file name here; as markup the label would show "fw.bin" in bold.
    const std::string current = (dir / "<b>fw</b>.bin").string();
    const std::string target = (dir / "<i>new</i>.bin").string();
    ASSERT_TRUE(Qt::mightBeRichText(QString::fromStdString(current)));
    ChooseCurrentFile(current);
    dialogs.fileAnswers.push_back(target);
    // click() does nothing on a disabled button, and this one is still disabled because no file
    // exists under the chosen path.
    page.btnSaveBitBin->setEnabled(true);
    page.btnSaveBitBin->click();
    for (QLabel* label : {page.lblCurrentFilePath, page.lblSaveBinPath}) {
        SCOPED_TRACE(label->objectName().toStdString());
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
    EXPECT_EQ(page.lblCurrentFilePath->text().toStdString(), current);
    EXPECT_EQ(page.lblSaveBinPath->text().toStdString(), target);
}

TEST_F(BinFilePageTest, CancelledDialogsChangeNothing) {
    // No answer has been queued, and the scripted dialogs treat that as a cancel.
    page.CurrentFileBitBtn->click();
    page.btnSaveBitBin->setEnabled(true);
    page.btnSaveBitBin->click();
    EXPECT_EQ(page.lblCurrentFilePath->text(), "...");
    EXPECT_FALSE(page.btnCheck->isEnabled());
    EXPECT_EQ(page.lblSaveBinPath->text(), "...");
    EXPECT_FALSE(page.btnSaveBin->isEnabled());
    EXPECT_TRUE(host.replaced.empty());
}

TEST_F(BinFilePageTest, CheckSearchesAgainAndClearsSaveDone) {
    ChooseCurrentFile(Write("fw.bin", WithMarkerAt(0x200, 0x80)));
    page.lblSaveDone->setText("x");
    ModifyImage[0x80] = 'x';  // the working copy changes: no marker any more
    // The search reads the copy in memory; the file on disk still has its marker. A search without
    // a hit sets TableOffset back to 0.
    page.btnCheck->click();
    EXPECT_EQ(page.lblSaveDone->text(), "");
    EXPECT_EQ(TableOffset, 0u);
    EXPECT_TRUE(page.GroupBox9->isEnabled());
    ModifyImage[0x80] = 'V';
    page.btnCheck->click();
    EXPECT_EQ(TableOffset, 0x80u);
}

TEST_F(BinFilePageTest, NewFileThenSaveCopiesTheDefaultImage) {
    const std::string image = WithMarkerAt(0x9000, 0x100);
    ChooseCurrentFile(Write("fw.bin", image));
    const std::string target = (dir / "new.bin").string();
    dialogs.fileAnswers.push_back(target);
    page.btnSaveBitBin->click();
    ASSERT_EQ(dialogs.CountOf(DialogCall::Save), 1u);
    EXPECT_EQ(dialogs.calls.back().text, "Binary File|*.bin");
    EXPECT_EQ(dialogs.calls.back().caption, "*.bin");
    EXPECT_EQ(NewFilePath, target);
    EXPECT_EQ(page.lblSaveBinPath->text().toStdString(), target);
    ASSERT_TRUE(page.btnSaveBin->isEnabled());

    page.btnSaveBin->click();
    EXPECT_TRUE(std::equal(DefaultImage.begin(), DefaultImage.end(), ModifyImage.begin()));
    EXPECT_TRUE(std::equal(DefaultImage.begin(), DefaultImage.end(), FirmwareImage));
    EXPECT_EQ(FirmwareImage[0x8000], 0);
    // The lengths stay at the 0x9000 of the chosen file and the offset at its 0x100, although
    // DefaultImage has been copied over the start of both buffers.
    EXPECT_EQ(ModifyLength, 0x9000u);
    EXPECT_EQ(ImageLength, 0x9000u);
    EXPECT_EQ(TableOffset, 0x100u);
    EXPECT_EQ(page.lblStatusReport->text(), "Load file ready");
    EXPECT_FALSE(fs::exists(target));  // no file is written
    // One replacement comes from choosing the file, the other from the save.
    EXPECT_EQ(host.replaced.size(), 2u);
}

TEST_F(BinFilePageTest, StartupCopyRunsWithTheSaveButtonStillDisabled) {
    // The window calls the handler directly at start-up, before anything was chosen.
    page.btnSaveBinClick();
    EXPECT_TRUE(std::equal(DefaultImage.begin(), DefaultImage.end(), ModifyImage.begin()));
    EXPECT_TRUE(std::equal(DefaultImage.begin(), DefaultImage.end(), FirmwareImage));
    EXPECT_EQ(FirmwareImage[0x8000], 0);
    EXPECT_EQ(ModifyImage[0x8000], 0);
    // The default bytes are in both buffers, yet the lengths stay 0 because no file was loaded.
    // Filled buffers therefore do not imply a length.
    EXPECT_EQ(ImageLength, 0u);
    EXPECT_EQ(ModifyLength, 0u);
    EXPECT_EQ(TableOffset, 0u);
    for (QWidget* w :
         std::initializer_list<QWidget*>{page.btnCheck, page.GroupBox9, page.btnSaveBitBin, page.btnSaveBin})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_EQ(page.lblStatusReport->text(), "");
    EXPECT_EQ(page.lblCurrentFilePath->text(), "...");
    EXPECT_EQ(page.lblSaveBinPath->text(), "...");
}

TEST_F(BinFilePageTest, ImageChangesAreRefusedWhileADeviceActionRuns) {
    const std::string path = Write("fw.bin", WithMarkerAt(0x100, 0));
    // Stays in force to the end of the test. The handler has to turn back before it opens a
    // dialog, so the answer queued below is left unused.
    DeviceActionGuard running;
    ChooseCurrentFile(path);
    // Enabled by hand so that the refusal comes from the running action and not from a disabled
    // button.
    page.btnSaveBin->setEnabled(true);
    page.btnSaveBin->click();
    EXPECT_EQ(dialogs.CountOf(DialogCall::Open), 0u);
    EXPECT_EQ(ModifyLength, 0u);
    EXPECT_EQ(FirmwareImage[0], 0);
    EXPECT_TRUE(host.replaced.empty());
}

}  // namespace
}  // namespace tavric
