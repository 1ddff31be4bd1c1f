/*
 * Tests launching the game through an injector process, at two levels. The Launch tests start a
 * real child program set up by FakeInjector, which takes its orders from environment variables and
 * writes down how it was started, so launchWith runs with its true pipe, threads and process
 * handling. The ReadInjectorOutput test needs no process: it feeds readInjectorOutput from memory,
 * so that piece boundaries and read errors can be chosen exactly. Both levels share the captured
 * "[dalamud]" log, which has to be cleared before each case for the exact comparisons of its lines
 * to hold.
 */
#include "dalamud/launch.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <variant>

#include "base/base64.h"
#include "base/path.h"
#include "dalamud/internal/launch.h"
#include "logx/logx.h"
#include "sys/dirs.h"
#include "sys/process.h"
#include "tests/support/log_capture.h"
#include "tests/support/programs.h"
#include "tests/support/temp_dir.h"

namespace dalamud {
namespace {

using testsupport::ScopedEnv;
using testsupport::TempDir;

// Every "[dalamud]" line logged since the last Clear, without the tag.
testsupport::LogCapture& DalamudLog() { return testsupport::LogCapture::Of("[dalamud]"); }

// The lines the injector's output gave, without the launch's own.
std::vector<std::string> InjectorLines() {
  std::vector<std::string> out;
  for (const auto& l : DalamudLog().Lines()) {
    // The launch's own lines are told apart by prefix alone, so a case's output must not begin a
    // line with either of these texts, or that line would be missing here.
    if (!l.starts_with("launch: ") && !l.starts_with("game started via dalamud injector")) out.push_back(l);
  }
  return out;
}

// A fake injector set up in a folder of its own: it records how it was
// started, prints what the case gives, waits and exits as told.
struct FakeInjector {
  // The order of the members matters: record is built from dir, and recordTo from record.
  // Destruction runs backwards, so the folder outlives the variables that point into it.
  TempDir dir;
  Paths paths;
  std::string record = dir.Join("record.json");
  ScopedEnv recordTo{"FAKE_CHILD_RECORD", record};
  // The names the child is to report back under "env". The two odd spellings are asked for so that
  // a test can see whether entries differing only in letter case were removed.
  ScopedEnv names{"FAKE_CHILD_ENV", "DALAMUD_RUNTIME,DOTNET_ROOT,dotnet_root,Dalamud_Runtime,KESTRUNE_PROBE"};
  std::optional<ScopedEnv> out, sleep, exit;

