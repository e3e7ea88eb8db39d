// The resources the Windows program carries: the icon under the name Qt's windows platform
// loads for every window's title bar and task-bar button (IDI_ICON1; under another name the
// window shows the system's blank icon), the version information and the manifest.
#include <gtest/gtest.h>

#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

#ifdef _WIN32
class ProgramResources : public ::testing::Test {
protected:
    void SetUp() override {
        module = LoadLibraryExA(TAVRIC_UPDATE_EXE, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module, nullptr) << TAVRIC_UPDATE_EXE;
    }
    void TearDown() override {
        if (module) FreeLibrary(module);
    }
    // The bytes of one resource ("" when it is missing).
    std::string Bytes(LPCWSTR name, LPCWSTR type) const {
        HRSRC found = FindResourceW(module, name, type);
        if (!found) return {};
        HGLOBAL loaded = LoadResource(module, found);
        const char* data = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
        return data ? std::string(data, SizeofResource(module, found)) : std::string();
    }
    static std::string Utf16(const std::string& ascii) {
        std::string wide;
        for (char c : ascii) wide += std::string{c, '\0'};
        return wide;
    }
    // The UTF-16 text of a version string: after its key, its terminator and the padding.
    static std::string Value(const std::string& version, const std::string& key) {
        std::size_t at = version.find(Utf16(key) + std::string(2, '\0'));
        if (at == std::string::npos) return "(no " + key + ")";
        at += 2 * key.size();
        while (at < version.size() && version[at] == '\0') ++at;
        // The text ends at its UTF-16 NUL.
        std::size_t stop = at;
        while (stop + 1 < version.size() && !(version[stop] == '\0' && version[stop + 1] == '\0')) stop += 2;
        return version.substr(at, stop - at);
    }
    HMODULE module = nullptr;
};

TEST_F(ProgramResources, TheIconIsWhereQtLooksForIt) {
    EXPECT_FALSE(Bytes(L"IDI_ICON1", MAKEINTRESOURCEW(14)).empty());  // RT_GROUP_ICON
    HANDLE icon = LoadImageW(module, L"IDI_ICON1", IMAGE_ICON, 32, 32, 0);
    EXPECT_NE(icon, nullptr);
    if (icon) DestroyIcon(static_cast<HICON>(icon));
}

TEST_F(ProgramResources, VersionInformationNamesTheProductAndItsVersion) {
    const std::string version = Bytes(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16));  // RT_VERSION
    ASSERT_FALSE(version.empty());
    EXPECT_EQ(Value(version, "ProductName"), Utf16("Tavric Audio Firmware Update Tool"));
    EXPECT_EQ(Value(version, "ProductVersion"), Utf16(TAVRIC_PROGRAM_VERSION));
    EXPECT_EQ(Value(version, "FileVersion"), Utf16(TAVRIC_PROGRAM_VERSION));
}

TEST_F(ProgramResources, TheManifestAsksForNoAdministratorRightsAndPerMonitorV2) {
    const std::string manifest = Bytes(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
    EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("Microsoft.Windows.Common-Controls"), std::string::npos);
    EXPECT_NE(manifest.find(">PerMonitorV2<"), std::string::npos);
}
#else
TEST(ProgramResources, OnlyWindowsProgramsCarryThem) { GTEST_SKIP() << "Windows resources"; }
#endif

}  // namespace
