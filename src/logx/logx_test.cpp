/*
 * Tests the log from formatted line to trimmed file. Sinks are global to the process, so the line
 * tests read a journal of their own, while the cap tests write to a capped file directly, without
 * the sink list. Expected texts are spelled out byte for byte, which ties these tests to the
 * formatter's quoting and its marks for missing or surplus arguments.
 */
#include "logx/logx.h"
#include "logx/internal/logx.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/path.h"
#include "tests/support/temp_dir.h"

namespace logx {
namespace {

// Records every write with the name of the sink, in one shared order.
struct Journal {
  // Guards writes while threads log; the tests read the vector without it, after the logging calls
  // have returned or the threads were joined.
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> writes;
};

class JournalSink final : public Writer {
 public:
  JournalSink(std::string name, std::shared_ptr<Journal> j) : name_(std::move(name)), j_(std::move(j)) {}
  base::Result<size_t> Write(std::string_view bytes) override {
    std::lock_guard lock(j_->mu);
    j_->writes.emplace_back(name_, std::string(bytes));
    return bytes.size();
  }

 private:
  std::string name_;
  std::shared_ptr<Journal> j_;
};

// A sink for the length of a scope: the sink list only grows, but this one
// lets go of its writer (and so of a file in a temporary folder) at the end.
class ScopedSink {
 public:
  // The sink list shares ownership of the Forward, which therefore outlives this object; only the
  // writer inside it is let go.
  explicit ScopedSink(std::shared_ptr<Writer> w) : forward_(std::make_shared<Forward>(std::move(w))) {
    AddSink(forward_);
  }
  ~ScopedSink() {
    // Waits for a Write in progress, so the target is never released under a running call.
    std::lock_guard lock(forward_->mu);
    forward_->target.reset();
  }

