// The reference for start-up time: a bare Win32 program with the launcher's
// window and controls (same class styles, font, icon, manifest, sizes and
// texts) and nothing else, no settings, no log, no other libraries.
// bare_window GAME: the same window, then GAME started at once and the
// window closed, as the launcher does after a login (bench/to-game.sh).
#include <windows.h>
#include <commctrl.h>

#include <string>

namespace {

// Creates one form with its child controls, then handles messages until the form closes. wmain
// registers formProc, sizes and shows the form, and has child build each control in one shared
// font. Given a program path, startGame launches it and posts WM_CLOSE, which formProc turns into
// the quit message that ends wmain's loop; without one, the window stays until the user closes it.
LRESULT CALLBACK formProc(HWND form, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CLOSE) {
    // The only place that ends the message loop: WM_DESTROY has no handling of its own. Returning
    // 0 keeps DefWindowProcW from destroying the form a second time.
    PostQuitMessage(0);
    DestroyWindow(form);
    return 0;
  }
  return DefWindowProcW(form, message, wParam, lParam);
}

HFONT messageFont() {
  NONCLIENTMETRICSW metrics{};
  // The size must be set before the call, which uses it to tell which layout of the structure it
  // is given.
  metrics.cbSize = sizeof metrics;
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
    if (HFONT f = CreateFontIndirectW(&metrics.lfMessageFont)) return f;
  }
  return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

HWND child(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, DWORD exStyle, int x, int y, int w,
           int h, HFONT font) {
  // For a child window the menu argument is its control id. Ids follow creation order across
  // calls: the three edits get 100 to 102, "Log in" gets 109.
  static int id = 100;
  HWND c = CreateWindowExW(exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id++)), GetModuleHandleW(nullptr), nullptr);
  SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return c;
}

// Starts the program at path in its own folder and closes the form.
void startGame(const wchar_t* path, HWND form) {
  const std::wstring_view whole = path;
  // C:\Games\x.exe has its last backslash at index 8, so folder becomes C:\Games. Without a
  // backslash folder stays empty, and the null passed below makes the new process inherit the
  // current directory.
  const size_t slash = whole.find_last_of(L'\\');
  const std::wstring folder(whole.substr(0, slash == std::wstring_view::npos ? 0 : slash));
  // The quotes keep a path with spaces together as one argument. CreateProcessW may write to the
  // command line, so it gets a mutable string.
  std::wstring cmd = L"\"" + std::wstring(path) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (CreateProcessW(path, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.empty() ? nullptr : folder.c_str(),
                     &si, &pi)) {
    // Closing the handles does not end the started program; it only gives up this process's
    // references to it.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  // Posted rather than sent, so the form closes from the message loop after this returns, whether
  // or not the program started.
  PostMessageW(form, WM_CLOSE, 0, 0);
}

}  // namespace

// A GUI program, as the launcher is.
int wmain(int argc, wchar_t** argv) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = formProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // A class background given as a system colour must be the colour's index plus one.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = L"KestruneBareForm";
  wc.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                           GetSystemMetrics(SM_CYICON), 0));
  wc.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  RegisterClassExW(&wc);
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  RECT r{0, 0, 470, 216};
  // Grows the 470 by 216 client area by the frame and caption. Left and top turn negative, so the
  // window size is taken from the differences.
  AdjustWindowRectEx(&r, style, FALSE, WS_EX_CONTROLPARENT | WS_EX_APPWINDOW);
  const int w = r.right - r.left, h = r.bottom - r.top;
  HWND form = CreateWindowExW(WS_EX_CONTROLPARENT | WS_EX_APPWINDOW, wc.lpszClassName, L"Kestrune", style,
                              (GetSystemMetrics(SM_CXSCREEN) - w) / 2, (GetSystemMetrics(SM_CYSCREEN) - h) / 2, w, h,
                              nullptr, nullptr, instance, nullptr);
  const HFONT font = messageFont();
  const DWORD edit = WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL;
  // Creation order is also the Tab order: the three edits, then "...", "Log in", "Open official
  // launcher" and the checkbox. The labels lack WS_TABSTOP and are skipped.
  child(form, L"EDIT", L"", edit, WS_EX_CLIENTEDGE, 104, 35, 350, 23, font);
  child(form, L"EDIT", L"", edit | ES_PASSWORD, WS_EX_CLIENTEDGE, 104, 67, 350, 23, font);
  child(form, L"EDIT", L"", edit, WS_EX_CLIENTEDGE, 104, 99, 350, 23, font);
  child(form, L"STATIC", L"Username:", SS_LEFT, 0, 12, 38, 86, 18, font);
  child(form, L"STATIC", L"Password:", SS_LEFT, 0, 12, 70, 86, 18, font);
  child(form, L"STATIC", L"2FA code:", SS_LEFT, 0, 12, 102, 86, 18, font);
  child(form, L"STATIC", L"Enter your credentials and press Log in.", SS_LEFT, 0, 12, 8, 442, 18, font);
  child(form, L"STATIC", L"Game folder: not set", SS_LEFT | SS_PATHELLIPSIS, 0, 12, 140, 350, 18, font);
  child(form, L"BUTTON", L"...", WS_TABSTOP | BS_PUSHBUTTON, 0, 360, 137, 94, 23, font);
  child(form, L"BUTTON", L"Log in", WS_TABSTOP | BS_PUSHBUTTON, 0, 12, 175, 110, 28, font);
  child(form, L"BUTTON", L"Open official launcher", WS_TABSTOP | BS_PUSHBUTTON, 0, 276, 176, 178, 26, font);
  child(form, L"BUTTON", L"Enable Dalamud", WS_TABSTOP | BS_AUTOCHECKBOX, 0, 134, 179, 130, 22, font);
  ShowWindow(form, SW_SHOWDEFAULT);
  if (argc > 1) startGame(argv[1], form);
  MSG msg;
  // GetMessageW returns 0 for WM_QUIT and -1 on an error; comparing with > 0 stops on both.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // Gives the form dialog keys such as Tab. A message handled here must not be dispatched again.
    if (IsDialogMessageW(form, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
