/*
 * Prepares a program's run: its arguments as UTF-8, a finer system timer for as long as a guard
 * object lives, and output streams tied to the console it was started from.
 */
#include "platform/ProgramRun.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#include <timeapi.h>

#include <cstdio>
#endif

namespace tavric {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
#ifdef _WIN32
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide) {
        std::vector<std::string> arguments;
        for (int i = 1; i < count; ++i) {
            // The length -1 makes the size include the terminating NUL, which the resize below
            // drops: "é" measures 3 and keeps 2 bytes. An argument that cannot be converted
            // becomes an empty one, so those after it keep their positions.
            const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
            std::string text(size > 0 ? static_cast<std::size_t>(size) : 1u, '\0');
            if (size > 0) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), size, nullptr, nullptr);
            text.resize(text.size() - 1);
            arguments.push_back(text);
        }
        LocalFree(wide);
        return arguments;
    }
#endif
    // Also reached on Windows when the command line could not be split. With argc 0 both ends are
    // argv, which gives an empty list.
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

#ifdef _WIN32

ScopedTimerResolution::ScopedTimerResolution() : raised_(timeBeginPeriod(1) == TIMERR_NOERROR) {}

ScopedTimerResolution::~ScopedTimerResolution() {
    // Each successful timeBeginPeriod needs one timeEndPeriod with the same value, so a refused
    // request is not undone.
    if (raised_) timeEndPeriod(1);
}

namespace {
// A handle the C runtime already writes to: a console, a pipe or a file.
bool Usable(DWORD which) {
    const HANDLE h = GetStdHandle(which);
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}
}  // namespace

void UseParentConsole() {
    // Both handles are judged before attaching, so the choices below rest on what the process was
    // started with.
    const bool out = Usable(STD_OUTPUT_HANDLE);
    const bool err = Usable(STD_ERROR_HANDLE);
    if (out && err) return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    if (!out && std::freopen("CONOUT$", "w", stdout) == nullptr) return;
    if (!err) std::freopen("CONOUT$", "w", stderr);
}

#else

ScopedTimerResolution::ScopedTimerResolution() = default;
ScopedTimerResolution::~ScopedTimerResolution() = default;
void UseParentConsole() {}

#endif

}  // namespace tavric
