#include "platform/ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/Paths.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace tavric {

std::string QuoteWindowsArgument(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) return argument;
    std::string quoted = "\"";
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        while (i < argument.size() && argument[i] == '\\') {
            ++backslashes;
            ++i;
        }
        if (i == argument.size()) {
            // Before the closing quote every backslash is doubled.
            quoted.append(backslashes * 2, '\\');
            break;
        }
        if (argument[i] == '"') {
            quoted.append(backslashes * 2 + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        quoted += argument[i];
    }
    quoted += '"';
    return quoted;
}

namespace {

// Moves the complete lines of `partial` (after appending `data`) into `lines`.
void SplitLines(std::string& partial, const char* data, std::size_t length, std::vector<std::string>& lines) {
    partial.append(data, length);
    std::size_t begin = 0;
    for (;;) {
        const std::size_t newline = partial.find('\n', begin);
        if (newline == std::string::npos) break;
        std::size_t end = newline;
        if (end > begin && partial[end - 1] == '\r') --end;
        lines.emplace_back(partial, begin, end - begin);
        begin = newline + 1;
    }
    partial.erase(0, begin);
}

#ifndef _WIN32
// How a reaped child ended, from its wait status.
ChildExit ExitOf(int status) {
    ChildExit exit;
    exit.signalled = WIFSIGNALED(status);
    exit.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return exit;
}
#endif

}  // namespace

ChildProcess::~ChildProcess() {
    CloseStream(out_);
    CloseStream(err_);
#ifdef _WIN32
    if (process_ != -1) CloseHandle(reinterpret_cast<HANDLE>(process_));
#else
    // A child that is still running is left to run; one that ended is reaped.
    if (started_ && !reaped_) {
        ChildExit ignored;
        TryWait(ignored);
    }
#endif
}

bool ChildProcess::OutputEnded() const { return out_.ended && err_.ended; }

bool ChildProcess::ReadLines(std::vector<std::string>& out, std::vector<std::string>& err) {
    bool any = false;
    if (!out_.ended) any = ReadStream(out_, out) || any;
    if (!err_.ended) any = ReadStream(err_, err) || any;
    return any;
}

ChildExit ChildProcess::Wait() {
    ChildExit exit;
    while (!TryWait(exit)) {
#ifdef _WIN32
        WaitForSingleObject(reinterpret_cast<HANDLE>(process_), INFINITE);
#else
        int status = 0;
        pid_t got;
        do {
            got = waitpid(static_cast<pid_t>(id_), &status, 0);
        } while (got < 0 && errno == EINTR);
        // Reaped, or not ours to wait for (already reaped elsewhere).
        reaped_ = true;
        if (got == static_cast<pid_t>(id_)) exit_ = ExitOf(status);
#endif
    }
    return exit;
}

#ifdef _WIN32

namespace {

std::wstring Wide(const std::string& utf8) { return Utf8Path(utf8).wstring(); }

}  // namespace

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments, std::string& problem) {
    std::string line = QuoteWindowsArgument(program);
    for (const std::string& a : arguments) line += " " + QuoteWindowsArgument(a);
    std::wstring commandLine = Wide(line);
    const std::wstring programW = Wide(program);
    if (programW.empty() || (commandLine.empty() && !line.empty())) {
        problem = "an argument is not valid UTF-8";
        return false;
    }
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
    if (!CreatePipe(&outRead, &outWrite, &inherit, 0) || !CreatePipe(&errRead, &errWrite, &inherit, 0)) {
        problem = "no pipe (system error " + std::to_string(GetLastError()) + ")";
        if (outRead) CloseHandle(outRead);
        if (outWrite) CloseHandle(outWrite);
        return false;
    }
    // The parent's ends stay out of the child.
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    HANDLE nul =
        CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);

    // Only these three handles are inherited.
    HANDLE handles[3] = {nul, outWrite, errWrite};
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> attributeBytes(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeBytes.data());
    InitializeProcThreadAttributeList(attributes, 1, 0, &size);
    UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, sizeof handles, nullptr,
                              nullptr);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nul;
    startup.StartupInfo.hStdOutput = outWrite;
    startup.StartupInfo.hStdError = errWrite;
    startup.lpAttributeList = attributes;
    PROCESS_INFORMATION info{};
    // Its own process group, so that CTRL_BREAK reaches it alone.
    const BOOL ok = CreateProcessW(programW.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                   CREATE_NEW_PROCESS_GROUP | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                   &startup.StartupInfo, &info);
    const DWORD error = GetLastError();
    DeleteProcThreadAttributeList(attributes);
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    if (!ok) {
        CloseHandle(outRead);
        CloseHandle(errRead);
        problem = program + " could not be started (system error " + std::to_string(error) + ")";
        return false;
    }
    CloseHandle(info.hThread);
    process_ = reinterpret_cast<std::intptr_t>(info.hProcess);
    id_ = info.dwProcessId;
    out_ = {reinterpret_cast<std::intptr_t>(outRead), {}, false};
    err_ = {reinterpret_cast<std::intptr_t>(errRead), {}, false};
    started_ = true;
    return true;
}

