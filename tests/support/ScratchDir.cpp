/*
 * Builds a per-test folder under the system's temporary directory, clears it on construction and
 * deletes it on destruction. Both Write forms end in the same binary write.
 */
#include "ScratchDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace tavric::test {

namespace {

long ProcessId() {
#ifdef _WIN32
    return static_cast<long>(_getpid());
#else
    return static_cast<long>(getpid());
#endif
}

// The running test's name, usable as a file name (parameterised names carry '/').
std::string TestName() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? info->name() : "outside-a-test";
    std::replace(name.begin(), name.end(), '/', '_');
    return name;
}

}  // namespace

// Prefix "replay", process 4711 and test "A/0" give "replay4711-A_0". Two objects with the same
// prefix in one test would share a folder, and the second would empty it.
ScratchDir::ScratchDir(std::string_view prefix)
    : path_(std::filesystem::temp_directory_path() /
            (std::string(prefix) + std::to_string(ProcessId()) + "-" + TestName())) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;  // a destructor must not throw; a left-over folder is harmless
    std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDir::Write(const std::string& name, std::string_view bytes) const {
    const std::filesystem::path p = path_ / name;
    // The temporary stream closes at the end of this statement, so the data is written out before
    // the path is returned; binary mode keeps Windows from expanding newlines.
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p.string();
}

std::string ScratchDir::Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    return Write(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace tavric::test
