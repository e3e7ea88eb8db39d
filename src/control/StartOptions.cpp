/*
 * Turns the program's argument words into a StartOptions, and builds the --help and --version
 * texts. ParseStartOptions first looks at the raw words for empty values and repeated options,
 * then lets CLI11 store the values as text in SharedOptionValues, and last has CheckSharedOptions
 * turn them into checked options. That order matters, because each stage relies on the one before
 * having found no error. Problems are not thrown to the caller: a bad value ends up as one line in
 * `error`, and words or options without effect become `warnings`. The option names are repeated in
 * the registration, the checks and the help text, so a change to one has to be made in all three.
 */
#include "control/StartOptions.h"

#include <CLI/CLI.hpp>
#include <algorithm>

#include "control/SimulatedProduct.h"
#include "platform/StrToInt.h"
#include "platform/Text.h"

namespace tavric {

namespace {

// Tells an option that was given from one that was not, which the stored string cannot do when the
// given value is empty. `name` must be registered on `app`, since CLI11 throws for a name it does
// not know.
bool Given(const CLI::App& app, const char* name) { return app.count(name) > 0; }

}  // namespace

// Recognises two CLI11 errors by their class name and the wording of their text, and rewrites them
// in the --option=VALUE form. If the wording does not match, the CLI11 text goes out unchanged, so
// a different wording costs clarity but loses no error.
std::string ParseErrorLine(const CLI::ParseError& error) {
    const std::string what = error.what();
    const std::string name = error.get_name();
    // "--flash: 1 required TEXT missing": the option was given without its value.
    if (name == "ArgumentMismatch") {
        // The text before the first colon is the option: "--flash: 1 required TEXT missing"
        // becomes "--flash needs a value: --flash=VALUE". Text that does not start with "--" falls
        // through to the plain message.
        const std::string option = what.substr(0, what.find(':'));
        if (option.rfind("--", 0) == 0) return option + " needs a value: " + option + "=VALUE";
    }
    // "Could not convert: --engineering = maybe": a value for an option that takes none.
    static constexpr char kConvert[] = "Could not convert: ";
    if (name == "ConversionError" && what.rfind(kConvert, 0) == 0) {
        // sizeof counts the terminating NUL, so one is taken off to skip just the 19 visible
        // characters. "--engineering = maybe" is left, and is joined again as
        // "--engineering=maybe".
        const std::string rest = what.substr(sizeof kConvert - 1);
        const std::size_t eq = rest.find(" = ");
        if (eq != std::string::npos)
            return rest.substr(0, eq) + "=" + rest.substr(eq + 3) + ": not a value this option takes";
    }
    return what;
}

namespace {

// Looks in the app itself first, then in its direct subcommands, where the first one that has the
// name wins. The filter that accepts everything is needed: without one, CLI11 lists just the
// subcommands already parsed, and RepeatedOptionError runs before the parse.
const CLI::Option* FindOption(const CLI::App& app, const std::string& name) {
    if (const CLI::Option* option = app.get_option_no_throw(name)) return option;
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
        if (const CLI::Option* option = sub->get_option_no_throw(name)) return option;
    }
    return nullptr;
}

}  // namespace

