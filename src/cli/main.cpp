// tavric-flash: the command-line front end. It parses the options, attaches the
// simulated product when asked, runs one command and exits with its code.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Devices.h"
#include "cli/Interrupt.h"
#include "cli/Options.h"
#include "cli/Output.h"
#include "control/SimulatedBus.h"
#include "device/VeltraxUsb.h"
#include "platform/Clock.h"
#include "trace/TraceDeviceIo.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace {

// The arguments as UTF-8 text, the form file names take inside the program. Windows
// hands main() the ANSI code page, which cannot hold every name: take the wide ones.
std::vector<std::string> Arguments(int argc, char** argv) {
#ifdef _WIN32
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide) {
        std::vector<std::string> arguments;
        for (int i = 1; i < count; ++i) {
            const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
            std::string text(size > 0 ? static_cast<std::size_t>(size) : 1u, '\0');
            if (size > 0) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), size, nullptr, nullptr);
            text.resize(text.size() - 1);
            arguments.push_back(text);
        }
        LocalFree(wide);
        return arguments;
    }
#endif
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace


int main(int argc, char** argv) {
    using namespace tavric;
    using namespace tavric::cli;
    const std::vector<std::string> arguments = Arguments(argc, argv);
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
        SimulatedBus bus;
        if (options.simulate) {
            std::string problem;
            const bool attached = bus.Attach(options.device, options.flashPart, problem);
            if (!problem.empty()) output.Error(problem);
            if (!attached) {
                Verdict(output, options.command.command, kExitUsage, problem);
                return kExitUsage;
            }
            bus.SetFaults(options.faults, options.seed);
        }
        LinkTrace trace;
        if (!options.tracePath.empty()) {
            std::string problem;
            const std::string version = std::string("tavric-flash ") + TAVRIC_VERSION_TEXT;
            if (!trace.Start(options.tracePath, version, problem)) {
                output.Error(problem);
                Verdict(output, options.command.command, kExitUsage, problem);
                return kExitUsage;
            }
        }
        // One process per device: the link sees only the device it was given.
        OneDeviceIo only(Usb.Io(), options.command.device);
        if (!options.command.device.empty()) Usb.SetDeviceIo(&only);
        code = RunCommand(options.command, output);
        Usb.Close();
        Usb.SetDeviceIo(nullptr);
    } catch (const std::exception& e) {
        output.Error(std::string("internal error: ") + e.what());
        Verdict(output, options.command.command, kExitFailed, std::string("internal error: ") + e.what());
        code = kExitFailed;
    }
    output.Flush();
    InstallClock(nullptr);
    return code;
}
