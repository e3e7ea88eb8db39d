/*
 * Checks the policy that decides whether the window may close and which text returns after a
 * refusal. MayClose takes the text now on show and, when the device is busy, keeps it. Restore
 * hands it back once the device is idle, and FileTextChanged replaces the kept text in between.
 * What counts as busy comes from the shared gate and UpdateBusy, so the tests drive those
 * directly.
 */
#include "control/ClosePolicy.h"

#include "ControlFixture.h"
#include "RecordingLink.h"
#include "control/ActionGate.h"
#include "flash/SimpleUpdate.h"

namespace tavric::test {
namespace {

class ClosePolicyTest : public ControlTest {
protected:
    ClosePolicy policy;
};

TEST_F(ClosePolicyTest, ClosesAtOnceWhenNothingRuns) {
    EXPECT_TRUE(policy.MayClose("No Updated File !"));
    EXPECT_FALSE(policy.Refused());
    EXPECT_FALSE(policy.Restore());
}

TEST_F(ClosePolicyTest, RefusedWhileADeviceActionRunsAndTheFirstTextComesBack) {
    struct Case {
        const char* name;
        bool updateBusy;
        Activity activity;
    };
    for (const Case& c : {Case{"update busy", true, Activity::Idle}, Case{"update", false, Activity::SimpleUpdate},
                          Case{"Auto", false, Activity::Auto}, Case{"engineering", false, Activity::Engineering},
                          Case{"read all", false, Activity::ReadAllI2c}}) {
        SCOPED_TRACE(c.name);
        UpdateBusy = c.updateBusy;
        {
            // The first row passes Idle, so there UpdateBusy stands for the running action. In the
            // other rows the flag is false and the Entry does.
            ActionGate::Entry running(c.activity);
            EXPECT_FALSE(policy.MayClose("Firmware Update file   TR1.hex    is Ready!"));
            // A second request while the note shows keeps the text from before it.
            EXPECT_FALSE(policy.MayClose(kCloseRefusedText));
            EXPECT_TRUE(policy.Refused());
            if (c.updateBusy) {
                EXPECT_FALSE(policy.Restore());
                // The flag has to be cleared by hand, because the end of the Entry's scope does
                // not stand for the end of this action. The failed Restore just before it must not
                // use up the kept text, which is still expected below.
                UpdateBusy = false;
            } else {
                EXPECT_FALSE(policy.Restore());  // still running: look again later
            }
        }
        EXPECT_EQ(policy.Restore(), "Firmware Update file   TR1.hex    is Ready!");
        EXPECT_FALSE(policy.Restore());  // given back once
        EXPECT_TRUE(policy.MayClose("x"));
    }
}

TEST_F(ClosePolicyTest, ATextShownDuringTheRefusalIsTheOneGivenBack) {
    // No refusal is pending yet, so this text must not be kept; only a change made after the
    // refusal replaces the stored one.
    policy.FileTextChanged("ignored while nothing was refused");
    {
        ActionGate::Entry running(Activity::SimpleUpdate);
        EXPECT_FALSE(policy.MayClose("Firmware Update file   TR1.hex    is Ready!"));
        // The update ends with a message of its own while the refusal waits.
        policy.FileTextChanged("Flash left unprotected");
    }
    EXPECT_EQ(policy.Restore(), "Flash left unprotected");
}

TEST_F(ClosePolicyTest, CloseLinkClosesOnlyAFoundDevice) {
    ASSERT_TRUE(ConnectRecordingLink(io, LinkState::Open));
    CloseLink();
    EXPECT_FALSE(Usb.IsOpen());
    // CloseLink has just closed the link, so it is opened again to show that an open link without
    // a found device is left alone.
    ASSERT_TRUE(Usb.Open());
    Usb.ClearFound();
    CloseLink();
    EXPECT_TRUE(Usb.IsOpen());  // the window's FormClose closes a found device only
    Usb.Close();
}

}  // namespace
}  // namespace tavric::test
