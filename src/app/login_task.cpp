// The background half of a login: the workflow run against the real window
// and the game's services.
#include <thread>

#include "app/app.h"
#include "app/game_launch.h"
#include "app/log.h"
#include "base/path.h"
#include "sys/environment.h"

namespace kestrune {
namespace {

class AppPort final : public LoginPort {
 public:
  explicit AppPort(app& a) : a_(a) {}
  void setUIStatus(std::string_view text) override { a_.setUIStatus(text); }
  void postNotice(std::string_view title, std::string_view text) override { a_.postNotice(title, text); }
  void requestReenableLogin() override { a_.requestReenableLogin(); }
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
                               bool useDalamud) override {
    return a_.launchGame(result, uniqueId, gameFolder, useDalamud);
  }

 private:
  app& a_;
};

// The plugin framework's folder: %AppData%\kestrune\dalamud, or empty.
std::string dalamudBaseDir() {
  const std::string appData = sys::Getenv("AppData");
  if (appData.empty()) return "";
  return base::JoinPath({appData, "kestrune", "dalamud"});
}

// This build does not provision the plugin framework yet: the path says so,
// and the game is never started plainly in its place.
base::Result<int> launchThroughPluginFramework(app& a) {
  (void)dalamudBaseDir();
  a.setUIStatus("Preparing Dalamud (first run downloads ~150 MB)...");
  const base::Error err("the plugin framework is not available in this build");
  logf("dalamud unavailable: %v; cancelling launch", err);
  return base::Fail(base::Errorf(
      "Dalamud failed to prepare (%v); launch cancelled. Fix the issue or turn Dalamud off.", err));
}

}  // namespace

void app::doLogin(const LoginRequest& request) {
  AppPort port(*this);
  kestrune::doLogin(port, busy, request);
}

base::Result<int> app::launchGame(const auth::Result& result, std::string_view uniqueId, std::string_view gameFolder,
                                  bool useDalamud) {
  return kestrune::launchGame(result, uniqueId, gameFolder, useDalamud,
                              [this](const std::string&, const std::string&, const std::string&) {
                                return launchThroughPluginFramework(*this);
                              });
}

void runLoginTask(app& a, LoginRequest request) {
  std::thread([&a, request = std::move(request)] { a.doLogin(request); }).detach();
}

}  // namespace kestrune
