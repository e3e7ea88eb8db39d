// Every refusal and warning text the tool can show where a plain reading of its job
// would have gone ahead: refused update files, ranges and actions, what the update
// still has to say after its verdict, the build's guard values. docs/behaviour.md
// quotes each one verbatim; its test reads this table.
#pragma once

#include <string>
#include <vector>

#include "control/ClosePolicy.h"
#include "control/FirmwareVersion.h"
#include "control/StartOptions.h"
#ifndef _WIN32
#include "device/LinuxDeviceIo.h"
#endif
#include "flash/FlashPasses.h"
#include "flash/IspScope.h"
#include "flash/IspSequences.h"
#include "flash/SimpleUpdate.h"
#include "flash/SmartUpdate.h"
#include "image/UpdateFile.h"

namespace tavric {

// The panel's file label when a page replaced the image that "Start" would flash.
inline constexpr char kImageReplacedText[] = "Image replaced: plug in again to reload";
inline constexpr char kImageReplacedByDefaultText[] = "Image replaced by the default image: plug in again to reload";
inline constexpr char kImageReplacedByCurrentFileText[] = "Image replaced by Current File: plug in again to reload";

// Shown instead of entering ISP mode on a real device when CanEnterIspMode() says no
// (control/IspAccess.h): the window's message box for "Start", "Enter ISP" and Auto, and
// the command line's error for the commands that enter ISP mode.
inline constexpr char kIspUnavailableText[] =
    "This build cannot put a real chip into update mode: it was built with the placeholder ISP guard "
    "values. docs/hardware.md says how to build one that can.";

// The texts as shown; update-file problems as the panel shows them for TR1.hex.
inline std::vector<std::string> BehaviourTexts() {
    std::vector<std::string> texts;
    for (const UpdateFileProblem& problem : kUpdateFileProblems)
        texts.push_back(UpdateFileRefusedText("TR1.hex", {UpdateFileVerdict::NotIntelHex, problem.text, 0}));
    for (const char* text : {
             kNothingToWriteText,
             kStillInUpdateModeText,
             kFlashLeftUnprotectedText,
             kCloseRefusedText,
             kImageReplacedText,
             kImageReplacedByDefaultText,
             kImageReplacedByCurrentFileText,
             kFwVersionUnknownText,
             kRangeRefusedText,
             kReloadFailedText,
             kNothingToProgramText,
             kTextRangeError,
             kTextNoBlockSize,
             kTextDumpWriteFail,
             kTextEraseFail,
             kGuardsPlaceholderText,
             kGuardsSetText,
             kIspUnavailableText,
             kDeviceGoneText,
         })
        texts.emplace_back(text);
    // The smart update's reasons for taking the full update instead (the command line's).
    for (const char* text : {kTextFallbackSlower, kTextFallbackNoTimes, kTextFallbackUnreadable, kTextFallbackFailed})
        texts.emplace_back(text);
#ifndef _WIN32
    // The Linux backend's line for a device node it may not open, for one example device.
    std::string denied = LinuxAccessDeniedText(0x2FC6, 0x6000, 1, 4);
    if (!denied.empty() && denied.back() == '\n') denied.pop_back();
    texts.push_back(denied);
#endif
    return texts;
}

}  // namespace tavric