  FakeInjector() {
    paths.Runner = testsupport::TestProgram("fake_child");
    paths.HooksDir = dir.Join("hooks/9.0.0.1");
    paths.RuntimeDir = dir.Join("runtime");
    paths.AssetDir = dir.Join("assets/12");
    // Each case builds a new FakeInjector, so the log starts empty and its first line is the
    // launch's own.
    DalamudLog().Clear();
  }
  // Call this before Run: the child gets these settings from the environment it is started with,
  // so a later change would not reach it.
  void Prints(std::string_view text, int sleepMs = 0, int exitCode = 0) {
    out.emplace("FAKE_CHILD_STDOUT_FILE", dir.WriteFile("stdout.txt", text));
    sleep.emplace("FAKE_CHILD_SLEEP_MS", std::to_string(sleepMs));
    exit.emplace("FAKE_CHILD_EXIT", std::to_string(exitCode));
  }
  base::Result<int> Run(std::string_view gameExe = "C:\\game\\ffxiv_dx11.exe", std::string_view gameArgs = "//**x**//",
                        const LaunchOptions& options = {}) {
    return launchWith(paths, gameExe, dir.Join("base/config"), dir.Join("base/logs"), 1, gameArgs, options);
  }
  // With exceptions turned off, a missing or malformed record gives a discarded value instead of
  // throwing, and the caller's is_object() check then fails cleanly.
  nlohmann::json Record() const { return nlohmann::json::parse(testsupport::ReadFileOrEmpty(record), nullptr, false); }
};

TEST(Launch, ResultAndLogFollowTheInjectorsOutput) {
  // The second line is 65537 characters, one over the limit, so the reader closes the queue and
  // stops logging: "after" never appears. The pid put in earlier can still be taken from a closed
  // queue, hence 4242 with an empty log.
  const std::string pastLimit = "{\"pid\":4242}\n" + std::string(kMaxInjectorLine + 1, 'x') + "\nafter\n";
  // Far more than a pipe commonly holds. If the reader stopped reading after the long line, the
  // child would block while writing and the launch would end in its timeout.
  std::string flood;
  while (flood.size() < 512 * 1024) flood += "more output the reader no longer looks at\n";
  const struct {
    const char* name;
    std::string stdoutText;
    int sleepMs;
    int exitCode;
    // A pid of 0 stands for a launch that succeeded without a usable number, as after "pid=4242"
    // or a negative pid; only the string alternative expects a failure.
    std::variant<int, std::string> want;  // pid, or the error text
    std::vector<std::string> logged;
  } cases[] = {
      {"pid then two lines", "{\"pid\":4242}\nline two\n  line three \r\n", 1000, 0, 4242, {"line two", "line three"}},
      {"not json", "pid=4242\nafter\n", 0, 0, 0, {"after"}},
      {"pid zero", "{\"pid\":0}\n", 0, 0, 0, {}},
      {"negative pid", "{\"pid\":-4242}\n", 0, 0, 0, {}},
      {"blank lines first", "\n   \r\n\t\n{\"Pid\": 4242, \"other\": [1]}\nlater\n", 0, 0, 4242, {"later"}},
      {"no output", "", 0, 0, 0, {}},
      {"exit status 1", "{\"pid\":4242}\nfailing\n", 0, 1, std::string("injector exited with error: exit status 1"),
       {"failing"}},
      {"line past the limit", pastLimit + flood, 0, 0, 4242, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeInjector fake;
    fake.Prints(c.stdoutText, c.sleepMs, c.exitCode);
    auto got = fake.Run();
    if (const int* pid = std::get_if<int>(&c.want)) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, *pid);
      const std::string done = *pid ? "game started via dalamud injector (pid 4242)" : "game started via dalamud injector";
      // The reader thread is joined before this line is logged, so it comes after everything the
      // injector printed.
      EXPECT_EQ(DalamudLog().Lines().back(), done);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), std::get<std::string>(c.want));
    }
    EXPECT_EQ(InjectorLines(), c.logged) << "the first line is never logged";
    // The line stops at the mode: the game's arguments are not written to the log.
    EXPECT_EQ(DalamudLog().Lines().front(), "launch: " + fake.paths.Runner + " launch --mode=inject");
  }
}

