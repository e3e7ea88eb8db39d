// tavric-flash run as a process for the tests: in a scratch folder, with its output in
// files, or on a pseudo-terminal of a given width (POSIX).
#pragma once

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace tavric::test {

struct ProcessResult {
    int code = -1;
    std::string out;
    std::string err;
};

inline std::string ReadWhole(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The program's text output with its line ends as on POSIX: a Windows console program
// writes stdout in text mode, each "\n" as "\r\n".
inline std::string TextLines(std::string text) {
    std::string lines;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lines.push_back(text[i]);
    return lines;
}

inline std::string FlashProgram() {
    std::string exe = TAVRIC_FLASH_EXE;
#ifdef _WIN32
    // Under Wine the build's POSIX path is reached through drive Z:.
    if (!exe.empty() && exe[0] == '/') exe = "Z:" + exe;
    for (char& c : exe)
        if (c == '/') c = '\\';
#endif
    return exe;
}

// Runs the program in `dir` with stdin from the null device; `redirect` may replace the
// redirection of stdout (e.g. ">&-" or "> /dev/full").
inline ProcessResult RunFlash(const std::filesystem::path& dir, const std::string& arguments,
                              const std::string& redirect = "") {
    const std::string out = (dir / "stdout.txt").string();
    const std::string err = (dir / "stderr.txt").string();
    ProcessResult r;
#ifdef _WIN32
    const std::string command = "cd /d \"" + dir.string() + "\" && \"" + FlashProgram() + "\" " + arguments + " " +
                                (redirect.empty() ? "> \"" + out + "\"" : redirect) + " 2> \"" + err + "\" < NUL";
    r.code = std::system(("\"" + command + "\"").c_str());
#else
    std::remove(out.c_str());
    const std::string command = "cd '" + dir.string() + "' && '" + FlashProgram() + "' " + arguments + " " +
                                (redirect.empty() ? "> '" + out + "'" : redirect) + " 2> '" + err + "' < /dev/null";
    const int status = std::system(command.c_str());
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    r.out = ReadWhole(out);
    r.err = ReadWhole(err);
    return r;
}

inline std::vector<nlohmann::json> ParseJsonLines(const std::string& text) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(nlohmann::json::parse(line));  // throws on a line that is not JSON
    }
    return lines;
}

#ifndef _WIN32
// Runs the program in `dir` on a pseudo-terminal `columns` wide (stdin, stdout and
// stderr all on it); returns everything it wrote there.
inline ProcessResult RunFlashOnTerminal(const std::filesystem::path& dir, const std::vector<std::string>& arguments,
                                        unsigned short columns) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, nullptr, &size);
    ProcessResult r;
    if (child < 0) return r;
    if (child == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        const std::string exe = FlashProgram();
        std::vector<char*> argv{const_cast<char*>(exe.c_str())};
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        unsetenv("COLUMNS");
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;  // EIO once the child has closed the terminal
        r.out.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    waitpid(child, &status, 0);
    close(master);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}
#endif

#ifndef _WIN32
// Runs the program with stdout on a pipe and sends SIGINT once its first JSON progress
// line of the program phase is out (give it --json and --test-pause-at-first-program-block,
// which holds the run there until the signal arrives); collects every line to the end.
struct InterruptedRun {
    std::vector<nlohmann::json> lines;
    bool signalled = false;
    int code = -1;  // the exit status; -1 when it did not exit
};

inline InterruptedRun RunFlashInterruptedAtProgram(const std::vector<std::string>& arguments) {
    InterruptedRun run;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return run;
    const std::string exe = FlashProgram();
    const pid_t child = fork();
    if (child < 0) return run;
    if (child == 0) {
        dup2(pipeFds[1], 1);
        close(pipeFds[0]);
        close(pipeFds[1]);
        std::vector<char*> argv{const_cast<char*>(exe.c_str())};
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    FILE* out = fdopen(pipeFds[0], "r");
    if (out == nullptr) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        return run;
    }
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, out)) {
        run.lines.push_back(nlohmann::json::parse(buffer));
        const auto& line = run.lines.back();
        if (!run.signalled && line["event"] == "progress" && line["phase"] == "program") {
            kill(child, SIGINT);
            run.signalled = true;
        }
    }
    std::fclose(out);
    int status = 0;
    if (waitpid(child, &status, 0) == child && WIFEXITED(status)) run.code = WEXITSTATUS(status);
    return run;
}
#endif

}  // namespace tavric::test
