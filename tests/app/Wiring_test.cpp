// The window and its pages meet through typed members: these follow each connection
// from one side to the other in a whole window.
#include <QLineEdit>
#include <QTabWidget>
#include <QTimer>

#include "PressKey.h"
#include "WindowFixture.h"
#include "pages/BinFilePage.h"
#include "pages/I2cPage.h"
#include "pages/InformationPage.h"
#include "pages/IspPage.h"
#include "pages/ParameterPage.h"
#include "pages/RegisterPage.h"
#include "protocol/I2cMaster.h"

namespace tavric::test {
namespace {

class WiringTest : public WindowTest {};

TEST_F(WiringTest, TheSpecialI2cAddressShowsOnTheI2cAccessPage) {
    TForm1& w = Window();
    // The text is typed in lower case and committed by the Return key; the hex digits must reach
    // the shared slave address as 0x6A and the other page's edit as upper-case "6A".
    w.Information->edtMI2CAddr1->setText("6a");
    PressKey(w.Information->edtMI2CAddr1, Qt::Key_Return);
    EXPECT_EQ(I2cSlaveAddress, 0x6A);
    EXPECT_EQ(w.PageMI2CCtrl->AddressEdit()->text(), "6A");
}

TEST_F(WiringTest, TheTabTableBuildsEveryPageIntoItsMemberInTabOrder) {
    TForm1& w = Window();
    // Listed in tab order, since entry i is compared with tab i and row i of kTabPages; a new
    // table row needs its member at the same position here.
    const QWidget* members[] = {w.TabSheet1, w.PageMI2CCtrl, w.PageISPCtrl, w.Parameter, w.Information, w.BinFile};
    ASSERT_EQ(w.MainPageControl->count(), kTabPageCount);
    for (int i = 0; i < kTabPageCount; ++i) {
        SCOPED_TRACE(kTabPages[i].title);
        EXPECT_EQ(w.MainPageControl->widget(i), members[i]);
        EXPECT_EQ(w.MainPageControl->tabText(i).toStdString(), kTabPages[i].title);
        // Window() without options gives the compact layout, so a tab is visible exactly when its
        // row is flagged compact.
        EXPECT_EQ(w.MainPageControl->isTabVisible(i), kTabPages[i].compact);
    }
}

TEST_F(WiringTest, TheUpdateFileChecksumShowsOnTheIspPage) {
    // The three bytes add up to 1 + 2 + 3 = 6, hence 0x0006 on the label.
    WriteFile("TR1.bin", std::string("\x01\x02\x03", 3));
    TForm1& w = Window();
    // The path is set by hand because no monitor tick runs here to find the file.
    UpdateFilePath = PathOf("TR1.bin");
    w.ReadProgramFile();
    EXPECT_EQ(Text(w.PageISPCtrl->lblUSBChecksum), "Checksum : 0x0006");
}

}  // namespace
}  // namespace tavric::test
