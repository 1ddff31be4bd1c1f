// The console: hideConsole's environment switch and a console shared with
// another process, then the real program, built for the GUI subsystem,
// started as Explorer, a command prompt and a redirecting parent start it.
// Wine gives a console window only to some processes, so what cannot be
// reached here is skipped with the reason.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/console.h"
#include "app/testing/ui_fixture.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/utf.h"
#include "sys/unique_win.h"
#include "tests/support/temp_dir.h"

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

// ---- the real program

std::string KestruneExe() {
  std::string dir = KESTRUNE_EXE_DIR;
  for (char& c : dir) {
    if (c == '/') c = '\\';
  }
  return "Z:" + dir + "\\kestrune.exe";
}

TEST(ProgramImage, IsBuiltForTheWindowsGuiSubsystem) {
  std::ifstream in(base::FsPath(KestruneExe()), std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(image.size(), sizeof(IMAGE_DOS_HEADER));
  IMAGE_DOS_HEADER dos;
  std::memcpy(&dos, image.data(), sizeof dos);
  ASSERT_EQ(dos.e_magic, IMAGE_DOS_SIGNATURE);
  ASSERT_GE(image.size(), static_cast<size_t>(dos.e_lfanew) + sizeof(IMAGE_NT_HEADERS64));
  IMAGE_NT_HEADERS64 nt;
  std::memcpy(&nt, image.data() + dos.e_lfanew, sizeof nt);
  ASSERT_EQ(nt.Signature, static_cast<DWORD>(IMAGE_NT_SIGNATURE));
  ASSERT_EQ(nt.OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
  EXPECT_EQ(nt.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

// Every character of the console this process is attached to, row by row,
// each row without the blanks that fill it.
std::string ConsoleText() {
  const sys::UniqueHandle out(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          nullptr, OPEN_EXISTING, 0, nullptr));
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!out || !GetConsoleScreenBufferInfo(out.get(), &info)) return "";
  std::wstring text;
  std::wstring row(static_cast<size_t>(info.dwSize.X), L' ');
  for (SHORT y = 0; y < info.dwSize.Y; ++y) {
    DWORD got = 0;
    if (!ReadConsoleOutputCharacterW(out.get(), row.data(), info.dwSize.X, COORD{0, y}, &got)) break;
    const std::wstring_view line = std::wstring_view(row).substr(0, got);
    const size_t end = line.find_last_not_of(L' ');
    if (end != std::wstring_view::npos) text.append(line.substr(0, end + 1));
    text += L'\n';
  }
  return base::Narrow(text);
}

// The program's visible top-level window titled "Kestrune".
HWND VisibleForm(DWORD pid) {
  struct Search {
    DWORD pid;
    HWND found;
  } search{pid, nullptr};
  EnumWindows(
      [](HWND w, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<Search*>(param);
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        wchar_t title[16] = {};
        GetWindowTextW(w, title, 16);
        if (owner != s->pid || !IsWindowVisible(w) || std::wstring_view(title) != L"Kestrune") return TRUE;
        s->found = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Whatever the pipe holds now, without waiting.
void Drain(HANDLE pipe, std::string& into) {
  DWORD available = 0;
  while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
    std::string chunk(available, '\0');
    DWORD got = 0;
    if (!ReadFile(pipe, chunk.data(), available, &got, nullptr)) return;
    into.append(chunk, 0, got);
  }
}

// Under Wine the files of a process that has ended (its image, its log) can
// stay open a moment longer: each goes once the system lets go of it, so
// that the folder's removal does not race the end of the process.
void RemoveWhenReleased(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    const std::wstring wide = base::Widen(path);
    for (int i = 0; i < 500 && !DeleteFileW(wide.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND; ++i) {
      Sleep(10);
    }
  }
}

enum class StandardError { kNone, kFile, kPipe };
enum class ConsoleOf { kNone, kItsOwn, kParents };

struct StartCase {
  const char* name;
  bool parentConsole;  // the starting process has a console, as a command prompt has
  bool ffxivConsole;   // FFXIV_CONSOLE=1
  StandardError stderrTo;
  ConsoleOf console;        // the console the program is on
  const char* consoleLine;  // its line about the console; nullptr for none
  bool linesOnConsole;      // standard error, hence every log line, shows on that console
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class Started : public ::testing::TestWithParam<StartCase> {
 protected:
  void TearDown() override { FreeConsole(); }
};

// The program is started as its parent would start a GUI program: standard
// handles given (none, as Explorer and a prompt without redirection give a
// GUI program none; a file; a pipe). It runs until its form shows, is closed
// and must end with exit code 0.
TEST_P(Started, StandardErrorAndConsole) {
  const StartCase& c = GetParam();
  testsupport::TempDir dir;
  const testsupport::ScopedEnv appData("AppData", dir.path());
  const testsupport::ScopedEnv keep("FFXIV_CONSOLE", c.ffxivConsole ? std::optional<std::string>("1") : std::nullopt);
  // A copy of its own, so that the log beside it holds this run only.
  const std::string exe = dir.Join("kestrune.exe");
  std::filesystem::copy_file(base::FsPath(KestruneExe()), base::FsPath(exe));
  const std::string errPath = dir.Join("stderr.txt");

  FreeConsole();
  if (c.parentConsole && (!AllocConsole() || GetConsoleWindow() == nullptr)) {
    GTEST_SKIP() << "Wine gave no console window";
  }
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  sys::UniqueHandle errWrite, pipeRead;
  if (c.stderrTo == StandardError::kFile) {
    errWrite.reset(CreateFileW(base::Widen(errPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  } else if (c.stderrTo == StandardError::kPipe) {
    ASSERT_TRUE(CreatePipe(pipeRead.put(), errWrite.put(), &inheritable, 0));
    SetHandleInformation(pipeRead.get(), HANDLE_FLAG_INHERIT, 0);
  }
  ASSERT_EQ(static_cast<bool>(errWrite), c.stderrTo != StandardError::kNone);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdError = errWrite.get();
  std::wstring cmd = L"\"" + base::Widen(exe) + L"\"";
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(base::Widen(exe).c_str(), cmd.data(), nullptr, nullptr, errWrite ? TRUE : FALSE, 0,
                             nullptr, nullptr, &si, &pi));
  const sys::UniqueHandle process(pi.hProcess), thread(pi.hThread);
  errWrite.reset();

  std::string piped;
  HWND form = nullptr;
  // A safety net, not a timing check: a loaded machine has taken seconds to
  // start a Wine process.
  for (int i = 0; i < 3000 && form == nullptr && WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT; ++i) {
    if (pipeRead) Drain(pipeRead.get(), piped);
    form = VisibleForm(pi.dwProcessId);
    if (form == nullptr) Sleep(10);
  }
  if (form == nullptr) TerminateProcess(pi.hProcess, 1);
  ASSERT_NE(form, nullptr) << "the program never showed its form";

  // Its own console lives as long as it does: read before it closes.
  std::string console;
  if (c.console == ConsoleOf::kItsOwn) {
    EXPECT_TRUE(AttachConsole(pi.dwProcessId)) << "no console of its own: " << GetLastError();
    console = ConsoleText();
    FreeConsole();
  } else if (c.console == ConsoleOf::kNone) {
    EXPECT_FALSE(AttachConsole(pi.dwProcessId)) << "a console was made for it";
    FreeConsole();
  }
  PostMessageW(form, WM_CLOSE, 0, 0);
  DWORD exitCode = STILL_ACTIVE;
  for (int i = 0; i < 6000 && WaitForSingleObject(pi.hProcess, 10) == WAIT_TIMEOUT; ++i) {
    if (pipeRead) Drain(pipeRead.get(), piped);
  }
  if (pipeRead) Drain(pipeRead.get(), piped);
  GetExitCodeProcess(pi.hProcess, &exitCode);
  EXPECT_EQ(exitCode, 0u);
  if (c.console == ConsoleOf::kParents) console = ConsoleText();

  const std::string log = testsupport::ReadFileOrEmpty(dir.Join("launcher.log"));
  std::vector<std::string_view> lines = base::Split(log, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::vector<std::string> consoleLines;
  for (std::string_view line : lines) {
    if (line.starts_with("[kestrune] console ")) consoleLines.emplace_back(line);
  }
  if (c.consoleLine != nullptr) {
    EXPECT_EQ(consoleLines, std::vector<std::string>{std::string("[kestrune] ") + c.consoleLine}) << log;
  } else {
    EXPECT_TRUE(consoleLines.empty()) << log;
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.front().starts_with("[kestrune] starting kestrune (windows/amd64) build ")) << log;

  // Standard error carries every line the log file has, byte for byte.
  if (c.stderrTo == StandardError::kFile) {
    EXPECT_EQ(testsupport::ReadFileOrEmpty(errPath), log);
  }
  if (c.stderrTo == StandardError::kPipe) {
    EXPECT_EQ(piped, log);
  }
  if (c.console != ConsoleOf::kNone) {
    // From the first line on: the console is joined before anything is logged.
    const bool first = console.find(std::string(lines.front()) + "\n") != std::string::npos;
    EXPECT_EQ(first, c.linesOnConsole) << console;
    if (c.linesOnConsole) {
      EXPECT_NE(console.find(std::string("[kestrune] ") + c.consoleLine + "\n"), std::string::npos) << console;
    }
  }
  RemoveWhenReleased({exe, dir.Join("launcher.log"), errPath});
}

INSTANTIATE_TEST_SUITE_P(
    Starts, Started,
    ::testing::Values(
        StartCase{"FromDesktop", false, false, StandardError::kNone, ConsoleOf::kNone, nullptr, false},
        StartCase{"FromDesktopWithFfxivConsole", false, true, StandardError::kNone, ConsoleOf::kItsOwn,
                  "console kept visible (FFXIV_CONSOLE set)", true},
        StartCase{"FromPrompt", true, false, StandardError::kNone, ConsoleOf::kParents,
                  "console shared with 2 process(es); leaving visible", true},
        StartCase{"FromPromptIntoFile", true, false, StandardError::kFile, ConsoleOf::kParents,
                  "console shared with 2 process(es); leaving visible", false},
        StartCase{"IntoPipe", false, false, StandardError::kPipe, ConsoleOf::kNone, nullptr, false},
        StartCase{"IntoFileWithFfxivConsole", false, true, StandardError::kFile, ConsoleOf::kItsOwn,
                  "console kept visible (FFXIV_CONSOLE set)", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace app
