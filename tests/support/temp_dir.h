// Test helpers: a temporary folder removed at the end of the test, an
// environment variable set for the length of a scope, and looks at files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace testsupport {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path joined with a relative name.
  std::string Join(std::string_view name) const;
  // Writes a file (making its folders); returns its path.
  std::string WriteFile(std::string_view name, std::string_view content) const;

 private:
  std::string path_;
};

class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

std::string ReadFileOrEmpty(std::string_view path);
// True when anything (a file, a folder) is at path.
bool PathExists(std::string_view path);

}  // namespace testsupport