// Works on the raw words and compares the CLI::Option each one resolves to, not its spelling. So
// "-h --help" gives the same pointer twice and the result is "--help is given twice (-h,
// --help)...". Words that name no known option are passed over.
std::string RepeatedOptionError(const CLI::App& app, const std::vector<std::string>& arguments,
                                const std::vector<std::string>& repeatable) {
    std::vector<std::pair<const CLI::Option*, std::string>> seen;  // with the word that gave it
    for (const std::string& word : arguments) {
        if (word == "--") break;
        // Plain words, and a lone "-", cannot name an option. This also passes over the value in
        // the two-word form "--seed 1".
        if (word.size() < 2 || word[0] != '-') continue;
        std::vector<std::string> names;
        // Each letter of a group is checked by itself, so "-hh" yields "-h" twice and is reported
        // with the same word in both places. A short option with "=" goes to the other branch,
        // which cuts it at the "=".
        if (word[1] != '-' && word.find('=') == std::string::npos) {
            // -yq: a group of short flags.
            for (std::size_t i = 1; i < word.size(); ++i) names.push_back(std::string("-") + word[i]);
        } else {
            names.push_back(word.substr(0, word.find('=')));
        }
        for (const std::string& name : names) {
            const CLI::Option* option = FindOption(app, name);
            if (option == nullptr) continue;  // the parser says what is unknown
            // The name used in the message and looked up in `repeatable`, so that list has to hold
            // the first long name with its dashes. CLI11 keeps the names without dashes, hence
            // they are put back here.
            const std::string longName = !option->get_lnames().empty()   ? "--" + option->get_lnames().front()
                                         : !option->get_snames().empty() ? "-" + option->get_snames().front()
                                                                         : name;
            if (std::find(repeatable.begin(), repeatable.end(), longName) != repeatable.end()) continue;
            const auto before =
                std::find_if(seen.begin(), seen.end(), [&](const auto& s) { return s.first == option; });
            // Returns at the first repeat; `before->second` is the earlier word as typed, so the
            // user sees both values.
            if (before != seen.end())
                return longName + " is given twice (" + before->second + ", " + word + "); give each option once";
            seen.emplace_back(option, word);
        }
    }
    return {};
}

// `device` keeps its old value when the text is unknown, and an empty text counts as unknown. A
// caller that wants a default for an empty value has to put it in first, as CheckSharedOptions
// does.
bool ParseSimulatedDevice(const std::string& text, SimulatedDevice& device) {
    const std::string name = ToLower(text);
    if (name == "product") device = SimulatedDevice::Product;
    else if (name == "2fc6") device = SimulatedDevice::Update2fc6;
    else if (name == "0ea0") device = SimulatedDevice::Update0ea0;
    else if (name == "none") device = SimulatedDevice::None;
    else return false;
    return true;
}

// CLI11 keeps references to the fields of `values` and writes to them during the parse, so
// `values` must outlive the call to app.parse.
void AddSharedOptions(CLI::App& app, SharedOptionValues& values) {
    // A flag with a default value: "--simulate" alone is the product, and it never
    // takes the next word as its value (the command line's file argument would vanish).
    app.add_flag("--simulate{product}", values.simulate, "attach the simulated product");
    app.add_option("--flash", values.flash, "flash part of the simulated product");
    app.add_option("--simulate-devices", values.devices, "several simulated devices");
    app.add_option("--simulate-image", values.simulateImage, "what the simulated flash holds at the start");
    // Keeps the value of every occurrence. This is the counterpart of naming the option as
    // repeatable in ParseStartOptions.
    app.add_option("--simulate-fault", values.faults, "fault of the simulated product")->take_all();
    app.add_option("--simulate-schedule", values.schedule, "when simulated devices leave and come back");
    // Stored as text; CheckSharedOptions converts it, so that a bad number gets the same style of
    // error line as the other options.
    app.add_option("--seed", values.seed, "seed of the faults' random moments");
    app.add_option("--trace", values.trace, "trace file");
    app.add_option("--log", values.log, "update log");
}

