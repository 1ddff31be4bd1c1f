// Paths in the platform's form: on Windows joined with "\" (a "/" is taken
// as a separator too), natively with "/". Cleaning is lexical only.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

namespace base {

// '\\' on Windows, '/' elsewhere.
inline constexpr char kPathSeparator = static_cast<char>(std::filesystem::path::preferred_separator);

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

// Regular file, folder or anything else: true when something is there.
bool PathExists(std::string_view path);

}  // namespace base
