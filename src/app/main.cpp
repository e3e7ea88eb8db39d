// Entry point: the program-wide state exists before the window (static storage: the
// device link, the ID texts, the title, the file paths, the page shadows), then the
// main window runs the message loop until it is closed.
#include <QApplication>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "app/QtDialogs.h"
#include "control/IspAccess.h"
#include "control/SimulatedBus.h"
#include "control/StartOptions.h"
#include "app/Unit1.h"
#include "platform/Dialogs.h"
#include "platform/ProgramRun.h"
#include "trace/TraceDeviceIo.h"

int main(int argc, char** argv) {
    using namespace tavric;
    UseParentConsole();
    const std::vector<std::string> arguments = ProgramArguments(argc, argv);
    const StartOptions options = ParseStartOptions(arguments);
    if (!options.error.empty()) {
        std::fprintf(stderr, "tavric-update: %s\n", options.error.c_str());
        std::fflush(stderr);
        return kBadOptionStatus;
    }
    for (const std::string& warning : options.warnings) std::fprintf(stderr, "tavric-update: %s\n", warning.c_str());
    std::fflush(stderr);
    if (options.help) {
        std::fputs(HelpText("tavric-update", SimulatedFlashParts(), SimulatedFaultKinds()).c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs(VersionText().c_str(), stdout);
        return 0;
    }

    const ScopedTimerResolution fineSleeps;
    QApplication app(argc, argv);
    QtDialogs dialogs;
    ScopedDialogs installed(dialogs);
    try {
        SimulatedBus bus;
        if (options.simulate) {
            std::string problem;
            const bool attached = bus.Attach(options.device, options.flashPart, problem);
            if (!problem.empty()) {
                std::fprintf(stderr, "tavric-update: %s\n", problem.c_str());
                std::fflush(stderr);
            }
            if (!attached) return kBadOptionStatus;
            if (!options.simulateImage.empty()) {
                const bool loaded = bus.LoadFlashImage(options.simulateImage, problem);
                if (!problem.empty()) {
                    std::fprintf(stderr, "tavric-update: %s\n", problem.c_str());
                    std::fflush(stderr);
                }
                if (!loaded) return kBadOptionStatus;
            }
            bus.SetFaults(options.faults, options.seed);
        }
        LinkTrace trace;
        if (!options.tracePath.empty()) {
            std::string problem;
            const std::string version = VersionText();
            if (!trace.Start(options.tracePath, version.substr(0, version.find('\n')), problem)) {
                std::fprintf(stderr, "tavric-update: %s\n", problem.c_str());
                return kBadOptionStatus;
            }
        }
        SetRealDevices(!options.simulate);
        WindowOptions windowOptions(options.engineering);
        windowOptions.logPath = options.logPath;
        if (options.simulate) windowOptions.simulatedBus = &bus;
        TForm1 form(windowOptions);
        form.show();
        app.exec();
    } catch (const std::exception& e) {
        dialogs.ShowException(ExceptionBoxText(e.what()));
    } catch (...) {
        dialogs.ShowException(ExceptionBoxText(""));
    }
    return 0;
}
