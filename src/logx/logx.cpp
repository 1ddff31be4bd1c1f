/*
 * Formats log lines and hands each to the sinks in the order they were added. FList does all
 * formatting before it takes the lock, then writes a possible mismatch report and the line itself
 * under it. The file sink tracks its size itself and cuts the file down before a write that would
 * pass the cap.
 */
#include "logx/logx.h"
#include "logx/internal/logx.h"

#include <cstdio>
#include <mutex>
#include <vector>

#include "base/path.h"
#include "sys/files.h"
#include "sys/standard_error.h"

namespace logx {
namespace {

class stderrWriter final : public Writer {
 public:
  base::Result<size_t> Write(std::string_view bytes) override {
    if (!sys::WriteStandardError(bytes)) return base::Fail("write stderr: short write");
    return bytes.size();
  }
};

struct Sinks {
  std::mutex mu;  // held from the first sink of the first line to the last sink of the last
  std::vector<std::shared_ptr<Writer>> list{std::make_shared<stderrWriter>()};
};

Sinks& sinks() {
  static Sinks* s = new Sinks;  // lives to the very end: threads may log while the process exits
  return *s;
}

std::string position(const std::source_location& where) {
  const std::string_view file = where.file_name();
  if (file.empty() || where.line() == 0) return "unknown";
  size_t slash = file.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? file : file.substr(slash + 1);
  return base::Sprintf("%s:%d", name, where.line());
}

}  // namespace

// Changes the list without taking the lock, so no other thread may be logging yet.
void AddSink(std::shared_ptr<Writer> w) { sinks().list.push_back(std::move(w)); }

int countVerbs(std::string_view format) { return base::CountVerbs(format); }
bool isVerbModifier(char c) { return base::IsVerbModifier(c); }

void FList(std::string_view tag, Located format, std::span<const base::Arg> args) {
  std::string mismatch;
  const int n = countVerbs(format.text);
  if (n != static_cast<int>(args.size())) {
    mismatch = base::Sprintf("%s LOG-FORMAT-MISMATCH at %s: format=%q has %d verb(s), got %d arg(s)\n", tag,
                             position(format.where), format.text, n, args.size());
  }
  // The message is formatted on its own so that marks of surplus arguments
  // stay inside the line rather than after its line feed.
  std::string line(tag);
  line += ' ';
  line += base::Format(format.text, args);
  line += '\n';

  Sinks& s = sinks();
  std::lock_guard lock(s.mu);
  for (const std::string* text : {&mismatch, &line}) {
    if (text->empty()) continue;
    // Results are dropped so that one failing sink doesn't keep the line from the others.
    for (const auto& w : s.list) (void)w->Write(*text);
  }
}

// Counts what the file already holds, so the cap covers earlier runs too.
capped::capped(sys::UniqueFile f, int64_t max) : f_(std::move(f)), size_(0), max_(max) {
  if (f_ && std::fseek(f_.get(), 0, SEEK_END) == 0) {
    const long end = std::ftell(f_.get());
    if (end > 0) size_ = end;
  }
}

base::Result<size_t> capped::Write(std::string_view p) {
  // A trim that gives up is not reported and the line is written anyway, so the file can grow past
  // max_.
  if (size_ + static_cast<int64_t>(p.size()) > max_) trim();
  // The file is open for appending: every write lands at its end.
  const size_t n = std::fwrite(p.data(), 1, p.size(), f_.get());
  std::fflush(f_.get());
  // Counts the bytes that did land, before a short write is reported.
  size_ += static_cast<int64_t>(n);
  if (n != p.size()) return base::Fail("write launcher.log: short write");
  return n;
}

void capped::trim() {
  std::FILE* f = f_.get();
  const int64_t half = max_ / 2;
  // Fails when the file is shorter than half the cap, leaving it untouched: with a cap of 64, a
  // 6-byte file cannot be sought 32 bytes back.
  if (std::fseek(f, -static_cast<long>(half), SEEK_END) != 0) return;
  std::string kept(static_cast<size_t>(half), '\0');
  const size_t got = std::fread(kept.data(), 1, kept.size(), f);
  if (std::ferror(f)) {
    std::clearerr(f);
    return;
  }
  kept.resize(got);
  // The half usually starts inside a line, so everything up to its first line feed goes; without
  // one it is kept whole.
  if (const size_t lf = kept.find('\n'); lf != std::string::npos) kept.erase(0, lf + 1);
  std::fflush(f);
  if (!sys::TruncateToZero(f)) return;
  // A stream opened for update needs a positioning call between reading and writing.
  if (std::fseek(f, 0, SEEK_SET) != 0) return;
  if (!kept.empty() && std::fwrite(kept.data(), 1, kept.size(), f) != kept.size()) return;
  if (std::fflush(f) != 0 || std::fseek(f, 0, SEEK_END) != 0) return;
  size_ = static_cast<int64_t>(kept.size());
}

std::shared_ptr<Writer> Capped(sys::UniqueFile f, int64_t max) { return std::make_shared<capped>(std::move(f), max); }

std::shared_ptr<Writer> OpenFileSink(std::string_view folder) {
  // Append mode creates the file and puts writes at its end, "+" lets trim read it back, and "b"
  // keeps byte counts equal to file sizes.
  auto f = sys::OpenFile(base::JoinPath({folder, kLogFileName}), "a+b");
  if (!f) return nullptr;
  return Capped(std::move(*f), kLogCap);
}

bool AddFileSinkIn(std::string_view folder) {
  auto sink = OpenFileSink(folder);
  if (!sink) return false;
  AddSink(std::move(sink));
  return true;
}

}  // namespace logx
