#include "platform/ProgramRun.h"

#ifdef _WIN32
#include <windows.h>
#include <timeapi.h>

#include <cstdio>
#endif

namespace tavric {

#ifdef _WIN32

ScopedTimerResolution::ScopedTimerResolution() : raised_(timeBeginPeriod(1) == TIMERR_NOERROR) {}

ScopedTimerResolution::~ScopedTimerResolution() {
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
