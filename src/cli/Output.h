// What the command line writes: a one-line bar redrawn in place on a terminal, plain
// lines when stdout is not a terminal, JSON lines with --json, nothing but errors with
// --quiet. Errors always go to stderr as one line.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

namespace tavric::cli {

enum class OutputMode { Terminal, Plain, Json, Quiet };

// The version of the JSON lines (docs/tavric-flash-lines.schema.json).
inline constexpr int kJsonSchema = 2;

struct ProgressPoint {
    std::string phase;
    int percent = -1;           // -1: not known (the erase)
    std::int64_t address = -1;  // -1: none
    int attempt = 0;            // 0: not an update
    double elapsedS = 0;
    double timeLeftS = -1;  // -1: not known yet
};

class Output {
public:
    explicit Output(OutputMode mode, std::FILE* out = stdout, std::FILE* err = stderr);
    OutputMode Mode() const { return mode_; }
    bool Json() const { return mode_ == OutputMode::Json; }

    // A result line (list, info) outside JSON mode; nothing with --quiet.
    void Line(const std::string& text);
    // One JSON line in JSON mode (the schema version is added); nothing otherwise.
    void Event(nlohmann::ordered_json event);
    // A step of the operation begins.
    void Phase(const std::string& phase, const std::string& text, int attempt, double elapsedS);
    void Progress(const ProgressPoint& point);
    // A note during the run (a pass's failure text).
    void Message(const std::string& text);
    // One line on stderr, "tavric-flash: " first.
    void Error(const std::string& text);
    // A line of detail (--verbose: each request) on stderr, as it stands.
    void Detail(const std::string& text);
    // The last line of a run that ended (on stdout; on stderr with --quiet when failed).
    void Final(const std::string& text, bool failed);
    void Flush();
    // A write to stdout failed (closed, full, a reader gone): the errno it failed with,
    // or 0 while every write went out.
    int WriteError() const { return writeError_; }

private:
    // Notes the first failed write of stdout.
    void Check();
    void ClearBar();
    void DrawBar(const ProgressPoint& point);

    OutputMode mode_;
    std::FILE* out_;
    std::FILE* err_;
    bool barShown_ = false;
    std::string lastPhase_;
    int lastPlainDecile_ = -1;
    int lastJsonPercent_ = -1;
    std::chrono::steady_clock::time_point lastDraw_{};
    int writeError_ = 0;
};

// A standard stream the program was started without (`list >&-`) is opened on the null
// device, so that no file the program opens takes its place; returns whether stdout
// was one of them. POSIX only; false elsewhere.
bool ReopenClosedStandardStreams();

// True when the stream is a terminal (on Windows a console: the null device, which
// the C library calls a terminal, is none).
bool IsTerminal(std::FILE* stream);

// Binary data goes to `stream` as it is (Windows would turn each 0A into 0D 0A).
void SetBinaryMode(std::FILE* stream);

// The columns of the terminal behind `stream` (COLUMNS, else 80, when it says none).
int TerminalColumns(std::FILE* stream);
// The bar line for a terminal `columns` wide: the phase, the bar, the percentage, the
// attempt and the time left, never reaching the last column; the bar narrows first, then
// the time left and the attempt go.
std::string BarLine(const ProgressPoint& point, int columns);

// "about 20 s left", "about 3 min left".
std::string TimeLeftWords(double seconds);

}  // namespace tavric::cli