 private:
  struct Forward final : Writer {
    explicit Forward(std::shared_ptr<Writer> w) : target(std::move(w)) {}
    base::Result<size_t> Write(std::string_view bytes) override {
      std::lock_guard lock(mu);
      // Without a target the bytes are dropped but reported as written, so later tests' lines
      // cause no error.
      return target ? target->Write(bytes) : bytes.size();
    }
    std::mutex mu;
    std::shared_ptr<Writer> target;
  };
  std::shared_ptr<Forward> forward_;
};

// The sink list only grows, so each test adds its own journal.
std::shared_ptr<Journal> newJournal(int sinks = 1) {
  auto j = std::make_shared<Journal>();
  // All sinks of one call share the journal, which makes the order between them visible.
  for (int i = 0; i < sinks; ++i) AddSink(std::make_shared<JournalSink>("sink" + std::to_string(i), j));
  return j;
}

TEST(Log, LineGoesToEverySinkInOrder) {
  auto j = newJournal(2);
  F("[kestrune]", "login start: user=%q region=%d", "bob \"b\"", 2);
  ASSERT_EQ(j->writes.size(), 2u);
  const std::string want = "[kestrune] login start: user=\"bob \\\"b\\\"\" region=2\n";
  EXPECT_EQ(j->writes[0], std::make_pair(std::string("sink0"), want));
  EXPECT_EQ(j->writes[1], std::make_pair(std::string("sink1"), want));
}

TEST(Log, MismatchNamesTheCallerThenLogsTheLine) {
  auto j = newJournal();
  // Must stay directly above the F call: the mismatch report names the line of the call itself.
  const int line = __LINE__ + 1;
  F("[kestrune]", "login start: user=%q region=%d", "bob");
  ASSERT_EQ(j->writes.size(), 2u);
  EXPECT_EQ(j->writes[0].second,
            "[kestrune] LOG-FORMAT-MISMATCH at logx_test.cpp:" + std::to_string(line) +
                ": format=\"login start: user=%q region=%d\" has 2 verb(s), got 1 arg(s)\n");
  EXPECT_EQ(j->writes[1].second, "[kestrune] login start: user=\"bob\" region=%!d(MISSING)\n");
}

TEST(Log, DoubledPercentSignsAndSurplusArguments) {
  auto j = newJournal();
  F("[dalamud]", "100%% done, %%d stays");
  F("[dalamud]", "n=%d", 1, 2);
  // The first call gives one write, the second two: its mismatch report and then the line.
  ASSERT_EQ(j->writes.size(), 3u);
  EXPECT_EQ(j->writes[0].second, "[dalamud] 100% done, %d stays\n");
  EXPECT_NE(j->writes[1].second.find("LOG-FORMAT-MISMATCH"), std::string::npos);
  EXPECT_EQ(j->writes[2].second, "[dalamud] n=1%!(EXTRA int=2)\n");
}

TEST(Log, CheckedWrapperAcceptsMatchingFormats) {
  auto j = newJournal();
  Log<bool, int>("[kestrune]", "dalamud enabled=%v in %d", true, 3);
  ASSERT_EQ(j->writes.size(), 1u);
  EXPECT_EQ(j->writes[0].second, "[kestrune] dalamud enabled=true in 3\n");
  // Log<int>("[kestrune]", "%d %d", 1) does not compile.
}

TEST(Log, ConcurrentWritersNeverInterleave) {
  testsupport::TempDir dir;
  auto file = sys::OpenFile(dir.Join("launcher.log"), "a+b");
  ASSERT_TRUE(file);
  auto j = newJournal();
  // The cap is far above what the threads write, so no trim removes lines. Being declared after
  // dir, the sink lets go of the file before the folder object is destroyed.
  const ScopedSink sink(Capped(std::move(*file), 1 << 30));
  constexpr int kThreads = 6, kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Each thread has its own padding length, from 40 to 75 characters, so a mixed line would
      // not match an expected one.
      for (int i = 0; i < kLines; ++i) F("[kestrune]", "thread %d line %d %s", t, i, std::string(40 + t * 7, 'x'));
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> expected;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kLines; ++i) {
      expected.insert(base::Sprintf("[kestrune] thread %d line %d %s\n", t, i, std::string(40 + t * 7, 'x')));
    }
  }
  // A multiset keeps repeated lines, so a line written twice shows up in the size comparison with
  // the 1800 expected ones.
  std::multiset<std::string> fromFile;
  const std::string content = testsupport::ReadFileOrEmpty(dir.Join("launcher.log"));
  size_t start = 0;
  for (size_t lf; (lf = content.find('\n', start)) != std::string::npos; start = lf + 1) {
    fromFile.insert(content.substr(start, lf + 1 - start));
  }
  // After the loop start is just past the last line feed, which is the file's end only if the last
  // line is complete.
  EXPECT_EQ(start, content.size()) << "file ends inside a line";
  EXPECT_EQ(fromFile.size(), expected.size());
  for (const auto& line : fromFile) EXPECT_TRUE(expected.count(line)) << line;
  EXPECT_EQ(j->writes.size(), expected.size());
}

class CappedFile : public ::testing::Test {
 protected:
  std::shared_ptr<Writer> open(const std::string& initial, int64_t max) {
    dir_.WriteFile("launcher.log", initial);
    auto f = sys::OpenFile(path(), "a+b");
    // A fatal ASSERT_TRUE cannot be used here, since it returns without a value.
    EXPECT_TRUE(f);
    return Capped(std::move(*f), max);
  }
  std::string path() const { return dir_.Join("launcher.log"); }
  std::string content() const { return testsupport::ReadFileOrEmpty(path()); }
  testsupport::TempDir dir_;
};

TEST_F(CappedFile, FirstWriteTrimsAnOversizedFileFromALineStart) {
  std::string initial;
  for (int i = 0; initial.size() < 40000; ++i) initial += "[kestrune] old line " + std::to_string(i) + "\n";
  // Cuts to exactly 40000 bytes, so the new line's 20 bytes clearly exceed the cap of 32768 and
  // the first write must trim.
  initial.resize(40000);
  auto w = open(initial, kLogCap);
  ASSERT_TRUE(w->Write("[kestrune] new line\n"));
  // Repeats trim's rule by hand: the last 16384 bytes, which is half the cap, from just after
  // their first line feed.
  const std::string newest = initial.substr(initial.size() - 16384);
  const std::string kept = newest.substr(newest.find('\n') + 1);
  EXPECT_EQ(content(), kept + "[kestrune] new line\n");
  EXPECT_LE(kept.size(), 16384u);
}

