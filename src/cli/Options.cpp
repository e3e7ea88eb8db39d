#include "cli/Options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>

#include "control/SimulatedProduct.h"
#include "flash/FlashPasses.h"
#include "platform/Sha256.h"
#include "platform/StrToInt.h"
#include "platform/Text.h"
#include "protocol/SpiFlash.h"

namespace tavric::cli {

namespace {

bool ParseSeconds(const std::string& text, double& seconds) {
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
    try {
        std::size_t used = 0;
        seconds = std::stod(text, &used);
        return used == text.size() && seconds >= 0 && seconds <= 1e6;
    } catch (const std::exception&) {
        return false;
    }
}

std::string HelpText() {
    return "Usage: tavric-flash [OPTIONS] COMMAND [ARGS]\n"
           "Firmware update of the Tavric USB DAC from the command line, with the window's\n"
           "sequences.\n"
           "\n"
           "Commands:\n"
           "  list                 the devices found: path, kind (product, 2FC6 or 0EA0), driver\n"
           "  info [--flash-id]    kind, path and the product's firmware version; --flash-id also\n"
           "                       enters ISP mode, reads the flash ID and the programming mode it\n"
           "                       chooses, and leaves ISP mode (this interrupts a product that is\n"
           "                       playing audio)\n"
           "  update [FILE]        the one-button update with FILE, or with TR1.hex, else TR1.bin,\n"
           "                       in the current folder; --fast: the same steps with 255-byte\n"
           "                       reads and polled pages; --smart: compare the image range and\n"
           "                       erase and program only the 4 KiB sectors that differ (the\n"
           "                       flash beyond the image kept), else the --fast update;\n"
           "                       --read-firmware: the product's firmware version before and after\n"
           "                       (in the verdict; --ledger implies it)\n"
           "  verify FILE          compares the flash with FILE (--fast: 255-byte reads)\n"
           "  read FILE            reads the flash into FILE (- for standard output): the whole\n"
           "                       flash (its size from the flash ID), or from --start=A, or\n"
           "                       --length=N bytes (decimal or 0x hexadecimal, within the 16 MiB\n"
           "                       that three address bytes reach); --format=binary (default) or\n"
           "                       text (the window's dump format); --fast: 255-byte reads\n"
           "  erase                clears the status register, erases the chip and protects it\n"
           "  station FILE         updates every device that appears (the product or the chip\n"
           "                       in update mode as 2FC6), in parallel, one update process\n"
           "                       each; a device that succeeded again only after an unplug, one\n"
           "                       that failed again when it is plugged back in; a live table,\n"
           "                       and a summary at the end (Ctrl-C: each update stops safely)\n"
           "                       --count=N stops after N successes; --fast, --smart: each\n"
           "                       update as update --fast or update --smart\n"
           "\n"
           "Options (every value takes the = form, -d takes the next word; before or after the\n"
           "command; each option once: given twice it is a usage error, except --simulate-fault):\n"
           "  -d, --device=DEVICE  the device to use: its port path or its serial, as list\n"
           "                       prints them (or its interface path); without it exactly one\n"
           "                       device must be found\n"
           "  --wait[=SECONDS]     wait up to SECONDS (default 60) for a device to appear\n"
           "  -y, --yes            answer the question before erasing with yes (update, erase);\n"
           "                       without it they ask on a terminal and refuse without one\n"
           "  --json               JSON lines on stdout: phases, progress, and last the verdict\n"
           "                       (docs/tavric-flash-lines.schema.json)\n"
           "  --ledger=FILE        update, station: append a start record (on the disk before\n"
           "                       ISP mode is entered) and an end record per update to FILE\n"
           "  --sha256=HEX         update, station: refuse a FILE whose SHA-256 is not HEX\n"
           "  -q, --quiet          print nothing but errors\n"
           "  -v, --verbose        also each request to the device and its answer, on stderr\n"
           "  --virtual-time       with --simulate: nothing waits for real; the end reports the\n"
           "                       modeled time\n" +
           SharedOptionsHelp(SimulatedFlashParts(), SimulatedFaultKinds()) +
           "  -h, --help           print this text and exit\n"
           "  -V, --version        print the version and exit\n"
           "\n"
           "Ctrl-C says \"stopping after this step\" at once, stops at the next block boundary\n"
           "or step, leaves ISP mode and says what state the flash is in. A device that leaves\n"
           "the bus ends the run at once (exit 8) instead of waiting out the attempts.\n"
           "\n"
           "Exit codes:\n"
           "  0    success\n"
           "  1    update or verify failed (after three attempts), or the operation failed\n"
           "  2    usage error\n"
           "  3    no device found\n"
           "  4    more than one device (use --device=)\n"
           "  5    the device cannot take an update (0EA0)\n"
           "  6    update file missing or unreadable\n"
           "  7    update file refused\n"
           "  8    device lost during the operation\n"
           "  9    this build cannot put a real chip into ISP mode (placeholder guard values)\n"
           "  10   the output could not be written (stdout closed or full)\n"
           "  130  interrupted\n";
}

// The values CLI11 stores as they are written, before they are checked and taken into
// the options.
struct RawValues {
    bool version = false;
    bool smart = false;
    std::string waitText, startText, lengthText, formatText, shaText, countText;
    SharedOptionValues shared;
};

// The program's own options, with the shared start options and the test hooks.
void AddProgramOptions(CLI::App& app, CliOptions& o, RawValues& raw) {
    CommandOptions& c = o.command;
    app.set_help_flag("--help,-h", "print this text and exit");
    // Options of the program are also taken after the command.
    app.fallthrough();
    app.require_subcommand(0, 1);
    app.add_flag("-V,--version", raw.version, "print the version and exit");
    app.add_option("-d,--device", c.device, "the device to use: port path or serial");
    app.add_flag("--wait{60}", raw.waitText, "wait up to SECONDS (default 60) for a device to appear");
    app.add_flag("-y,--yes", c.yes, "answer the question before erasing with yes");
    app.add_flag("--json", o.json, "JSON lines on stdout");
    app.add_flag("-q,--quiet", o.quiet, "print nothing but errors");
    app.add_flag("-v,--verbose", o.verbose, "each request and its answer on stderr");
    app.add_flag("--virtual-time", o.virtualTime, "with --simulate: nothing waits for real");
    app.add_option("--ledger", c.ledgerPath, "append the update's records to FILE")->type_name("FILE");
    app.add_flag("--read-firmware", c.readFirmware, "update: the firmware version before and after");
    app.add_option("--sha256", raw.shaText, "refuse a FILE whose SHA-256 is not HEX")->type_name("HEX");
    // The start options both programs share, with the window's rules (AddSharedOptions).
    AddSharedOptions(app, raw.shared);
    // Test hook: holds the run at the first program block until an interrupt arrives.
    app.add_flag("--test-pause-at-first-program-block", c.pauseAtFirstProgramBlock)->group("");
    // Test hook: holds the run at the first erase poll until an interrupt arrives.
    app.add_flag("--test-pause-at-first-erase-poll", c.pauseAtFirstErasePoll)->group("");
}

void AddInfoCommand(CLI::App& app, CommandOptions& c) {
    CLI::App* info = app.add_subcommand("info", "kind, path, firmware version; --flash-id");
    info->add_flag("--flash-id", c.flashId, "enter ISP mode and read the flash ID (interrupts audio playback)");
}

void AddUpdateCommand(CLI::App& app, CommandOptions& c, RawValues& raw) {
    CLI::App* update = app.add_subcommand("update", "update the firmware with FILE or TR1.hex / TR1.bin");
    update->add_option("FILE", c.file, "update file (.hex or .bin)");
    update->add_flag("--fast", c.fastReads, "the same steps with 255-byte reads and polled pages");
    update->add_flag("--smart", raw.smart, "erase and program only the 4 KiB sectors that differ");
}

void AddVerifyCommand(CLI::App& app, CommandOptions& c) {
    CLI::App* verify = app.add_subcommand("verify", "verify the flash against FILE");
    verify->add_option("FILE", c.file, "update file (.hex or .bin)")->required();
    verify->add_flag("--fast", c.fastReads, "255-byte reads");
}

void AddReadCommand(CLI::App& app, CommandOptions& c, RawValues& raw) {
    CLI::App* read = app.add_subcommand("read", "read the flash into FILE");
    read->add_option("FILE", c.file, "output file")->required();
    read->add_flag("--fast", c.fastReads, "255-byte reads");
    read->add_option("--start", raw.startText, "first address (default 0)")->type_name("A");
    read->add_option("--length", raw.lengthText, "bytes to read (default: to the end of the flash)")->type_name("N");
    read->add_option("--format", raw.formatText, "binary (default) or text")->type_name("FORMAT");
}

void AddStationCommand(CLI::App& app, CommandOptions& c, RawValues& raw) {
    CLI::App* station = app.add_subcommand("station", "update every device that appears, in parallel");
    station->add_option("FILE", c.file, "update file (.hex or .bin)")->required();
    station->add_option("--count", raw.countText, "stop after N successes")->type_name("N");
    station->add_flag("--fast", c.fastReads, "each update with 255-byte reads and polled pages");
    station->add_flag("--smart", raw.smart, "each update erases and programs only the sectors that differ");
}

// The commands and their options, in the order --help lists them.
void AddCommands(CLI::App& app, CommandOptions& c, RawValues& raw) {
    app.add_subcommand("list", "list the devices found");
    AddInfoCommand(app, c);
    AddUpdateCommand(app, c, raw);
    AddVerifyCommand(app, c);
    AddReadCommand(app, c, raw);
    app.add_subcommand("erase", "erase the flash and protect it");
    AddStationCommand(app, c, raw);
}

// The command as given, for the verdict of a usage error (the first word that names one).
// Asked of the declared commands, so that a command added later is named too.
std::string GivenCommand(const CLI::App& app, const std::vector<std::string>& arguments) {
    for (const std::string& a : arguments) {
        if (a == "--") break;
        for (const CLI::App* command : app.get_subcommands({}))
            if (command->get_name() == a) return a;
    }
    return {};
}

// What is refused as written, before CLI11 reads the words: "" or the usage error.
std::string RefusedAsWritten(const CLI::App& app, const std::vector<std::string>& arguments) {
    // Every option once, whichever it is: a second one is refused, not quietly taken.
    const std::string repeated = RepeatedOptionError(app, arguments, {"--simulate-fault"});
    if (!repeated.empty()) return repeated;
    // "--device=" with nothing after the = would make CLI11 take the next word as the
    // value (a command or another option): refuse it as it stands.
    for (const std::string& a : arguments) {
        if ((a.size() > 3 && a.rfind("--", 0) == 0 && a.back() == '=' && a.find('=') == a.size() - 1) || a == "-d=")
            return a + " needs a value";
    }
    return {};
}

// The words as CLI11 is to read them, in the reversed order its parse takes.
std::vector<std::string> WordsForCli11(const std::vector<std::string>& arguments) {
    // "--simulate 2fc6": the flag does not take the word; the shared rules warn and the
    // word is not taken for the command.
    std::vector<std::string> words;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        SimulatedDevice ignored{};
        if (i > 0 && arguments[i - 1] == "--simulate" && ParseSimulatedDevice(arguments[i], ignored)) continue;
        // "-d=1-4": the = form of the long option, which CLI11 would take as "=1-4".
        if (arguments[i].rfind("-d=", 0) == 0) {
            words.push_back("--device=" + arguments[i].substr(3));
            continue;
        }
        words.push_back(arguments[i]);
    }
    return std::vector<std::string>(words.rbegin(), words.rend());
}

struct ParseOutcome {
    bool help = false;  // --help: the program prints its help and ends
    std::string error;  // a usage error CLI11 found, as one line
};

// CLI11's parse of the words, which it takes in reverse.
ParseOutcome ParseWords(CLI::App& app, std::vector<std::string> reversedWords) {
    ParseOutcome outcome;
    try {
        app.parse(reversedWords);
    } catch (const CLI::CallForHelp&) {
        outcome.help = true;
    } catch (const CLI::ParseError& e) {
        std::string what = ParseErrorLine(e);
        std::replace(what.begin(), what.end(), '\n', ' ');
        outcome.error = what + " (see --help)";
    }
    return outcome;
}

// The window's version text, under this program's name.
std::string ProgramVersionText() {
    const std::string window = VersionText();
    const std::size_t firstLine = window.find('\n');
    return std::string("tavric-flash ") + TAVRIC_VERSION_TEXT + "\n" +
           (firstLine == std::string::npos ? std::string() : window.substr(firstLine + 1));
}

// The command CLI11 found, and for update and station their mode.
void TakeCommand(const CLI::App& app, bool smart, CommandOptions& c) {
    for (CLI::App* sub : app.get_subcommands()) c.command = sub->get_name();
    // --smart reads fast as it is; --fast --smart is the smart update.
    if (c.command == "update" || c.command == "station")
        c.updateMode = smart ? UpdateMode::Smart : c.fastReads ? UpdateMode::Fast : UpdateMode::Full;
}

// --wait, the shared start options, --virtual-time and --device: "" or the usage error.
std::string TakeStartOptions(const CLI::App& app, const RawValues& raw, const std::vector<std::string>& arguments,
                             CliOptions& o) {
    CommandOptions& c = o.command;
    if (app.count("--wait") > 0 && !ParseSeconds(raw.waitText, c.waitSeconds))
        return "--wait=" + raw.waitText + ": not a number of seconds";
    std::vector<std::string> consumed;
    CheckSharedOptions(app, raw.shared, arguments, o.start, consumed);
    if (!o.start.error.empty()) return o.start.error;
    o.warnings = o.start.warnings;
    if (o.virtualTime && !o.start.simulate) return "--virtual-time needs --simulate";
    if (app.count("--device") > 0 && c.device.empty()) return "--device= needs a device path";
    return {};
}

// read's range, format and FILE: "" or the usage error.
std::string TakeReadOptions(const RawValues& raw, CommandOptions& c) {
    std::uint64_t start = 0, length = 0;
    if (!raw.startText.empty() && !ParseUnsignedNumber(raw.startText, start))
        return "--start=" + raw.startText + ": not a number";
    if (start >= kFlashAddressLimit)
        return "--start=" + raw.startText + ": beyond the 16 MiB that three address bytes reach";
    // Without --length: to the end of the flash, whose size the flash ID tells.
    if (!raw.lengthText.empty()) {
        if (!ParseUnsignedNumber(raw.lengthText, length)) return "--length=" + raw.lengthText + ": not a number";
        if (length == 0 || length > kFlashAddressLimit - start)
            return "--start and --length must lie within the 16 MiB that three address bytes reach "
                   "(0x000000 to 0x1000000)";
    }
    c.readStart = static_cast<std::uint32_t>(start);
    c.readLength = static_cast<std::uint32_t>(length);
    const std::string format = ToLower(raw.formatText);
    if (format.empty() || format == "binary") c.readFormat = ReadFormat::Binary;
    else if (format == "text") c.readFormat = ReadFormat::Text;
    else return "--format=" + raw.formatText + ": use binary or text";
    if (c.file.empty()) return "read needs a FILE name";
    return {};
}

// --ledger and --sha256 (update, station) and --read-firmware (update): "" or the usage error.
std::string TakeUpdateOptions(const CLI::App& app, const RawValues& raw, CommandOptions& c) {
    if (app.count("--ledger") > 0) {
        if (c.ledgerPath.empty()) return "--ledger= needs a file name";
        if (c.command != "update" && c.command != "station") return "--ledger is for update and station";
    }
    if (c.readFirmware && c.command != "update") return "--read-firmware is for update";
    if (app.count("--sha256") > 0) {
        if (c.command != "update" && c.command != "station") return "--sha256 is for update and station";
        if (!ParseSha256Hex(raw.shaText, c.sha256)) return "--sha256=" + raw.shaText + ": not 64 hexadecimal digits";
    }
    return {};
}

// station's --count, and the options that name one device or one output: "" or the
// usage error.
std::string TakeStationOptions(const CLI::App& app, const RawValues& raw, CliOptions& o) {
    CommandOptions& c = o.command;
    std::uint64_t count = 0;
    if (!raw.countText.empty() && (!ParseUnsignedNumber(raw.countText, count) || count == 0 || count > 1000000))
        return "--count=" + raw.countText + ": not a number of successes (1 or more)";
    c.count = static_cast<std::size_t>(count);
    // Each update process has its own device and its own output: one trace file or
    // one device for all of them would mix them up.
    if (!c.device.empty()) return "--device does not apply to station: it updates every device that appears";
    if (!o.start.tracePath.empty()) return "--trace does not apply to station: trace one device with update";
    if (!o.start.logPath.empty()) return "--log does not apply to station: its ledger (--ledger) records each update";
    if (app.count("--wait") > 0) return "--wait does not apply to station: it waits until it is stopped";
    return {};
}

// The options so far, ending the program with a usage error.
CliOptions Usage(CliOptions o, const std::string& line) {
    o.exitCode = kExitUsage;
    o.error = line;
    return o;
}

// The options so far, ending the program with `text` on stdout (help, version).
CliOptions Finished(CliOptions o, const std::string& text) {
    o.exitCode = kExitOk;
    o.text = text;
    return o;
}

}  // namespace

