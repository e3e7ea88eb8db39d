/*
 * Prints a run's phases, progress, messages and verdict in one of four modes: a redrawn bar on a
 * terminal, plain lines, JSON lines, or nothing but errors. Phase starts a step and resets the
 * counters by which Progress thins out repeated points. On a terminal both draw through BarLine,
 * and other text first erases the bar through ClearBar so that the two never share a row. Check
 * and Flush keep the first write error of the output stream, so Flush belongs at the end, before
 * that error is read.
 */
#include "cli/Output.h"

#include <cerrno>
#include <cmath>

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif
#include <algorithm>
#include <cstdlib>

#include "flash/SimpleUpdate.h"

namespace tavric::cli {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);  // at most ten a second
// The bar's width between its brackets: 30 at most, and below 10 it is left out. The 80 columns
// apply when neither the terminal nor COLUMNS tells a width.
constexpr int kBarWidth = 30;
constexpr int kNarrowestBar = 10;
constexpr int kDefaultColumns = 80;

}  // namespace

// Needed before raw bytes are written on Windows, where text mode turns each \n into \r\n and
// would alter a binary image. Elsewhere there is no such translation.
void SetBinaryMode(std::FILE* stream) {
#ifdef _WIN32
    // Text still buffered is written out under the old mode; the translation happens at the write,
    // not when the text is buffered.
    std::fflush(stream);
    _setmode(_fileno(stream), _O_BINARY);
#else
    (void)stream;
#endif
}

// Asks the terminal first, then COLUMNS, so a redirected stream still gets a usable width. The
// result is always positive.
int TerminalColumns(std::FILE* stream) {
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    // The visible window, not the wider scroll buffer. Both edges are inclusive, hence the + 1:
    // columns 0 to 119 are 120.
    if (handle != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(handle, &info))
        return info.srWindow.Right - info.srWindow.Left + 1;
#else
    winsize size{};
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
    if (const char* columns = std::getenv("COLUMNS")) {
        // atoi gives 0 for text that is no number, which falls through to the default.
        const int n = std::atoi(columns);
        if (n > 0) return n;
    }
    return kDefaultColumns;
}

// Example: phase "program", 42%, first attempt, 75 s left. The tail takes 17 characters and the
// fixed part 31. At 80 columns the room is 79, so the bar gets its full 30, 12 of them filled. At
// 40 columns only 8 would remain, so the time left goes and the bar gets 25.
std::string BarLine(const ProgressPoint& point, int columns) {
    // Never the last column: a terminal that wraps there would break the line in two.
    const std::size_t room = static_cast<std::size_t>(columns > 1 ? columns - 1 : 1);
    const std::string attempt =
        point.attempt > 1 ? "  attempt " + std::to_string(point.attempt) + " of " + std::to_string(kUpdateAttempts)
                          : "";
    const std::string left = TimeLeftWords(point.timeLeftS);
    std::string tail = attempt + (left.empty() ? "" : "  " + left);
    std::string line = point.phase;
    if (point.percent >= 0) {
        const std::string percent = " " + std::to_string(point.percent) + "%";
        // What gives way on a narrow terminal: the bar narrows, then the time left goes,
        // then the bar, then the attempt; the phase and the percentage stay.
        auto barFor = [&](const std::string& after) {
            const std::size_t fixed = line.size() + 3 + percent.size() + after.size();  // " [" and "]"
            return room > fixed ? static_cast<int>(std::min<std::size_t>(room - fixed, kBarWidth)) : 0;
        };
        int width = barFor(tail);
        if (width < kNarrowestBar && !left.empty()) {
            tail = attempt;
            width = barFor(tail);
        }
        if (width < kNarrowestBar) {
            width = 0;
            if (line.size() + percent.size() + tail.size() > room) tail.clear();
        }
        if (width > 0) {
            const int filled = point.percent * width / 100;
            line += " [" + std::string(static_cast<std::size_t>(filled), '#') +
                    std::string(static_cast<std::size_t>(width - filled), '-') + "]";
        }
        line += percent;
    } else if (line.size() + tail.size() > room) {
        tail = attempt;
    }
    line += tail;
    // A last cut for a phase name that alone exceeds the room: a wrapped line could not be
    // redrawn, as the carriage return reaches only the start of its last row.
    if (line.size() > room) line.resize(room);
    return line;
}

