/*
 * Checks the gate that admits one device activity at a time. An Entry takes the gate when
 * constructed and gives it up when its scope ends, so the tests use nested blocks to set when an
 * activity starts and stops. The gate's state is shared by the whole program, as are the flags
 * UpdateBusy and UpdateFinished, which feed into whether the device is busy and whether an update
 * may start. That shared state must be reset around each test.
 */
#include "control/ActionGate.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "FreshProgramState.h"

#include "flash/IspSequences.h"
#include "flash/SimpleUpdate.h"

namespace tavric {
namespace {

class ActionGateTest : public ::testing::Test, protected test::FreshProgramState {
protected:
    void SetUp() override {
        ActionGate::Reset();
        UpdateBusy = false;
        UpdateFinished = false;
    }
    void TearDown() override { SetUp(); }
};

constexpr Activity kActivities[] = {Activity::SimpleUpdate, Activity::Auto, Activity::Engineering,
                                    Activity::ReadAllRegisters, Activity::ReadAllI2c};

TEST_F(ActionGateTest, OneActivityAtATimeAndIdleAgainAfterIt) {
    for (Activity first : kActivities) {
        {
            ActionGate::Entry entry(first);
            ASSERT_TRUE(entry);
            EXPECT_EQ(ActionGate::Current(), first);
            EXPECT_TRUE(ActionGate::Held());
            EXPECT_TRUE(ActionGate::DeviceBusy());
            EXPECT_FALSE(ActionGate::UpdateMayStart());
            for (Activity second : kActivities) {
                // The inner loop also tries the activity that already holds the gate, so an entry
                // is not re-entrant. Each refused Entry is destroyed at the end of its pass while
                // the first still holds the gate, and its destructor must not release what it
                // never took.
                ActionGate::Entry refused(second);
                EXPECT_FALSE(refused);
            }
            EXPECT_EQ(ActionGate::Current(), first);  // a refused entry leaves nothing
        }
        EXPECT_EQ(ActionGate::Current(), Activity::Idle);
        EXPECT_FALSE(ActionGate::DeviceBusy());
        EXPECT_TRUE(ActionGate::UpdateMayStart());
    }
}

// The gate and the flag are independent: with UpdateBusy set and no Entry alive, nothing holds the
// gate, yet the device counts as busy.
TEST_F(ActionGateTest, UpdateBusyAloneKeepsTheMonitorAndTheCloseOut) {
    UpdateBusy = true;
    EXPECT_FALSE(ActionGate::Held());
    EXPECT_TRUE(ActionGate::DeviceBusy());
    EXPECT_FALSE(ActionGate::UpdateMayStart());
    UpdateBusy = false;
    UpdateFinished = true;
    EXPECT_FALSE(ActionGate::DeviceBusy());
    EXPECT_FALSE(ActionGate::UpdateMayStart());  // the update runs once
}

TEST_F(ActionGateTest, TheStopClickReachesOnlyItsOwnRunningLoop) {
    int registers = 0;
    int other = 0;
    // A running loop is identified by its activity together with the owner's address. The two ints
    // serve only as distinct addresses.
    ActionGate::Entry entry(Activity::ReadAllRegisters, &registers);
    ASSERT_TRUE(entry);
    EXPECT_TRUE(ActionGate::LoopRunning(Activity::ReadAllRegisters, &registers));
    EXPECT_FALSE(ActionGate::LoopRunning(Activity::ReadAllRegisters, &other));
    EXPECT_FALSE(ActionGate::LoopRunning(Activity::ReadAllI2c, &registers));
    ActionGate::StopLoop();
    EXPECT_FALSE(ActionGate::LoopRunning(Activity::ReadAllRegisters, &registers));
    EXPECT_TRUE(ActionGate::Held());  // the loop ends before its next byte
}

TEST_F(ActionGateTest, AStopRequestDoesNotOutliveItsLoop) {
    int loop = 0;
    {
        ActionGate::Entry entry(Activity::ReadAllI2c, &loop);
        ActionGate::StopLoop();
    }
    // Uses the same activity and address as the stopped loop, so a leftover stop request would
    // match it and show up here.
    ActionGate::Entry again(Activity::ReadAllI2c, &loop);
    EXPECT_TRUE(ActionGate::LoopRunning(Activity::ReadAllI2c, &loop));
}

TEST_F(ActionGateTest, AnExceptionOutOfTheUpdateOrAutoClearsUpdateBusy) {
    struct Case {
        Activity activity;
        bool cleared;
    };
    for (const Case c :
         {Case{Activity::SimpleUpdate, true}, Case{Activity::Auto, true}, Case{Activity::Engineering, false}}) {
        UpdateBusy = false;
        try {
            ActionGate::Entry entry(c.activity);
            UpdateBusy = true;  // as the sequence sets it
            throw std::runtime_error("failed");
        } catch (const std::runtime_error&) {
        }
        // Unwinding destroys the Entry before the handler runs. SimpleUpdate and Auto then leave
        // UpdateBusy false, while Engineering leaves it true.
        EXPECT_EQ(UpdateBusy, !c.cleared);
        EXPECT_FALSE(ActionGate::Held());
    }
    // On an ordinary way out the sequence's own flag stands as it left it.
    {
        ActionGate::Entry entry(Activity::SimpleUpdate);
        UpdateBusy = true;
    }
    EXPECT_TRUE(UpdateBusy);
}

TEST_F(ActionGateTest, AutoRunningIsTheSequencesOwnPhase) {
    // Holding the gate for Auto is not enough to make AutoRunning true.
    ActionGate::Entry entry(Activity::Auto);
    EXPECT_EQ(ActionGate::AutoRunning(), IspAutoRunning());
    EXPECT_FALSE(ActionGate::AutoRunning());  // before its "Stop" caption
}

}  // namespace
}  // namespace tavric
