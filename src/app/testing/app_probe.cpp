// A small program around the real start-up, for tests that need a whole
// process: how it ends, and what it looks like.
//   app_probe close-while-busy        a task that never finishes asks the
//                                     form to close; must exit with 0
//   app_probe screenshot APPDATA READY DONE
//                                     with sample settings in APPDATA: writes
//                                     READY once the window is drawn, closes
//                                     when DONE appears
//   app_probe one-click APPDATA READY DONE
//                                     as screenshot, with two remembered
//                                     accounts, the first with a one-time
//                                     code secret and automatic login
//   app_probe layout APPDATA OUT READY DONE
//                                     as screenshot, and first writes the
//                                     window's layout to OUT as JSON: its
//                                     DPI, client size (as it is, and as
//                                     sized with the sizing border), and
//                                     every control in
//                                     creation order with its class, place,
//                                     text and the text's size in its font
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/winui/dpi.h"
#include "app/startup.h"
#include "app/winui/window.h"
#include "base/utf.h"
#include <nlohmann/json.hpp>

namespace winui = app::winui;

namespace {

std::string classOf(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return base::Narrow(name);
}

// The text's size as the control draws it: in the control's own font.
SIZE textExtent(HWND control, const std::wstring& text) {
  SIZE size{};
  const HDC dc = GetDC(control);
  const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0)));
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  return size;
}

nlohmann::json layoutOf(HWND form) {
  RECT client{};
  GetClientRect(form, &client);
  nlohmann::json controls = nlohmann::json::array();
  // In creation order: the ids count up as the controls are made, while the
  // z-order is the Tab order.
  std::vector<HWND> children;
  for (HWND child = GetWindow(form, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    children.push_back(child);
  }
  std::sort(children.begin(), children.end(),
            [](HWND a, HWND b) { return GetDlgCtrlID(a) < GetDlgCtrlID(b); });
  for (HWND child : children) {
    RECT r{};
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, form, reinterpret_cast<POINT*>(&r), 2);
    const std::string text = winui::GetText(child);
    const SIZE extent = textExtent(child, base::Widen(text));
    LOGFONTW font{};
    GetObjectW(reinterpret_cast<HGDIOBJ>(SendMessageW(child, WM_GETFONT, 0, 0)), sizeof font, &font);
    controls.push_back({{"class", classOf(child)},
                        {"style", static_cast<uint32_t>(GetWindowLongPtrW(child, GWL_STYLE))},
                        {"rect", {r.left, r.top, r.right - r.left, r.bottom - r.top}},
                        {"text", text},
                        {"extent", {extent.cx, extent.cy}},
                        {"fontHeight", font.lfHeight}});
  }
  // The client area the form was sized for: start-up sizes it while the
  // form still has its sizing border, which goes afterwards.
  RECT outer{};
  GetWindowRect(form, &outer);
  RECT sizingFrame{};
  winui::AdjustFrameForDpi(sizingFrame, WS_OVERLAPPEDWINDOW,
                          static_cast<DWORD>(GetWindowLongPtrW(form, GWL_EXSTYLE)), winui::WindowDpi(form));
  return {{"dpi", winui::WindowDpi(form)},
          {"client", {client.right - client.left, client.bottom - client.top}},
          {"sizedClient", {(outer.right - outer.left) - (sizingFrame.right - sizingFrame.left),
                           (outer.bottom - outer.top) - (sizingFrame.bottom - sizingFrame.top)}},
          {"controls", controls}};
}

}  // namespace

int main(int argc, char** argv) {
  app::StartupHooks hooks;
  if (argc >= 2 && std::strcmp(argv[1], "close-while-busy") == 0) {
    hooks.beforeLoop = [](app::app& a) {
      (void)a.beginLogin();
      std::thread([] { Sleep(INFINITE); }).detach();
      std::thread([&a] { a.closeApp(); }).detach();
    };
  } else if ((argc >= 5 && std::strcmp(argv[1], "screenshot") == 0) ||
             (argc >= 5 && std::strcmp(argv[1], "one-click") == 0) ||
             (argc >= 6 && std::strcmp(argv[1], "layout") == 0)) {
    const bool layout = std::strcmp(argv[1], "layout") == 0;
    const bool oneClick = std::strcmp(argv[1], "one-click") == 0;
    // Wine fills AppData in from its own prefix: set it here.
    SetEnvironmentVariableA("AppData", argv[2]);
    const std::string out = layout ? argv[3] : "";
    const std::string ready = argv[layout ? 4 : 3];
    const std::string done = argv[layout ? 5 : 4];
    config::Config sample{"C:\\Games\\Some Publisher\\FFXIV Online Game Client", "kestrel.player", "hunter2", true};
    if (oneClick) {
      sample.Accounts = {{"kestrel.player", "hunter2", "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP"}, {"alt.character", "pw", ""}};
    }
    (void)config::Save(sample);
    hooks.beforeLoop = [out, ready, done, oneClick](app::app& a) {
      // Turned on once the start is past it: the probe must not log in.
      if (oneClick) a.setAutoLogin("kestrel.player", true);
      RedrawWindow(a.controls().form, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
      if (!out.empty()) std::ofstream(out) << layoutOf(a.controls().form).dump(1) << "\n";
      std::ofstream(ready) << "ready\n";
      std::thread([&a, done] {
        while (!std::filesystem::exists(done)) Sleep(50);
        a.closeApp();
      }).detach();
    };
  } else {
    return 2;
  }
  app::runMain(hooks);
}
