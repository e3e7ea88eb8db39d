// File names inside the program are UTF-8 text, whatever the platform. These are the only
// places where such a name meets the file system: on Windows through the wide (UTF-16)
// calls, because the ANSI code page cannot hold every name a dialog or a folder gives.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace tavric {

// The file system's path for a UTF-8 name.
std::filesystem::path Utf8Path(const std::string& utf8);
// The UTF-8 name of a path; never throws (a name that cannot be converted gives "").
std::string Utf8Name(const std::filesystem::path& path);
// std::fopen for a UTF-8 name.
std::FILE* OpenFile(const std::string& utf8, const char* mode);
// The absolute form of a UTF-8 name (from the current folder), as UTF-8; the name as it
// is when that cannot be told.
std::string AbsoluteName(const std::string& utf8);
// Whether two UTF-8 names are one file: the same file when both exist (whatever links,
// "..", or letter case on a file system that ignores it), else the same absolute name.
bool SameFile(const std::string& a, const std::string& b);

}  // namespace tavric
