#include "workflow/login_workflow.h"

#include <future>
#include <system_error>
#include <thread>

#include "workflow/game_launch.h"
#include "workflow/internal/login_workflow.h"
#include "workflow/log.h"
#include "base/strings.h"
#include "otp/secret.h"
#include "otp/totp.h"
#include "sqex/patchlist.h"

namespace workflow {
namespace internal {
namespace {

constexpr char kGateUnreachableStatus[] =
    "Could not reach the server-status service (maintenance or connection problem). Try again later.";
constexpr char kGateUnreachableNotice[] =
    "Could not reach the FFXIV server-status service.\n\nThis happens during some maintenance windows, or when your "
    "internet connection is down.\nPlease check back later and try logging in again.";
constexpr char kServersUnavailable[] = "FFXIV servers unavailable";
constexpr char kMaintenance[] = "The game is currently under maintenance.";

std::string joinLines(std::string_view text) { return base::ReplaceAll(text, "\n", " | "); }

std::string gateMessage(const auth::GateStatus& status) {
  return status.Message.empty() ? std::string(kMaintenance) : status.Message;
}

// The code to send: the typed one, else one made from the stored secret at
// this moment (after the gate check, which may take a while). Neither the
// secret nor the code ever reaches a log line.
std::string oneTimeCode(const LoginRequest& r) {
  if (!r.otp.empty() || r.otpSecret.empty()) return r.otp;
  auto params = otp::ParseSecret(r.otpSecret);
  if (!params) {
    logf("stored one-time code secret unusable: %v", params.error());
    return r.otp;
  }
  std::string code = otp::TotpNow(*params);
  logf("one-time code generated from the stored secret");
  return code;
}

void attempt(LoginPort& port, const LoginRequest& r) {
  logf("login start: user=%q region=%d", r.user, region());
  if (!checkGate(port, r.language, r.gateAhead)) return;

  port.setUIStatus("Logging in...");
  auto login = port.Login(r.user, r.pass, oneTimeCode(r), region());
  if (!login) {
    const std::string text = login.error().Text();
    logf("login failed: %v", login.error());
    port.setUIStatus(text);
    // The service's own refusal is shown in its own words; anything else
    // with the whole chain.
    port.postNotice("Login failed", auth::RejectionMessage(login.error()).value_or(text));
    return;
  }
  logf("login ok: session=%s region=%d playable=%d maxex=%d", base::MaskIdentifier(login->SessionId),
       login->Region, login->Playable ? 1 : 0, login->MaxExpansion);

  port.setUIStatus("Registering session...");
  auto registration = port.RegisterSession(login->SessionId, r.gamePath, login->MaxExpansion);
  if (!registration) {
    logf("session registration failed: %v", registration.error());
    port.setUIStatus(registration.error().Text());
    port.postNotice("Login failed", registration.error().Text());
    return;
  }
  logf("session registered: testsid=%s (len %d)", base::MaskIdentifier(registration->uniqueId),
       registration->uniqueId.size());

  // Remembered before the patch check, so a pending patch does not lose
  // them. The store is written while the gate is asked again, where the
  // write (the system's data protection, a file synced to the disk) costs no
  // time on the way to the game, and is done before the game starts: the
  // program ends with it. (Where no thread can be made, get() writes it.)
  std::future<void> saved = std::async([&port, &r] { port.saveCredentials(r.user, r.pass); });

  if (!registration->patches.empty()) {
    saved.get();
    const std::string target = sqex::TargetVersion(registration->patches);
    logf("updates available: %d pending patch(es), target version %s", registration->patches.size(), target);
    port.setUIStatus(base::Sprintf("Updates available (target %s). Press \"Open official launcher\" to patch.", target));
    port.postNotice("Updates available",
                    base::Sprintf("Your game client is out of date \u2014 the server requires version %s.\n\nPress "
                                  "\"Open official launcher\", let it finish updating, then log in again here.",
                                  target));
    return;
  }

  // Asked again: logins can close while the session registers.
  const bool open = checkGate(port, r.language);
  saved.get();
  if (!open) return;

  auto pid = port.launchGame(*login, registration->uniqueId, r.gamePath, r.dalamud, r.language);
  if (!pid) {
    logf("launch failed: %v", pid.error());
    port.setUIStatus(pid.error().Text());
    port.postNotice("Launch failed", pid.error().Text());
    return;
  }
  logf("game started (pid %d)", *pid);
  port.closeApp();
}

}  // namespace

std::string firstLine(std::string_view text) { return std::string(text.substr(0, text.find('\n'))); }

std::string gateLang(std::optional<int> chosenLanguage) {
  static constexpr const char* kCodes[] = {"ja", "en", "de", "fr"};
  return kCodes[langInt(chosenLanguage)];
}

std::string gateNoticeText(const auth::GateStatus& status) {
  std::string message = gateMessage(status);
  if (!status.News.empty()) message += "\n\n" + status.News;
  return message;
}

void reportGateClosed(LoginPort& port, const auth::GateStatus& status) {
  const std::string message = gateMessage(status);
  logf("gate closed: %s", joinLines(message));
  if (!status.News.empty()) logf("gate news: %s", joinLines(status.News));
  port.setUIStatus(firstLine(message));
}

bool checkGate(LoginPort& port, std::optional<int> chosenLanguage, const std::optional<GateAnswer>& ahead) {
  port.setUIStatus("Checking server status...");
  const std::string lang = gateLang(chosenLanguage);
  auto status = ahead && ahead->lang == lang ? ahead->status.get() : port.CheckGate(lang);
  if (!status) {
    logf("server status check failed: %v", status.error());
    port.setUIStatus(kGateUnreachableStatus);
    port.postNotice(kServersUnavailable, kGateUnreachableNotice);
    return false;
  }
  if (status->Up) return true;
  reportGateClosed(port, *status);
  port.postNotice(kServersUnavailable, gateNoticeText(*status));
  return false;
}

}  // namespace internal

namespace {

// Ends the login and asks for the button back on every way out of doLogin.
struct Finish {
  LoginPort& port;
  ~Finish() {
    port.endLogin();
    port.requestReenableLogin();
  }
};

}  // namespace

std::optional<GateAnswer> AskGateAhead(std::function<base::Result<auth::GateStatus>(std::string_view lang)> ask,
                                       std::optional<int> chosenLanguage) {
  GateAnswer ahead{internal::gateLang(chosenLanguage), {}};
  std::packaged_task<base::Result<auth::GateStatus>()> task([ask = std::move(ask), lang = ahead.lang] { return ask(lang); });
  ahead.status = task.get_future().share();
  try {
    // Detached: a future of a packaged task does not wait for it when dropped.
    std::thread(std::move(task)).detach();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  return ahead;
}

void RunLogin(LoginPort& port, const LoginRequest& request) {
  Finish finish{port};
  internal::attempt(port, request);
}

}  // namespace workflow
