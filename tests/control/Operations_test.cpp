// The one door to the device as a third front end would use it (a test rig's daemon):
// no header of the window or the command line, only src/control. List, info, update,
// verify, read and erase, each with its outcome; and the flash state an outcome names
// after a loss at any moment, against what the simulated flash really holds.
#include "control/Operations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FreshProgramState.h"
#include "ScratchDir.h"
#include "ScriptedDialogs.h"
#include "SimHarness.h"
#include "TestImage.h"
#include "control/ActionGate.h"
#include "flash/FlashPasses.h"
#include "image/FirmwareImage.h"
#include "sim/FaultPlan.h"

namespace tavric {
namespace {

// What the door's user sees of the events: the steps as they begin.
class Steps final : public FlashObserver {
public:
    // In order of arrival, so front() is the first step of the operation.
    std::vector<FlashStep> began;
    std::size_t blocks = 0;
    void OnFlashEvent(const FlashEvent& e) override {
        if (e.kind == FlashEventKind::StepBegan) began.push_back(e.step);
        if (e.kind == FlashEventKind::BlockDone) ++blocks;
    }
};

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The base classes are constructed before the dialogs and the simulated device and destroyed after
// them.
class DoorTest : public ::testing::Test, protected test::FreshProgramState {
protected:
    // The product, found and connected through the door.
    void Connect() {
        // The ASSERT macros return from the function they stand in, which is why this helper
        // returns void; a failure here ends the helper and marks the test as failed.
        const std::vector<FoundDevice> found = ListDevices();
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].kind, DeviceKind::Product);
        ASSERT_TRUE(ConnectDevice(found[0]));
    }
    // Sets a plan with a single fault: the device disappears at the request with this number.
    void UnplugAt(std::uint64_t request) {
        sim::FaultPlan plan;
        plan.faults.push_back({sim::FaultKind::Unplug, request, 0.0});
        sim.io.SetFaultPlan(plan);
    }

    // Declared before scopedDialogs, which refers to it and so has to be destroyed first.
    test::ScriptedDialogs dialogs;  // every question answered OK
    ScopedDialogs scopedDialogs{dialogs};
    test::SimHarness sim{sim::kSimProduct, sim::DefaultFlashPart(), false};
    test::ScratchDir dir{"tavric-door-"};
};

TEST_F(DoorTest, UpdateVerifyReadAndEraseThroughTheDoor) {
    Connect();
    const auto image = test::LoadTestImage(0x2000);

    Steps update;
    const FlashOutcome updated = UpdateDevice(&update);
    EXPECT_EQ(updated.result, FlashResult::Success);
    EXPECT_EQ(updated.flash, FlashState::Verified);
    EXPECT_TRUE(updated.protectKnown && updated.isProtected);
    // Compares only the length of the image, from flash address 0; the rest of the flash is not
    // looked at.
    EXPECT_TRUE(std::equal(image.begin(), image.end(), sim.flash().Memory().begin()));
    EXPECT_FALSE(update.began.empty());
    EXPECT_EQ(dialogs.LastMessage(), kUpdateConfirmText);
    // The update happens once a run: a second one is ignored, nothing sent.
    const std::uint64_t requests = sim.io.RequestCount();
    EXPECT_EQ(UpdateDevice(nullptr).result, FlashResult::Ignored);
    EXPECT_EQ(sim.io.RequestCount(), requests);

    Steps verify;
    // Verify still runs after the update; the once-a-run rule holds for the update alone.
    const FlashOutcome verified = VerifyDevice(&verify);
    EXPECT_EQ(verified.result, FlashResult::Success);
    EXPECT_TRUE(verified.compared);
    EXPECT_EQ(verify.began.front(), FlashStep::EnterIsp);
    // Each block reports once, so the count is the image length divided by the block size.
    EXPECT_EQ(verify.blocks, 0x2000u / kFlashBlockSize);

    ReadRequest binary;
    // Reads the 0x400 bytes from 0x1000 to 0x13FF, which lie inside the 0x2000 bytes just
    // programmed and can be checked against the image.
    binary.start = 0x1000;
    binary.length = 0x400;
    binary.path = (dir.Path() / "flash.bin").string();
    EXPECT_EQ(ReadDevice(binary, nullptr).result, FlashResult::Success);
    const std::string bytes = ReadAll(binary.path);
    ASSERT_EQ(bytes.size(), 0x400u);
    // The cast is needed because char may be signed: a byte such as 0xC2 would compare as a
    // negative number and never equal its uint8_t twin.
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), image.begin() + 0x1000,
                           [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));

    ReadRequest text = binary;
    text.format = DumpFormat::Text;
    text.path = (dir.Path() / "dump.txt").string();
    EXPECT_EQ(ReadDevice(text, nullptr).result, FlashResult::Success);
    // Unlike the binary file, the text dump runs from address 0 to the end of the range, 0x1000 +
    // 0x400 = 0x1400. That is 320 lines of 16 bytes, each 16 * 6 + 1 = 97 characters long, 31040
    // in all.
    EXPECT_EQ(ReadAll(text.path).size(), (0x1400u / 16) * (16 * 6 + 1));  // from address 0

    ReadRequest nowhere = binary;
    nowhere.path = (dir.Path() / "no-such-folder" / "flash.bin").string();
    // The read can only fail on the file here, since the folder is missing, and the cause must say
    // so and not blame the device.
    const FlashOutcome unwritten = ReadDevice(nowhere, nullptr);
    EXPECT_EQ(unwritten.result, FlashResult::Fail);
    EXPECT_EQ(unwritten.cause, FlashCause::FileNotWritten);

    const FlashOutcome erased = EraseDevice(nullptr);
    EXPECT_EQ(erased.result, FlashResult::Success);
    EXPECT_EQ(erased.flash, FlashState::Erased);
    EXPECT_TRUE(erased.protectKnown && erased.isProtected);
    EXPECT_TRUE(std::all_of(sim.flash().Memory().begin(), sim.flash().Memory().begin() + 0x2000,
                            [](std::uint8_t b) { return b == 0xFF; }));
    // Whatever the operations did on the way, the chip must be out of ISP mode at the end.
    EXPECT_FALSE(sim.chip().InIspMode());
}

