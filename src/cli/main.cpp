// tavric-flash: the command-line front end. It parses the options, attaches the
// simulated product when asked, runs one command and exits with its code.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Interrupt.h"
#include "cli/Options.h"
#include "cli/Output.h"
#include "control/Session.h"
#include "control/UpdateLog.h"
#include "platform/Clock.h"
#include "platform/ProgramRun.h"

int main(int argc, char** argv) {
    using namespace tavric;
    using namespace tavric::cli;
    const std::vector<std::string> arguments = ProgramArguments(argc, argv);
    const CliOptions options = ParseCliOptions(arguments);
    if (options.exitCode >= 0) {
        if (!options.error.empty()) {
            std::fprintf(stderr, "tavric-flash: %s\n", options.error.c_str());
            // A script that asked for JSON still gets its verdict line.
            for (const std::string& a : arguments) {
                if (a == "--json") {
                    Output json(OutputMode::Json);
                    Verdict(json, "", options.exitCode, options.error);
                    break;
                }
            }
        } else {
            std::fputs(options.text.c_str(), stdout);
        }
        return options.exitCode;
    }
    for (const std::string& warning : options.warnings) std::fprintf(stderr, "tavric-flash: warning: %s\n", warning.c_str());

    const OutputMode mode = options.json    ? OutputMode::Json
                            : options.quiet ? OutputMode::Quiet
                            : IsTerminal(stdout) ? OutputMode::Terminal
                                                                   : OutputMode::Plain;
    Output output(mode);
    InstallInterruptHandlers();
    VirtualClock virtualClock;
    if (options.virtualTime) InstallClock(&virtualClock);
    ReportModeledTime(options.virtualTime);
    int code = kExitFailed;
    try {
        // The simulated product, its faults, the trace and the log, as the window sets them up.
        Session session("tavric-flash");
        std::string problem;
        const bool started = session.Start(options.start, problem);
        if (!problem.empty()) output.Error(problem);
        if (!started) {
            Verdict(output, options.command.command, kExitUsage, problem);
            InstallClock(nullptr);
            return kExitUsage;
        }
        // One process per device: the link sees only the device it was given.
        session.OnlyDevice(options.command.device);
        code = RunCommand(options.command, output, session.Log().Enabled() ? &session.Log() : nullptr);
    } catch (const std::exception& e) {
        output.Error(std::string("internal error: ") + e.what());
        Verdict(output, options.command.command, kExitFailed, std::string("internal error: ") + e.what());
        code = kExitFailed;
    }
    output.Flush();
    InstallClock(nullptr);
    return code;
}
