// Whole processes: the program ends with exit code 0 when its form closes,
// also while a background task is still running.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "base/path.h"
#include "base/utf.h"
#include "sys/process.h"
#include "sys/unique_win.h"
#include "tests/support/programs.h"
#include "tests/support/temp_dir.h"

namespace app {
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
  auto waited = p.Wait(std::chrono::seconds(60));
  EXPECT_TRUE(waited.has_value()) << waited.error().Text();
  if (!waited || !waited->exited) return std::nullopt;
  return waited->code;
}

TEST(Process, ClosingWhileATaskRunsEndsTheProcessWithZero) {
  testsupport::TempDir dir;
  testsupport::ScopedEnv appData("AppData", dir.path());
  auto started = sys::StartProcess({.program = testsupport::TestProgram("app_probe"), .args = {"close-while-busy"}});
  ASSERT_TRUE(started.has_value()) << started.error().Text();
  EXPECT_EQ(ExitCode(**started), 0);
}

// For a scope, a file is this process's standard error handle: a child
// started with standard error inherited writes into it.
class StandardErrorToFile {
 public:
  explicit StandardErrorToFile(const std::string& path)
      : file_(CreateFileW(base::Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)),
        old_(GetStdHandle(STD_ERROR_HANDLE)) {
    SetStdHandle(STD_ERROR_HANDLE, file_.get());
  }
  ~StandardErrorToFile() { SetStdHandle(STD_ERROR_HANDLE, old_); }
  bool ok() const { return static_cast<bool>(file_); }

 private:
  sys::UniqueHandle file_;
  HANDLE old_;
};

TEST(Process, CloseBoxOfTheRealProgramEndsItWithZero) {
  testsupport::TempDir dir;
  testsupport::ScopedEnv appData("AppData", dir.path());
  // A copy of its own, so that the log beside it holds this run only.
  const std::string exe = dir.Join("kestrune.exe");
  std::filesystem::copy_file(base::FsPath(KestruneExe()), base::FsPath(exe));
  const std::string errPath = dir.Join("stderr.txt");
  auto started = [&] {
    StandardErrorToFile toFile(errPath);
    EXPECT_TRUE(toFile.ok());
    return sys::StartProcess({.program = exe, .stderrMode = sys::Stream::kInherit});
  }();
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
  // Standard error carries the same lines, each ended by a line feed alone.
  const std::string err = testsupport::ReadFileOrEmpty(errPath);
  EXPECT_NE(err.find("[kestrune] close requested: posting WM_QUIT and destroying window\n"
                     "[kestrune] main loop returned, exiting\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find('\r'), std::string::npos);

  // The process has ended, but under Wine the files it had open (its image,
  // its log) can stay open a moment longer: each is removed once the system
  // lets go of it, so that the folder's removal does not race the end of the
  // process.
  started->reset();
  for (const std::string& path : {exe, dir.Join("launcher.log"), errPath}) {
    const std::wstring wide = base::Widen(path);
    for (int i = 0; i < 500 && !DeleteFileW(wide.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND; ++i) {
      Sleep(10);
    }
  }
}

}  // namespace
}  // namespace app
