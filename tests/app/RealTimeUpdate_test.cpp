// The window's one-button update on the simulated product with the real clock (CTest label
// `realtime`): every modeled bus and flash time passes for real, as in a --simulate run,
// also where the platform's short sleeps return at once (Wine, Windows). A small image keeps
// it to a few seconds.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTimer>
#include <algorithm>

#include "WindowFixture.h"
#include "sim/SimConstants.h"
#include "sim/SimDeviceIo.h"

namespace tavric::test {
namespace {

class RealTimeUpdateTest : public WindowTest {
protected:
    sim::SimDeviceIo simIo;
};

TEST_F(RealTimeUpdateTest, TheOneButtonUpdateSucceedsOnTheRealClock) {
    InstallClock(nullptr);  // the real clock, until the fixture restores its own
    const std::vector<std::uint8_t> image = SampleImage(4096);
    WriteFile("TR1.hex", IntelHexOf(image));
    const sim::SimDeviceId device = simIo.Plug(sim::kSimProduct, sim::DefaultFlashPart());
    Usb.SetDeviceIo(&simIo);
    TForm1& w = Window();
    w.Timer1Timer();
    ASSERT_TRUE(w.btnSimpleAuto->isEnabled());

    w.btnSimpleAuto->click();
    EXPECT_EQ(Text(w.lblISPProcStatus), "Firmware update success!");
    EXPECT_TRUE(std::equal(image.begin(), image.end(), simIo.Flash(device).Memory().begin()));
    EXPECT_EQ(simIo.FailedCount(), 0u) << simIo.Chip(device).LastStall();
}

}  // namespace
}  // namespace tavric::test
