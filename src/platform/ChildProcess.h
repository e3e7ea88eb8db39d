// A child process started from an argument vector, never through a shell (a name in
// the vector is outside input: it reaches the child as one argument, whatever it
// holds), with its standard output and error read as lines by the parent and its
// standard input on the null device. It can be asked to stop as Ctrl-C asks
// (SIGINT; on Windows CTRL_BREAK to its own process group) and is reaped by the parent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavric {

struct ChildExit {
    int code = -1;           // the exit code; 128 + the signal when a signal ended it
    bool signalled = false;  // a signal ended it (kill -9, a crash)
};

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `program` (a path) with `arguments` (without the program's name). False
    // with the reason when it could not be started.
    bool Start(const std::string& program, const std::vector<std::string>& arguments, std::string& problem);
    bool Started() const { return started_; }
    std::uint32_t Id() const { return id_; }

    // Takes what has arrived without waiting: each complete line of standard output
    // and of standard error (without its line end), and at the end of a stream the
    // last line even without its newline. True when anything arrived or a stream ended.
    bool ReadLines(std::vector<std::string>& out, std::vector<std::string>& err);
    // Both streams have ended (the child closed them or exited).
    bool OutputEnded() const;

    // Asks it to stop as Ctrl-C does; it decides when.
    void Interrupt();
    // Ends it at once (SIGKILL; TerminateProcess).
    void Kill();
    // True once it has ended, with how; reaps it (only once: later calls give the same).
    bool TryWait(ChildExit& exit);
    // Waits for its end.
    ChildExit Wait();

private:
    struct Stream {
        std::intptr_t handle = -1;  // fd, or a HANDLE
        std::string partial;
        bool ended = true;
    };
    bool ReadStream(Stream& stream, std::vector<std::string>& lines);
    void CloseStream(Stream& stream);

    bool started_ = false;
    bool reaped_ = false;
    ChildExit exit_;
    std::uint32_t id_ = 0;
    std::intptr_t process_ = -1;  // Windows: the process handle
    Stream out_;
    Stream err_;

    friend bool WaitForChildOutput(const std::vector<ChildProcess*>& children, int timeoutMs);
};

// Waits up to `timeoutMs` until one of the children has output or a stream has ended,
// or a signal arrives (POSIX). True when something is ready.
bool WaitForChildOutput(const std::vector<ChildProcess*>& children, int timeoutMs);

// The path of the running program, for starting another instance of it ("" when the
// system does not say).
std::string OwnExecutablePath();

// One argument quoted for a Windows command line, so that the C runtime's parser
// (CommandLineToArgvW) gives it back unchanged: quotes and the backslashes before them
// escaped, the whole in quotes when it holds a blank or a quote or is empty.
std::string QuoteWindowsArgument(const std::string& argument);

}  // namespace tavric
