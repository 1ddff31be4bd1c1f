// Drives the real launcher as a user would, for the end-to-end tests: starts
// it with AppData and the temporary folder pointing at the test's folders
// (Wine would otherwise put its own values in), then plays rounds: types into
// the window's edit boxes, presses Enter, answers the message box it shows,
// and writes what it saw as JSON. One launcher serves many rounds, so a test
// can log in again and again without starting it anew.
//
//   e2e_drive <launcher.exe> <appdata> <temp> <control folder> [launcher argument...]
//   e2e_drive <launcher.exe> <appdata> <temp> <control folder> --from-link <shortcut.lnk>
//   e2e_drive <launcher.exe> <appdata> <temp> <control folder> --after-shift [launcher argument...]
//
// With --after-shift the launcher starts only once Wine has seen Shift go
// down (the test holds it on the X display): Wine learns of a key from the
// X events of its windows, some time after it is pressed.
//
// With --from-link the launcher starts as a double click on the shortcut
// starts it: the link's target with its arguments, in its working folder,
// read through the shell's own link object; what the link holds goes to
// link.json in the control folder ({"target","arguments","workDir","icon",
// "iconIndex"}).
//
// The test writes round-<n>.json (n = 1, 2, ...) into the control folder; the
// drive answers each with round-<n>.result.json.
// round:  {"user","pass","otp", "presses": 1, "click": false, "tickDalamud": false,
//          "wait": true, "timeoutMs": 60000, "close": true}
// A launcher that ends before its window is found (it logged in by itself)
// answers the first round with "exited".
// result: {"started", "notices": [{"title","text"}], "statuses",
//          "statusAfterNotice", "loginEnabledAfterNotice", "exited", "exitCode",
//          "closedByUs", "error", "userCenter": [x, y], "fields": {"user","pass","otp"}, "status"}
// A field that the round leaves out (or gives as null) is not typed into;
// "fields" are the three and "status" the status line as the round leaves
// them.
// A round ends when the launcher exits, or after its notice has been answered
// and the Log in button is back. "close" then closes the window; otherwise
// the drive waits for the next round. tickDalamud clicks "Enable Dalamud"
// first; statuses lists every status text seen during the round, in order,
// without repeats. "wait": false ends the round once the fields are typed
// (and the presses made), for a test that goes on with real keys and mouse.
#include <windows.h>
#include <objbase.h>
#include <shobjidl.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

