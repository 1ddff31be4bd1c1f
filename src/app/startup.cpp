#include "app/startup.h"

#include <memory>

#include "app/accounts_menu.h"
#include "app/winui/accessible.h"
#include "app/console.h"
#include "app/log_file.h"
#include "build_settings.h"

namespace app {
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

config::Account startingAccount(const config::Config& cfg) {
  if (!cfg.User.empty()) return {cfg.User, cfg.Pass, ""};
  // A store that names no account but remembers some: the most recent.
  const std::vector<config::Account> remembered = config::RememberedAccounts(cfg);
  if (!remembered.empty()) return {remembered.front().User, remembered.front().Pass, ""};
  return {};
}

std::unique_ptr<app> makeApp(config::Config cfg) {
  return std::make_unique<app>(std::move(cfg));
}

Buttons createWindow(app& a, Passwords passwords) {
  const config::Config cfg = a.settings();
  Controls c;
  // The outer size is that of the client area under the default top-level
  // style (sizing border and maximise box); the form itself has neither, so
  // its client area ends up a little larger. It is made that way at once.
  auto form = std::make_unique<winui::Form>("Kestrune", WS_OVERLAPPEDWINDOW & ~(WS_THICKFRAME | WS_MAXIMIZEBOX),
                                            kClientWidth, kClientHeight, WS_OVERLAPPEDWINDOW);
  c.form = form->hwnd();
  logf("form created");

  c.user = form->addEdit({104, 35, 350, 23}).hwnd();
  c.pass = form->addEdit({104, 67, 350, 23}, winui::Echo::kPassword).hwnd();
  c.otp = form->addEdit({104, 99, 350, 23}).hwnd();

  const HWND userLabel = form->addLabel("Username:", {12, 38, 86, 18}).hwnd();
  const HWND passLabel = form->addLabel("Password:", {12, 70, 86, 18}).hwnd();
  const HWND otpLabel = form->addLabel("2FA code:", {12, 102, 86, 18}).hwnd();

  c.statusLbl = form->addLabel(kInitialStatus, {12, 8, 442, 18}).hwnd();
  c.pathLbl = form->addLabel(gamePathLabel(cfg.GamePath), {12, 140, 350, 18}, winui::LabelKind::kPath).hwnd();

  const HWND browseBtn = form->addButton("...", {360, 137, 94, 23}).hwnd();
  c.loginBtn = form->addButton("Log in", {12, 175, 110, 28}).hwnd();
  const HWND seBtn = form->addButton("Open official launcher", {276, 176, 178, 26}).hwnd();
  winui::CheckBox& dalamud = form->addCheckBox("Enable Dalamud", {134, 179, 130, 22});
  dalamud.setChecked(cfg.Dalamud);
  c.dlmChk = dalamud.hwnd();

  // Each field follows its label, where screen readers look for its name,
  // and Tab goes in screen order: the check box stands between the buttons.
  form->moveInZOrder(userLabel, HWND_TOP);
  form->moveInZOrder(passLabel, c.user);
  form->moveInZOrder(otpLabel, c.pass);
  form->moveInZOrder(c.dlmChk, c.loginBtn);

  form->onClose([form = c.form] {
    logf("close requested: posting WM_QUIT and destroying window");
    PostQuitMessage(0);
    DestroyWindow(form);
  });

  const config::Account start = startingAccount(cfg);
  winui::SetText(c.user, start.User);
  if (passwords == Passwords::kOpen) winui::SetText(c.pass, start.Pass);
  a.attachWindow(std::move(form), c);
  return Buttons{browseBtn, seBtn};
}

void armBridge(app& a, const Buttons& buttons) {
  // The fields' own names, for screen readers that do not take them from
  // the label before each.
  winui::SetAccessibleName(a.control(a.controls().user), L"Username");
  winui::SetAccessibleName(a.control(a.controls().pass), L"Password");
  winui::SetAccessibleName(a.control(a.controls().otp), L"2FA code");
  // "..." says nothing read aloud.
  winui::SetAccessibleName(a.control(buttons.browseBtn), L"Choose the game folder");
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
  a.form().centerOnScreen();
  a.focusFirstToFill();
  ShowWindow(a.controls().form, SW_SHOWDEFAULT);
}

namespace {

// The remembered account that logs in by itself at start, if any: the one
// the command line names, else the most recent, with automatic login on and
// a password. A name given that is not remembered selects nothing, so no
// other account logs in in its place.
std::optional<config::Account> automaticAccount(const config::Config& cfg, const std::optional<std::string>& account) {
  std::optional<config::Account> selected = config::FindAccount(cfg, account.value_or(startingAccount(cfg).User));
  if (!selected || !selected->AutoLogin || selected->Pass.empty()) return std::nullopt;
  return selected;
}

}  // namespace

// An automatic login asks the gate first: that question goes out while the
// window is made, and the login takes its answer. Not when Shift is held,
// where no login starts and nothing is asked.
std::optional<workflow::GateAnswer> askGateAhead(app& a, const std::optional<std::string>& account) {
  const config::Config cfg = a.settings();
  if (!automaticAccount(cfg, account) || a.shiftHeld()) return std::nullopt;
  return workflow::AskGateAhead([](std::string_view lang) { return auth::CheckGate(lang); }, cfg.Language);
}

void automaticLogin(app& a, const std::optional<std::string>& account, std::optional<workflow::GateAnswer> gateAhead) {
  const std::optional<config::Account> selected = automaticAccount(a.settings(), account);
  if (!selected) return;
  // The way to the window without a login, whatever the account says.
  if (a.shiftHeld()) {
    logf("automatic login skipped: Shift held");
    return;
  }
  logf("automatic login for %q", selected->User);
  a.startLogin(std::move(gateAhead));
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
  std::optional<workflow::GateAnswer> gateAhead = askGateAhead(a, account);
  const Buttons buttons = createWindow(a, passwords);
  armBridge(a, buttons);
  setUpAccounts(a, account);
  showForm(a);
  if (passwords == Passwords::kSealed) {
    a.unsealSettings();
    a.accountFields().fillPassword(startingAccount(a.settings()).Pass);
    if (GetFocus() == a.controls().pass) a.focusFirstToFill();
  }
  automaticLogin(a, account, std::move(gateAhead));
  if (hooks.beforeLoop) hooks.beforeLoop(a);
  logf("entering main loop");
  winui::RunMessageLoop(a.controls().form);
  logf("main loop returned, exiting");
  // At once: a login task still running must not keep the process alive.
  ExitProcess(0);
}

}  // namespace app
