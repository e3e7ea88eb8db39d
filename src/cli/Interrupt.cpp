#include "cli/Interrupt.h"

#include <csignal>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace tavric::cli {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;
// The line the first interrupt writes at once, while an operation runs; null otherwise.
const char* volatile g_notice = nullptr;
volatile std::size_t g_noticeLength = 0;

// Writes the notice of the first interrupt: from a signal handler, so only write(2).
void Notice() {
    const char* text = g_notice;
    if (g_interrupted != 0 || text == nullptr) return;
#ifdef _WIN32
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(g_noticeLength), &written, nullptr);
#else
    const ssize_t written = write(2, text, g_noticeLength);
    (void)written;
#endif
}

#ifdef _WIN32
BOOL WINAPI OnConsoleControl(DWORD type) {
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        Notice();
        g_interrupted = 1;
        return TRUE;
    default: return FALSE;
    }
}
#else
void OnSignal(int) {
    Notice();
    g_interrupted = 1;
}
#endif

}  // namespace

void InstallInterruptHandlers() {
#ifdef _WIN32
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
#else
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking read of the confirmation answer ends on the interrupt.
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A closed terminal ends the run as an interrupt does, at a boundary.
    sigaction(SIGHUP, &action, nullptr);
    // A reader that goes away (| head) must not end the process in the middle of a
    // pass with the chip in ISP mode: the writes fail instead and the run goes on.
    signal(SIGPIPE, SIG_IGN);
#endif
}

bool InterruptRequested() { return g_interrupted != 0; }

void SetInterruptNotice(const char* line) {
    g_notice = nullptr;
    g_noticeLength = line ? std::strlen(line) : 0;
    g_notice = line;
}

void PauseUntilInterrupt(void (*before)(void*), void* context) {
#ifdef _WIN32
    before(context);
#else
    sigset_t stops, previous;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGHUP);
    sigprocmask(SIG_BLOCK, &stops, &previous);
    before(context);
    sigset_t waiting = previous;
    sigdelset(&waiting, SIGINT);
    sigdelset(&waiting, SIGTERM);
    sigdelset(&waiting, SIGHUP);
    while (!g_interrupted) sigsuspend(&waiting);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
#endif
}

}  // namespace tavric::cli