bool ChildProcess::ReadStream(Stream& stream, std::vector<std::string>& lines) {
    const HANDLE h = reinterpret_cast<HANDLE>(stream.handle);
    bool any = false;
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr)) {
            // Broken pipe: the child closed its end.
            if (!stream.partial.empty()) lines.push_back(std::move(stream.partial));
            stream.partial.clear();
            CloseStream(stream);
            return true;
        }
        if (available == 0) return any;
        char buffer[4096];
        DWORD got = 0;
        if (!ReadFile(h, buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr) || got == 0) return any;
        SplitLines(stream.partial, buffer, got, lines);
        any = true;
    }
}

void ChildProcess::CloseStream(Stream& stream) {
    if (stream.handle != -1) CloseHandle(reinterpret_cast<HANDLE>(stream.handle));
    stream.handle = -1;
    stream.ended = true;
}

void ChildProcess::Interrupt() {
    if (started_ && !reaped_) GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, id_);
}

void ChildProcess::Kill() {
    if (started_ && !reaped_) TerminateProcess(reinterpret_cast<HANDLE>(process_), 137);
}

bool ChildProcess::TryWait(ChildExit& exit) {
    if (!started_) return false;
    if (!reaped_) {
        if (WaitForSingleObject(reinterpret_cast<HANDLE>(process_), 0) != WAIT_OBJECT_0) return false;
        DWORD code = 0;
        GetExitCodeProcess(reinterpret_cast<HANDLE>(process_), &code);
        exit_.code = static_cast<int>(code);
        exit_.signalled = false;
        reaped_ = true;
    }
    exit = exit_;
    return true;
}

bool WaitForChildOutput(const std::vector<ChildProcess*>& children, int timeoutMs) {
    // Anonymous pipes cannot be waited on: look every few milliseconds.
    const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
    for (;;) {
        for (ChildProcess* child : children) {
            for (ChildProcess::Stream* s : {&child->out_, &child->err_}) {
                if (s->ended) continue;
                DWORD available = 0;
                if (!PeekNamedPipe(reinterpret_cast<HANDLE>(s->handle), nullptr, 0, nullptr, &available, nullptr) ||
                    available > 0)
                    return true;
            }
        }
        if (GetTickCount64() >= until) return false;
        ::Sleep(5);
    }
}

std::string OwnExecutablePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            return Utf8Name(std::filesystem::path(path));
        }
        path.resize(path.size() * 2);
    }
}

#else

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments, std::string& problem) {
    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
        problem = std::string("no pipe (") + std::strerror(errno) + ")";
        return false;
    }
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        problem = std::string("no pipe (") + std::strerror(errno) + ")";
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return false;
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The child starts with the default signal dispositions and nothing blocked,
    // whatever this process ignores (SIGPIPE) or blocks.
    sigset_t defaults, none;
    sigemptyset(&defaults);
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD}) sigaddset(&defaults, s);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    const int result = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (result != 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        problem = program + " could not be started (" + std::strerror(result) + ")";
        return false;
    }
    fcntl(outPipe[0], F_SETFL, fcntl(outPipe[0], F_GETFL) | O_NONBLOCK);
    fcntl(errPipe[0], F_SETFL, fcntl(errPipe[0], F_GETFL) | O_NONBLOCK);
    id_ = static_cast<std::uint32_t>(pid);
    out_ = {outPipe[0], {}, false};
    err_ = {errPipe[0], {}, false};
    started_ = true;
    return true;
}

bool ChildProcess::ReadStream(Stream& stream, std::vector<std::string>& lines) {
    bool any = false;
    for (;;) {
        char buffer[4096];
        const ssize_t got = ::read(static_cast<int>(stream.handle), buffer, sizeof buffer);
        if (got > 0) {
            SplitLines(stream.partial, buffer, static_cast<std::size_t>(got), lines);
            any = true;
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return any;
        // The end of the stream (or an error that ends it).
        if (!stream.partial.empty()) lines.push_back(std::move(stream.partial));
        stream.partial.clear();
        CloseStream(stream);
        return true;
    }
}

void ChildProcess::CloseStream(Stream& stream) {
    if (stream.handle != -1) ::close(static_cast<int>(stream.handle));
    stream.handle = -1;
    stream.ended = true;
}

void ChildProcess::Interrupt() {
    if (started_ && !reaped_) ::kill(static_cast<pid_t>(id_), SIGINT);
}

void ChildProcess::Kill() {
    if (started_ && !reaped_) ::kill(static_cast<pid_t>(id_), SIGKILL);
}

bool ChildProcess::TryWait(ChildExit& exit) {
    if (!started_) return false;
    if (!reaped_) {
        int status = 0;
        pid_t got;
        do {
            got = waitpid(static_cast<pid_t>(id_), &status, WNOHANG);
        } while (got < 0 && errno == EINTR);
        if (got == 0) return false;
        reaped_ = true;
        if (got == static_cast<pid_t>(id_)) exit_ = ExitOf(status);
    }
    exit = exit_;
    return true;
}

bool WaitForChildOutput(const std::vector<ChildProcess*>& children, int timeoutMs) {
    std::vector<pollfd> fds;
    for (ChildProcess* child : children)
        for (const ChildProcess::Stream* s : {&child->out_, &child->err_})
            if (!s->ended) fds.push_back({static_cast<int>(s->handle), POLLIN, 0});
    const int ready = ::poll(fds.data(), fds.size(), timeoutMs);
    return ready > 0;
}

std::string OwnExecutablePath() {
    std::string path(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0) return {};
    path.resize(static_cast<std::size_t>(n));
    return path;
}

#endif

}  // namespace tavric
