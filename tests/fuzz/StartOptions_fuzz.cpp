// The window's start options and tavric-flash's command line on any words (the input
// split at NULs and line ends): no crash and no exception, and a bad value is one line.
#include "FuzzInput.h"
#include "cli/Options.h"
#include "control/StartOptions.h"

using namespace tavric;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> words = fuzz::Words(data, size);

    const StartOptions window = ParseStartOptions(words);
    fuzz::Expect(window.error.find('\n') == std::string::npos, "the window's error is one line");
    if (!window.seedGiven) fuzz::Expect(window.seed == 1, "no seed given keeps the default");

    const cli::CliOptions line = cli::ParseCliOptions(words);
    fuzz::Expect(line.error.find('\n') == std::string::npos, "the command line's error is one line");
    fuzz::Expect(line.error.empty() || line.exitCode == cli::kExitUsage, "a usage error ends with status 2");
    if (line.exitCode == -1 && line.command.command == "read") {
        fuzz::Expect(line.command.readLength > 0 && line.command.readStart < 0x40000 &&
                         line.command.readLength <= 0x40000 - line.command.readStart,
                     "a read range lies within the read-back buffer");
    }
    return 0;
}