TEST_F(CappedFile, LineLongerThanTheCapIsWrittenWholeAndTrimmedNextTime) {
  // The 6 bytes here and the 101 of the long line make 107, past the cap of 64, so both writes try
  // to trim to 32 bytes.
  auto w = open("short\n", 64);
  const std::string longLine = std::string(100, 'L') + "\n";
  ASSERT_TRUE(w->Write(longLine));  // the trim fails: the file is shorter than half the cap
  EXPECT_EQ(content(), "short\n" + longLine);
  ASSERT_TRUE(w->Write("next\n"));
  // The newest 32 bytes hold the end of the long line: cut after its line feed.
  EXPECT_EQ(content(), "next\n");
}

TEST_F(CappedFile, NewestHalfWithoutLineFeedIsKeptWhole) {
  const std::string initial = "first\n" + std::string(60, 'A');
  // The 66 bytes plus 2 pass the cap of 64, and the last 32 bytes are all "A", with no line feed
  // to cut at.
  auto w = open(initial, 64);
  ASSERT_TRUE(w->Write("z\n"));
  EXPECT_EQ(content(), std::string(32, 'A') + "z\n");
}

TEST(LogFile, UnopenableLogFileLeavesStandardErrorOnly) {
  testsupport::TempDir dir;
  // A directory already bearing the log file's name makes opening it fail.
  std::filesystem::create_directory(base::FsPath(dir.Join("launcher.log")));
  EXPECT_FALSE(AddFileSinkIn(dir.path()));
  EXPECT_FALSE(AddFileSinkIn(dir.Join("no-such-folder")));
  testsupport::TempDir writable;
  // Uses OpenFileSink, which adds nothing to the sink list; the returned writer dies with this
  // statement and closes the file.
  EXPECT_NE(OpenFileSink(writable.path()), nullptr);
  EXPECT_TRUE(testsupport::PathExists(writable.Join("launcher.log")));
}

TEST(CountVerbs, CountsDirectivesThatTakeArguments) {
  static_assert(countVerbs("login start: user=%q region=%d") == 2);
  static_assert(countVerbs("%s LOG-FORMAT-MISMATCH at %s: format=%q has %d verb(s), got %d arg(s)\n") == 5);
  // The length is given explicitly because a plain literal would end at the NUL byte and leave an
  // unfinished directive, counted as 0.
  static_assert(countVerbs(std::string_view("%\0", 2)) == 1, "a NUL byte is a verb like any other");
  // In "%[1]d" the "[" is no modifier, so it is the letter itself and "1]d" is plain text.
  const struct {
    const char* format;
    int want;
    bool formatterAgrees = true;
  } cases[] = {
      {"100%% done %%", 0}, {"ends with %", 0}, {"%-08.3f", 1}, {"%*d", 1}, {"%[1]d", 1}, {"%08", 0}, {"%x%x", 2},
      {"%5-d", 1}, {"%.5.d", 1}, {"%#+ -0.9v", 1},
      // A flag after the precision is a modifier here; to the formatter,
      // which reads flags only before the width, it is the letter.
      {"%.-%d", 1, false}, {"%.+%%q", 2, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(countVerbs(c.format), c.want) << c.format;
    if (std::string_view(c.format).find('*') != std::string_view::npos) continue;  // "*" takes one more
    // Exactly as many arguments as countVerbs found, so a missing or surplus mark in the output
    // shows that the formatter counted differently.
    const std::vector<base::Arg> args(static_cast<size_t>(c.want), base::Arg(7));
    const std::string out = base::Format(c.format, args);
    const bool marked = out.find("(MISSING)") != std::string::npos || out.find("%!(EXTRA") != std::string::npos;
    // For "%.-%d" countVerbs takes the second "%" as the letter and finds 1 directive. The
    // formatter takes "-" as the letter, then meets "%d" with no argument left and marks it
    // missing.
    EXPECT_EQ(marked, !c.formatterAgrees) << c.format << " -> " << out;
  }
}

}  // namespace
}  // namespace logx
