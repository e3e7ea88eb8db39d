// The opt-in update log (--log=FILE): per update, appended to the file, the time, the
// device's ID and path, the update file's name, size and checksum, each step text when
// it changes (the erase once, not each of its dots), each attempt's outcome and the
// verdict, and what it still says after the verdict. A log that cannot be written gives one warning and never touches the update.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace tavric {

struct UpdateLogHeader {
    std::string devicePath;
    std::string fileName;
    std::uint32_t fileSize = 0;
    std::uint16_t checksum = 0;
};

// "2FC6:F0F5" from a path that holds "vid_2fc6&pid_f0f5"; "unknown" without one.
std::string UsbIdFromPath(const std::string& path);

class UpdateLog {
public:
    // An empty path logs nothing. `warn` receives the one warning line.
    explicit UpdateLog(std::string path = {}, std::function<void(const std::string&)> warn = {});
    ~UpdateLog();
    UpdateLog(const UpdateLog&) = delete;
    UpdateLog& operator=(const UpdateLog&) = delete;

    bool Enabled() const { return !path_.empty(); }
    // The user confirmed: a new record starts.
    void Begin(const UpdateLogHeader& header);
    // The sequence's step texts (the panel's process label) and the passes' failure texts.
    void OnStepText(const std::string& text);
    void OnPassStep(const std::string& text);
    // What the update still says after its verdict (the chip left in update mode...).
    void OnAfterVerdict(const std::string& text);
    // The update has returned: the record is complete.
    void End();

private:
    void Line(const std::string& text);
    void Close();

    std::string path_;
    std::function<void(const std::string&)> warn_;
    std::FILE* file_ = nullptr;
    bool failed_ = false;  // warned once; nothing more is written
    bool inRecord_ = false;
    int attempt_ = 0;
    std::string lastStep_;
    std::string lastFailure_;
};

}  // namespace tavric
