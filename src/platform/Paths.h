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

}  // namespace tavric
