/*
 * Keeps every line the log writes in one process-wide list and lets tests read it back by tag. The
 * sink splits the written bytes into lines under the journal's mutex; a LogCapture holds no lines,
 * only a prefix and the index its reads start from. Lines are only ever appended, so a stored
 * index stays valid and clearing one capture leaves the others' views alone.
 */
#include "tests/support/log_capture.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "logx/logx.h"

namespace testsupport {
namespace {

// Every line logged, whole, and the capture of each tag asked for.
struct Journal {
  std::mutex mu;
  std::vector<std::string> lines;
  std::map<std::string, LogCapture*, std::less<>> captures;
};

Journal& journal() {
  static Journal* j = new Journal;  // lives to the end: threads may log while the program exits
  return *j;
}

class JournalSink final : public logx::Writer {
 public:
  base::Result<size_t> Write(std::string_view bytes) override {
    Journal& j = journal();
    std::lock_guard lock(j.mu);
    std::string_view rest = bytes;
    while (!rest.empty()) {
      // "a\nb" gives two lines and "a\n" gives one, as rest is then empty. Without the break, npos
      // + 1 would wrap to 0 and the loop would never end.
      const size_t end = rest.find('\n');
      j.lines.emplace_back(rest.substr(0, end));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
    return bytes.size();
  }
};

// The journal's lines from index from on that start with prefix, without it.
// The caller holds j.mu.
std::vector<std::string> tagged(const Journal& j, std::string_view prefix, size_t from) {
  std::vector<std::string> out;
  for (size_t i = from; i < j.lines.size(); ++i) {
    std::string_view line = j.lines[i];
    if (line.starts_with(prefix)) out.emplace_back(line.substr(prefix.size()));
  }
  return out;
}

const bool installed = [] {
  logx::AddSink(std::make_shared<JournalSink>());
  return true;
}();

}  // namespace

LogCapture& LogCapture::Of(std::string_view tag) {
  Journal& j = journal();
  std::lock_guard lock(j.mu);
  auto it = j.captures.find(tag);
  if (it == j.captures.end()) {
    // The space belongs to the prefix, so a line holding the tag alone does not match.
    const std::string prefix = tag.empty() ? std::string() : std::string(tag) + " ";
    it = j.captures.emplace(std::string(tag), new LogCapture(prefix)).first;
  }
  return *it->second;
}

void LogCapture::Clear() {
  Journal& j = journal();
  std::lock_guard lock(j.mu);
  from_ = j.lines.size();
}

std::vector<std::string> LogCapture::Lines() const {
  Journal& j = journal();
  std::lock_guard lock(j.mu);
  return tagged(j, prefix_, from_);
}

// Reads and moves the index under one lock; Lines() followed by Clear() would lose a line logged
// between them.
std::vector<std::string> LogCapture::Take() {
  Journal& j = journal();
  std::lock_guard lock(j.mu);
  std::vector<std::string> out = tagged(j, prefix_, from_);
  from_ = j.lines.size();
  return out;
}

int LogCapture::Count(std::string_view line) const {
  const std::vector<std::string> lines = Lines();
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

}  // namespace testsupport