TEST_F(DoorTest, AnEraseDeclinedSendsNothing) {
    Connect();
    // Replaces the default OK with a Cancel for the erase question.
    dialogs.messageAnswers = {kIdCancel};
    const std::uint64_t requests = sim.io.RequestCount();
    EXPECT_EQ(EraseDevice(nullptr).result, FlashResult::Cancelled);
    EXPECT_EQ(sim.io.RequestCount(), requests);
}

TEST_F(DoorTest, AnOperationWhileAnotherRunsIsIgnored) {
    Connect();
    test::LoadTestImage(0x100);
    // Holds the gate until the test ends, so all three calls meet a running action. Ignored
    // differs from Cancelled: nobody was asked.
    ActionGate::Entry busy(Activity::Engineering);
    const std::uint64_t requests = sim.io.RequestCount();
    EXPECT_EQ(VerifyDevice(nullptr).result, FlashResult::Ignored);
    EXPECT_EQ(EraseDevice(nullptr).result, FlashResult::Ignored);
    EXPECT_EQ(UpdateDevice(nullptr).result, FlashResult::Ignored);
    EXPECT_EQ(sim.io.RequestCount(), requests);
}

TEST_F(DoorTest, InfoTellsAGoneDeviceFromASilentOne) {
    Connect();
    DeviceInfo info = ReadDeviceInfo(DeviceKind::Product, true);
    EXPECT_EQ(info.result, FlashResult::Success);
    EXPECT_TRUE(info.firmware.read);
    EXPECT_TRUE(info.flashIdRead);
    EXPECT_EQ(info.programming, "256-byte pages");

    sim::FaultPlan silent;
    // The requests fail but the device stays attached, so the cause is NoAnswer.
    silent.faults.push_back({sim::FaultKind::Fail, 1, 1.0});
    sim.io.SetFaultPlan(silent);
    info = ReadDeviceInfo(DeviceKind::Product, false);
    EXPECT_EQ(info.result, FlashResult::Fail);
    EXPECT_EQ(info.cause, FlashCause::NoAnswer);
    EXPECT_TRUE(info.deviceAttached);

    // Now the device itself goes away. The result is Fail as before; only the cause and
    // deviceAttached tell the two apart.
    UnplugAt(1);
    info = ReadDeviceInfo(DeviceKind::Product, false);
    EXPECT_EQ(info.result, FlashResult::Fail);
    EXPECT_EQ(info.cause, FlashCause::DeviceLost);
    EXPECT_FALSE(info.deviceAttached);
}