// The order of the checks matters: --simulate and --simulate-devices decide which serials exist,
// the faults and the schedule are checked against those serials, and the closing warnings need the
// final value of options.simulate. Checking goes on after an error, but `fail` keeps the first
// line.
void CheckSharedOptions(const CLI::App& app, const SharedOptionValues& values,
                        const std::vector<std::string>& arguments, StartOptions& options,
                        std::vector<std::string>& consumed) {
    auto fail = [&](const std::string& line) {
        if (options.error.empty()) options.error = line;
    };
    if (Given(app, "--simulate")) {
        options.simulate = true;
        // An empty value counts as the product. The error line below still shows the value as it
        // was given.
        const std::string value = values.simulate.empty() ? "product" : values.simulate;
        if (!ParseSimulatedDevice(value, options.device))
            fail("--simulate=" + values.simulate + ": unknown device; use product, 2fc6, 0ea0 or none");
    }
    // "--simulate 2fc6": the flag does not take the word, so the product starts; say how.
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
        SimulatedDevice ignored{};
        // Looks at pairs of neighbouring words, so "--simulate 2FC6" adds the warning "use
        // --simulate=2fc6". The loop compares i + 1 with the size, because size() - 1 would wrap
        // around on an empty list.
        if (arguments[i] == "--simulate" && ParseSimulatedDevice(arguments[i + 1], ignored)) {
            options.warnings.push_back("use --simulate=" + ToLower(arguments[i + 1]));
            consumed.push_back(arguments[i + 1]);
        }
    }
    if (Given(app, "--flash")) {
        if (!IsSimulatedFlashPart(values.flash)) {
            // Builds the hint from the first word of each part name, cut at the first space. With
            // no parts to name, the hint is left out of the message.
            std::string known;
            for (const std::string& part : SimulatedFlashParts())
                known += (known.empty() ? "" : ", ") + part.substr(0, part.find(' '));
            fail("--flash=" + values.flash + ": unknown flash part" + (known.empty() ? "" : "; use " + known));
        } else {
            options.flashPart = values.flash;
        }
    }
    if (Given(app, "--simulate-image")) {
        if (values.simulateImage.empty()) fail("--simulate-image= needs a file name");
        else options.simulateImage = values.simulateImage;
    }
    if (Given(app, "--simulate-devices")) {
        std::string problem;
        // A bare --simulate or --simulate=product may stand beside the list, since it asks for
        // nothing that contradicts it. Another device, as in --simulate=2fc6, would leave two
        // answers to what is attached.
        if (Given(app, "--simulate") && !values.simulate.empty() && ToLower(values.simulate) != "product")
            fail("--simulate=" + values.simulate + " and --simulate-devices: give one of them");
        else if (!ParseSimulatedDevices(values.devices, options.simulatedDevices, problem))
            fail("--simulate-devices=" + values.devices + ": " + problem);
        else options.simulate = true;
    }
    // The serials the simulated devices will have, for the options that aim at one.
    std::vector<std::string> serials;
    // The list takes precedence over the single device, which gets the default serial of place 0,
    // "SIM0001". With device None the list of serials stays empty, so a fault or plug event aimed
    // at some serial is refused.
    if (!options.simulatedDevices.empty()) {
        for (const SimulatedUnit& unit : options.simulatedDevices) serials.push_back(unit.serial);
    } else if (options.simulate && options.device != SimulatedDevice::None) {
        serials.push_back(DefaultSimulatedSerial(0));
    }
    auto knownSerial = [&](const std::string& serial) {
        return std::any_of(serials.begin(), serials.end(), [&](const std::string& s) { return SameSerial(s, serial); });
    };
    for (const std::string& faultText : values.faults) {
        std::string problem, serial;
        if (!CheckSimulatedFault(faultText, serial, problem)) fail("--simulate-fault=" + faultText + ": " + problem);
        else if (options.simulate && !serial.empty() && !knownSerial(serial))
            fail("--simulate-fault=" + faultText + ": no simulated device has the serial " + serial);
        else options.faults.push_back(faultText);
    }
    if (Given(app, "--simulate-schedule")) {
        std::string problem;
        if (!ParseSimulatedSchedule(values.schedule, options.plugSchedule, problem)) {
            fail("--simulate-schedule=" + values.schedule + ": " + problem);
        } else if (options.simulate) {
            // Every event is checked, but `fail` keeps the first unknown serial.
            for (const SimulatedPlug& event : options.plugSchedule) {
                if (!knownSerial(event.serial))
                    fail("--simulate-schedule=" + values.schedule + ": no simulated device has the serial " +
                         event.serial);
            }
        }
    }
    if (Given(app, "--seed")) {
        // seedGiven tells an explicit --seed=1 from the default, which is also 1.
        if (ParseUnsignedNumber(values.seed, options.seed)) options.seedGiven = true;
        else fail("--seed=" + values.seed + ": not a number");
    }
    if (Given(app, "--trace")) {
        // An empty tracePath means no trace, so an empty value has to be an error; otherwise the
        // trace would be dropped without a word. The log path below follows the same rule.
        if (values.trace.empty()) fail("--trace= needs a file name");
        else options.tracePath = values.trace;
    }
    if (Given(app, "--log")) {
        if (values.log.empty()) fail("--log= needs a file name");
        else options.logPath = values.log;
    }
    if (!options.simulate) {
        // --trace and --log are not in this list because they also apply to real devices, and
        // --simulate-devices is not because it switches simulation on.
        for (const char* name : {"--flash", "--simulate-image", "--simulate-fault", "--simulate-schedule", "--seed"}) {
            if (Given(app, name)) options.warnings.push_back(std::string(name) + " has no effect without --simulate");
        }
    }
}

