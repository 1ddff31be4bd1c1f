#include "app/startup.h"

#include "app/accounts_menu.h"
#include "app/console.h"
#include "app/log.h"
#include "build_settings.h"

namespace kestrune {
namespace {

constexpr int kClientWidth = 470;
constexpr int kClientHeight = 216;

config::Config loadSettings(base::Result<config::Config> loaded) {
  if (!loaded) {
    logf("config load failed: %v (using defaults)", loaded.error());
    return config::Config{};
  }
  logf("config loaded (user set=%v, path set=%v, dalamud=%v)", !loaded->User.empty(), !loaded->GamePath.empty(),
       loaded->Dalamud);
  return *loaded;
}

}  // namespace

std::unique_ptr<app> makeApp(config::Config cfg) {
  return std::make_unique<app>(std::move(cfg));
}

Buttons createWindow(app& a, Passwords passwords) {
  const config::Config cfg = a.settings();
  Controls c;
  // The outer size is that of the client area under the default top-level
  // style (sizing border and maximise box); the form itself has neither, so
  // its client area ends up a little larger. It is made that way at once.
  c.form = winui::CreateForm("Kestrune", WS_OVERLAPPEDWINDOW & ~(WS_THICKFRAME | WS_MAXIMIZEBOX), kClientWidth,
                             kClientHeight, WS_OVERLAPPEDWINDOW);
  logf("form created");

  c.user = winui::CreateEdit(c.form, {104, 35, 350, 23});
  c.pass = winui::CreateEdit(c.form, {104, 67, 350, 23}, winui::Echo::kPassword);
  c.otp = winui::CreateEdit(c.form, {104, 99, 350, 23});

  winui::CreateLabel(c.form, "Username:", {12, 38, 86, 18});
  winui::CreateLabel(c.form, "Password:", {12, 70, 86, 18});
  winui::CreateLabel(c.form, "2FA code:", {12, 102, 86, 18});

  c.statusLbl = winui::CreateLabel(c.form, kInitialStatus, {12, 8, 442, 18});
  c.pathLbl = winui::CreateLabel(c.form, gamePathLabel(cfg.GamePath), {12, 140, 350, 18}, /*isPath=*/true);

  const HWND browseBtn = winui::CreateButton(c.form, "...", {360, 137, 94, 23});
  c.loginBtn = winui::CreateButton(c.form, "Log in", {12, 175, 110, 28});
  const HWND seBtn = winui::CreateButton(c.form, "Open official launcher", {276, 176, 178, 26});
  c.dlmChk = winui::CreateCheckBox(c.form, "Enable Dalamud", {134, 179, 130, 22});
  winui::SetChecked(c.dlmChk, cfg.Dalamud);

  winui::OnClose(c.form, [form = c.form] {
    logf("close requested: posting WM_QUIT and destroying window");
    PostQuitMessage(0);
    DestroyWindow(form);
  });

  winui::SetText(c.user, cfg.User);
  if (passwords == Passwords::kOpen) winui::SetText(c.pass, cfg.Pass);
  a.attachControls(c);
  return Buttons{browseBtn, seBtn};
}

void armBridge(app& a, const Buttons& buttons) {
  a.enableEnterToLogin();
  a.startNoticePoller();
  const HWND browseBtn = buttons.browseBtn;
  const HWND seBtn = buttons.seBtn;
  const HWND dlmChk = a.controls().dlmChk;
  a.nativeClickHandler("loginBtn", a.controls().loginBtn, [&a] { a.startLogin(); });
  a.nativeClickHandler("browseBtn", browseBtn, [&a] { a.browseFolder(); });
  a.nativeClickHandler("seBtn", seBtn, [&a, seBtn] { a.officialLauncherAction(seBtn); });
  a.nativeClickHandler("dlmChk", dlmChk, [&a, dlmChk] {
    const bool on = winui::IsChecked(dlmChk);
    a.setDalamud(on);
    logf("native click: dalamud enabled=%v", on);
  });
}

void showForm(app& a) {
  logf("UI ready; showing form");
  winui::CenterOnScreen(a.controls().form);
  ShowWindow(a.controls().form, SW_SHOWDEFAULT);
}

void runMain(const StartupHooks& hooks) {
  // First: the log's standard error must lead to a prompt's console before
  // the first line.
  attachConsole();
  initLog();
  logf("starting kestrune (%s/%s) build %s", "windows", "amd64", build::kRevision);
  hideConsole();
  // The passwords are opened once the window shows: that loads the system's
  // crypto libraries, the largest part of starting. An account asked for on
  // the command line needs its password before, to fill it in.
  const std::optional<std::string> account = accountArgument(commandLineArguments(GetCommandLineW()));
  const Passwords passwords = account ? Passwords::kOpen : Passwords::kSealed;
  config::Config cfg = loadSettings(config::LoadSealed());
  if (passwords == Passwords::kOpen) config::Unseal(cfg);
  // Lives until the process ends: procedures handed to the system use it.
  app& a = *makeApp(std::move(cfg)).release();
  const Buttons buttons = createWindow(a, passwords);
  armBridge(a, buttons);
  setUpAccounts(a, account);
  showForm(a);
  if (passwords == Passwords::kSealed) {
    a.unsealSettings();
    winui::SetText(a.controls().pass, a.settings().Pass);
  }
  if (hooks.beforeLoop) hooks.beforeLoop(a);
  logf("entering main loop");
  winui::RunMessageLoop(a.controls().form);
  logf("main loop returned, exiting");
  // At once: a login task still running must not keep the process alive.
  ExitProcess(0);
}

}  // namespace kestrune
