// What the log wrote in this test program, line by line. One sink, added
// while the program starts (before any thread), keeps every line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// The lines of one tag since the last Clear (or since the program started),
// each without its line feed: LogCapture::Of("[dalamud]") gives the
// "[dalamud]" lines with the tag taken off, LogCapture::Of("") every line
// whole. Each tag's Clear is its own.
class LogCapture {
 public:
  static LogCapture& Of(std::string_view tag);

  void Clear();
  std::vector<std::string> Lines() const;
  // The lines, then Clear.
  std::vector<std::string> Take();
  int Count(std::string_view line) const;
  bool Has(std::string_view line) const { return Count(line) > 0; }

 private:
  explicit LogCapture(std::string prefix) : prefix_(std::move(prefix)) {}

  const std::string prefix_;
  size_t from_ = 0;  // index of the first line after the last Clear; guarded by the journal's mutex
};

}  // namespace testsupport
