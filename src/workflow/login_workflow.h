// The background half of a login: gate, account login, session
// registration, remembered credentials, patch notice or game start. It
// reaches the window and the services only through LoginPort, so the same
// code runs against the real window and against a test's fakes.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>

#include "auth/auth.h"
#include "base/error.h"

namespace workflow {

// The gate's answer asked for ahead of the login it is for (an automatic
// login, while its window is made), in the language that login asks in.
struct GateAnswer {
  std::string lang;
  std::shared_future<base::Result<auth::GateStatus>> status;
};

// Asks the gate (ask(lang)) on a thread of its own, in the language a login
// with this stored choice asks in; nullopt when no thread can be made. An
// answer nobody waits for is dropped without waiting.
std::optional<GateAnswer> AskGateAhead(std::function<base::Result<auth::GateStatus>(std::string_view lang)> ask,
                                       std::optional<int> chosenLanguage);

// What one login attempt works with: the fields as they were when it was
// asked for, so later edits in the window do not change it.
struct LoginRequest {
  std::string user;
  std::string pass;
  std::string otp;
  std::string gamePath;
  bool dalamud = false;
  // The account's stored one-time code secret (otp::ParseSecret's text):
  // with an empty otp, the code comes from it.
  std::string otpSecret;
  // The game's language as the player chose it in the window; FFXIV_LANG
  // still wins over it (langInt).
  std::optional<int> language;
  // Taken by the first gate check in place of asking, when in its language.
  std::optional<GateAnswer> gateAhead;
};

class LoginPort {
 public:
  virtual ~LoginPort() = default;
  // The window (thread-safe, never waiting for the UI thread).
  virtual void setUIStatus(std::string_view text) = 0;
  virtual void postNotice(std::string_view title, std::string_view text) = 0;
  virtual void requestReenableLogin() = 0;
  // Clears busy: the attempt is over.
  virtual void endLogin() = 0;
  virtual void saveCredentials(const std::string& user, const std::string& pass) = 0;
  virtual void closeApp() = 0;
  // The services and the game start.
  virtual base::Result<auth::GateStatus> CheckGate(std::string_view lang) = 0;
  virtual base::Result<auth::Result> Login(std::string_view user, std::string_view pass, std::string_view otp,
                                           int64_t region) = 0;
  virtual base::Result<auth::Registration> RegisterSession(std::string_view sessionId, std::string_view gameFolder,
                                                           int64_t maxExpansion) = 0;
  virtual base::Result<int> launchGame(const auth::Result& result, std::string_view uniqueId,
                                       std::string_view gameFolder, bool useDalamud,
                                       std::optional<int> chosenLanguage) = 0;
};

// Runs one attempt; on every way out ends the login, then asks for the Log
// in button back.
void RunLogin(LoginPort& port, const LoginRequest& request);

}  // namespace workflow
