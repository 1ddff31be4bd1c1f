// Drives the real launcher as a user would, for the end-to-end test: starts
// it with AppData pointing at the test's folder (Wine would otherwise put its
// own value in), types into the window's edit boxes, presses Enter, answers
// the message boxes it shows, and writes what it saw as JSON.
//
//   e2e_drive <launcher.exe> <appdata> <script.json> <result.json>
//
// script: {"user","pass","otp", "presses": 1, "click": false, "tickDalamud": false,
//          "timeoutMs": 60000}
// result: {"started", "exitCode", "notices": [{"title","text"}], "statuses",
//          "statusAfterNotice", "loginEnabledAfterNotice", "closedByUs"}
// tickDalamud clicks "Enable Dalamud" first; statuses lists every status
// text seen while the launcher ran, in order, without repeats.
#include <windows.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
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

// The child of the form whose client-area top edge is at y.
HWND childAt(HWND form, const std::string& cls, int y) {
  for (HWND c : children(form)) {
    if (className(c) != cls) continue;
    RECT r;
    GetWindowRect(c, &r);
    MapWindowPoints(nullptr, form, reinterpret_cast<POINT*>(&r), 2);
    if (r.top == y) return c;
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

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) return 2;
  const std::wstring exe = argv[1];
  std::ifstream scriptFile(argv[3]);
  std::stringstream ss;
  ss << scriptFile.rdbuf();
  const auto script = nlohmann::json::parse(ss.str());
  const int timeoutMs = script.value("timeoutMs", 60000);
  nlohmann::json result;
  result["notices"] = nlohmann::json::array();
  result["closedByUs"] = false;
  auto write = [&] {
    std::ofstream out(argv[4], std::ios::binary | std::ios::trunc);
    out << result.dump(2);
  };

  SetEnvironmentVariableW(L"AppData", argv[2]);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::wstring cmd = L"\"" + exe + L"\"";
  if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    result["started"] = false;
    write();
    return 1;
  }
  result["started"] = true;
  CloseHandle(pi.hThread);

  // The window, and its three edit boxes (at y 35, 67, 99).
  HWND form = nullptr;
  for (int waited = 0; waited < 30000 && form == nullptr; waited += 50) {
    for (HWND w : topLevelsOf(pi.dwProcessId)) {
      if (windowText(w) == "Kestrune") form = w;
    }
    if (form == nullptr) sleepMs(50);
  }
  if (form == nullptr) {
    TerminateProcess(pi.hProcess, 99);
    result["error"] = "no window";
    write();
    return 1;
  }
  sleepMs(300);
  HWND user = childAt(form, "Edit", 35), pass = childAt(form, "Edit", 67), otp = childAt(form, "Edit", 99);
  if (!user || !pass || !otp) {
    TerminateProcess(pi.hProcess, 99);
    result["error"] = "edit boxes not found";
    write();
    return 1;
  }
  if (script.value("tickDalamud", false)) {
    HWND box = buttonWithText(form, "Enable Dalamud");
    if (box != nullptr) {
      PostMessageW(box, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
      PostMessageW(box, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
      for (int waited = 0; waited < 10000 && SendMessageW(box, BM_GETCHECK, 0, 0) != BST_CHECKED; waited += 20) sleepMs(20);
    }
    result["dalamudTicked"] = box != nullptr && SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED;
  }
  SendMessageW(user, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(widen(script.value("user", "")).c_str()));
  SendMessageW(pass, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(widen(script.value("pass", "")).c_str()));
  SendMessageW(otp, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(widen(script.value("otp", "")).c_str()));
  const int presses = script.value("presses", 1);
  for (int i = 0; i < presses; ++i) {
    PostMessageW(otp, WM_KEYDOWN, VK_RETURN, 1);
    PostMessageW(otp, WM_KEYUP, VK_RETURN, 0xC0000001);
  }
  if (script.value("click", false)) {
    if (HWND login = buttonWithText(form, "Log in")) {
      PostMessageW(login, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
      PostMessageW(login, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    }
  }

  // Then: the process ends by itself, or a notice appears, which we answer
  // before closing the window ourselves.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  result["statuses"] = nlohmann::json::array();
  HWND statusLabel = childAt(form, "Static", 8);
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
    if (WaitForSingleObject(pi.hProcess, 20) == WAIT_OBJECT_0) break;
    HWND box = nullptr;
    for (HWND w : topLevelsOf(pi.dwProcessId)) {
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
      HWND status = childAt(form, "Static", 8);
      HWND login = buttonWithText(form, "Log in");
      const auto settled = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSettleLimitMs);
      while (login != nullptr && !IsWindowEnabled(login) && std::chrono::steady_clock::now() < settled) sleepMs(20);
      result["statusAfterNotice"] = status ? windowText(status) : "";
      result["loginEnabledAfterNotice"] = login != nullptr && IsWindowEnabled(login);
      PostMessageW(form, WM_CLOSE, 0, 0);
      result["closedByUs"] = true;
      WaitForSingleObject(pi.hProcess, 30000);
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      result["error"] = "timed out";
      PostMessageW(form, WM_CLOSE, 0, 0);
      result["closedByUs"] = true;
      if (WaitForSingleObject(pi.hProcess, 10000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 98);
      break;
    }
  }
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  result["exitCode"] = code;
  CloseHandle(pi.hProcess);
  write();
  return 0;
}
