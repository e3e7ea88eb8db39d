#include "control/UpdateLog.h"

#include <cctype>
#include <chrono>
#include <ctime>

#include "flash/FlashPasses.h"
#include "flash/SimpleUpdate.h"
#include "platform/Paths.h"

namespace tavric {

namespace {

// A device path or file name comes from outside: one line, printable characters only.
std::string Printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) out += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
    return out;
}

std::string UtcNow() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &now);
#else
    gmtime_r(&now, &tm);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return text;
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

bool IsHex4(const std::string& text, std::size_t at) {
    if (at + 4 > text.size()) return false;
    for (std::size_t i = at; i < at + 4; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

}  // namespace

std::string UsbIdFromPath(const std::string& path) {
    const std::string lower = Lower(path);
    const std::size_t vid = lower.find("vid_");
    const std::size_t pid = lower.find("pid_");
    if (vid == std::string::npos || pid == std::string::npos || !IsHex4(lower, vid + 4) || !IsHex4(lower, pid + 4))
        return "unknown";
    return Upper(lower.substr(vid + 4, 4)) + ":" + Upper(lower.substr(pid + 4, 4));
}

UpdateLog::UpdateLog(std::string path, std::function<void(const std::string&)> warn)
    : path_(std::move(path)), warn_(std::move(warn)) {}

UpdateLog::~UpdateLog() { Close(); }

void UpdateLog::Close() {
    if (!file_) return;
    if (std::fclose(file_) != 0 && !failed_) {
        failed_ = true;
        if (warn_) warn_("update log " + path_ + " could not be written; the update goes on without it");
    }
    file_ = nullptr;
}

void UpdateLog::Line(const std::string& text) {
    if (!file_ || failed_) return;
    const std::string line = text + "\n";
    // Flushed per line: a record cut short by a crash still says how far it came.
    if (std::fputs(line.c_str(), file_) < 0 || std::fflush(file_) != 0) {
        failed_ = true;
        std::fclose(file_);
        file_ = nullptr;
        if (warn_) warn_("update log " + path_ + " could not be written; the update goes on without it");
    }
}

void UpdateLog::Begin(const UpdateLogHeader& header) {
    if (!Enabled() || failed_) return;
    Close();
    file_ = OpenFile(path_, "ab");
    if (!file_) {
        failed_ = true;
        if (warn_) warn_("update log " + path_ + " cannot be opened; the update goes on without it");
        return;
    }
    inRecord_ = true;
    attempt_ = 0;
    lastStep_.clear();
    lastFailure_.clear();
    char checksum[8];
    std::snprintf(checksum, sizeof checksum, "0x%04X", static_cast<unsigned>(header.checksum));
    Line(UtcNow() + " update");
    Line("  device " + UsbIdFromPath(header.devicePath) + " " + Printable(header.devicePath));
    Line("  file " + Printable(header.fileName) + ", " + std::to_string(header.fileSize) + " bytes, checksum " +
         checksum);
}

void UpdateLog::OnStepText(const std::string& raw) {
    if (!inRecord_) return;
    // The erase's poll texts add a dot at a time: the erase counts once.
    std::string text = raw;
    if (text.rfind(kTextEraseAll, 0) == 0) text = kTextEraseAll;
    if (text == lastStep_) return;
    lastStep_ = text;
    if (text == kTextClearStatus) ++attempt_;
    if (text == kTextRetry) {
        Line("  attempt " + std::to_string(attempt_) + " failed" + (lastFailure_.empty() ? "" : ": " + lastFailure_));
        lastFailure_.clear();
        return;
    }
    if (text == kTextUpdateSuccess || text == kTextUpdateFail) {
        if (text == kTextUpdateSuccess) Line("  attempt " + std::to_string(attempt_) + " succeeded");
        Line("  verdict: " + text);
        return;
    }
    if (text == kTextEraseFail) lastFailure_ = text;
    Line("  step: " + Printable(text));
}

void UpdateLog::OnPassStep(const std::string& text) {
    if (inRecord_) lastFailure_ = Printable(text);
}

void UpdateLog::OnAfterVerdict(const std::string& text) {
    if (inRecord_) Line("  note: " + Printable(text));
}

void UpdateLog::End() {
    inRecord_ = false;
    Close();
}

}  // namespace tavric
