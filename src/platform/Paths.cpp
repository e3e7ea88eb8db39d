/*
 * Converts between UTF-8 names and file system paths, giving an empty result instead of an
 * exception when a conversion fails. The functions built on these conversions take an empty result
 * as a failure: a name then stays as it was given, and a comparison says no.
 */
#include "platform/Paths.h"

#include <exception>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace tavric {

std::filesystem::path Utf8Path(const std::string& utf8) {
    try {
        // The char8_t string tells the path that the bytes are UTF-8; on Windows a plain char
        // string would be read in the ANSI code page.
        return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
    } catch (const std::exception&) {
        // Not valid UTF-8: a path that names nothing, so every open of it fails.
        return {};
    }
}

std::string Utf8Name(const std::filesystem::path& path) {
    try {
        const std::u8string name = path.u8string();
        return std::string(name.begin(), name.end());
    } catch (const std::exception&) {
        return {};
    }
}

std::FILE* OpenFile(const std::string& utf8, const char* mode) {
#ifdef _WIN32
    const std::wstring name = Utf8Path(utf8).wstring();
    if (name.empty()) return nullptr;
    wchar_t wideMode[8] = {};
    // Copies at most seven characters, so the last element of the zeroed array always ends the
    // string.
    for (std::size_t i = 0; i + 1 < std::size(wideMode) && mode[i] != '\0'; ++i)
        wideMode[i] = static_cast<wchar_t>(static_cast<unsigned char>(mode[i]));
    return _wfopen(name.c_str(), wideMode);
#else
    return std::fopen(utf8.c_str(), mode);
#endif
}

std::string AbsoluteName(const std::string& utf8) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(Utf8Path(utf8), ec);
    if (ec || absolute.empty()) return utf8;
    // Folds "." and ".." by text alone, without asking the disk about links: "/a/b/../c" becomes
    // "/a/c".
    const std::string name = Utf8Name(absolute.lexically_normal());
    return name.empty() ? utf8 : name;
}

bool SameFile(const std::string& a, const std::string& b) {
    const std::filesystem::path pa = Utf8Path(a);
    const std::filesystem::path pb = Utf8Path(b);
    if (pa.empty() || pb.empty()) return false;
    std::error_code ec;
    const bool existsA = std::filesystem::exists(pa, ec);
    const bool existsB = std::filesystem::exists(pb, ec);
    if (existsA && existsB) {
        // Compares the files themselves, not their spelling, so two different names linked to one
        // file match.
        const bool same = std::filesystem::equivalent(pa, pb, ec);
        return !ec && same;
    }
    if (existsA != existsB) return false;
    // Neither is there yet: the same place, from the current folder, after links.
    const std::filesystem::path ca = std::filesystem::weakly_canonical(std::filesystem::absolute(pa, ec), ec);
    // Tested before the second path is resolved, because those calls reuse ec and would overwrite
    // this failure.
    if (ec) return false;
    const std::filesystem::path cb = std::filesystem::weakly_canonical(std::filesystem::absolute(pb, ec), ec);
    return !ec && ca == cb;
}

}  // namespace tavric
