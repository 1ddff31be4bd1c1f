// hideConsole: the environment switch and a console shared with another
// process. Wine gives a console window only to some processes, so what
// cannot be reached here is skipped with the reason.
#include <windows.h>

#include <gtest/gtest.h>

#include "app/console.h"
#include "app/testing/ui_fixture.h"
#include "sys/unique_win.h"

namespace app {
namespace {

using uitest::AppLog;

struct EnvCase {
  const char* name;
  std::optional<std::string> value;
  bool kept;
};

class HideConsole : public ::testing::TestWithParam<EnvCase> {};

TEST_P(HideConsole, NonEmptyFfxivConsoleKeepsTheConsole) {
  const EnvCase& c = GetParam();
  testsupport::ScopedEnv env("FFXIV_CONSOLE", c.value);
  AppLog().Clear();
  const HWND console = GetConsoleWindow();
  const bool visibleBefore = console != nullptr && IsWindowVisible(console);
  hideConsole();
  const auto lines = AppLog().Lines();
  if (c.kept) {
    EXPECT_EQ(lines, std::vector<std::string>{"console kept visible (FFXIV_CONSOLE set)"});
    if (console != nullptr) {
      EXPECT_EQ(IsWindowVisible(console) != FALSE, visibleBefore);
    }
    return;
  }
  if (console == nullptr) {
    EXPECT_TRUE(lines.empty());
    return;
  }
  const int n = consoleProcessCount();
  if (n == 1) {
    EXPECT_EQ(lines, std::vector<std::string>{"console window hidden"});
    EXPECT_FALSE(IsWindowVisible(console));
    ShowWindow(console, SW_SHOW);
  } else {
    EXPECT_EQ(lines, std::vector<std::string>{"console shared with " + std::to_string(n) + " process(es); leaving visible"});
    EXPECT_EQ(IsWindowVisible(console) != FALSE, visibleBefore);
  }
}

INSTANTIATE_TEST_SUITE_P(Values, HideConsole,
                         ::testing::Values(EnvCase{"Set", "1", true}, EnvCase{"AnyText", "no", true},
                                           EnvCase{"Empty", "", false}, EnvCase{"Unset", std::nullopt, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HideConsoleOwn, ConsoleOfThisProcessAloneIsHidden) {
  FreeConsole();
  if (!AllocConsole() || GetConsoleWindow() == nullptr) GTEST_SKIP() << "Wine gave no console window";
  const HWND console = GetConsoleWindow();
  ShowWindow(console, SW_SHOW);
  ASSERT_EQ(consoleProcessCount(), 1);
  testsupport::ScopedEnv env("FFXIV_CONSOLE", std::nullopt);
  AppLog().Clear();
  hideConsole();
  EXPECT_EQ(AppLog().Lines(), std::vector<std::string>{"console window hidden"});
  EXPECT_FALSE(IsWindowVisible(console));
  FreeConsole();
}

TEST(HideConsoleShared, ConsoleOfTwoProcessesStaysVisible) {
  // A console of our own, then a child attached to it: two processes.
  FreeConsole();
  if (!AllocConsole() || GetConsoleWindow() == nullptr) GTEST_SKIP() << "Wine gave no console window";
  const HWND console = GetConsoleWindow();
  ShowWindow(console, SW_SHOW);
  STARTUPINFOW si{sizeof si};
  PROCESS_INFORMATION pi{};
  wchar_t cmd[] = L"cmd.exe /c ping -n 30 127.0.0.1";
  ASSERT_TRUE(CreateProcessW(nullptr, cmd, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  // A safety net, not a timing check: a loaded machine has taken seconds to
  // start a Wine process. The child lives about 30 s.
  const ULONGLONG giveUp = GetTickCount64() + 25000;
  while (consoleProcessCount() < 2 && GetTickCount64() < giveUp) Sleep(10);
  const int n = consoleProcessCount();
  testsupport::ScopedEnv env("FFXIV_CONSOLE", std::nullopt);
  AppLog().Clear();
  hideConsole();
  TerminateProcess(pi.hProcess, 0);
  const sys::UniqueHandle thread(pi.hThread), process(pi.hProcess);
  ASSERT_GE(n, 2) << "the child did not share the console";
  EXPECT_EQ(AppLog().Lines(),
            std::vector<std::string>{"console shared with " + std::to_string(n) + " process(es); leaving visible"});
  EXPECT_TRUE(IsWindowVisible(console));
  FreeConsole();
}

}  // namespace
}  // namespace app
