/*
 * Claims the single login slot, reads the fields and settings into a request, asks for a missing
 * game folder and hands the request to loginTask.
 */
#include "app/app.h"
#include "app/log.h"

namespace kestrune {

void app::startLogin() {
  if (busy.exchange(true)) {
    logf("login requested while busy; ignored");
    return;
  }
  setLoginButtonEnabled(false);
  logf("login starting from UI thread");
  LoginRequest request;
  request.user = winui::GetText(user);
  request.pass = winui::GetText(pass);
  request.otp = winui::GetText(otp);
  {
    std::lock_guard lock(mu);
    request.gamePath = cfg.GamePath;
    request.dalamud = cfg.Dalamud;
  }
  if (request.gamePath.empty()) {
    std::optional<std::string> chosen = askForGamePath();
    if (!chosen) {
      // No task will run after a cancel, so the slot and the button are given back here.
      busy.store(false);
      setLoginButtonEnabled(true);
      return;
    }
    request.gamePath = *chosen;
  }
  loginTask(*this, std::move(request));
}

}  // namespace kestrune