TEST(Launch, InjectorGetsItsArgumentsEnvironmentAndFolders) {
  FakeInjector fake;
  fake.Prints("{\"pid\":4242}\n");
  const std::string runtime = fake.paths.RuntimeDir;
  ScopedEnv dotnet("DOTNET_ROOT", fake.dir.Join("elsewhere"));
#ifndef _WIN32
  // Names differing only in letter case are other variables here; they go too.
  ScopedEnv lower("dotnet_root", fake.dir.Join("elsewhere too"));
  ScopedEnv lowerRuntime("Dalamud_Runtime", fake.dir.Join("old runtime"));
#endif
  ScopedEnv probe("KESTRUNE_PROBE", "inherited");
  // Spaces here, and quotes and a trailing backslash in the arguments below, are what a faulty
  // command line quoting would split or swallow; each value must arrive as one argument.
  const std::string game = fake.dir.Join("My Games/FINAL game/game/ffxiv_dx11.exe");
  const std::string gameArgs = R"(//**sqex0003 with "quotes" and \ back\**//\)";
  auto pid = fake.Run(game, gameArgs);
  ASSERT_TRUE(pid) << pid.error().Text();
  EXPECT_EQ(*pid, 4242);

  const auto rec = fake.Record();
  ASSERT_TRUE(rec.is_object());
  const std::string config = fake.dir.Join("base/config");
  const std::vector<std::string> want = {
      "launch",
      "--mode=inject",
      "--game=" + game,
      "--dalamud-working-directory=" + fake.paths.HooksDir,
      "--dalamud-configuration-path=" + base::JoinPath({config, "dalamudConfig.json"}),
      "--logpath=" + fake.dir.Join("base/logs"),
      "--dalamud-plugin-directory=" + base::JoinPath({config, "installedPlugins"}),
      "--dalamud-asset-directory=" + fake.paths.AssetDir,
      "--dalamud-client-language=1",
      "--dalamud-delay-initialize=0",
      "--dalamud-tspack-b64=eyJsYXVuY2hlciI6Imtlc3RydW5lIn0=",
      "--",
      gameArgs,
  };
  EXPECT_EQ(rec["args"].get<std::vector<std::string>>(), want);
  // Index 10 is the tag argument. The search takes the first "=", which ends the option's name;
  // the encoded text ends in a "=" of its own, since 23 bytes leave two over after seven groups of
  // three.
  auto tag = base::Base64Decode(want[10].substr(want[10].find('=') + 1));
  ASSERT_TRUE(tag);
  EXPECT_EQ(*tag, R"({"launcher":"kestrune"})");
  EXPECT_EQ(tag->size(), 23u);

  EXPECT_EQ(rec["env"]["DALAMUD_RUNTIME"], runtime);
  EXPECT_EQ(rec["env"]["DOTNET_ROOT"], runtime);
#ifdef _WIN32
  const std::string otherCase = runtime;  // one variable whatever its letter case
#else
  const std::string otherCase;  // gone, not left beside the new ones
#endif
  EXPECT_EQ(rec["env"]["dotnet_root"], otherCase);
  EXPECT_EQ(rec["env"]["Dalamud_Runtime"], otherCase);
  EXPECT_EQ(rec["env"]["KESTRUNE_PROBE"], "inherited");
  // launchWith sets no working directory, so the child has the test's own. Both sides are cleaned
  // so that only the folder counts, not its spelling.
  EXPECT_EQ(base::CleanPath(rec["cwd"].get<std::string>()), base::CleanPath(base::PathText(std::filesystem::current_path())));
  EXPECT_TRUE(rec["stdin_eof"].get<bool>()) << "stdin is the null device";
  EXPECT_TRUE(std::filesystem::is_directory(base::FsPath(base::JoinPath({config, "installedPlugins"}))));
  EXPECT_TRUE(std::filesystem::is_directory(base::FsPath(fake.dir.Join("base/logs"))));
}

// The expected texts come from making the same failing call directly, so the system's own wording
// is not written into the test.
TEST(Launch, FailuresBeforeTheInjectorRuns) {
  {
    FakeInjector fake;
    fake.paths.Runner = fake.dir.Join("hooks/9.0.0.1/Dalamud.Injector.exe");
    auto got = fake.Run();
    ASSERT_FALSE(got);
    auto direct = sys::StartProcess({.program = fake.paths.Runner});
    ASSERT_FALSE(direct);
    EXPECT_EQ(got.error().Text(), "starting injector: " + direct.error().Text());
    EXPECT_TRUE(std::filesystem::is_directory(base::FsPath(fake.dir.Join("base/config/installedPlugins"))))
        << "made before the start";
    EXPECT_TRUE(std::filesystem::is_directory(base::FsPath(fake.dir.Join("base/logs"))));
  }
  {
    FakeInjector fake;
    // A plain file named config makes it impossible to create installedPlugins below it. That
    // error is passed on without the "starting injector: " prefix.
    const std::string blocker = fake.dir.WriteFile("base/config", "a file where the folder belongs");
    auto got = fake.Run();
    ASSERT_FALSE(got);
    auto direct = sys::MakeDirAll(base::JoinPath({blocker, "installedPlugins"}), sys::kSharedDirMode);
    ASSERT_FALSE(direct);
    EXPECT_EQ(got.error().Text(), direct.error().Text());
    EXPECT_FALSE(testsupport::PathExists(fake.record)) << "the injector must not start";
  }
}

