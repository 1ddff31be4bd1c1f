// Inside the plugin-framework path: the progress line of the downloads,
// apart for its tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace workflow::internal {

// "Preparing Dalamud: release 34.2 of 75.0 MB (45%)", or without a known
// total "Preparing Dalamud: release 34.2 MB".
std::string progressStatus(std::string_view component, int64_t bytes, std::optional<int64_t> total);

// A status line fed by download progress: the first report of each
// download, its last and otherwise one per kProgressInterval at most.
inline constexpr std::chrono::milliseconds kProgressInterval{250};
class ProgressStatus {
 public:
  ProgressStatus(std::function<void(std::string_view)> show, std::function<std::chrono::steady_clock::time_point()> now)
      : show_(std::move(show)), now_(std::move(now)) {}
  void operator()(std::string_view component, int64_t bytes, std::optional<int64_t> total);

 private:
  std::function<void(std::string_view)> show_;
  std::function<std::chrono::steady_clock::time_point()> now_;
  std::string component_;
  int64_t lastBytes_ = -1;
  std::optional<std::chrono::steady_clock::time_point> last_;
};

}  // namespace workflow::internal
