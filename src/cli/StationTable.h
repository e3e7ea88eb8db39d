// What the station shows: the live table on a terminal (one line per device: serial or
// path, step, percent, result), and the summary at its end (counts, and each failure
// with its cause). Pure text functions, so that every layout is tested without a
// terminal.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tavric::cli {

struct StationRow {
    std::string device;  // serial, else path
    std::string step;    // the phase under way, or "" when none
    int percent = -1;    // -1: none to show
    std::string result;  // "updating", "success", "fail", "interrupted", "waiting for unplug", ...
    int updates = 0;     // updates started on it so far
};

// The table's lines, each at most `width` columns (0: no limit): a header and one line
// per row. Long device names are cut in the middle, so the end of a path stays. With
// more rows than `maxLines` - 1 (0: no limit), the first ones give way to a line that
// says how many are not shown.
std::vector<std::string> StationTableLines(const std::vector<StationRow>& rows, std::size_t width,
                                           std::size_t maxLines);

struct StationFailure {
    std::string device;
    std::string message;    // the verdict's text
    std::string cause;      // "device-lost", ... ("" when none was given)
    std::string flash;      // the flash state in words
    bool repaired = false;  // a later update of the device succeeded
};

struct StationCounts {
    std::size_t devices = 0;  // devices updated at least once
    std::size_t succeeded = 0;
    std::size_t failed = 0;
    std::size_t interrupted = 0;
    bool stoppedByInterrupt = false;
    bool stoppedByCount = false;
};

// "Station: 7 updated, 1 failed, 0 interrupted on 8 devices", then one line per failure.
std::vector<std::string> StationSummaryLines(const StationCounts& counts, const std::vector<StationFailure>& failures);

// `text` cut to `width` columns (UTF-8 aware), with "..." in the middle.
std::string FitMiddle(const std::string& text, std::size_t width);

}  // namespace tavric::cli
