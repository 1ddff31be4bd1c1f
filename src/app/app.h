// The application record: the settings copy and login state it shares with
// the workflow (AppState), the window it owns, and the operations of the
// window, the UI-thread bridge, the official launcher hand-off and the UI
// half of a login. The workflow reaches it only through LoginPort.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/account_fields.h"
#include "app/shortcut.h"
#include "app/winui/window.h"
#include "config/config.h"
#include "workflow/app_state.h"
#include "workflow/login_workflow.h"

namespace app {

namespace internal {
class AppTesting;
}

inline constexpr char kFolderPrompt[] = "Select the FFXIV install folder (the one containing game/)";
inline constexpr char kInitialStatus[] = "Enter your credentials and press Log in.";

class app;
// The background half of a login: runs the attempt on its own task and, on
// every way out, ends the login and asks for the Log in button back.
void runLoginTask(app& a, workflow::LoginRequest request);

// The windows of the record. Start-up makes them before any other thread
// exists; they do not change afterwards.
struct Controls {
  HWND form = nullptr;
  HWND user = nullptr;
  HWND pass = nullptr;
  HWND otp = nullptr;
  HWND dlmChk = nullptr;
  HWND statusLbl = nullptr;
  HWND pathLbl = nullptr;
  HWND loginBtn = nullptr;
};

class app final : public workflow::AppState {
 public:
  explicit app(config::Config cfg);
  ~app() override;

  // Start-up, once, before the bridge is armed: the form (with its
  // controls) becomes the record's.
  void attachWindow(std::unique_ptr<winui::Form> form, const Controls& controls);
  const Controls& controls() const { return controls_; }
  winui::Form& form() { return *form_; }
  // The control object of one of the form's controls.
  winui::Control& control(HWND window);
  AccountFields& accountFields() { return accountFields_; }

  // UI thread.
  void browseFolder();
  // The keyboard focus where the player goes on: the first empty one of the
  // name and password fields; with both filled, the code field, or "Log in"
  // when the account's code comes from a stored secret.
  void focusFirstToFill();

  // The UI-thread bridge; setUIStatus, postNotice and requestReenableLogin
  // come with the shared state.
  void setLoginButtonEnabled(bool enabled);
  void startNoticePoller();
  void noticeTick();
  void nativeClickHandler(std::string_view name, HWND window, std::function<void()> action);
  void enableEnterToLogin();

  // The account's desktop shortcut (createAccountShortcut), and whether
  // Shift is held down now; tests put their own in place.
  base::Result<Shortcut> writeShortcut(std::string_view account) { return writeShortcut_(account); }
  bool shiftHeld() const { return shiftHeld_(); }

  // The official launcher hand-off (UI thread).
  void officialLauncherAction(HWND button);
  void openSELauncher();

  // The UI-thread half of a login; the rest runs in runLoginTask. gateAhead:
  // the gate's answer asked for while the window was made (an automatic
  // login), unused when the login first asks for the game folder.
  void startLogin(std::optional<workflow::GateAnswer> gateAhead = std::nullopt);
  // The background half: one attempt, from the gate check to the game start.
  void doLogin(const workflow::LoginRequest& request);
  // Starts the game (plainly, or through the plugin framework) -> its pid;
  // chosenLanguage is the player's stored choice (workflow::langInt).
  base::Result<int> launchGame(const auth::Result& result, std::string_view uniqueId, std::string_view gameFolder,
                               bool useDalamud, std::optional<int> chosenLanguage);

 private:
  friend class internal::AppTesting;

  void queueStatus(const char16_t* text) override;
  void requestClose() override;
  // The folder prompt shared by browseFolder, startLogin and openSELauncher:
  // a confirmed, non-empty folder is saved and shown; nullopt otherwise.
  std::optional<std::string> askForGamePath();

  std::unique_ptr<winui::Form> form_;
  Controls controls_;
  AccountFields accountFields_{*this};
  // The folder dialog and the background half of a login: tests put their
  // own in place (app/internal/app_testing.h).
  std::function<std::optional<std::string>(HWND owner, std::string_view prompt)> promptFolder_ = winui::BrowseFolder;
  std::function<void(app&, workflow::LoginRequest)> loginTask_ = runLoginTask;
  std::function<base::Result<Shortcut>(std::string_view account)> writeShortcut_ = [](std::string_view account) {
    return createAccountShortcut(account);
  };
  // The key's state as the system has it at this moment, not as this
  // thread's messages have seen it: at start none have come yet.
  std::function<bool()> shiftHeld_ = [] { return (GetAsyncKeyState(VK_SHIFT) & 0x8000) != 0; };
};

std::string gamePathLabel(std::string_view path);

// Replaces the clipboard's content with text as Unicode text. With
// keepPrivate the text is also kept out of clipboard history and cloud sync.
base::Status setClipboardText(std::string_view text, bool keepPrivate = false);
// Empties the clipboard when it still holds exactly text; what was copied
// since stays. True when it was emptied.
bool clearClipboardIfHolds(std::string_view text);

}  // namespace app
