// For the benches that run tavric-flash (or another tool) as a whole process: the run
// itself, timed, and the files handed to it and read back. POSIX only.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tavric::bench {

// User plus system time.
inline double CpuSecondsOf(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct ChildExit {
    double wallS = 0;  // from before the fork to the reaping
    int code = -1;     // the exit code; -1 when it did not exit by itself
    rusage usage{};    // the child's, as wait4 reports it
};

// Runs `argv` (the program looked for on PATH) with its standard output into `stdoutPath`
// and its standard error discarded, and waits for it. `exited(pid)` is called once the
// child has exited but before it is reaped, while /proc/PID still holds its own times.
template <typename Exited>
ChildExit RunChild(const std::vector<std::string>& argv, const std::string& stdoutPath, Exited exited) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        std::FILE* out = std::fopen(stdoutPath.c_str(), "w");
        std::FILE* null = std::fopen("/dev/null", "w");
        if (out) dup2(fileno(out), 1);
        if (null) dup2(fileno(null), 2);
        execvp(args[0], args.data());
        _exit(127);
    }
    siginfo_t info{};
    waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    exited(pid);
    int status = 0;
    ChildExit e;
    wait4(pid, &status, 0, &e.usage);
    e.wallS = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    e.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return e;
}

// `size` bytes that look random (the high bytes of a linear congruential sequence) into
// the file at `path`.
inline void WriteRandomFile(const std::string& path, std::size_t size, std::uint32_t seed) {
    std::vector<char> bytes(size);
    for (auto& b : bytes) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<char>(seed >> 16);
    }
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadText(const std::string& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace tavric::bench
