#include "control/Session.h"

#include <cstdio>

#include "control/IspAccess.h"
#include "control/OneDeviceIo.h"
#include "control/Operations.h"
#include "control/SimulatedProduct.h"
#include "control/UpdateLog.h"
#include "device/VeltraxUsb.h"
#include "platform/Paths.h"
#include "trace/TraceDeviceIo.h"

namespace tavric {

struct Session::State {
    SimulatedProduct product;
    bool simulated = false;
    LinkTrace trace;
    std::unique_ptr<UpdateLog> log;
    std::unique_ptr<OneDeviceIo> only;
    DeviceIo* beforeOnly = nullptr;
    std::unique_ptr<RequestEcho> echo;
    DeviceIo* beforeEcho = nullptr;
};

namespace {

// Takes a layer off the link, which gets back the backend the layer stood in front of.
template <class Layer>
void TakeOff(std::unique_ptr<Layer>& layer, DeviceIo* before) {
    if (!layer) return;
    Usb.SetDeviceIo(before);
    layer.reset();
}

}  // namespace

Session::Session(std::string program) : program_(std::move(program)), state_(std::make_unique<State>()) {
    state_->log = std::make_unique<UpdateLog>();
}

Session::~Session() {
    Usb.Close();
    TakeOff(state_->only, state_->beforeOnly);
    TakeOff(state_->echo, state_->beforeEcho);
    state_->trace.Stop();
    // The simulated product takes its device off the link as it goes.
}

bool Session::Start(const StartOptions& options, std::string& problem) {
    problem.clear();
    // The trace is written afresh and the log appended to: neither may be a file the run
    // reads, nor the two one file.
    const struct {
        const char* option;
        const std::string& path;
    } outputs[] = {{"--trace", options.tracePath}, {"--log", options.logPath}};
    for (const auto& output : outputs) {
        if (output.path.empty()) continue;
        for (const std::string& input : inputs_) {
            if (!SameFile(output.path, input)) continue;
            problem = std::string(output.option) + "=" + output.path + " is the update file " + input +
                      ", which it would overwrite; give it a file of its own";
            return false;
        }
        if (!options.simulateImage.empty() && SameFile(output.path, options.simulateImage)) {
            problem = std::string(output.option) + "=" + output.path + " is the --simulate-image file, which it " +
                      "would overwrite; give it a file of its own";
            return false;
        }
    }
    if (!options.tracePath.empty() && !options.logPath.empty() && SameFile(options.tracePath, options.logPath)) {
        problem = "--trace=" + options.tracePath + " and --log=" + options.logPath + " are one file; give each its own";
        return false;
    }
    // Without the simulated product the link reaches the system's devices: a build with
    // the placeholder guard values must not put those into ISP mode.
    SetRealDevices(!options.simulate);
    if (options.simulate) {
        // The devices with their serials, parts, flash contents, faults and plug schedule.
        if (!state_->product.Attach(options, problem)) return false;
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
    TakeOff(state_->only, state_->beforeOnly);
    if (path.empty()) return;
    state_->beforeOnly = &Usb.Io();
    state_->only = std::make_unique<OneDeviceIo>(*state_->beforeOnly, path);
    Usb.SetDeviceIo(state_->only.get());
}

void Session::EchoRequests(std::function<void(const std::string&)> sink) {
    TakeOff(state_->echo, state_->beforeEcho);
    if (!sink) return;
    state_->beforeEcho = &Usb.Io();
    state_->echo = std::make_unique<RequestEcho>(*state_->beforeEcho, std::move(sink));
    Usb.SetDeviceIo(state_->echo.get());
}

SimulatedProduct* Session::Product() { return state_->simulated ? &state_->product : nullptr; }

UpdateLog& Session::Log() { return *state_->log; }

}  // namespace tavric