TEST(Launch, AnInjectorPastTheLimitIsEnded) {
  FakeInjector fake;
  // The child would sleep for 60 s against a limit of 300 ms. A pid already printed does not
  // rescue the launch: running past the limit is an error.
  fake.Prints("{\"pid\":4242}\n", 60000);
  int pid = 0;
  auto got = fake.Run("C:\\game\\ffxiv_dx11.exe", "//**x**//",
                      {.timeout = std::chrono::milliseconds(300), .started = [&](int p) { pid = p; }});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "injector did not exit within the timeout");
  ASSERT_GT(pid, 0);
  // This holds as soon as Run returns, because after terminating the injector the launch waits for
  // its exit to be seen.
  EXPECT_FALSE(sys::ProcessRunning(pid));
}

// The reader over an in-memory stream handed out in the given pieces.
TEST(ReadInjectorOutput, LinesAcrossPiecesLimitAndEnd) {
  // Exactly 65536 characters, the longest line still accepted. One more "b" goes over; in the case
  // with "bb" no line feed ever comes, so the check on the unfinished remainder has to catch it.
  const std::string atLimit(kMaxInjectorLine, 'a');
  const struct {
    const char* name;
    std::vector<std::string> pieces;
    // True makes the stream end in an error instead of 0 bytes. The unfinished last line is then
    // dropped, as "part" is, whereas "last" is taken at a normal end.
    bool failsAtEnd;
    std::optional<int> pid;
    std::vector<std::string> logged;
  } cases[] = {
      {"pieces, CR and a last line without line feed",
       {"\r\n{\"pi", "d\":7}\r", "\n first ", "later \r\n\r\n", "last"}, false, 7, {"first later", "last"}},
      {"a line at the limit is read", {"{\"pid\":1}\n", atLimit + "\n", "next\n"}, false, 1, {atLimit, "next"}},
      {"a longer line ends the reading", {"{\"pid\":1}\n", atLimit + "b\nnot read\n"}, false, 1, {}},
      {"a longer line without its end", {"{\"pid\":1}\nread\n", atLimit, "bb"}, false, 1, {"read"}},
      {"a failing read ends it", {"{\"pid\":3}\nok\npart"}, true, 3, {"ok"}},
      {"pid as text", {"{\"pid\":\"3\"}\nx\n"}, false, std::nullopt, {"x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DalamudLog().Clear();
    std::deque<std::string> left(c.pieces.begin(), c.pieces.end());
    ReadFn read = [&](std::span<char> buf) -> base::Result<size_t> {
      if (left.empty()) return c.failsAtEnd ? base::Result<size_t>(base::Fail("read stdout: broken")) : size_t{0};
      std::string& front = left.front();
      // The reader's buffer holds 8192 bytes, so a long piece is spread over several reads; the
      // 65536 characters of atLimit alone take eight.
      const size_t n = std::min(buf.size(), front.size());
      std::copy_n(front.data(), n, buf.data());
      front.erase(0, n);
      // A used-up piece must go at once, or the next call would return 0 bytes and pass for the
      // end of the stream.
      if (front.empty()) left.pop_front();
      return n;
    };
    base::OnePlace<int> pids;
    readInjectorOutput(read, pids);
    EXPECT_EQ(pids.TryTake(), c.pid);
    // Put also refuses when the place is taken, but TryTake has just emptied it, so a refusal here
    // can only mean that the reader closed the queue.
    EXPECT_FALSE(pids.Put(1)) << "closed";
    EXPECT_EQ(DalamudLog().Lines(), c.logged);
    // Holds for the overlong lines too: the reader goes on draining what it no longer logs.
    EXPECT_TRUE(left.empty()) << "read to the end";
  }
}

}  // namespace
}  // namespace dalamud
