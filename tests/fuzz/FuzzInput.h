// What the fuzz targets share: the input as a file for the loaders that take a path,
// the input as words, and a check that stops the run where an invariant breaks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace tavric::fuzz {

// One file per fuzzing process, rewritten for each input and removed at exit. In memory
// (/dev/shm) where there is such a folder: on a disk each write waits for it, which made
// the loaders' targets more than ten times slower.
class InputFile {
public:
    explicit InputFile(const char* suffix) {
        const char* dir = std::getenv("TMPDIR");
        if (access("/dev/shm", W_OK | X_OK) == 0) dir = "/dev/shm";
        path_ = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/tavric-fuzz-XXXXXX" + suffix;
        const int fd = mkstemps(path_.data(), static_cast<int>(std::char_traits<char>::length(suffix)));
        if (fd < 0) {
            std::perror("tavric fuzz: cannot make the input file");
            std::abort();
        }
        close(fd);
    }
    ~InputFile() { std::remove(path_.c_str()); }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    const std::string& Write(const std::uint8_t* data, std::size_t size) {
        std::FILE* f = std::fopen(path_.c_str(), "wb");
        if (f == nullptr || (size != 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) {
            std::perror("tavric fuzz: cannot write the input file");
            std::abort();
        }
        return path_;
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// The input split at each NUL or line end, as the words of a command line.
inline std::vector<std::string> Words(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> words(1);
    for (std::size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '\0' || c == '\n') words.emplace_back();
        else words.back() += c;
    }
    return words;
}

// An invariant of the code under test: when it breaks, say which and stop (libFuzzer
// keeps the input that did it).
inline void Expect(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "tavric fuzz: broken: %s\n", what);
    std::abort();
}

}  // namespace tavric::fuzz
