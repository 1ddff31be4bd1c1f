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

// Windows file names, which every build follows because the tree it manages
// is a Windows one.
//
// True when Win32 opens a path element as a device in any folder and with
// any extension ("nul", "COM1.log", "con .txt").
bool IsDeviceName(std::string_view element);
// True when Win32 would store the element under another name: it trims
// trailing dots and blanks.
bool HasTrimmedEnd(std::string_view element);
// Equal as Windows compares file names: without regard to letter case (the
// simple upper-case forms of Latin, Greek and Cyrillic letters).
bool SameFileName(std::string_view a, std::string_view b);

// A UTF-8 path as a std::filesystem path (wide on Windows) and back.
std::filesystem::path FsPath(std::string_view utf8);
std::string PathText(const std::filesystem::path& p);

// Regular file, folder or anything else: true when something is there.
bool PathExists(std::string_view path);

}  // namespace base
