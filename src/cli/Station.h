// tavric-flash station FILE: updates every device that appears, in parallel, one child
// process per update ("tavric-flash --device=... --json --yes update FILE"), whose JSON
// lines it reads: the sequences keep program-wide state, so one process updates one
// device. It alone writes the ledger: the start record before the child is started
// (so before that child can enter ISP mode), the end record from the child's lines and
// exit. It draws a live table on a terminal, prints one JSON line per device event
// with --json, and a summary at the end. Ctrl-C is passed on to each running child,
// which stops at a safe point and leaves ISP mode; then the summary.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/Output.h"
#include "control/Ledger.h"

namespace tavric::cli {

// A device as one look at the list shows it.
struct StationDevice {
    std::string key;     // what names it from look to look: its serial, else its path
    std::string path;    // what --device= of its child gets
    std::string serial;  // "" when it has none
    std::string kind;    // "product", "2FC6", "0EA0"
    bool updatable = true;
};

// What the station sees and does outside itself: the device list (no request sent),
// the interrupt flag, and what each child is told about its device.
class StationWorld {
public:
    virtual ~StationWorld() = default;
    virtual std::vector<StationDevice> List() = 0;
    virtual bool Interrupted() = 0;
    // The options that select the device for its child (before the command).
    virtual std::vector<std::string> ChildOptions(const StationDevice& device) = 0;
    // The child found the device gone (exit 8). A simulated device leaves the list
    // too, as a real one has.
    virtual void Lost(const StationDevice&) {}
};

struct StationConfig {
    std::string program;                     // the child program: this one
    std::string file;                        // the update file, absolute
    std::vector<std::string> childOptions;   // options every child gets (--virtual-time, ...)
    std::vector<std::string> updateOptions;  // options of the update command itself (--fast, --smart)
    std::size_t count = 0;                   // stop after this many successes; 0: no limit
    int pollMs = 200;                        // how often the list is looked at
    LedgerWriter* ledger = nullptr;
    LedgerFile fileInfo;       // for the ledger
    bool modeledTime = false;  // the children run on the simulator's modeled clock
    std::FILE* out = stdout;   // the table's stream
    std::size_t width = 0;     // the terminal's columns and lines (0: not known)
    std::size_t height = 0;
};

int RunStation(const StationConfig& config, StationWorld& world, Output& output);

}  // namespace tavric::cli