StartOptions ParseStartOptions(const std::vector<std::string>& arguments) {
    StartOptions options;
    CLI::App app{"tavric-update"};
    app.set_help_flag();  // the program prints its own help text
    // Unknown words are collected in app.remaining() instead of raising an error; the loop at the
    // end turns them into warnings.
    app.allow_extras();
    SharedOptionValues values;
    AddSharedOptions(app, values);
    app.add_flag("--engineering", options.engineering);
    // Can be registered as a plain flag because set_help_flag() above removed CLI11's own help
    // option; adding a name that is already taken throws.
    app.add_flag("-h,--help", options.help);
    app.add_flag("--version", options.version);

    // CLI11 reads "--log=" as "--log" and takes the next word as its value: an empty
    // value would swallow the option after it.
    for (const std::string& word : arguments) {
        // Four characters is the shortest possible case, "--x=". A value that itself ends in "="
        // passes: "--log=a=" gives the name "--log=a", which is no option.
        if (word.size() < 4 || word.rfind("--", 0) != 0 || word.back() != '=') continue;
        const std::string name = word.substr(0, word.size() - 1);
        const CLI::Option* option = app.get_option_no_throw(name);
        // Options that can do without a value, such as --engineering, are left to the parser.
        if (option && option->get_items_expected_min() > 0) {
            options.error = name + " needs a value: " + name + "=VALUE";
            return options;
        }
    }
    // Done before the parse, so that a repeat is reported in these words and not in whatever way
    // CLI11 would treat it.
    options.error = RepeatedOptionError(app, arguments, {"--simulate-fault"});
    if (!options.error.empty()) return options;
    std::vector<std::string> words(arguments.rbegin(), arguments.rend());  // CLI11 takes them reversed
    try {
        // This overload takes the words from the back and changes the vector, so it gets a
        // reversed copy and `arguments` stays intact for the checks that follow.
        app.parse(words);
    } catch (const CLI::ParseError& e) {
        options.error = ParseErrorLine(e);
        return options;
    }
    std::vector<std::string> consumed;
    CheckSharedOptions(app, values, arguments, options, consumed);
    for (const std::string& extra : app.remaining()) {
        // Each consumed word cancels one leftover only. For "--simulate 2fc6 2fc6" the first 2fc6
        // has had its hint already, and the second is still reported as ignored.
        const auto used = std::find(consumed.begin(), consumed.end(), extra);
        if (used != consumed.end()) {
            consumed.erase(used);
            continue;
        }
        options.ignored.push_back(extra);
        // A lone "-" is called an argument, not an option.
        const bool option = extra.size() > 1 && extra[0] == '-';
        options.warnings.push_back((option ? "unknown option '" : "unknown argument '") + extra + "' ignored");
    }
    return options;
}

