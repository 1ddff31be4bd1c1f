/*
 * Keeps the record's hold on its window: it takes over the form, finds control objects by handle,
 * and passes status texts and the close request on as queued messages. The form and the handles
 * start out empty, so attachWindow has to run before the other methods here. A folder chosen in
 * the prompt is saved and shown in one step, whichever caller asked for it.
 */
#include "app/app.h"

#include <cassert>

#include "app/log_file.h"

namespace app {

app::app(config::Config cfg) : AppState(std::move(cfg)) {}

// The form goes first: its controls' handlers call into the record.
app::~app() { form_.reset(); }

void app::attachWindow(std::unique_ptr<winui::Form> form, const Controls& controls) {
  form_ = std::move(form);
  controls_ = controls;
}

winui::Control& app::control(HWND window) {
  winui::Control* control = form_->controlOf(window);
  assert(control != nullptr);
  return *control;
}

std::string gamePathLabel(std::string_view path) {
  if (path.empty()) return "Game folder: not set";
  return "Game folder: " + std::string(path);
}

// The text is UTF-16 either way; Windows spells its unit wchar_t.
void app::queueStatus(const char16_t* text) {
  form_->postSetText(controls_.statusLbl, reinterpret_cast<const wchar_t*>(text));
}

void app::requestClose() { PostMessageW(controls_.form, WM_CLOSE, 0, 0); }

std::optional<std::string> app::askForGamePath() {
  std::optional<std::string> chosen = promptFolder_(controls_.form, kFolderPrompt);
  // A cancelled prompt and an empty folder end alike, with the saved path and the label left as
  // they were.
  if (!chosen || chosen->empty()) return std::nullopt;
  setGamePath(*chosen);
  winui::SetText(controls_.pathLbl, gamePathLabel(*chosen));
  return chosen;
}

void app::focusFirstToFill() {
  // Stays the target when both fields are filled but the account is unknown or has no stored
  // secret.
  HWND target = controls_.otp;
  const std::string user = winui::GetText(controls_.user);
  if (user.empty()) {
    target = controls_.user;
  } else if (winui::GetText(controls_.pass).empty()) {
    target = controls_.pass;
  } else if (const auto account = config::FindAccount(settings(), user); account && !account->OtpSecret.empty()) {
    target = controls_.loginBtn;
  }
  form_->focus(target);
}

void app::browseFolder() {
  if (auto chosen = askForGamePath()) logf("game path set: %s", *chosen);
}

}  // namespace app
