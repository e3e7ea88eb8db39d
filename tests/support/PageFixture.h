// The common ground of the page tests: virtual time and scripted dialogs for the
// fixture's whole life, the fake main window, and the program-wide link bound to a
// recording backend that SetUp connects (but does not open). Header-only Qt helper:
// include it from the Qt test folders only.
#pragma once

#include <gtest/gtest.h>

#include "FreshProgramState.h"

#include "FakePageHost.h"
#include "RecordingDeviceIo.h"
#include "RecordingLink.h"
#include "ScriptedDialogs.h"
#include "device/VeltraxUsb.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"

namespace tavric::test {

class PageFixture : public ::testing::Test, protected FreshProgramState {
protected:
    RecordingDeviceIo io;
    VirtualClock clock;
    ScopedClock clockScope{clock};
    ScriptedDialogs dialogs;
    ScopedDialogs dialogScope{dialogs};
    FakePageHost host;

    void SetUp() override { ASSERT_TRUE(ConnectRecordingLink(io, LinkState::Connected)); }
    void TearDown() override { Usb.SetDeviceIo(nullptr); }
};

}  // namespace tavric::test
