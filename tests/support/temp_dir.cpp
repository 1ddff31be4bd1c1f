/*
 * Gives tests a folder of their own, scoped environment variables and small file helpers. TempDir
 * and ScopedEnv change the system in their constructors and undo it in their destructors, so
 * scopes that nest restore the previous state in reverse order.
 */
#include "tests/support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/path.h"
#include "sys/environment.h"
#include "sys/file.h"

namespace testsupport {

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  const auto base = std::filesystem::temp_directory_path();
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The counter tells apart folders made at the same clock reading, and gives each new attempt a
    // new name.
    const std::string name = base::Sprintf("kestrune-test-%x-%d", static_cast<uint64_t>(stamp), counter++);
    std::filesystem::path p = base / name;
    std::error_code ec;
    // False also when the folder already exists, so an existing one is never taken over.
    if (std::filesystem::create_directory(p, ec)) {
      path_ = base::CleanPath(base::PathText(p));
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(base::FsPath(path_), ec);
  // Under Windows an open file keeps its folder: a test that leaves one open
  // leaves state behind for the next.
  if (ec) ADD_FAILURE() << "temporary folder left behind: " << path_ << ": " << ec.message();
}

std::string TempDir::Join(std::string_view name) const { return base::JoinPath({path_, name}); }

std::string TempDir::WriteFile(std::string_view name, std::string_view content) const {
  const std::string p = Join(name);
  std::filesystem::create_directories(base::FsPath(base::DirName(p)));
  // Binary mode keeps line feeds as given on Windows; trunc replaces earlier content.
  std::ofstream out(base::FsPath(p), std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return p;
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), old_(sys::LookupEnv(name_)) {
  (void)sys::SetEnv(name_, value ? std::optional<std::string_view>(*value) : std::nullopt);
}

ScopedEnv::~ScopedEnv() {
  (void)sys::SetEnv(name_, old_ ? std::optional<std::string_view>(*old_) : std::nullopt);
}

// A missing or unreadable file looks the same as an empty one.
std::string ReadFileOrEmpty(std::string_view path) { return sys::ReadFileAll(path).value_or(""); }

bool PathExists(std::string_view path) {
  std::error_code ec;
  // With the error_code overload, a failed lookup gives false instead of an exception.
  return std::filesystem::exists(base::FsPath(path), ec);
}

}  // namespace testsupport