bool IsTerminal(std::FILE* stream) {
#ifdef _WIN32
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    // GetConsoleMode succeeds only for a console, so a pipe, a file or the NUL device counts as no
    // terminal.
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

// Without this, the next file opened would get the free descriptor 0, 1 or 2, and output meant for
// the stream would land in it. Call it before anything else is opened. The result tells whether
// stdout was closed, which later writes can't show because /dev/null accepts them.
bool ReopenClosedStandardStreams() {
#ifdef _WIN32
    return false;
#else
    bool stdoutClosed = false;
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        if (fd == 1) stdoutClosed = true;
        const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        // open returns the lowest free descriptor, usually fd itself; only a different one has to
        // be moved into place.
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
    return stdoutClosed;
#endif
}

// A negative time means unknown and gives no words. Seconds round up, so 89.2 becomes "about 90 s
// left"; from 90 on, minutes round to the nearest, so 90 becomes "about 2 min left".
std::string TimeLeftWords(double seconds) {
    if (seconds < 0) return "";
    if (seconds < 90) return "about " + std::to_string(static_cast<long>(std::ceil(seconds))) + " s left";
    return "about " + std::to_string(static_cast<long>(std::lround(seconds / 60))) + " min left";
}

Output::Output(OutputMode mode, std::FILE* out, std::FILE* err) : mode_(mode), out_(out), err_(err) {
#ifdef _WIN32
    // The bar erases its line with an escape sequence, which a Windows console takes
    // only when asked to.
    if (mode_ == OutputMode::Terminal) {
        const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(out_)));
        DWORD console = 0;
        if (GetConsoleMode(handle, &console)) SetConsoleMode(handle, console | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
#endif
}

void Output::Check() {
    // The stream's error flag stays set, so only the first failure is recorded; later calls would
    // pick up an unrelated errno. EIO stands in when errno tells nothing, since 0 means no error
    // here.
    if (writeError_ == 0 && std::ferror(out_)) writeError_ = errno != 0 ? errno : EIO;
}

void Output::Line(const std::string& text) {
    if (mode_ == OutputMode::Json || mode_ == OutputMode::Quiet) return;
    ClearBar();
    std::fprintf(out_, "%s\n", text.c_str());
    Check();
}

void Output::Event(nlohmann::ordered_json event) {
    if (mode_ != OutputMode::Json) return;
    nlohmann::ordered_json line = {{"schema", kJsonSchema}};
    line.update(event);
    // Invalid UTF-8 in a path or a device text must not end the run.
    std::fprintf(out_, "%s\n", line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
    // Flushed per line, so that a program reading a pipe sees each event as it happens.
    std::fflush(out_);
    Check();
}

void Output::Phase(const std::string& phase, const std::string& text, int attempt, double elapsedS) {
    lastPhase_ = phase;
    // -1 matches no real decile or percentage, so the first known value of the new phase is
    // printed even if it equals the last one of the phase before.
    lastPlainDecile_ = -1;
    lastJsonPercent_ = -1;
    switch (mode_) {
    case OutputMode::Json: {
        nlohmann::ordered_json event = {{"event", "phase"}, {"phase", phase}, {"text", text}};
        // An unknown value is written as null, so the key is present in every event.
        event["attempt"] = attempt > 0 ? nlohmann::ordered_json(attempt) : nlohmann::ordered_json();
        event["elapsed_s"] = elapsedS;
        Event(event);
        break;
    }
    case OutputMode::Plain: std::fprintf(out_, "%s\n", text.c_str()); break;
    case OutputMode::Terminal: {
        // The step text stays as a line; the bar below it names the phase.
        ClearBar();
        std::fprintf(out_, "%s\n", text.c_str());
        Check();
        ProgressPoint point;
        point.phase = phase;
        point.attempt = attempt;
        lastDraw_ = {};
        DrawBar(point);
        break;
    }
    case OutputMode::Quiet: break;
    }
}

void Output::Progress(const ProgressPoint& point) {
    switch (mode_) {
    case OutputMode::Json: {
        // One line per percent (and the first block of each pass), not per block.
        if (point.percent == lastJsonPercent_) return;
        lastJsonPercent_ = point.percent;
        nlohmann::ordered_json event = {{"event", "progress"}, {"phase", point.phase}, {"elapsed_s", point.elapsedS}};
        event["progress"] = point.percent >= 0 ? nlohmann::ordered_json(point.percent) : nlohmann::ordered_json();
        event["address"] = point.address >= 0 ? nlohmann::ordered_json(point.address) : nlohmann::ordered_json();
        event["attempt"] = point.attempt > 0 ? nlohmann::ordered_json(point.attempt) : nlohmann::ordered_json();
        event["time_left_s"] =
            point.timeLeftS >= 0 ? nlohmann::ordered_json(point.timeLeftS) : nlohmann::ordered_json();
        Event(event);
        break;
    }
    case OutputMode::Plain: {
        if (point.percent < 0) return;
        // One line per ten percent: 30 to 39 all give 3, and only the first of them prints.
        const int decile = point.percent / 10;
        if (decile == lastPlainDecile_) return;
        lastPlainDecile_ = decile;
        char address[24] = "";
        if (point.address >= 0)
            std::snprintf(address, sizeof address, " 0x%06llX", static_cast<unsigned long long>(point.address));
        const std::string left = TimeLeftWords(point.timeLeftS);
        std::fprintf(out_, "%s %d%%%s%s%s\n", point.phase.c_str(), point.percent, address, left.empty() ? "" : ", ",
                     left.c_str());
        break;
    }
    case OutputMode::Terminal: {
        const auto now = std::chrono::steady_clock::now();
        // Points that come too soon are dropped, not queued. After ClearBar the next point is
        // drawn at once, which brings the bar back below a printed line.
        if (barShown_ && now - lastDraw_ < kRedrawInterval) return;
        DrawBar(point);
        break;
    }
    case OutputMode::Quiet: break;
    }
}

void Output::DrawBar(const ProgressPoint& point) {
    lastDraw_ = std::chrono::steady_clock::now();
    const std::string line = BarLine(point, TerminalColumns(out_));
    // Carriage return and erase to the end of the line: the bar is redrawn in place.
    std::fprintf(out_, "\r\033[K%s", line.c_str());
    std::fflush(out_);
    Check();
    barShown_ = true;
}

void Output::ClearBar() {
    if (!barShown_) return;
    std::fprintf(out_, "\r\033[K");
    // Does nothing without a bar, which keeps escape sequences out of files and JSON. The erase
    // isn't flushed here: callers that go on to write to the error stream must flush first.
    barShown_ = false;
}

void Output::Message(const std::string& text) {
    switch (mode_) {
    case OutputMode::Json: Event({{"event", "message"}, {"text", text}}); break;
    case OutputMode::Plain:
    case OutputMode::Terminal:
        ClearBar();
        std::fprintf(out_, "%s\n", text.c_str());
        break;
    case OutputMode::Quiet: break;
    }
}

void Output::Error(const std::string& text) {
    ClearBar();
    // Both streams may show on the same terminal: the erase must arrive before the error text, or
    // it would wipe that text.
    std::fflush(out_);
    std::fprintf(err_, "tavric-flash: %s\n", text.c_str());
    std::fflush(err_);
}

void Output::Detail(const std::string& text) {
    ClearBar();
    std::fflush(out_);
    std::fprintf(err_, "%s\n", text.c_str());
}

void Output::Final(const std::string& text, bool failed) {
    if (mode_ == OutputMode::Json) return;
    if (mode_ == OutputMode::Quiet) {
        // Quiet hides a success but still reports a failure, on the error stream.
        if (failed) Error(text);
        return;
    }
    ClearBar();
    std::fprintf(out_, "%s\n", text.c_str());
}

void Output::Flush() {
    // Clears a stale errno, so that the code recorded below comes from this flush. Buffered output
    // often fails only here, for example on a full disk.
    errno = 0;
    if (std::fflush(out_) != 0 && writeError_ == 0) writeError_ = errno != 0 ? errno : EIO;
    Check();
    std::fflush(err_);
}

}  // namespace tavric::cli
