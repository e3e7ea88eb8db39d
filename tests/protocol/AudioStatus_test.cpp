#include "protocol/AudioStatus.h"
#include "protocol/ProtocolState.h"

#include <gtest/gtest.h>

#include <map>

#include "RecordingDeviceIo.h"
#include "RecordingLink.h"
#include "device/DriverRequests.h"
#include "device/VeltraxUsb.h"
#include "platform/Clock.h"

namespace tavric {
namespace {

using test::RecordingDeviceIo;

TEST(RateTexts, EveryEntryIsEightCharacters) {
    for (std::size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(FrequencyTexts[i].size(), 8u) << i;
        EXPECT_EQ(DsdRateTexts[i].size(), 8u) << i;
    }
    EXPECT_EQ(FrequencyTexts[1], "   48KHz");
    EXPECT_EQ(FrequencyTexts[9], "  768KHz");
    EXPECT_EQ(FrequencyTexts[10], "        ");
    EXPECT_EQ(DsdRateTexts[0], " DoP  64");
    EXPECT_EQ(DsdRateTexts[8], " DSD  64");
    EXPECT_EQ(DsdRateTexts[7], "        ");
    EXPECT_EQ(DsdRateTexts[15], "        ");
}

TEST(RateTexts, EveryEntryAsShown) {
    const char* blank = "        ";
    const std::array<const char*, 16> pcm{" 44.1KHz", "   48KHz", " 88.2KHz", "   96KHz", "176.4KHz", "  192KHz",
                                          "352.8KHz", "  384KHz", "705.6KHz", "  768KHz", blank,      blank,
                                          blank,      blank,      blank,      blank};
    const std::array<const char*, 16> dsd{" DoP  64", " DoP 128", " DoP 256", " DoP 512", blank, blank, blank, blank,
                                          " DSD  64", " DSD 128", " DSD 256", " DSD 512", blank, blank, blank, blank};
    for (std::size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(FrequencyTexts[i], pcm[i]) << i;
        EXPECT_EQ(DsdRateTexts[i], dsd[i]) << i;
    }
}

struct ViewCase {
    const char* name;
    std::uint8_t rate, status;
    std::string_view connect;
    bool muteEnabled;
    std::optional<std::string_view> mute;
    bool formatEnabled;
    std::optional<std::string_view> format, freq;
};
void PrintTo(const ViewCase& c, std::ostream* os) { *os << c.name; }
class StatusViewTest : public ::testing::TestWithParam<ViewCase> {};

TEST_P(StatusViewTest, LabelsFollowTheStatusBits) {
    const ViewCase& c = GetParam();
    const AudioStatusView v = StatusView({c.rate, 0, c.status});
    EXPECT_EQ(v.connect, c.connect);
    EXPECT_EQ(v.muteEnabled, c.muteEnabled);
    EXPECT_EQ(v.mute, c.mute);
    EXPECT_EQ(v.formatEnabled, c.formatEnabled);
    EXPECT_EQ(v.format, c.format);
    EXPECT_EQ(v.rate, c.freq);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StatusViewTest,
    ::testing::Values(
        ViewCase{"Pcm96k", 0x03, 0x01, "USB connected", true, "Playing", true, "PCM", "   96KHz"},
        ViewCase{"NativeDsd128", 0x09, 0x03, "USB connected", true, "Playing", true, "DSD", " DSD 128"},
        ViewCase{"DoP128", 0x01, 0x03, "USB connected", true, "Playing", true, "DSD", " DoP 128"},
        ViewCase{"Muted", 0x03, 0x05, "USB connected", true, "Mute", false, {}, {}},
        ViewCase{"Disconnected", 0x03, 0x00, "USB Disconnected", false, {}, false, {}, {}},
        ViewCase{"DisconnectedIgnoresOtherBits", 0x03, 0x06, "USB Disconnected", false, {}, false, {}, {}},
        ViewCase{"UnusedRateIndex", 0x0C, 0x01, "USB connected", true, "Playing", true, "PCM", "        "},
        ViewCase{"HighRateBitsIgnored", 0xF5, 0x01, "USB connected", true, "Playing", true, "PCM", "  192KHz"}));

// Bank-0 registers of a chip whose firmware answers the HID command after `answerAfter` polls.
class MailboxTest : public ::testing::Test {
protected:
    RecordingDeviceIo io;
    VirtualClock clock;
    ScopedClock scope{clock};
    std::map<std::uint16_t, std::uint8_t> regs;
    std::vector<std::pair<std::uint16_t, std::uint8_t>> writes;
    std::vector<std::uint16_t> reads;
    std::vector<std::uint64_t> readAtMs;  // virtual time slept when each read came
    int answerAfter = 3;