// The defaults and forms named in this text are plain words, not taken from the code: the seed's
// default 1, for instance, has to stay equal to StartOptions::seed. An empty list of parts or
// kinds gets a line of its own, so its heading is not left with nothing below it.
std::string SharedOptionsHelp(const std::vector<std::string>& flashParts, const std::vector<std::string>& faultKinds) {
    std::string parts;
    for (const std::string& part : flashParts) parts += "                         " + part + "\n";
    if (parts.empty()) parts = "                         (no simulator in this build)\n";
    std::string kinds;
    for (const std::string& kind : faultKinds) kinds += "                         " + kind + "\n";
    if (kinds.empty()) kinds = "                         (no simulator in this build)\n";
    return "  --simulate[=DEVICE]  attach the simulated product instead of the real devices;\n"
           "                       DEVICE is product (the default), 2fc6 or 0ea0 (the chip in\n"
           "                       update mode with that ID), or none; write --simulate=2fc6\n"
           "  --flash=PART         flash part of the simulated product, by its first word\n"
           "                       (the JEDEC ID); the first is the default:\n" +
           parts +
           "  --simulate-devices=KIND[*COUNT][:SERIAL][/PART],...\n"
           "                       attach several simulated devices instead: KIND is product,\n"
           "                       2fc6 or 0ea0, COUNT copies of it, each with its own flash;\n"
           "                       serials SIM0001, SIM0002, ... by place unless :SERIAL is\n"
           "                       given (empty: no serial); /PART as --flash, for that one\n"
           "  --simulate-image=FILE\n"
           "                       the simulated flash holds FILE (.hex or .bin, loaded as an\n"
           "                       update file is) from address 0 and is erased above it; without\n"
           "                       it the simulated flash starts erased (every device's flash)\n"
           "  --simulate-fault=[SERIAL:]KIND[@REQUEST][:RATE]\n"
           "                       make the simulated product fail: from request REQUEST on\n"
           "                       (default 1, the program's first), once, or at each chance\n"
           "                       with probability RATE (above 0, at most 1); SERIAL: only the\n"
           "                       device with that serial (each device counts its own\n"
           "                       requests); may be given more than once. Kinds:\n" +
           kinds +
           "  --simulate-schedule=ACTION:SERIAL@SECONDS,...\n"
           "                       the simulated device with SERIAL is unplugged, plugged in\n"
           "                       or replugged (ACTION unplug, plug, replug) SECONDS after the\n"
           "                       start, on the clock in force; a device whose first action is\n"
           "                       plug is not there at the start\n" +
           "  --seed=N             seed of the faults' random moments (default 1), decimal or\n"
           "                       0x hexadecimal\n"
           "  --trace=FILE         write every device request and its answer to FILE, one\n"
           "                       JSON line each (for a support request)\n"
           "  --log=FILE           append a short record of every update to FILE\n";
}

// The exit status 2 and the exception for --simulate-fault are written out here, so they have to
// follow kBadOptionStatus and the repeatable list in ParseStartOptions.
std::string HelpText(const std::string& program, const std::vector<std::string>& flashParts,
                     const std::vector<std::string>& faultKinds) {
    return "Usage: " + program +
           " [options]\n"
           "Firmware update tool of the Tavric USB DAC. Start it in the folder that holds the\n"
           "update file TR1.hex (or TR1.bin).\n"
           "\n"
           "Options (every value in the form --option=VALUE; IDs and part names in any case):\n" +
           SharedOptionsHelp(flashParts, faultKinds) +
           "  --engineering        show the engineering pages below the update panel\n"
           "  --version            print the version and exit\n"
           "  --help               print this text and exit\n"
           "A bad value ends the program with status 2 before it starts, and so does an\n"
           "option given twice (except --simulate-fault); unknown options are reported and\n"
           "ignored.\n";
}

// Only a macro defined as 0 reports guards that were set; an undefined macro or another value
// counts as placeholders. The defined() test is essential, because the preprocessor reads an
// unknown name as 0 and a build that says nothing would otherwise claim real values.
bool IspGuardsArePlaceholders() {
#if defined(TAVRIC_ISP_GUARDS_PLACEHOLDER) && TAVRIC_ISP_GUARDS_PLACEHOLDER == 0
    return false;
#else
    return true;
#endif
}

// Without the version macro the first line is the program name alone. Both lines end in a newline,
// so the caller adds none.
std::string VersionText() {
#ifdef TAVRIC_VERSION_TEXT
    std::string text = std::string("tavric-update ") + TAVRIC_VERSION_TEXT + "\n";
#else
    std::string text = "tavric-update\n";
#endif
    // Whether this build can work a real chip; the values themselves stay out of sight.
    return text + (IspGuardsArePlaceholders() ? kGuardsPlaceholderText : kGuardsSetText) + "\n";
}

}  // namespace tavric
