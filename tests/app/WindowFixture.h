// Shared set-up of the window tests: program-wide state reset, a fresh current
// directory, virtual time, scripted dialogs and a scripted device backend.
#pragma once

#include <gtest/gtest.h>

#include <QLabel>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "FreshProgramState.h"
#include "IntelHexOf.h"

#include "RecordingDeviceIo.h"
#include "ScratchDir.h"
#include "ScriptedDialogs.h"
#include "app/ScreenDensity.h"
#include "app/Unit1.h"
#include "control/DeviceMonitor.h"
#include "control/ProgramState.h"
#include "device/DriverRequests.h"
#include "device/VeltraxUsb.h"
#include "flash/FlashPasses.h"
#include "flash/SimpleUpdate.h"
#include "image/FirmwareImage.h"
#include "image/UpdateFile.h"
#include "platform/Clock.h"

namespace tavric::test {

// A recognisable image of `size` bytes with a few 0xFF gaps.
inline std::vector<std::uint8_t> SampleImage(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 31 + (i >> 8)) & 0xFF);
    for (std::size_t i = 0x300; i < std::min<std::size_t>(size, 0x500); ++i) bytes[i] = 0xFF;
    return bytes;
}

// Paths of the product and of the chip in update mode as the system lists them.
inline constexpr const char* kProductPath = "\\\\?\\usb#vid_2fc6&pid_f0f5&mi_00#7&1a2b3c4d&0&0000#{audio}";
inline constexpr const char* kUpdate2fc6Path = "\\\\?\\usb#vid_2fc6&pid_6000#5&1f2e3d4c&0&1#{usb}";
inline constexpr const char* kUpdate0ea0Path = "\\\\?\\usb#vid_0ea0&pid_6000#5&1f2e3d4c&0&2#{usb}";

class WindowTest : public ::testing::Test, protected FreshProgramState {
protected:
    void SetUp() override {
        ResetProgramState();
        previousDir_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
        Usb.SetDeviceIo(&io);
    }

    void TearDown() override {
        window_.reset();
        Usb.Close();
        Usb.SetDeviceIo(nullptr);
        ResetProgramState();
        std::filesystem::current_path(previousDir_);
    }

    // The window with its timer stopped: the tests deliver the ticks.
    TForm1& Window(const WindowOptions& options = {}) {
        window_ = std::make_unique<TForm1>(options);
        window_->Timer1->stop();
        return *window_;
    }

    void WriteFile(const std::string& name, const std::string& bytes) { scratch_.Write(name, bytes); }

    std::string PathOf(const std::string& name) const { return JoinPath(dir_.string(), name); }

    static std::string Text(const QLabel* label) { return label->text().toStdString(); }

    VirtualClock clock;
    ScopedClock scopedClock{clock};
    ScriptedDialogs dialogs;
    ScopedDialogs scopedDialogs{dialogs};
    RecordingDeviceIo io;
    ScratchDir scratch_{"tavric-window-"};
    const std::filesystem::path& dir_ = scratch_.Path();
    std::filesystem::path previousDir_;
    std::unique_ptr<TForm1> window_;
};

}  // namespace tavric::test