std::wstring widen(const std::string& s) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string narrow(const std::wstring& w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::string windowText(HWND w) {
  wchar_t buf[4096];
  const int n = static_cast<int>(SendMessageW(w, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(buf)));
  return narrow(std::wstring(buf, n > 0 ? n : 0));
}

std::string className(HWND w) {
  wchar_t buf[256];
  const int n = GetClassNameW(w, buf, 256);
  return narrow(std::wstring(buf, n > 0 ? n : 0));
}

struct TopLevel {
  DWORD pid;
  std::vector<HWND> found;
};

std::vector<HWND> topLevelsOf(DWORD pid) {
  TopLevel t{pid, {}};
  EnumWindows(
      [](HWND w, LPARAM p) -> BOOL {
        auto* t = reinterpret_cast<TopLevel*>(p);
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner == t->pid && IsWindowVisible(w)) t->found.push_back(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&t));
  return t.found;
}

std::vector<HWND> children(HWND parent) {
  std::vector<HWND> out;
  EnumChildWindows(
      parent,
      [](HWND w, LPARAM p) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(p)->push_back(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&out));
  return out;
}

// The child of the form whose client-area top edge is at y at 96 DPI, the
// window's DPI being the form's (within the pixel that scaling may round).
HWND childAt(HWND form, const std::string& cls, int y) {
  const int scaled = MulDiv(y, static_cast<int>(GetDpiForWindow(form)), 96);
  for (HWND c : children(form)) {
    if (className(c) != cls) continue;
    RECT r;
    GetWindowRect(c, &r);
    MapWindowPoints(nullptr, form, reinterpret_cast<POINT*>(&r), 2);
    if (r.top >= scaled - 1 && r.top <= scaled + 1) return c;
  }
  return nullptr;
}

HWND buttonWithText(HWND form, const std::string& text) {
  for (HWND c : children(form)) {
    if (className(c) == "Button" && windowText(c) == text) return c;
  }
  return nullptr;
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// How long the Log in button may take to come back after a notice: a safety
// net, the wait ends as soon as it is back.
constexpr int kSettleLimitMs = 20000;
// How long Wine may take to see a held Shift: a safety net only.
constexpr int kShiftLimitMs = 20000;
// How long the drive waits for the test's next round before it gives up.
constexpr int kNextRoundLimitMs = 600000;

std::string readFile(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Written beside, then renamed: the test never reads half a result.
void writeFile(const std::wstring& path, const std::string& text) {
  const std::wstring part = path + L".part";
  {
    std::ofstream out(part.c_str(), std::ios::binary | std::ios::trunc);
    out << text;
  }
  MoveFileExW(part.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

// The next round, or a null value when none came within the limit.
nlohmann::json nextRound(const std::wstring& control, int n) {
  const std::wstring path = control + L"\\round-" + std::to_wstring(n) + L".json";
  for (int waited = 0; waited < kNextRoundLimitMs; waited += 20) {
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return nlohmann::json::parse(readFile(path));
    sleepMs(20);
  }
  return nullptr;
}

struct Launcher {
  PROCESS_INFORMATION pi{};
  HWND form = nullptr;
  HWND user = nullptr, pass = nullptr, otp = nullptr;

  bool exited() const { return WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0; }
  DWORD exitCode() const {
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    return code;
  }
  void close(nlohmann::json& result) {
    PostMessageW(form, WM_CLOSE, 0, 0);
    result["closedByUs"] = true;
    if (WaitForSingleObject(pi.hProcess, 30000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 98);
  }
};

// One round: type, press, then wait for the launcher to exit or to show its
// notice, which is answered.
void playRound(Launcher& l, const nlohmann::json& round, nlohmann::json& result) {
  const int timeoutMs = round.value("timeoutMs", 60000);
  if (round.value("tickDalamud", false)) {
    HWND box = buttonWithText(l.form, "Enable Dalamud");
    if (box != nullptr) {
      PostMessageW(box, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
      PostMessageW(box, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
      for (int waited = 0; waited < 10000 && SendMessageW(box, BM_GETCHECK, 0, 0) != BST_CHECKED; waited += 20) sleepMs(20);
    }
    result["dalamudTicked"] = box != nullptr && SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED;
  }
  for (const auto& [name, box] : {std::pair{"user", l.user}, std::pair{"pass", l.pass}, std::pair{"otp", l.otp}}) {
    if (round.contains(name) && round[name].is_string()) {
      SendMessageW(box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(widen(round[name].get<std::string>()).c_str()));
    }
  }
  const int presses = round.value("presses", 1);
  for (int i = 0; i < presses; ++i) {
    PostMessageW(l.otp, WM_KEYDOWN, VK_RETURN, 1);
    PostMessageW(l.otp, WM_KEYUP, VK_RETURN, 0xC0000001);
  }
  if (round.value("click", false)) {
    if (HWND login = buttonWithText(l.form, "Log in")) {
      PostMessageW(login, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
      PostMessageW(login, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    }
  }
  // Where the account field is on the screen, for a test that clicks it
  // with the real mouse: Wine's screen is the X screen.
  RECT user{};
  GetWindowRect(l.user, &user);
  result["userCenter"] = {(user.left + user.right) / 2, (user.top + user.bottom) / 2};
  if (!round.value("wait", true)) return;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  result["statuses"] = nlohmann::json::array();
  HWND statusLabel = childAt(l.form, "Static", 8);
  auto noteStatus = [&] {
    DWORD_PTR got = 0;
    wchar_t buf[1024];
    if (statusLabel == nullptr ||
        !SendMessageTimeoutW(statusLabel, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buf), SMTO_ABORTIFHUNG, 500, &got)) {
      return;
    }
    const std::string text = narrow(std::wstring(buf, got));
    auto& seen = result["statuses"];
    if (seen.empty() || seen.back() != text) seen.push_back(text);
  };
  for (;;) {
    noteStatus();
    if (WaitForSingleObject(l.pi.hProcess, 20) == WAIT_OBJECT_0) return;
    HWND box = nullptr;
    for (HWND w : topLevelsOf(l.pi.dwProcessId)) {
      if (className(w) == "#32770") box = w;
    }
    if (box != nullptr) {
      sleepMs(200);
      HWND textCtl = GetDlgItem(box, 0xFFFF);
      result["notices"].push_back({{"title", windowText(box)}, {"text", textCtl ? windowText(textCtl) : ""}});
      SendMessageW(box, WM_COMMAND, IDOK, 0);
      // The login task asks for the button back after posting its notice,
      // and the notice poller hands it back on a later tick: wait for that
      // rather than for a fixed time, which a loaded machine can outlast.
      HWND login = buttonWithText(l.form, "Log in");
      const auto settled = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSettleLimitMs);
      while (login != nullptr && !IsWindowEnabled(login) && std::chrono::steady_clock::now() < settled) sleepMs(20);
      result["statusAfterNotice"] = statusLabel ? windowText(statusLabel) : "";
      result["loginEnabledAfterNotice"] = login != nullptr && IsWindowEnabled(login);
      return;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      result["error"] = "timed out";
      l.close(result);
      return;
    }
  }
}

// What a shortcut holds, read as the shell reads it. Wine counts a closing
// NUL in the link's lengths: the texts end at the first NUL.
struct Link {
  std::wstring target, arguments, workDir, icon;
  int iconIndex = -1;
  bool read = false;
};

Link readLink(const std::wstring& path) {
  Link link;
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return link;
  IShellLinkW* shell = nullptr;
  IPersistFile* file = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&shell))) &&
      SUCCEEDED(shell->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
      SUCCEEDED(file->Load(path.c_str(), STGM_READ))) {
    std::wstring buf(4096, L'\0');
    auto text = [&buf] { return std::wstring(buf.c_str()); };
    link.read = SUCCEEDED(shell->GetPath(buf.data(), MAX_PATH, nullptr, SLGP_RAWPATH));
    link.target = text();
    std::fill(buf.begin(), buf.end(), L'\0');
    link.read = link.read && SUCCEEDED(shell->GetArguments(buf.data(), static_cast<int>(buf.size()) - 1));
    link.arguments = text();
    std::fill(buf.begin(), buf.end(), L'\0');
    link.read = link.read && SUCCEEDED(shell->GetWorkingDirectory(buf.data(), MAX_PATH));
    link.workDir = text();
    std::fill(buf.begin(), buf.end(), L'\0');
    link.read = link.read && SUCCEEDED(shell->GetIconLocation(buf.data(), MAX_PATH, &link.iconIndex));
    link.icon = text();
  }
  if (file != nullptr) file->Release();
  if (shell != nullptr) shell->Release();
  CoUninitialize();
  return link;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 5) return 2;
  const std::wstring exe = argv[1];
  const std::wstring control = argv[4];
  int n = 1;
  nlohmann::json round = nextRound(control, n);
  auto answer = [&](nlohmann::json& result) { writeFile(control + L"\\round-" + std::to_wstring(n) + L".result.json", result.dump(2)); };
  auto fresh = [] {
    nlohmann::json result;
    result["notices"] = nlohmann::json::array();
    result["statuses"] = nlohmann::json::array();
    result["closedByUs"] = false;
    result["exited"] = false;
    return result;
  };
  nlohmann::json result = fresh();
  if (round.is_null()) return 1;

  SetEnvironmentVariableW(L"AppData", argv[2]);
  SetEnvironmentVariableW(L"TEMP", argv[3]);
  SetEnvironmentVariableW(L"TMP", argv[3]);
  Launcher l;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  std::wstring program = exe;
  std::wstring cmd = L"\"" + exe + L"\"";
  std::wstring workDir;
  int firstArgument = 5;
  if (argc > 5 && std::wstring(argv[5]) == L"--after-shift") {
    firstArgument = 6;
    for (int waited = 0; waited < kShiftLimitMs && (GetAsyncKeyState(VK_SHIFT) & 0x8000) == 0; waited += 20) sleepMs(20);
    if ((GetAsyncKeyState(VK_SHIFT) & 0x8000) == 0) {
      result["error"] = "Shift never went down";
      answer(result);
      return 1;
    }
  }
  if (argc == 7 && std::wstring(argv[5]) == L"--from-link") {
    const Link link = readLink(argv[6]);
    writeFile(control + L"\\link.json",
              nlohmann::json{{"read", link.read}, {"target", narrow(link.target)}, {"arguments", narrow(link.arguments)},
                             {"workDir", narrow(link.workDir)}, {"icon", narrow(link.icon)},
                             {"iconIndex", link.iconIndex}}
                  .dump(2));
    program = link.target;
    cmd = L"\"" + link.target + L"\" " + link.arguments;
    workDir = link.workDir;
  } else {
    for (int i = firstArgument; i < argc; ++i) cmd += L" \"" + std::wstring(argv[i]) + L"\"";
  }
  if (!CreateProcessW(program.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      workDir.empty() ? nullptr : workDir.c_str(), &si, &l.pi)) {
    result["started"] = false;
    answer(result);
    return 1;
  }
  result["started"] = true;
  CloseHandle(l.pi.hThread);

  // The window, and its three edit boxes (at y 35, 67, 99 at 96 DPI).
  for (int waited = 0; waited < 30000 && l.form == nullptr && !l.exited(); waited += 50) {
    for (HWND w : topLevelsOf(l.pi.dwProcessId)) {
      if (windowText(w) == "Kestrune") l.form = w;
    }
    if (l.form == nullptr) sleepMs(50);
  }
  if (l.form != nullptr) {
    sleepMs(300);
    l.user = childAt(l.form, "Edit", 35);
    l.pass = childAt(l.form, "Edit", 67);
    l.otp = childAt(l.form, "Edit", 99);
  }
  if (l.exited() && (l.form == nullptr || !l.user || !l.pass || !l.otp)) {
    result["exited"] = true;
    result["exitCode"] = l.exitCode();
    answer(result);
    CloseHandle(l.pi.hProcess);
    return 0;
  }
  if (l.form == nullptr || !l.user || !l.pass || !l.otp) {
    TerminateProcess(l.pi.hProcess, 99);
    result["error"] = l.form == nullptr ? "no window" : "edit boxes not found";
    answer(result);
    return 1;
  }

  for (;;) {
    playRound(l, round, result);
    if (!l.exited()) {
      result["fields"] = {{"user", windowText(l.user)}, {"pass", windowText(l.pass)}, {"otp", windowText(l.otp)}};
      if (HWND status = childAt(l.form, "Static", 8)) result["status"] = windowText(status);
    }
    if (!l.exited() && round.value("close", true)) l.close(result);
    if (l.exited()) {
      result["exited"] = true;
      result["exitCode"] = l.exitCode();
    }
    answer(result);
    if (l.exited()) break;
    ++n;
    round = nextRound(control, n);
    result = fresh();
    result["started"] = true;
    if (round.is_null()) {
      result["error"] = "no next round";
      l.close(result);
      break;
    }
  }
  CloseHandle(l.pi.hProcess);
  return 0;
}