    void SetUp() override {
        ResetProtocolState();
        test::ConnectRecordingLink(io, test::LinkState::Connected);
        io.answer = [this](std::uint32_t code, const std::uint8_t* in, std::uint32_t inLength, std::uint8_t* out,
                           std::uint32_t outLength) {
            DecodedRequest r;
            if (!DecodeDriverRequest(code, in, inLength, out, outLength, r)) return false;
            if (r.bRequest == 0x90) {
                writes.emplace_back(r.wIndex, r.data.at(0));
                regs[r.wIndex] = r.data.at(0);
            } else if (r.bRequest == 0x91) {
                reads.push_back(r.wIndex);
                readAtMs.push_back(clock.sleptMs());
                if (r.wIndex == 0x90 && regs[0x90] == 0x30 && --answerAfter <= 0) regs[0x90] = 0x31;
                out[0] = regs[r.wIndex];
            }
            return true;
        };
    }
    void TearDown() override { Usb.SetDeviceIo(nullptr); }
};

TEST_F(MailboxTest, HidVolumeUpWritesKeyThenCommandAndPollsUntilAnswered) {
    EXPECT_TRUE(SendHidKey(kHidKeyCodes[3]));
    const std::vector<std::pair<std::uint16_t, std::uint8_t>> expect{{0, 0}, {0x91, 0x01}, {0x90, 0x30}};
    EXPECT_EQ(writes, expect);
    EXPECT_EQ(reads, (std::vector<std::uint16_t>{0x90, 0x90, 0x90}));
    EXPECT_EQ(readAtMs, (std::vector<std::uint64_t>{10, 20, 30})) << "each poll follows its 10 ms wait";
    EXPECT_EQ(clock.sleepCalls(), 3u);
    EXPECT_EQ(clock.sleptMs(), 30u);
    EXPECT_FALSE(Usb.IsOpen());
}

TEST_F(MailboxTest, UnansweredHidKeyGivesUpAfterTenPolls) {
    answerAfter = 1000;
    EXPECT_FALSE(SendHidKey(0x40));
    EXPECT_EQ(reads.size(), 10u);
    EXPECT_EQ(clock.sleptMs(), 100u);
    EXPECT_FALSE(Usb.IsOpen());
}

TEST_F(MailboxTest, StatusReadKeepsOldValuesWhenReadsFail) {
    regs[0xA4] = 0x09;
    regs[0xA5] = 0x77;
    regs[0xA6] = 0x03;
    ReadAudioStatus();
    EXPECT_EQ(AudioStatusShadow.rate, 0x09);
    EXPECT_EQ(AudioStatusShadow.status, 0x03);
    EXPECT_EQ(reads, (std::vector<std::uint16_t>{0xA4, 0xA5, 0xA6}));
    EXPECT_EQ(writes, (std::vector<std::pair<std::uint16_t, std::uint8_t>>{{0, 0}}));
    io.answer = nullptr;
    io.controlResult = false;
    ReadAudioStatus();
    EXPECT_EQ(AudioStatusShadow.rate, 0x09);
    EXPECT_EQ(AudioStatusShadow.status, 0x03);
    EXPECT_FALSE(Usb.IsOpen());
    AudioStatusShadow = {};
}

}  // namespace
}  // namespace tavric
