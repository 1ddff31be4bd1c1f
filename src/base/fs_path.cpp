// The bridges to std::filesystem, in a file of their own: a program that
// never calls them links none of std::filesystem, and with it none of the
// stream and locale machinery that its path conversions bring along.
#include <filesystem>
#include <system_error>

#include "base/path.h"

namespace base {

std::filesystem::path FsPath(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string PathText(const std::filesystem::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

bool PathExists(std::string_view path) {
  std::error_code ec;
  return std::filesystem::exists(FsPath(path), ec);
}

}  // namespace base
