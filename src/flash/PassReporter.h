// How a flash pass reports: the caller binds these to its own display. The display
// operations do nothing by default, so a binding overrides only what it shows.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Dialogs.h"

namespace tavric {

// The save dialog of the flash dump.
inline constexpr char kDumpFileFilter[] = "Binary File|*.bin";
inline constexpr char kDumpFileDefaultExt[] = "*.bin";

class PassReporter {
public:
    virtual ~PassReporter() = default;
    // Per-block progress ("Blanking Addr: 0x000040", "0x000100", ...).
    virtual void ShowProgress(const std::string& /*text*/) {}
    // Erase progress, and the failure texts of the passes.
    virtual void ShowStep(const std::string& /*text*/) {}
    // The status register value of each erase poll.
    virtual void ShowStatusRegister(std::uint8_t /*status*/) {}
    // The erase polls report through this: the status with whether its read got an
    // answer (without one it is 0xFF, busy bit set, and says nothing of the flash).
    // By default only the status is shown.
    virtual void ShowStatusPoll(std::uint8_t status, bool /*answered*/) { ShowStatusRegister(status); }
    // Lets pending window events run before the pass goes on.
    virtual void PumpMessages() {}
    // Asked at each block boundary, after PumpMessages: true ends the pass there (it
    // returns false). Only a front end that can be interrupted answers true; the window
    // never does, so its passes run as before.
    virtual bool ShouldStop() { return false; }
    // Asks for the dump file of the read-back pass; false when the user cancelled.
    // By default this is the save dialog of the dialogs seam.
    virtual bool ChooseDumpFile(std::string& path) {
        return CurrentDialogs().SaveFile(FileDialogSpec{kDumpFileFilter, kDumpFileDefaultExt}, path);
    }
};

}  // namespace tavric
