// The commands of tavric-flash. Each checks its inputs before it sends anything to a
// device, drives the same sequences as the window and returns the exit code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "cli/Output.h"
#include "flash/FlashEvents.h"
#include "flash/SimpleUpdate.h"

namespace tavric::cli {

enum ExitCode : int {
    kExitOk = 0,
    kExitFailed = 1,  // update or verify failed (after three attempts), or another operation failed
    kExitUsage = 2,
    kExitNoDevice = 3,
    kExitManyDevices = 4,
    kExitCannotUpdate = 5,  // the chip in update mode as 0EA0
    kExitFileMissing = 6,   // missing or unreadable
    kExitFileRefused = 7,
    kExitDeviceLost = 8,
    kExitIspUnavailable = 9,  // this build cannot put a real chip into ISP mode (placeholder guard values)
    kExitOutputFailed = 10,   // stdout could not be written (closed, full): the result did not get out
    kExitInterrupted = 130,
};

// The result a verdict gives for an exit code: "success", "interrupted" or "fail".
const char* ResultName(int exitCode);

enum class ReadFormat { Binary, Text };

struct CommandOptions {
    std::string command;  // list, info, update, verify, read, erase
    std::string file;
    bool flashId = false;
    std::uint32_t readStart = 0;
    std::uint32_t readLength = 0;  // 0: to the end of the flash
    ReadFormat readFormat = ReadFormat::Binary;
    std::string device;      // --device: a port path, serial or interface path; empty: exactly one must be found
    double waitSeconds = 0;  // --wait: how long to wait for a device to appear
    bool yes = false;
    // update --fast / --smart; verify and read --fast (smart implies fast reads).
    UpdateMode updateMode = UpdateMode::Full;
    bool fastReads = false;
    bool pauseAtFirstProgramBlock = false;  // test hook
    bool pauseAtFirstErasePoll = false;     // test hook
    std::string ledgerPath;                 // --ledger=FILE (update, station)
    std::string sha256;                     // --sha256=HEX, lower case (update, station)
    std::size_t count = 0;                  // station --count=N; 0: no limit
    bool readFirmware = false;              // update --read-firmware: the firmware version before and after
};

// Runs the command; the update's events also go to `updateLog` when given (--log).
// `onlyDevice`, when given, is called with the chosen device's path before any request
// reaches it, so that the process sees that device alone (Session::OnlyDevice).
int RunCommand(const CommandOptions& options, Output& output, FlashObserver* updateLog = nullptr,
               const std::function<void(const std::string&)>& onlyDevice = {});

// The update file of `options` (or the window's choice), loaded with the window's
// checks; 0, or the exit code after its error line.
int LoadUpdateFile(const CommandOptions& options, Output& output, std::string& name);
// Update, erase and station erase the flash: without --yes they ask on a terminal, and
// refuse where there is none to ask on. 0, or the exit code after its error line.
int CheckConfirmation(const CommandOptions& options, Output& output);
// The window's question before erasing, answered by --yes or on the terminal.
bool AskToProceed(const CommandOptions& options, Output& output);

// What a "no" to the question ends with.
inline constexpr const char* kTextStationAborted = "Abort Firmware update process";

// Ends a command that cannot go on: `message` as its error line on stderr and, in JSON
// mode, its verdict. Returns `code`.
int Fail(Output& output, const std::string& command, int code, const std::string& message);

// Writes the verdict: the final line, and in JSON mode the verdict event.
// `extra`: more fields of the line (the update's cause, flash state name, attempts and
// firmware versions).
void Verdict(Output& output, const std::string& command, int exitCode, const std::string& message,
             const std::string& flashState = {}, const nlohmann::ordered_json& extra = {});

}  // namespace tavric::cli

namespace tavric::cli {
// With --virtual-time the verdict also reports the modeled time (the virtual clock's).
void ReportModeledTime(bool on);
bool ModeledTimeReported();
}  // namespace tavric::cli
