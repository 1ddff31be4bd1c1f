// Inside the log: the directive count behind the format check, the capped
// writer and the log file's name and cap.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "sys/files.h"
#include "logx/logx.h"

namespace logx {

int countVerbs(std::string_view format);
bool isVerbModifier(char c);

class capped final : public Writer {
 public:
  capped(sys::UniqueFile f, int64_t max);
  base::Result<size_t> Write(std::string_view p) override;
  void trim();
  int64_t size() const { return size_; }

 private:
  sys::UniqueFile f_;
  int64_t size_;
  int64_t max_;
};

inline constexpr int64_t kLogCap = 0x8000;
inline constexpr std::string_view kLogFileName = "launcher.log";

// Opens (creating) "launcher.log" in folder as a capped writer; nullptr
// when the file cannot be opened.
std::shared_ptr<Writer> OpenFileSink(std::string_view folder);

}  // namespace logx
