// Paths in the platform's form: on Windows joined with "\" (a "/" is taken
// as a separator too), natively with "/". Cleaning is lexical only.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

namespace base {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// Shortest equivalent path: repeated separators, "." and "x\.." removed.
std::string CleanPath(std::string_view path);
// Joins the non-empty elements with the separator and cleans the result.
std::string JoinPath(std::initializer_list<std::string_view> elements);
// Everything but the last element, cleaned ("." when there is none).
std::string DirName(std::string_view path);
std::string BaseName(std::string_view path);

// A UTF-8 path as a std::filesystem path (wide on Windows) and back.
std::filesystem::path FsPath(std::string_view utf8);
std::string PathText(const std::filesystem::path& p);

}  // namespace base