// A loss at evenly spaced moments of the update: the state the outcome names is never
// more than the flash holds, and a gone device is never said to be in update mode.
TEST_F(DoorTest, TheFlashStateAfterALossIsWhatTheFlashHolds) {
    Connect();
    const auto image = test::LoadTestImage(0x1000);
    // The contents before the first update. Each round puts the first 0x2000 bytes back, and
    // Untouched is judged against them.
    const auto old = sim.flash().Memory();
    sim.io.ResetCounters();
    // A full update without faults, run only to learn how many requests it takes, so the losses
    // can be spread over its whole length.
    ASSERT_EQ(UpdateDevice(nullptr).result, FlashResult::Success);
    const std::uint64_t total = sim.io.RequestCount();
    // Also keeps the loop below moving: its step is total / 40 in whole numbers, which would be 0
    // for a total under 40. With 101 requests the step is 2 and the loss comes at 1, 3, 5 and so
    // on up to 99.
    ASSERT_GT(total, 100u);
    std::vector<FlashState> seen;
    for (std::uint64_t at = 1; at < total; at += total / 40) {
        SCOPED_TRACE("unplug at request " + std::to_string(at));
        // An update runs once a run of the program, so without the reset every round would be
        // ignored. The device, the flash contents and the image have to be restored as well, since
        // the round before left them changed.
        ResetProgramState();
        sim.io.Replug(sim.device);
        sim.flash().Preset(0, std::vector<std::uint8_t>(old.begin(), old.begin() + 0x2000));
        sim.flash().SetStoredStatus(0);
        test::LoadTestImage(0x1000);
        Connect();
        // Comes after Connect, as in the counting run, so that request numbers start with the
        // update itself and the loss falls where it was meant to.
        sim.io.ResetCounters();
        // The erase counter is compared with its value at the start of the round, so erases of
        // earlier rounds do not count.
        const std::uint64_t erasesBefore = sim.flash().Counters().chipErases;
        UnplugAt(at);
        const FlashOutcome outcome = UpdateDevice(nullptr);
        const auto& memory = sim.flash().Memory();
        EXPECT_EQ(outcome.result, FlashResult::Fail);
        EXPECT_FALSE(outcome.deviceAttached);
        EXPECT_EQ(outcome.cause, FlashCause::DeviceLost);
        switch (outcome.flash) {
        // Claims the most, so it is checked twice: no chip erase was counted and the old bytes are
        // all there, also beyond the 0x1000 bytes of the image.
        case FlashState::Untouched:
            EXPECT_EQ(sim.flash().Counters().chipErases, erasesBefore);
            EXPECT_TRUE(std::equal(memory.begin(), memory.begin() + 0x2000, old.begin()));
            break;
        // The erase reached the flash but its end was not seen, so only the erase count is checked
        // and nothing is said of the contents.
        case FlashState::EraseUnconfirmed: EXPECT_GT(sim.flash().Counters().chipErases, erasesBefore); break;
        case FlashState::Erased:
            EXPECT_TRUE(std::all_of(memory.begin(), memory.begin() + 0x1000, [](std::uint8_t b) { return b == 0xFF; }));
            break;
        case FlashState::Programmed:
            // flashAddress is the end of what is said to be programmed; the flash must match the
            // image up to there, and may hold more.
            EXPECT_TRUE(std::equal(image.begin(), image.begin() + outcome.flashAddress, memory.begin()));
            break;
        case FlashState::VerifyFailed: ADD_FAILURE() << "a loss is no difference"; break;
        case FlashState::Verified: EXPECT_TRUE(std::equal(image.begin(), image.end(), memory.begin())); break;
        case FlashState::PartlyRewritten: ADD_FAILURE() << "only the smart update rewrites sectors"; break;
        }
        // Keeps a state only when it differs from the one before, so the list shows the stages in
        // the order the moments of loss reached them.
        if (seen.empty() || seen.back() != outcome.flash) seen.push_back(outcome.flash);
    }
    // The moments cover every stage of the update.
    EXPECT_EQ(seen.front(), FlashState::Untouched);
    // Without these checks the test could pass with every loss falling in one stage. Verified is
    // allowed but not required.
    EXPECT_NE(std::find(seen.begin(), seen.end(), FlashState::EraseUnconfirmed), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), FlashState::Erased), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), FlashState::Programmed), seen.end());
}

}  // namespace
}  // namespace tavric
