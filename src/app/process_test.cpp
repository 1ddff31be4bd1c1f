// Whole processes: the program ends with exit code 0 when its form closes,
// also while a background task is still running.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "base/files.h"
#include "base/path.h"
#include "sys/process.h"
#include "tests/support/programs.h"
#include "tests/support/temp_dir.h"

namespace kestrune {
namespace {

std::string KestruneExe() {
  std::string dir = KESTRUNE_EXE_DIR;
  for (char& c : dir) {
    if (c == '/') c = '\\';
  }
  return "Z:" + dir + "\\kestrune.exe";
}

// The program's form, once it is shown.
HWND FindForm(DWORD pid) {
  for (HWND w = FindWindowExW(nullptr, nullptr, L"KestruneForm", nullptr); w != nullptr;
       w = FindWindowExW(nullptr, w, L"KestruneForm", nullptr)) {
    DWORD owner = 0;
    GetWindowThreadProcessId(w, &owner);
    if (owner == pid && IsWindowVisible(w)) return w;
  }
  return nullptr;
}

std::optional<int> ExitCode(sys::Process& p) {
  auto code = p.Wait(std::chrono::seconds(60));
  EXPECT_TRUE(code.has_value());
  return code.value_or(std::nullopt);
}

TEST(Process, ClosingWhileATaskRunsEndsTheProcessWithZero) {
  testsupport::TempDir dir;
  testsupport::ScopedEnv appData("AppData", dir.path());
  auto started = sys::StartProcess({.program = testsupport::TestProgram("app_probe"), .args = {"close-while-busy"}});
  ASSERT_TRUE(started.has_value()) << started.error().Text();
  EXPECT_EQ(ExitCode(**started), 0);
}

TEST(Process, CloseBoxOfTheRealProgramEndsItWithZero) {
  testsupport::TempDir dir;
  testsupport::ScopedEnv appData("AppData", dir.path());
  // A copy of its own, so that the log beside it holds this run only.
  const std::string exe = dir.Join("kestrune.exe");
  std::filesystem::copy_file(base::FsPath(KestruneExe()), base::FsPath(exe));
  auto started = sys::StartProcess({.program = exe});
  ASSERT_TRUE(started.has_value()) << started.error().Text();
  sys::Process& p = **started;
  HWND form = nullptr;
  for (int i = 0; i < 3000 && form == nullptr; ++i) {
    form = FindForm(static_cast<DWORD>(p.Pid()));
    if (form == nullptr) Sleep(10);
  }
  ASSERT_NE(form, nullptr) << "the program never showed its form";
  wchar_t title[64] = {};
  GetWindowTextW(form, title, 64);
  EXPECT_EQ(std::wstring(title), L"Kestrune");
  PostMessageW(form, WM_CLOSE, 0, 0);
  EXPECT_EQ(ExitCode(p), 0);

  const std::string log = testsupport::ReadFileOrEmpty(dir.Join("launcher.log"));
  EXPECT_NE(log.find("[kestrune] close requested: posting WM_QUIT and destroying window\n"
                     "[kestrune] main loop returned, exiting\n"),
            std::string::npos)
      << "launcher.log:\n" << log;
}

}  // namespace
}  // namespace kestrune
