// A login: the UI-thread half that takes the request from the window, and
// the background half that runs the workflow against the real window and the
// game's services.
#include <thread>

#include "app/app.h"
#include "workflow/game_launch.h"
#include "app/log_file.h"
#include "workflow/plugin_launch.h"
#include "dalamud/launch.h"

namespace app {
namespace {

class AppPort final : public workflow::LoginPort {
 public:
  explicit AppPort(app& a) : a_(a) {}
  void setUIStatus(std::string_view text) override { a_.setUIStatus(text); }
  void postNotice(std::string_view title, std::string_view text) override { a_.postNotice(title, text); }
  void requestReenableLogin() override { a_.requestReenableLogin(); }
  void endLogin() override { a_.endLogin(); }
  void saveCredentials(const std::string& user, const std::string& pass) override { a_.saveCredentials(user, pass); }
  void closeApp() override { a_.closeApp(); }
  base::Result<auth::GateStatus> CheckGate(std::string_view lang) override { return auth::CheckGate(lang); }
  base::Result<auth::Result> Login(std::string_view user, std::string_view pass, std::string_view otp,
                                   int64_t region) override {
    return auth::Login(user, pass, otp, region);
  }
  base::Result<auth::Registration> RegisterSession(std::string_view sessionId, std::string_view gameFolder,
                                                   int64_t maxExpansion) override {
    return auth::RegisterSession(sessionId, gameFolder, maxExpansion);
  }
  base::Result<int> launchGame(const auth::Result& result, std::string_view uniqueId, std::string_view gameFolder,
                               bool useDalamud, std::optional<int> chosenLanguage) override {
    return a_.launchGame(result, uniqueId, gameFolder, useDalamud, chosenLanguage);
  }

 private:
  app& a_;
};

// The real framework, reporting to the window.
workflow::PluginFramework pluginFramework(app& a) {
  workflow::PluginFramework f;
  f.setUIStatus = [&a](std::string_view text) { a.setUIStatus(text); };
  f.ensure = [](std::string_view baseDir, std::string_view gameVersion, const dalamud::ProgressObserver& progress) {
    return dalamud::Ensure(baseDir, gameVersion, {.progress = progress});
  };
  f.launch = dalamud::Launch;
  return f;
}

}  // namespace

void app::startLogin(std::optional<workflow::GateAnswer> gateAhead) {
  if (!beginLogin()) {
    logf("login requested while busy; ignored");
    return;
  }
  setLoginButtonEnabled(false);
  logf("login starting from UI thread");
  workflow::LoginRequest request;
  request.user = winui::GetText(controls_.user);
  request.pass = winui::GetText(controls_.pass);
  request.otp = winui::GetText(controls_.otp);
  const config::Config saved = settings();
  request.gamePath = saved.GamePath;
  request.dalamud = saved.Dalamud;
  request.language = saved.Language;
  if (auto account = config::FindAccount(saved, request.user)) request.otpSecret = account->OtpSecret;
  if (request.gamePath.empty()) {
    std::optional<std::string> chosen = askForGamePath();
    if (!chosen) {
      endLogin();
      setLoginButtonEnabled(true);
      return;
    }
    request.gamePath = *chosen;
  } else {
    request.gateAhead = std::move(gateAhead);
  }
  loginTask_(*this, std::move(request));
}

void app::doLogin(const workflow::LoginRequest& request) {
  AppPort port(*this);
  workflow::RunLogin(port, request);
}

base::Result<int> app::launchGame(const auth::Result& result, std::string_view uniqueId, std::string_view gameFolder,
                                  bool useDalamud, std::optional<int> chosenLanguage) {
  return workflow::StartGame(result, uniqueId, gameFolder, useDalamud, chosenLanguage,
                             [this](const std::string& exe, const std::string& folder, const std::string& argument,
                                    int language) {
                               return workflow::LaunchThroughPluginFramework(pluginFramework(*this), exe, folder,
                                                                             argument, language);
                             });
}

void runLoginTask(app& a, workflow::LoginRequest request) {
  std::thread([&a, request = std::move(request)] { a.doLogin(request); }).detach();
}

}  // namespace app
