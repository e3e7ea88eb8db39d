// A file that only ever grows by whole records: opened for appending (O_APPEND;
// FILE_APPEND_DATA on Windows), so that every write lands at the end even with several
// writers, and each record goes out in one write call, so that a record is never split
// by another process's. Sync puts what was written on the disk.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavric {

class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Opens the UTF-8 path, creating the file when it does not exist (the new name is
    // made durable too). The handle is not inherited by child processes.
    bool Open(const std::string& utf8Path, std::string& problem);
    bool IsOpen() const;
    void Close();

    // One write of all of `bytes`; false when the system took fewer (or none).
    bool Append(std::string_view bytes, std::string& problem);
    // fsync (FlushFileBuffers on Windows).
    bool Sync(std::string& problem);

    // The file's last byte, when it was opened, was not a newline: its last line was
    // torn (a crash or a full disk in the middle of a write).
    bool EndedMidLine() const { return endedMidLine_; }

private:
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
    bool endedMidLine_ = false;
};

// The host's name ("" when the system gives none) and this process's ID.
std::string HostName();
std::uint32_t ProcessId();

}  // namespace tavric
