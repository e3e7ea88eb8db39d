// tavric-flash: the command-line front end. It parses the options, attaches the
// simulated product when asked, runs one command and exits with its code.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Interrupt.h"
#include "cli/Options.h"
#include "cli/Output.h"
#include "cli/RunTracker.h"
#include "cli/StationCommand.h"
#include "control/Operations.h"
#include "control/Session.h"
#include "control/UpdateLog.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/ProgramRun.h"

namespace {

using namespace tavric;
using namespace tavric::cli;

// The files the command reads: the update or verify FILE, else the window's choice in the
// current folder. The trace and the log must not be one of them.
std::vector<std::string> Inputs(const CommandOptions& command) {
    if (command.command == "verify") return {command.file};
    if (command.command != "update") return {};
    if (!command.file.empty()) return {command.file};
    const std::string base = UpdateFileBase();
    return {base + ".hex", base + ".bin"};
}

// read's FILE is written too: not the trace, not the log, not the simulated flash's file.
std::string OutputsClash(const CliOptions& options) {
    const CommandOptions& c = options.command;
    if (c.command != "read" || c.file == "-") return {};
    if (!options.start.tracePath.empty() && SameFile(c.file, options.start.tracePath))
        return "read " + c.file + " and --trace=" + options.start.tracePath + " are one file; give each its own";
    if (!options.start.logPath.empty() && SameFile(c.file, options.start.logPath))
        return "read " + c.file + " and --log=" + options.start.logPath + " are one file; give each its own";
    if (!options.start.simulateImage.empty() && SameFile(c.file, options.start.simulateImage))
        return "read " + c.file + " is the --simulate-image file, which it would overwrite; give it a file of its own";
    return {};
}

int Usage(Output& output, const std::string& command, const std::string& problem) {
    return Fail(output, command, kExitUsage, problem);
}

}  // namespace

int main(int argc, char** argv) {
    // `list >&-`: a closed stdout must not become the first file the program opens.
    const bool stdoutClosed = ReopenClosedStandardStreams();
    const std::vector<std::string> arguments = ProgramArguments(argc, argv);
    const CliOptions options = ParseCliOptions(arguments);
    if (options.exitCode >= 0) {
        int code = options.exitCode;
        if (!options.error.empty()) {
            std::fprintf(stderr, "tavric-flash: %s\n", options.error.c_str());
            // A script that asked for JSON still gets its verdict line, with the command it gave.
            for (const std::string& a : arguments) {
                if (a == "--json") {
                    Output json(OutputMode::Json);
                    Verdict(json, options.givenCommand, options.exitCode, options.error);
                    break;
                }
            }
        } else {
            std::fputs(options.text.c_str(), stdout);
        }
        if ((std::fflush(stdout) != 0 || std::ferror(stdout) || stdoutClosed) && code == kExitOk) {
            std::fprintf(stderr, "tavric-flash: the output could not be written\n");
            code = kExitOutputFailed;
        }
        return code;
    }
    for (const std::string& warning : options.warnings)
        std::fprintf(stderr, "tavric-flash: warning: %s\n", warning.c_str());

    // `read -` gives stdout to the flash's bytes: every line goes to stderr then.
    const bool dataToStdout = options.command.command == "read" && options.command.file == "-";
    std::FILE* lines = dataToStdout ? stderr : stdout;
    const OutputMode mode = options.json        ? OutputMode::Json
                            : options.quiet     ? OutputMode::Quiet
                            : IsTerminal(lines) ? OutputMode::Terminal
                                                : OutputMode::Plain;
    Output output(mode, lines, stderr);
    if (dataToStdout && options.command.readFormat == ReadFormat::Binary && IsTerminal(stdout))
        return Usage(output, options.command.command,
                     "read -: the flash's bytes would go to the terminal; redirect them, or give --format=text");
    if (const std::string clash = OutputsClash(options); !clash.empty())
        return Usage(output, options.command.command, clash);
    InstallInterruptHandlers();
    // The station waits for its update processes in real time; --virtual-time is theirs.
    const bool station = options.command.command == "station";
    VirtualClock virtualClock;
    if (options.virtualTime && !station) InstallClock(&virtualClock);
    ReportModeledTime(options.virtualTime && !station);
    int code = kExitFailed;
    try {
        // The simulated product, its faults, the trace and the log, as the window sets them up.
        Session session("tavric-flash");
        session.SetInputs(Inputs(options.command));
        std::string problem;
        const bool started = session.Start(options.start, problem);
        if (!started) {
            InstallClock(nullptr);
            return Usage(output, options.command.command, problem);
        }
        if (!problem.empty()) output.Error(problem);
        if (options.verbose) session.EchoRequests([&output](const std::string& line) { output.Detail(line); });
        // One process per device: once chosen, the link sees only that device.
        const std::function<void(const std::string&)> only = [&session](const std::string& path) {
            session.OnlyDevice(path);
        };
        code = station ? CommandStation(options, output, session.Product())
                       : RunCommand(options.command, output, session.Log().Enabled() ? &session.Log() : nullptr, only);
    } catch (const std::exception& e) {
        SetInterruptNotice(nullptr);
        code = Fail(output, options.command.command, kExitFailed, std::string("internal error: ") + e.what());
    }
    output.Flush();
    // A result that did not get out is no success, whatever the device did.
    int writeError = output.WriteError();
    if (dataToStdout && writeError == 0 && (std::fflush(stdout) != 0 || std::ferror(stdout))) writeError = EIO;
    const bool linesLost = writeError != 0 || (stdoutClosed && (mode != OutputMode::Quiet || dataToStdout));
    if (linesLost) {
        std::fprintf(stderr, "tavric-flash: the output could not be written%s%s\n", writeError ? ": " : "",
                     writeError ? std::strerror(writeError) : "");
        if (code == kExitOk) code = kExitOutputFailed;
    }
    InstallClock(nullptr);
    return code;
}
