// --simulate-image: the simulated flash starts with an update file's bytes, loaded as
// the update file is, and erased above them; the image buffer is left as it was.
#include "control/SimulatedProduct.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "IntelHexOf.h"
#include "Pattern.h"
#include "ScratchDir.h"
#include "control/StartOptions.h"
#include "device/VeltraxUsb.h"
#include "image/FirmwareImage.h"
#include "platform/Clock.h"
#include "protocol/Registers.h"
#include "protocol/SpiFlash.h"

namespace tavric {
namespace {

using tavric::test::Pattern;

// Loading an update file normally fills the global FirmwareImage and ImageLength. SetUp gives both
// recognisable values, so a test can tell whether LoadFlashImage put them back.
class SimulatedImage : public ::testing::Test {
protected:
    void SetUp() override {
        std::fill(std::begin(FirmwareImage), std::end(FirmwareImage), std::uint8_t{0x5A});
        ImageLength = 123;
    }
    // ReadFlash returns early when a read fails and leaves the link open, so it is closed here,
    // and the found device is forgotten before the next test.
    void TearDown() override {
        Usb.Close();
        Usb.ClearFound();
    }

    // The first `n` bytes of the simulated flash from `address`, read through the link.
    static std::vector<std::uint8_t> ReadFlash(std::uint32_t address, std::uint32_t n) {
        // The order matters: the path kind and match text choose what Connect looks for, Open
        // needs the device it found, and the flash is read in ISP mode. Both are undone at the end
        // so that the next call can start from the beginning.
        Usb.SetAudioPath(false);
        Usb.SetMatchText("vid_2fc6&pid_6000");
        Usb.Connect();
        Usb.Open();
        SetIspMode(true);
        std::vector<std::uint8_t> bytes;
        std::uint8_t block[kFlashReadMax];
        // Reads at most kFlashReadMax bytes at a time and shortens the last block to what is left,
        // so nothing past address + n is asked for.
        for (std::uint32_t at = address; at < address + n;) {
            const std::uint32_t count = std::min<std::uint32_t>(kFlashReadMax, address + n - at);
            // A failed read gives an empty vector, which cannot equal the bytes a test expects.
            if (!FlashRead(at, static_cast<std::uint16_t>(count), block)) return {};
            bytes.insert(bytes.end(), block, block + count);
            at += count;
        }
        SetIspMode(false);
        Usb.Close();
        return bytes;
    }

    // Members are built in this order: the ScopedClock takes a reference to the clock, so the
    // clock must come first.
    VirtualClock clock;
    ScopedClock scoped{clock};
    test::ScratchDir dir{"simulated-image"};
};

// The same 5000 bytes go in as .bin and as .hex and must end up alike in the flash. The 600 bytes
// straight after them and the 256 up to 0x80000 must read as erased.
TEST_F(SimulatedImage, TheFlashHoldsTheFileAndIsErasedAboveIt) {
    const std::vector<std::uint8_t> bytes = Pattern(5000, 1);
    for (const std::string& path : {dir.Write("old.bin", bytes), dir.Write("old.hex", test::IntelHexOf(bytes))}) {
        SCOPED_TRACE(path);
        SimulatedProduct bus;
        std::string problem;
        ASSERT_TRUE(bus.Attach(SimulatedDevice::Update2fc6, "", problem)) << problem;
        ASSERT_TRUE(bus.LoadFlashImage(path, problem)) << problem;
        EXPECT_TRUE(problem.empty()) << problem;
        EXPECT_EQ(ReadFlash(0, 5000), bytes);
        EXPECT_EQ(ReadFlash(5000, 600), std::vector<std::uint8_t>(600, kErasedByte));
        EXPECT_EQ(ReadFlash(0x7FF00, 256), std::vector<std::uint8_t>(256, kErasedByte));
        // The update file the front end loads later finds the buffer as it was.
        EXPECT_EQ(ImageLength, 123u);
        EXPECT_TRUE(
            std::all_of(std::begin(FirmwareImage), std::end(FirmwareImage), [](std::uint8_t b) { return b == 0x5A; }));
    }
}

// The flash is read after the refusal to show that the failed load wrote nothing to it.
TEST_F(SimulatedImage, AFileThatCannotBeLoadedIsRefusedAndChangesNothing) {
    const struct {
        std::string path;
        const char* problem;
    } cases[] = {
        {dir.Write("notes.txt", std::string("text")), ": not an update file (.hex or .bin)"},
        {(dir.Path() / "missing.bin").string(), ": cannot open the file"},
    };
    for (const auto& c : cases) {
        SimulatedProduct bus;
        std::string problem;
        ASSERT_TRUE(bus.Attach(SimulatedDevice::Update2fc6, "", problem)) << problem;
        EXPECT_FALSE(bus.LoadFlashImage(c.path, problem));
        EXPECT_EQ(problem, "--simulate-image=" + c.path + c.problem);
        EXPECT_EQ(ReadFlash(0, 64), std::vector<std::uint8_t>(64, kErasedByte));
        EXPECT_EQ(ImageLength, 123u);
    }
}

// An empty name is an error, but a name without --simulate is only a warning.
TEST_F(SimulatedImage, TheOptionIsSharedAndNeedsSimulate) {
    const StartOptions o = ParseStartOptions({"--simulate=2fc6", "--simulate-image=old.hex"});
    EXPECT_TRUE(o.error.empty()) << o.error;
    EXPECT_EQ(o.simulateImage, "old.hex");
    EXPECT_EQ(ParseStartOptions({"--simulate", "--simulate-image="}).error,
              "--simulate-image needs a value: --simulate-image=VALUE");
    EXPECT_EQ(ParseStartOptions({"--simulate-image=old.hex"}).warnings,
              std::vector<std::string>{"--simulate-image has no effect without --simulate"});
    EXPECT_NE(HelpText("tavric-update", {}).find("--simulate-image=FILE"), std::string::npos);
}

}  // namespace
}  // namespace tavric
