#include "platform/AppendFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/Paths.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tavric {

namespace {

#ifdef _WIN32
std::string SystemError(const char* what) {
    return std::string(what) + " (system error " + std::to_string(GetLastError()) + ")";
}
#else
std::string SystemError(const char* what) { return std::string(what) + " (" + std::strerror(errno) + ")"; }
#endif

// Whether the file is non-empty and its last byte is not a newline.
bool LastByteIsNotNewline(const std::string& utf8Path) {
    std::FILE* file = OpenFile(utf8Path, "rb");
    if (!file) return false;
    bool torn = false;
    if (std::fseek(file, -1, SEEK_END) == 0) torn = std::fgetc(file) != '\n';
    std::fclose(file);
    return torn;
}

}  // namespace

AppendFile::~AppendFile() { Close(); }

#ifdef _WIN32

bool AppendFile::Open(const std::string& utf8Path, std::string& problem) {
    Close();
    const std::wstring name = Utf8Path(utf8Path).wstring();
    if (name.empty()) {
        problem = "not a usable file name";
        return false;
    }
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end of the file.
    HANDLE h = CreateFileW(name.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        problem = SystemError("cannot be opened for appending");
        return false;
    }
    handle_ = h;
    endedMidLine_ = LastByteIsNotNewline(utf8Path);
    return true;
}

bool AppendFile::IsOpen() const { return handle_ != nullptr; }

void AppendFile::Close() {
    if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
}

bool AppendFile::Append(std::string_view bytes, std::string& problem) {
    if (!handle_) {
        problem = "not open";
        return false;
    }
    DWORD written = 0;
    if (!WriteFile(static_cast<HANDLE>(handle_), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
        problem = SystemError("cannot be written");
        return false;
    }
    if (written != bytes.size()) {
        problem = "was written only in part (the disk may be full)";
        return false;
    }
    return true;
}

bool AppendFile::Sync(std::string& problem) {
    if (!handle_ || !FlushFileBuffers(static_cast<HANDLE>(handle_))) {
        problem = SystemError("cannot be flushed to disk");
        return false;
    }
    return true;
}

std::string HostName() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(name, &size)) return {};
    return Utf8Name(std::filesystem::path(std::wstring(name, size)));
}

std::uint32_t ProcessId() { return static_cast<std::uint32_t>(GetCurrentProcessId()); }

#else

bool AppendFile::Open(const std::string& utf8Path, std::string& problem) {
    Close();
    std::error_code ec;
    const bool existed = std::filesystem::exists(utf8Path, ec);
    const int fd = ::open(utf8Path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        problem = SystemError("cannot be opened for appending");
        return false;
    }
    fd_ = fd;
    if (!existed) {
        // A new file's name lives in its folder: make that durable too, or a power loss
        // could take the whole ledger with it.
        std::filesystem::path folder = std::filesystem::path(utf8Path).parent_path();
        if (folder.empty()) folder = ".";
        const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    endedMidLine_ = LastByteIsNotNewline(utf8Path);
    return true;
}

bool AppendFile::IsOpen() const { return fd_ >= 0; }

void AppendFile::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool AppendFile::Append(std::string_view bytes, std::string& problem) {
    if (fd_ < 0) {
        problem = "not open";
        return false;
    }
    ssize_t written;
    do {
        written = ::write(fd_, bytes.data(), bytes.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0) {
        problem = SystemError("cannot be written");
        return false;
    }
    if (static_cast<std::size_t>(written) != bytes.size()) {
        problem = "was written only in part (the disk may be full)";
        return false;
    }
    return true;
}

bool AppendFile::Sync(std::string& problem) {
    if (fd_ < 0) {
        problem = "not open";
        return false;
    }
    int result;
    do {
        result = ::fsync(fd_);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        problem = SystemError("cannot be flushed to disk");
        return false;
    }
    return true;
}

std::string HostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

std::uint32_t ProcessId() { return static_cast<std::uint32_t>(getpid()); }

#endif

}  // namespace tavric
