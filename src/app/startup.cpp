#include "app/startup.h"

#include "app/console.h"
#include "app/log.h"
#include "build_settings.h"

namespace kestrune {
namespace {

constexpr int kClientWidth = 470;
constexpr int kClientHeight = 216;

config::Config loadSettings() {
  auto loaded = config::Load();
  if (!loaded) {
    logf("config load failed: %v (using defaults)", loaded.error());
    return config::Config{};
  }
  logf("config loaded (user set=%v, path set=%v, dalamud=%v)", !loaded->User.empty(), !loaded->GamePath.empty(),
       loaded->Dalamud);
  return *loaded;
}

HWND placed(HWND window, int x, int y, int width, int height) {
  winui::SetBounds(window, x, y, width, height);
  return window;
}

}  // namespace

LONG_PTR getWindowLong(HWND window, int index) { return GetWindowLongPtrW(window, index); }

void sizeWindowToClient(HWND window, int width, int height) {
  const auto style = static_cast<DWORD>(getWindowLong(window, GWL_STYLE));
  const auto exStyle = static_cast<DWORD>(getWindowLong(window, GWL_EXSTYLE));
  RECT adjusted{0, 0, width, height};
  AdjustWindowRectEx(&adjusted, style, FALSE, exStyle);
  RECT current{};
  GetWindowRect(window, &current);
  MoveWindow(window, current.left, current.top, adjusted.right - adjusted.left, adjusted.bottom - adjusted.top, TRUE);
}

std::unique_ptr<app> makeApp(config::Config cfg) {
  auto a = std::make_unique<app>();
  a->cfg = std::move(cfg);
  return a;
}

Buttons createWindow(app& a) {
  // No other thread exists yet: cfg is read without mu.
  const config::Config& cfg = a.cfg;
  const HWND form = winui::CreateForm();
  logf("form created");
  winui::SetText(form, "Kestrune");
  // Sized while the form still has its sizing border and maximise box; they
  // go afterwards without a new resize.
  sizeWindowToClient(form, kClientWidth, kClientHeight);
  winui::ToggleStyle(form, WS_THICKFRAME, false);
  winui::ToggleStyle(form, WS_MAXIMIZEBOX, false);
  a.form = form;

  a.user = placed(winui::CreateEdit(form), 104, 35, 350, 23);
  a.pass = placed(winui::CreateEdit(form), 104, 67, 350, 23);
  winui::SetPasswordMode(a.pass);
  a.otp = placed(winui::CreateEdit(form), 104, 99, 350, 23);

  placed(winui::CreateLabel(form, "Username:"), 12, 38, 86, 18);
  placed(winui::CreateLabel(form, "Password:"), 12, 70, 86, 18);
  placed(winui::CreateLabel(form, "2FA code:"), 12, 102, 86, 18);

  a.statusLbl = winui::CreateLabel(form, "");
  winui::SetText(a.statusLbl, kInitialStatus);
  winui::SetBounds(a.statusLbl, 12, 8, 442, 18);
  a.pathLbl = placed(winui::CreateLabel(form, gamePathLabel(cfg.GamePath), /*isPath=*/true), 12, 140, 350, 18);

  const HWND browseBtn = placed(winui::CreateButton(form, "..."), 360, 137, 94, 23);
  a.loginBtn = placed(winui::CreateButton(form, "Log in"), 12, 175, 110, 28);
  const HWND seBtn = placed(winui::CreateButton(form, "Open official launcher"), 276, 176, 178, 26);
  a.dlmChk = placed(winui::CreateCheckBox(form, "Enable Dalamud"), 134, 179, 130, 22);
  winui::SetChecked(a.dlmChk, cfg.Dalamud);

  winui::OnClose(form, [form] {
    logf("close requested: posting WM_QUIT and destroying window");
    PostQuitMessage(0);
    DestroyWindow(form);
  });

  winui::SetText(a.user, cfg.User);
  winui::SetText(a.pass, cfg.Pass);
  return Buttons{browseBtn, seBtn};
}

void armBridge(app& a, const Buttons& buttons) {
  a.enableEnterToLogin();
  a.startNoticePoller();
  const HWND browseBtn = buttons.browseBtn;
  const HWND seBtn = buttons.seBtn;
  a.nativeClickHandler("loginBtn", a.loginBtn, [&a] { a.startLogin(); });
  a.nativeClickHandler("browseBtn", browseBtn, [&a] { a.browseFolder(); });
  a.nativeClickHandler("seBtn", seBtn, [&a, seBtn] { a.officialLauncherAction(seBtn); });
  a.nativeClickHandler("dlmChk", a.dlmChk, [&a] {
    const bool on = winui::IsChecked(a.dlmChk);
    a.setDalamud(on);
    logf("native click: dalamud enabled=%v", on);
  });
}

void showForm(app& a) {
  logf("UI ready; showing form");
  winui::CenterOnScreen(a.form);
  ShowWindow(a.form, SW_SHOWDEFAULT);
}

void runMain(const StartupHooks& hooks) {
  initLog();
  logf("starting kestrune (%s/%s) build %s", "windows", "amd64", build::kRevision);
  hideConsole();
  config::Config cfg = loadSettings();
  // Lives until the process ends: procedures handed to the system use it.
  app& a = *makeApp(std::move(cfg)).release();
  const Buttons buttons = createWindow(a);
  armBridge(a, buttons);
  showForm(a);
  if (hooks.beforeLoop) hooks.beforeLoop(a);
  logf("entering main loop");
  winui::RunMessageLoop(a.form);
  logf("main loop returned, exiting");
  // At once: a login task still running must not keep the process alive.
  ExitProcess(0);
}

}  // namespace kestrune
