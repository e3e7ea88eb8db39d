#include "control/Session.h"

#include <cstdio>

#include "control/IspAccess.h"
#include "control/OneDeviceIo.h"
#include "control/Operations.h"
#include "control/SimulatedBus.h"
#include "control/UpdateLog.h"
#include "device/VeltraxUsb.h"
#include "trace/TraceDeviceIo.h"

namespace tavric {

struct Session::State {
    SimulatedBus bus;
    bool simulated = false;
    LinkTrace trace;
    std::unique_ptr<UpdateLog> log;
    std::unique_ptr<OneDeviceIo> only;
    DeviceIo* beforeOnly = nullptr;
};

Session::Session(std::string program) : program_(std::move(program)), state_(std::make_unique<State>()) {
    state_->log = std::make_unique<UpdateLog>();
}

Session::~Session() {
    Usb.Close();
    if (state_->only) Usb.SetDeviceIo(state_->beforeOnly);
    state_->only.reset();
    state_->trace.Stop();
    // The bus takes its device off the link as it goes.
}

bool Session::Start(const StartOptions& options, std::string& problem) {
    problem.clear();
    // Without the simulated product the link reaches the system's devices: a build with
    // the placeholder guard values must not put those into ISP mode.
    SetRealDevices(!options.simulate);
    if (options.simulate) {
        const bool attached = state_->bus.Attach(options.device, options.flashPart, problem);
        if (!attached) return false;
        if (!options.simulateImage.empty()) {
            std::string imageProblem;
            if (!state_->bus.LoadFlashImage(options.simulateImage, imageProblem)) {
                problem = imageProblem;
                return false;
            }
            if (problem.empty()) problem = imageProblem;  // a warning, or nothing
        }
        state_->bus.SetFaults(options.faults, options.seed);
        state_->simulated = true;
    }
    if (!options.tracePath.empty()) {
        std::string traceProblem;
        if (!state_->trace.Start(options.tracePath, program_ + " " + TAVRIC_VERSION_TEXT, traceProblem)) {
            problem = traceProblem;
            return false;
        }
    }
    const std::string program = program_;
    state_->log = std::make_unique<UpdateLog>(options.logPath, [program](const std::string& warning) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), warning.c_str());
        std::fflush(stderr);
    });
    return true;
}

void Session::OnlyDevice(const std::string& path) {
    if (state_->only) {
        Usb.SetDeviceIo(state_->beforeOnly);
        state_->only.reset();
    }
    if (path.empty()) return;
    state_->beforeOnly = &Usb.Io();
    state_->only = std::make_unique<OneDeviceIo>(*state_->beforeOnly, path);
    Usb.SetDeviceIo(state_->only.get());
}

SimulatedBus* Session::Bus() { return state_->simulated ? &state_->bus : nullptr; }

UpdateLog& Session::Log() { return *state_->log; }

}  // namespace tavric
