// The opt-in update log (--log=FILE): per update, appended to the file, the time, the
// device's ID and path, the update file's name, size and checksum, the text of each
// step as the window shows it (the erase once, not each of its dots), each attempt's
// outcome and the verdict, and what it still says after the verdict. It follows the
// update's events; a log that cannot be written gives one warning and never touches
// the update.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "flash/FlashEvents.h"

namespace tavric {

struct UpdateLogHeader {
    std::string devicePath;
    std::string fileName;
    std::uint32_t fileSize = 0;
    std::uint16_t checksum = 0;
};

// "2FC6:F0F5" from a path that holds "vid_2fc6&pid_f0f5"; "unknown" without one.
std::string UsbIdFromPath(const std::string& path);

// The header of the update about to run: the link's device path, the update file's
// name (without its folder), the image's length and checksum.
UpdateLogHeader CurrentUpdateLogHeader();

class UpdateLog final : public FlashObserver {
public:
    // An empty path logs nothing. `warn` receives the one warning line. `header` gives
    // the header of each record when the update enters ISP mode (by default
    // CurrentUpdateLogHeader).
    explicit UpdateLog(std::string path = {}, std::function<void(const std::string&)> warn = {},
                       std::function<UpdateLogHeader()> header = {});
    ~UpdateLog();
    UpdateLog(const UpdateLog&) = delete;
    UpdateLog& operator=(const UpdateLog&) = delete;

    bool Enabled() const { return !path_.empty(); }
    // The update's events: a record starts when it enters ISP mode and is complete
    // when it has finished.
    void OnFlashEvent(const FlashEvent& event) override;

    // A new record starts (the user confirmed).
    void Begin(const UpdateLogHeader& header);
    // The record is complete.
    void End();

private:
    void Line(const std::string& text);
    void Step(const std::string& text);
    void Close();

    std::string path_;
    std::function<void(const std::string&)> warn_;
    std::function<UpdateLogHeader()> header_;
    std::FILE* file_ = nullptr;
    bool failed_ = false;  // warned once; nothing more is written
    bool inRecord_ = false;
    int attempt_ = 0;
    std::string lastStep_;
    std::string lastFailure_;
};

}  // namespace tavric
