// The ledger (--ledger=FILE) of update and station: one JSON line per record, appended.
// Each update attempt on a device writes a start record, put on the disk before ISP
// mode is entered, and an end record with everything a production line keeps about it:
// the result, the cause, the flash state, each phase's duration, the device, the
// firmware version before and after, the file (name, size, SHA-256, 16-bit sum) and the
// tool's version. A record is one write call of the whole line on a file opened for
// appending, so it is never half-written by this program and never split by another's;
// a line torn by a crash or a full disk is ended before the next record, so that record
// still reads. A reader ignores a last line without its newline and reads a start
// without an end as "interrupted".
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/AppendFile.h"

namespace tavric {

inline constexpr int kLedgerFormat = 1;

struct LedgerDevice {
    std::string path;
    std::string serial;  // "" when the device has none
    std::string kind;    // "product", "2FC6"
};

struct LedgerFile {
    std::string name;  // as shown: the file name
    std::string path;  // absolute
    std::uint64_t bytes = 0;
    std::string sha256;          // 64 lower-case hexadecimal digits of the file's bytes
    std::uint16_t checksum = 0;  // the image's 16-bit sum
};

// Adds `seconds` to the phase `name`, which is appended when it is not there yet: the
// phases in the order first taken, as an end record lists them.
void AddPhaseSeconds(std::vector<std::pair<std::string, double>>& phases, const std::string& name, double seconds);

// The update file as the ledger names it: its bytes' SHA-256, size and absolute path.
// False with the reason when it cannot be read.
bool DescribeLedgerFile(const std::string& utf8Path, std::uint16_t checksum, LedgerFile& file, std::string& problem);

struct LedgerStart {
    std::string command;  // "update", "station"
    LedgerDevice device;
    LedgerFile file;
};

struct LedgerEnd {
    std::string result;  // "success", "fail", "interrupted"
    int exitCode = 0;
    std::string cause;      // "device-lost", "verify-mismatch", ...; "" for none
    std::string flash;      // the flash state: "untouched", "erased", "programmed", "verify-failed", "verified", ...
    std::string flashText;  // the same in words, as the command line prints it
    std::string message;    // the verdict's text
    int attempts = 0;
    std::vector<std::pair<std::string, double>> phases;  // each phase's seconds, in the order first taken
    double durationS = 0;
    bool modeledTime = false;  // the durations are on the simulator's modeled clock
    LedgerDevice device;
    std::string firmwareBefore;  // "V1.2"; "" when not known
    std::string firmwareAfter;
    LedgerFile file;
};

class LedgerWriter {
public:
    // Opens FILE for appending (creating it). False with the reason.
    bool Open(const std::string& utf8Path, std::string& problem);
    bool IsOpen() const { return file_.IsOpen(); }
    const std::string& Path() const { return path_; }

    // Writes the start of an attempt and puts it on the disk; `id` gets the attempt's ID,
    // which its end record carries.
    bool WriteStart(const LedgerStart& start, std::string& id, std::string& problem);
    // Writes the end of the attempt `id` and puts it on the disk.
    bool WriteEnd(const std::string& id, const LedgerEnd& end, std::string& problem);

private:
    bool WriteLine(nlohmann::ordered_json record, std::string& problem);

    AppendFile file_;
    std::string path_;
    bool endLineFirst_ = false;  // the file ends in a torn line: end it before the next record
    std::uint32_t next_ = 0;
};

// The text of one record as written: its JSON and the newline (for tests and tools).
std::string LedgerStartLine(const std::string& id, const std::string& time, const LedgerStart& start);
std::string LedgerEndLine(const std::string& id, const std::string& time, const LedgerEnd& end);

// One update attempt as the ledger tells it.
struct LedgerAttempt {
    std::string id;
    nlohmann::json start;  // null when its start record is missing
    nlohmann::json end;    // null when it has no end: it was interrupted
    // The end's result, or "interrupted" for a start without an end.
    std::string Result() const;
};

struct LedgerContents {
    std::vector<LedgerAttempt> attempts;  // in the order of their first record
    std::size_t records = 0;              // complete lines that are records
    std::size_t damagedLines = 0;         // complete lines that are not a record (skipped)
    bool tornTail = false;                // the text ends in a line without its newline (ignored)
};

LedgerContents ReadLedger(std::string_view text);
// False with the reason when the file cannot be read.
bool ReadLedgerFile(const std::string& utf8Path, LedgerContents& contents, std::string& problem);

}  // namespace tavric
