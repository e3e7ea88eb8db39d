// Full-size updates over the Linux backend and real libusb on each flash part: about
// 32,000 control transfers each (label `long`, not in the default run).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "UsbFixture.h"
#include "UsbUpdate.h"

namespace tavric {
namespace {

class FullUpdateOverUsb : public test::UsbFixture, public ::testing::WithParamInterface<std::size_t> {
protected:
    test::UpdateScope update;
};
INSTANTIATE_TEST_SUITE_P(UpdateOverUsb, FullUpdateOverUsb, ::testing::Range<std::size_t>(0, sim::FlashParts().size()),
                         [](const auto& info) {
                             const std::string name = sim::FlashParts()[info.param].name;
                             return name.substr(0, name.find(' '));  // the JEDEC ID
                         });

TEST_P(FullUpdateOverUsb, Writes256KiBAndReportsSuccess) {
    const sim::FlashPart& part = sim::FlashParts()[GetParam()];
    bus.Plug(sim::kSimProduct, part);
    Start();
    ASSERT_TRUE(Find(sim::kSimProduct));
    const auto image = test::LoadTestImage(sizeof FirmwareImage);

    EXPECT_EQ(RunSimpleUpdate(update.view).result, SimpleUpdateResult::Success) << update.view.process;
    EXPECT_EQ(update.view.process, "Firmware update success!");
    EXPECT_TRUE(std::equal(image.begin(), image.end(), bus.Chip(0).Flash().Memory().begin()));
    EXPECT_FALSE(bus.Chip(0).InIspMode());
}

}  // namespace
}  // namespace tavric
