// Interrupts of the command line: SIGINT, SIGTERM and SIGHUP (on Windows the console
// control handler) only set a flag; SIGPIPE is ignored. The running operation asks it at its block boundaries and
// between its steps, stops there, then leaves ISP mode and closes the link itself.
#pragma once

namespace tavric::cli {

void InstallInterruptHandlers();
// True once an interrupt arrived.
bool InterruptRequested();
// While an operation runs: the line (with its newline) that the first interrupt writes
// to stderr at once, before the operation reaches the point where it stops. Null: none.
// The text must stay valid while it is set.
void SetInterruptNotice(const char* line);

// Test hook: waits until an interrupt arrives (POSIX: with the signals blocked until
// the wait begins, so one sent at any moment after the call is never lost). `before`
// runs with the signals blocked, so whatever it writes is out before the wait. Where
// this cannot be done it only runs `before`.
void PauseUntilInterrupt(void (*before)(void*), void* context);

}  // namespace tavric::cli
