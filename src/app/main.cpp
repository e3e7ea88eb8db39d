// Entry point: the program-wide state exists before the window (static storage: the
// device link, the ID texts, the title, the file paths, the page shadows), then the
// main window runs the message loop until it is closed.
#include <QApplication>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "app/QtDialogs.h"
#include "app/Unit1.h"
#include "control/Operations.h"
#include "control/Session.h"
#include "control/SimulatedProduct.h"
#include "control/StartOptions.h"
#include "platform/Dialogs.h"
#include "platform/ProgramRun.h"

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
        // The simulated product, its faults, the trace and the log, as the command line sets them up.
        Session session("tavric-update");
        // The window reads its update file from the current folder: the trace and the log
        // must not be written over it.
        const std::string base = UpdateFileBase();
        session.SetInputs({base + ".hex", base + ".bin"});
        std::string problem;
        const bool started = session.Start(options, problem);
        if (!problem.empty()) {
            std::fprintf(stderr, "tavric-update: %s\n", problem.c_str());
            std::fflush(stderr);
        }
        if (!started) return kBadOptionStatus;
        WindowOptions windowOptions(options.engineering);
        windowOptions.log = &session.Log();
        windowOptions.simulatedProduct = session.Product();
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
