/*
 * Checks that ResetProgramState brings the program-wide variables of the device, protocol, image,
 * flash and control layers back to their start values. Scribble first moves them away from those
 * values, because a reset that did nothing would pass on untouched state. The second test compares
 * the reset link with a newly constructed one. A variable added to the program state needs a line
 * in Scribble and a matching check after the reset.
 */
#include "control/ProgramState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>

#include "RecordingDeviceIo.h"
#include "RecordingLink.h"
#include "control/ActionGate.h"
#include "control/DeviceMonitor.h"
#include "device/VeltraxUsb.h"
#include "flash/FlashPasses.h"
#include "flash/IspSequences.h"
#include "flash/SimpleUpdate.h"
#include "image/FirmwareImage.h"
#include "image/ModifyImage.h"
#include "image/UpdateFile.h"
#include "protocol/AudioStatus.h"
#include "protocol/I2cMaster.h"
#include "protocol/ParameterStore.h"
#include "protocol/ProtocolState.h"
#include "protocol/SpiFlash.h"

namespace tavric {
namespace {

// Works on plain arrays and on containers alike through std::begin and std::end. An empty range
// gives true.
template <typename Range>
bool AllAre(const Range& range, std::uint8_t value) {
    return std::all_of(std::begin(range), std::end(range), [value](std::uint8_t b) { return b == value; });
}

// Every program-wide variable away from its start value.
void Scribble(test::RecordingDeviceIo& io) {
    // Opens a real link on the recording backend, so that the reset has an open, found device to
    // drop. A failing ASSERT leaves only this function, and the variables below would then keep
    // their old values.
    ASSERT_TRUE(test::ConnectRecordingLink(io, test::LinkState::Open));
    Usb.SetAudioPath(true);
    ASSERT_TRUE(Usb.SetMatchText("vid_2fc6&pid_f0f5"));
    std::fill(std::begin(FlashId), std::end(FlashId), std::uint8_t{0xC2});
    AaiSequenceOpen = true;
    // Each value has to differ from the start value, which is not zero everywhere: this one starts
    // at 0x20.
    I2cSlaveAddress = 0xA0;
    ParameterBlock = kParameterBlockStart;
    AudioStatusShadow.rate = 9;
    AudioStatusShadow.unused = 1;
    AudioStatusShadow.status = 3;
    RegisterShadow.fill(0x5A);
    I2cShadow.fill(0xA5);
    std::fill(std::begin(FirmwareImage), std::end(FirmwareImage), std::uint8_t{0xFF});
    ImageLength = 0x1234;
    UpdateFilePath = "TR1.hex";
    ProgramFileReady = true;
    ModifyImage.fill(0x11);
    ModifyLength = 99;
    TableOffset = 0x40;
    ModifyFilePath = "a.bin";
    NewFilePath = "b.bin";
    ProgramBlockSize = 256;
    AaiFlash = true;
    RangeStart = 0x10000;
    RangeSize = 0x8000;
    std::fill(std::begin(ReadBackBuffer), std::end(ReadBackBuffer), std::uint8_t{0x77});
    IspFailed = true;
    IspEntered = true;
    UpdateBusy = true;
    UpdateFinished = true;
    DetectEnabled = true;
    DeviceRow = 3;
    UpdateIdIs2fc6 = true;
    UpdateFileLoaded = true;
    VidText = "2fc6";
    PidText = "f800";
}

TEST(ProgramState, ResetGivesTheValuesBeforeTheWindowIsCreated) {
    test::RecordingDeviceIo io;
    Scribble(io);
    // Stays alive across the reset, so the gate is taken when the reset runs; the check for Idle
    // further down shows that the reset frees it all the same.
    ActionGate::Entry running(Activity::Engineering);
    ASSERT_TRUE(running);

    ResetProgramState();

    // Device layer: a new link, closed, on the vendor-driver path.
    EXPECT_FALSE(Usb.IsOpen());
    EXPECT_FALSE(Usb.IsFound());
    EXPECT_FALSE(Usb.IsAudioPath());
    EXPECT_STREQ(Usb.MatchText(), "vid_0ea0&pid_6000");
    EXPECT_STREQ(Usb.DevicePath(), "");
    // Compares addresses: the link must still use this very object, so a caller need not install
    // its backend again after a reset.
    EXPECT_EQ(&Usb.Io(), &io);  // the installed backend stays
    // Protocol layer.
    EXPECT_TRUE(AllAre(FlashId, 0));
    EXPECT_FALSE(AaiSequenceOpen);
    // One of the start values that is not zero, so clearing everything to 0 would not be a correct
    // reset.
    EXPECT_EQ(I2cSlaveAddress, 0x20);
    EXPECT_TRUE(AllAre(ParameterBlock, 0));
    EXPECT_EQ(AudioStatusShadow.rate, 0);
    EXPECT_EQ(AudioStatusShadow.unused, 0);
    EXPECT_EQ(AudioStatusShadow.status, 0);
    EXPECT_TRUE(AllAre(RegisterShadow, 0));
    EXPECT_TRUE(AllAre(I2cShadow, 0));
    // Image layer.
    EXPECT_TRUE(AllAre(FirmwareImage, 0));
    EXPECT_EQ(ImageLength, 0u);
    EXPECT_EQ(UpdateFilePath, "");
    EXPECT_FALSE(ProgramFileReady);
    EXPECT_TRUE(AllAre(ModifyImage, 0));
    EXPECT_EQ(ModifyLength, 0u);
    EXPECT_EQ(TableOffset, 0u);
    EXPECT_EQ(ModifyFilePath, "");
    EXPECT_EQ(NewFilePath, "");
    // Flash layer.
    EXPECT_EQ(ProgramBlockSize, 0);
    EXPECT_FALSE(AaiFlash);
    EXPECT_EQ(RangeStart, 0u);
    EXPECT_EQ(RangeSize, 0u);
    EXPECT_TRUE(AllAre(ReadBackBuffer, 0));
    EXPECT_FALSE(IspFailed);
    EXPECT_FALSE(IspEntered);
    EXPECT_FALSE(IspAutoRunning());
    EXPECT_FALSE(UpdateBusy);
    EXPECT_FALSE(UpdateFinished);
    // Control layer.
    EXPECT_FALSE(DetectEnabled);
    EXPECT_EQ(DeviceRow, 0);
    EXPECT_FALSE(UpdateIdIs2fc6);
    EXPECT_FALSE(UpdateFileLoaded);
    EXPECT_EQ(VidText, "");
    EXPECT_EQ(PidText, "");
    EXPECT_EQ(ActionGate::Current(), Activity::Idle);

    // Usb outlives this test while io is a local object, so the pointer to it has to go before io
    // is destroyed.
    Usb.SetDeviceIo(nullptr);
}

// A fresh link is what the reset gives: the reset must not drift from the
// constructor the program starts with.
TEST(ProgramState, TheLinkResetMatchesANewLink) {
    // Built by the constructor alone and never connected, so its values are the reference and none
    // has to be repeated here.
    const VeltraxUsb fresh;
    ResetProgramState();
    EXPECT_STREQ(Usb.MatchText(), fresh.MatchText());
    EXPECT_STREQ(Usb.DevicePath(), fresh.DevicePath());
    EXPECT_EQ(Usb.IsAudioPath(), fresh.IsAudioPath());
    EXPECT_EQ(Usb.IsOpen(), fresh.IsOpen());
}

}  // namespace
}  // namespace tavric
