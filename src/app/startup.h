// Start-up: the steps from the log set-up to the message loop.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/app.h"

namespace app {

// The account the fields start with: the store's own, else the most recent
// remembered one, else none.
config::Account startingAccount(const config::Config& cfg);
// The record with the loaded settings.
std::unique_ptr<app> makeApp(config::Config cfg);
// The two buttons that the record does not hold: their actions do.
struct Buttons {
  HWND browseBtn = nullptr;
  HWND seBtn = nullptr;
};

// The form and its controls, filled from the record's settings, with the
// close handler bound; with Passwords::kSealed (settings read sealed) the
// password field stays empty.
enum class Passwords { kOpen, kSealed };
Buttons createWindow(app& a, Passwords passwords = Passwords::kOpen);
// Enter-to-login, the notice poller and the click handling of four controls.
void armBridge(app& a, const Buttons& buttons);

// Centres and shows the form.
void showForm(app& a);

// Start-up, once the window shows and the passwords are open: when the
// selected account (the one --account names, else the most recent) logs in
// automatically and has a remembered password, starts its login as a click
// on "Log in" does; Shift held skips it. gateAhead: askGateAhead's answer,
// which that login takes.
void automaticLogin(app& a, const std::optional<std::string>& account,
                    std::optional<workflow::GateAnswer> gateAhead = std::nullopt);
// Before the window is made: when automaticLogin will start a login (the
// same account, Shift not held), asks the gate for it on another thread.
std::optional<workflow::GateAnswer> askGateAhead(app& a, const std::optional<std::string>& account);

struct StartupHooks {
  // Runs on the UI thread right before the message loop.
  std::function<void(app&)> beforeLoop;
};

// The whole program: ends the process with exit code 0 once the message loop
// returns, whatever other threads are still doing.
[[noreturn]] void runMain(const StartupHooks& hooks = {});

}  // namespace app
