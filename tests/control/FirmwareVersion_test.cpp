/*
 * Checks how the firmware version is read from the device and turned into text.
 * ReadFirmwareVersion returns whether the read was attempted, while the version's own read flag
 * tells whether it succeeded, so callers need both.
 */
#include "control/FirmwareVersion.h"

#include "ControlFixture.h"
#include "RecordingLink.h"
#include "control/ActionGate.h"

namespace tavric::test {
namespace {

TEST(FirmwareVersionText, DecimalNumbersOrUnknown) {
    struct Case {
        FirmwareVersion version;
        const char* text;
    };
    // The minor number is printed without padding, so 2 and 0 give V2.0. With read false the
    // numbers are ignored.
    for (const Case& c :
         {Case{{true, 1, 12}, "Current Firmware:V1.12"}, Case{{true, 2, 0}, "Current Firmware:V2.0"},
          Case{{true, 255, 9}, "Current Firmware:V255.9"}, Case{{false, 1, 2}, "Current Firmware:unknown"}}) {
        EXPECT_EQ(FirmwareVersionText(c.version), c.text);
    }
}

class FirmwareVersionTest : public ControlTest {
protected:
    void SetUp() override {
        // The base must run first, since it attaches io to Usb before the link is connected.
        ControlTest::SetUp();
        ASSERT_TRUE(ConnectRecordingLink(io, LinkState::Connected));
    }
};

TEST_F(FirmwareVersionTest, ReadsBothRegistersOfTheMailboxBankInOneOpen) {
    // Two replies serve three requests: the bank select takes none, so 1 becomes the major and 12
    // the minor.
    io.replies = {{1}, {12}};
    FirmwareVersion v;
    ASSERT_TRUE(ReadFirmwareVersion(v));
    EXPECT_TRUE(v.read);
    EXPECT_EQ(v.major, 1);
    EXPECT_EQ(v.minor, 12);
    EXPECT_FALSE(Usb.IsOpen());
    EXPECT_EQ(io.CountOf(RecordingDeviceIo::Call::Open), 1u);
    EXPECT_EQ(io.CountOf(RecordingDeviceIo::Call::Close), 1u);
    const auto sent = io.DecodedControls();
    ASSERT_EQ(sent.size(), 3u);  // bank select, major, minor
    EXPECT_EQ(sent[0].bRequest, 0x90);
    EXPECT_EQ(sent[1].bRequest, 0x91);
    EXPECT_EQ(sent[2].bRequest, 0x91);
}

TEST_F(FirmwareVersionTest, AFailedReadIsUnknown) {
    io.controlResult = false;
    // Starts with an old 3.4 to show that a failed read does not leave it on display.
    FirmwareVersion v{true, 3, 4};
    ASSERT_TRUE(ReadFirmwareVersion(v));
    EXPECT_FALSE(v.read);
    EXPECT_EQ(FirmwareVersionText(v), "Current Firmware:unknown");
}

TEST_F(FirmwareVersionTest, NothingIsSentWhileAnotherActionRuns) {
    ActionGate::Entry running(Activity::ReadAllRegisters);
    FirmwareVersion v{true, 3, 4};
    EXPECT_FALSE(ReadFirmwareVersion(v));
    EXPECT_TRUE(io.calls.empty());
    EXPECT_EQ(v.major, 3);
}

}  // namespace
}  // namespace tavric::test
