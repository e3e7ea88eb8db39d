#include "cli/Output.h"

#include <cmath>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace tavric::cli {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);  // at most ten a second
constexpr int kBarWidth = 30;

}  // namespace

bool IsTerminal(std::FILE* stream) {
#ifdef _WIN32
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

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

void Output::Line(const std::string& text) {
    if (mode_ == OutputMode::Json || mode_ == OutputMode::Quiet) return;
    ClearBar();
    std::fprintf(out_, "%s\n", text.c_str());
}

void Output::Event(nlohmann::ordered_json event) {
    if (mode_ != OutputMode::Json) return;
    nlohmann::ordered_json line = {{"schema", kJsonSchema}};
    line.update(event);
    // Invalid UTF-8 in a path or a device text must not end the run.
    std::fprintf(out_, "%s\n", line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
    std::fflush(out_);
}

void Output::Phase(const std::string& phase, const std::string& text, int attempt, double elapsedS) {
    lastPhase_ = phase;
    lastPlainDecile_ = -1;
    lastJsonPercent_ = -1;
    switch (mode_) {
    case OutputMode::Json: {
        nlohmann::ordered_json event = {{"event", "phase"}, {"phase", phase}, {"text", text}, {"elapsed_s", elapsedS}};
        if (attempt > 0) event["attempt"] = attempt;
        Event(event);
        break;
    }
    case OutputMode::Plain: std::fprintf(out_, "%s\n", text.c_str()); break;
    case OutputMode::Terminal: {
        ProgressPoint point;
        point.phase = text;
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
        if (point.attempt > 0) event["attempt"] = point.attempt;
        event["time_left_s"] = point.timeLeftS >= 0 ? nlohmann::ordered_json(point.timeLeftS) : nlohmann::ordered_json();
        Event(event);
        break;
    }
    case OutputMode::Plain: {
        if (point.percent < 0) return;
        const int decile = point.percent / 10;
        if (decile == lastPlainDecile_) return;
        lastPlainDecile_ = decile;
        char address[24] = "";
        if (point.address >= 0) std::snprintf(address, sizeof address, " 0x%06llX", static_cast<unsigned long long>(point.address));
        const std::string left = TimeLeftWords(point.timeLeftS);
        std::fprintf(out_, "%s %d%%%s%s%s\n", point.phase.c_str(), point.percent, address, left.empty() ? "" : ", ",
                     left.c_str());
        break;
    }
    case OutputMode::Terminal: {
        const auto now = std::chrono::steady_clock::now();
        if (barShown_ && now - lastDraw_ < kRedrawInterval) return;
        DrawBar(point);
        break;
    }
    case OutputMode::Quiet: break;
    }
}

void Output::DrawBar(const ProgressPoint& point) {
    lastDraw_ = std::chrono::steady_clock::now();
    std::string line = point.phase;
    if (point.percent >= 0) {
        const int filled = point.percent * kBarWidth / 100;
        line += " [" + std::string(static_cast<std::size_t>(filled), '#') +
                std::string(static_cast<std::size_t>(kBarWidth - filled), '-') + "] " + std::to_string(point.percent) + "%";
    }
    if (point.attempt > 1) line += "  attempt " + std::to_string(point.attempt) + " of 3";
    const std::string left = TimeLeftWords(point.timeLeftS);
    if (!left.empty()) line += "  " + left;
    // Carriage return and erase to the end of the line: the bar is redrawn in place.
    std::fprintf(out_, "\r\033[K%s", line.c_str());
    std::fflush(out_);
    barShown_ = true;
}

void Output::ClearBar() {
    if (!barShown_) return;
    std::fprintf(out_, "\r\033[K");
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
    std::fflush(out_);
    std::fprintf(err_, "tavric-flash: %s\n", text.c_str());
    std::fflush(err_);
}

void Output::Final(const std::string& text, bool failed) {
    if (mode_ == OutputMode::Json) return;
    if (mode_ == OutputMode::Quiet) {
        if (failed) Error(text);
        return;
    }
    ClearBar();
    std::fprintf(out_, "%s\n", text.c_str());
}

void Output::Flush() {
    std::fflush(out_);
    std::fflush(err_);
}

}  // namespace tavric::cli
