// Test main of the umockdev suites: umockdev's preload library must be loaded before
// anything else touches /sys or /dev, so without it the program starts itself again
// under it (after the ASan runtime, which must come first in a sanitizer build).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <link.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "UmockdevBus.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
int FindAsan(dl_phdr_info* info, size_t, void* data) {
    if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, "libasan.so") != nullptr) {
        *static_cast<std::string*>(data) = info->dlpi_name;
        return 1;
    }
    return 0;
}
#endif

constexpr const char* kRestarted = "TAVRIC_UMOCKDEV_RESTARTED";

}  // namespace

int main(int argc, char** argv) {
    if (!tavric::test::InMockEnvironment()) {
        if (std::getenv(kRestarted) != nullptr) {
            std::fprintf(stderr, "umockdev preload library did not load (package umockdev installed?)\n");
            return 1;
        }
        std::string preload = "libumockdev-preload.so.0";
#if defined(__SANITIZE_ADDRESS__)
        std::string asan;
        dl_iterate_phdr(FindAsan, &asan);
        if (!asan.empty()) preload = asan + ":" + preload;
#endif
        if (const char* old = std::getenv("LD_PRELOAD"); old != nullptr && *old != '\0')
            preload += std::string(":") + old;
        setenv("LD_PRELOAD", preload.c_str(), 1);
        setenv(kRestarted, "1", 1);
        execv("/proc/self/exe", argv);
        std::perror("cannot restart the test under umockdev");
        return 1;
    }
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