CliOptions ParseCliOptions(const std::vector<std::string>& arguments) {
    CliOptions o;
    CommandOptions& c = o.command;
    CLI::App app{"Firmware update of the Tavric USB DAC from the command line.", "tavric-flash"};
    RawValues raw;
    AddProgramOptions(app, o, raw);
    AddCommands(app, c, raw);
    o.givenCommand = GivenCommand(app, arguments);

    if (const std::string why = RefusedAsWritten(app, arguments); !why.empty()) return Usage(o, why);
    const ParseOutcome parsed = ParseWords(app, WordsForCli11(arguments));
    if (parsed.help) return Finished(o, HelpText());
    if (!parsed.error.empty()) return Usage(o, parsed.error);
    if (raw.version) return Finished(o, ProgramVersionText());

    TakeCommand(app, raw.smart, c);
    if (c.command.empty())
        return Usage(o, "a command is needed: list, info, update, verify, read, erase or station (see --help)");
    if (o.json && o.quiet) return Usage(o, "use either --json or --quiet");
    if (const std::string why = TakeStartOptions(app, raw, arguments, o); !why.empty()) return Usage(o, why);
    if (c.command == "read") {
        if (const std::string why = TakeReadOptions(raw, c); !why.empty()) return Usage(o, why);
    }
    if (c.command == "verify" && c.file.empty()) return Usage(o, "verify needs a FILE name");
    if (const std::string why = TakeUpdateOptions(app, raw, c); !why.empty()) return Usage(o, why);
    if (c.command == "station") {
        if (const std::string why = TakeStationOptions(app, raw, o); !why.empty()) return Usage(o, why);
    }
    return o;
}

}  // namespace tavric::cli
