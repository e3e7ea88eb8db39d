// The common ground of the control-layer tests: program state at its start, virtual
// time, a recording device backend on the link, and an empty current directory.
// No QApplication anywhere.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "FreshProgramState.h"
#include "RecordingDeviceIo.h"
#include "ScratchDir.h"
#include "device/VeltraxUsb.h"
#include "platform/Clock.h"

namespace tavric::test {

class ControlTest : public ::testing::Test, protected FreshProgramState {
protected:
    void SetUp() override {
        previousDir_ = std::filesystem::current_path();
        std::filesystem::current_path(scratch.Path());
        Usb.SetDeviceIo(&io);
    }
    void TearDown() override {
        Usb.SetDeviceIo(nullptr);
        std::filesystem::current_path(previousDir_);
        ResetProgramState();
    }

    VirtualClock clock;
    ScopedClock scopedClock{clock};
    RecordingDeviceIo io;
    ScratchDir scratch{"tavric-control-"};
    std::filesystem::path previousDir_;
};

}  // namespace tavric::test
