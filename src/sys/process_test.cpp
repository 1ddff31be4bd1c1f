/*
 * Runs the command-line quoting and the process start against expected strings and a real child
 * program. Settings reach that child through environment variables, and it answers through a JSON
 * record file, its stdout and its exit code. Tests that read the record first wait for the child
 * to exit, since until then the file may be absent or half written. The stream tests cover the
 * other order: stdout is read while the child lives, and its end is seen before the exit is asked
 * for.
 */
#include "sys/process.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <memory>
#include <thread>
#include <utility>
#include <vector>
#include <nlohmann/json.hpp>

#include "base/path.h"
#include "sys/environment.h"
#include "tests/support/programs.h"
#include "tests/support/temp_dir.h"

namespace sys {

// Found by GoogleTest through the argument's namespace, so that a failing
// comparison names the outcome.
void PrintTo(const WaitOutcome& w, std::ostream* os) {
  *os << (w.exited ? "exited with " + std::to_string(w.code) : std::string("still running"));
}

namespace {

using testsupport::TestProgram;

// With exceptions turned off, empty or malformed text gives a discarded value instead of a throw,
// which the caller can tell by is_object() being false.
nlohmann::json readRecord(const std::string& path) {
  return nlohmann::json::parse(testsupport::ReadFileOrEmpty(path), nullptr, false);
}

using Settings = std::initializer_list<std::pair<const char*, const char*>>;

// Starts the fake child with its record in dir and the given FAKE_CHILD_*
// settings, which it reads from its environment when it starts.
base::Result<std::unique_ptr<Process>> startFakeChild(const testsupport::TempDir& dir, Settings settings,
                                                      Stream stdoutMode = Stream::kDiscard) {
  // These settings must stay in place until StartProcess returns. The child gets its own copy of
  // the environment when it is created, so later changes to ours do not reach it.
  testsupport::ScopedEnv record("FAKE_CHILD_RECORD", dir.Join("record.json"));
  // Held by pointer, so that growth of the vector moves pointers and not the settings themselves.
  std::vector<std::unique_ptr<testsupport::ScopedEnv>> set;
  for (const auto& [name, value] : settings) set.push_back(std::make_unique<testsupport::ScopedEnv>(name, value));
  return StartProcess({.program = TestProgram("fake_child"), .stdoutMode = stdoutMode});
}

// Backslashes are doubled only where a quote follows, the added closing quote included. In the
// fifth case two backslashes and a quote become five backslashes and a quote: four for the pair,
// one to escape the quote. The last case needs no quotes, so its trailing backslash stays single.
// An empty argument must be quoted or it would vanish.
TEST(CommandLine, QuotesOnlyWhatNeedsIt) {
  const struct {
    std::vector<std::string> args;
    const char* want;
  } cases[] = {
      {{"plain", "/key=value"}, "prog plain /key=value"},
      {{"with space", ""}, R"(prog "with space" "")"},
      {{R"(C:\Program Files\x\)"}, R"(prog "C:\Program Files\x\\")"},
      {{R"(say "hi")"}, R"(prog "say \"hi\"")"},
      {{R"(a\\"b)"}, R"(prog "a\\\\\"b")"},
      {{R"(C:\no\space\)"}, R"(prog C:\no\space\)"},
  };
  for (const auto& c : cases) EXPECT_EQ(BuildCommandLine("prog", c.args), c.want);
  EXPECT_EQ(BuildCommandLine(R"(C:\Games\My Game\game.exe)", {}), R"("C:\Games\My Game\game.exe")");
}

TEST(Process, ArgumentsFolderAndEnvironmentArriveWhole) {
  testsupport::TempDir dir;
  const std::string work = dir.Join("work dir");
  // The working folder has to exist before the start, and this file is put there for that.
  dir.WriteFile(base::JoinPath({"work dir", ".keep"}), "");
  const std::string record = dir.Join("record.json");
  // Each of these must come back as one unchanged element: the empty one could be dropped, the
  // spaced ones split, and a trailing backslash could swallow a closing quote.
  const std::vector<std::string> args = {
      "plain", "with space", "", R"(quote " inside)", R"(trailing\)", R"(C:\Program Files\x\)", "Grüße ☃", "//**sqex0003abc=**//"};
  testsupport::ScopedEnv r("FAKE_CHILD_RECORD", record);
  // Names the variable whose value the child copies into the "env" object of its record. No .env
  // is given below, so the child sees what is set here.
  testsupport::ScopedEnv names("FAKE_CHILD_ENV", "KESTRUNE_PROBE");
  testsupport::ScopedEnv probe("KESTRUNE_PROBE", "inherited");
  auto p = StartProcess({.program = TestProgram("fake_child"), .args = args, .workDir = work});
  ASSERT_TRUE(p) << p.error().Text();
  auto waited = (*p)->Wait(std::chrono::seconds(60));
  ASSERT_TRUE(waited) << waited.error().Text();
  EXPECT_EQ(*waited, (WaitOutcome{.exited = true, .code = 0}));
  const auto rec = readRecord(record);
  ASSERT_TRUE(rec.is_object());
  EXPECT_EQ(rec["args"].get<std::vector<std::string>>(), args);
  EXPECT_EQ(base::CleanPath(rec["cwd"].get<std::string>()), base::CleanPath(work));
  EXPECT_EQ(rec["env"]["KESTRUNE_PROBE"], "inherited");
  EXPECT_TRUE(rec["stdin_eof"].get<bool>()) << "stdin is the null device";
}

TEST(Process, GivenEnvironmentReplacesTheInheritedOne) {
  testsupport::TempDir dir;
  const std::string record = dir.Join("record.json");
  testsupport::ScopedEnv probe("KESTRUNE_PROBE", "inherited");
  // The list is the child's whole environment, so its own FAKE_CHILD_* settings must be in it too;
  // a ScopedEnv would not arrive.
  std::vector<std::string> env = {"FAKE_CHILD_RECORD=" + record, "FAKE_CHILD_ENV=KESTRUNE_PROBE,KESTRUNE_OTHER",
                                  "KESTRUNE_OTHER=given"};
  // Windows programs may fail to initialise without SystemRoot, so it is passed on where it is
  // set.
  if (auto root = LookupEnv("SystemRoot")) env.push_back("SystemRoot=" + *root);
  auto p = StartProcess({.program = TestProgram("fake_child"), .env = env});
  ASSERT_TRUE(p) << p.error().Text();
  auto waited = (*p)->Wait(std::chrono::seconds(60));
  ASSERT_TRUE(waited && waited->exited);
  const auto rec = readRecord(record);
  // The child was asked for this name but not given it; an unset variable shows as empty text in
  // the record.
  EXPECT_EQ(rec["env"]["KESTRUNE_PROBE"], "");
  EXPECT_EQ(rec["env"]["KESTRUNE_OTHER"], "given");
}

TEST(Process, StdoutThroughAPipeAndTheExitCode) {
  testsupport::TempDir dir;
  auto p = startFakeChild(dir, {{"FAKE_CHILD_STDOUT", "{\"pid\":4242}\nsecond line\n"}, {"FAKE_CHILD_EXIT", "7"}},
                          Stream::kPipe);
  ASSERT_TRUE(p) << p.error().Text();
  std::string got;
  // Far smaller than the 25 bytes the child writes, so the text has to be put together from at
  // least five reads, and lines are split between them.
  char buf[5];
  for (;;) {
    auto n = (*p)->ReadStdout(buf);
    ASSERT_TRUE(n) << n.error().Text();
    // Zero bytes means the end of the stream, not a pause: a read with no data yet waits.
    if (*n == 0) break;
    got.append(buf, *n);
  }
  EXPECT_EQ(got, "{\"pid\":4242}\nsecond line\n");
  // Waiting comes after the reading on purpose: a child blocked on a full pipe would not exit
  // until someone drained it.
  auto waited = (*p)->Wait();
  ASSERT_TRUE(waited) << waited.error().Text();
  EXPECT_EQ(*waited, (WaitOutcome{.exited = true, .code = 7}));
  EXPECT_GT((*p)->Pid(), 0);
}

TEST(Process, WaitLimitAndTerminate) {
  testsupport::TempDir dir;
  auto p = startFakeChild(dir, {{"FAKE_CHILD_SLEEP_MS", "60000"}});
  ASSERT_TRUE(p) << p.error().Text();
  // 200 ms against a sleep of 60 s: running into the limit is a success that carries a default
  // WaitOutcome, not an error.
  auto early = (*p)->Wait(std::chrono::milliseconds(200));
  ASSERT_TRUE(early) << early.error().Text();
  EXPECT_EQ(*early, WaitOutcome{}) << "still running";
  ASSERT_TRUE((*p)->Terminate());
  auto waited = (*p)->Wait(std::chrono::seconds(30));
  ASSERT_TRUE(waited && waited->exited);
  // Just nonzero is asked for here; the Windows implementation ends the child with code 1.
  EXPECT_NE(waited->code, 0);
}

// The child keeps its stdout open for a minute: only CancelStdout can end a
// read that waits for it, and Terminate may come while Wait runs elsewhere.
TEST(Process, CancelEndsAWaitingReadAndTerminateMeetsAWaitingWait) {
  testsupport::TempDir dir;
  auto started =
      startFakeChild(dir, {{"FAKE_CHILD_STDOUT", "first\n"}, {"FAKE_CHILD_SLEEP_MS", "60000"}}, Stream::kPipe);
  ASSERT_TRUE(started) << started.error().Text();
  Process& p = **started;
  std::string got;
  char buf[64];
  // One read may bring only part of the line. Once the newline is in, the pipe is empty and the
  // child sleeps, so the next read has nothing to return.
  while (got.find('\n') == std::string::npos) {
    auto n = p.ReadStdout(buf);
    ASSERT_TRUE(n && *n > 0);
    got.append(buf, *n);
  }
  EXPECT_EQ(got, "first\n");

  // A read into the 64-byte buffer cannot give 99, so the 0 checked below must come from the
  // cancelled read.
  base::Result<size_t> blocked = size_t{99};
  std::thread reader([&] { blocked = p.ReadStdout(buf); });
  base::Result<WaitOutcome> waited = WaitOutcome{};
  std::thread waiter([&] { waited = p.Wait(); });
  // The reader may or may not have entered ReadStdout by now. Either order works, because
  // cancelling is lasting: on Windows the event stays set once signalled.
  p.CancelStdout();
  // The join has to come before blocked is looked at and buf is used again, since the reader's
  // thread writes both.
  reader.join();
  ASSERT_TRUE(blocked) << blocked.error().Text();
  EXPECT_EQ(*blocked, 0u);
  auto again = p.ReadStdout(buf);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0u) << "every later read ends at once";

  ASSERT_TRUE(p.Terminate());
  waiter.join();
  ASSERT_TRUE(waited) << waited.error().Text();
  ASSERT_TRUE(waited->exited);
  EXPECT_NE(waited->code, 0);
  // On Windows TerminateProcess fails for an ended process; a wait of zero length then shows that
  // it has ended, and that counts as success.
  EXPECT_TRUE(p.Terminate()) << "terminating an ended child is no error";
}

TEST(Process, MissingProgram) {
  testsupport::TempDir dir;
  const std::string missing = dir.Join("no-such-program.exe");
  auto p = StartProcess({.program = missing});
  ASSERT_FALSE(p);
  // The cause must still be found beneath the "start ..." text wrapped around it.
  EXPECT_TRUE(base::Is(p.error(), base::ErrNotExist)) << p.error().Text();
  // rfind with position 0 can match only at the very start, which makes this a prefix check.
  EXPECT_EQ(p.error().Text().rfind("start " + missing + ": ", 0), 0u) << p.error().Text();
}

}  // namespace
}  // namespace sys
