#include "control/StartOptions.h"

#include <string_view>

namespace tavric {

namespace {

bool TakeValue(std::string_view argument, std::string_view option, std::string& value) {
    if (argument.size() <= option.size() || argument.substr(0, option.size()) != option ||
        argument[option.size()] != '=') {
        return false;
    }
    value = std::string(argument.substr(option.size() + 1));
    return true;
}

bool ParseDevice(const std::string& text, SimulatedDevice& device) {
    if (text == "product") device = SimulatedDevice::Product;
    else if (text == "2fc6") device = SimulatedDevice::Update2fc6;
    else if (text == "0ea0") device = SimulatedDevice::Update0ea0;
    else if (text == "none") device = SimulatedDevice::None;
    else return false;
    return true;
}

}  // namespace

StartOptions ParseStartOptions(const std::vector<std::string>& arguments) {
    StartOptions options;
    for (const std::string& argument : arguments) {
        std::string value;
        if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (argument == "--version") {
            options.version = true;
        } else if (argument == "--engineering") {
            options.engineering = true;
        } else if (argument == "--simulate") {
            options.simulate = true;
        } else if (TakeValue(argument, "--simulate", value)) {
            SimulatedDevice device{};
            if (ParseDevice(value, device)) {
                options.simulate = true;
                options.device = device;
            } else {
                options.ignored.push_back(argument);
            }
        } else if (TakeValue(argument, "--flash", value) && !value.empty()) {
            options.flashPart = value;
        } else if (TakeValue(argument, "--trace", value) && !value.empty()) {
            options.tracePath = value;
        } else {
            options.ignored.push_back(argument);
        }
    }
    return options;
}

std::string HelpText(const std::string& program, const std::vector<std::string>& flashParts) {
    std::string parts;
    for (const std::string& part : flashParts) parts += "                         " + part + "\n";
    if (parts.empty()) parts = "                         (no simulator in this build)\n";
    return "Usage: " + program +
           " [options]\n"
           "Firmware update tool of the Tavric USB DAC. Start it in the folder that holds the\n"
           "update file TR1.hex (or TR1.bin).\n"
           "\n"
           "Options:\n"
           "  --simulate[=DEVICE]  attach the simulated product instead of the real devices;\n"
           "                       DEVICE is product (the default), 2fc6 or 0ea0 (the chip in\n"
           "                       update mode with that ID), or none\n"
           "  --flash=PART         flash part of the simulated product, by its first word\n"
           "                       (the JEDEC ID); the first is the default:\n" +
           parts +
           "  --trace=FILE         write every device request and its answer to FILE, one\n"
           "                       JSON line each (for a support request)\n"
           "  --engineering        show the engineering pages below the update panel\n"
           "  --version            print the version and exit\n"
           "  --help               print this text and exit\n"
           "Other arguments are ignored.\n";
}

bool IspGuardsArePlaceholders() {
#if defined(TAVRIC_ISP_GUARDS_PLACEHOLDER) && TAVRIC_ISP_GUARDS_PLACEHOLDER == 0
    return false;
#else
    return true;
#endif
}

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
