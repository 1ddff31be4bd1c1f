// The application record shared by the window, the UI-thread bridge, the
// official launcher hand-off and the login workflow, and its operations.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/login_workflow.h"
#include "app/winui.h"
#include "config/config.h"

namespace kestrune {

inline constexpr char kFolderPrompt[] = "Select the FFXIV install folder (the one containing game/)";
inline constexpr char kInitialStatus[] = "Enter your credentials and press Log in.";

struct app;
// The background half of a login: runs the attempt on its own task and, on
// every way out, clears busy and asks for the Log in button back.
void runLoginTask(app& a, LoginRequest request);

struct app {
  config::Config cfg;  // under mu once the window exists
  HWND form = nullptr;
  HWND user = nullptr;
  HWND pass = nullptr;
  HWND otp = nullptr;
  HWND dlmChk = nullptr;
  HWND statusLbl = nullptr;
  HWND pathLbl = nullptr;
  HWND loginBtn = nullptr;
  std::atomic<bool> busy{false};
  std::mutex mu;
  // Status texts handed to the UI thread; they stay valid until the process
  // ends, so a queued request can never see a freed buffer.
  std::vector<std::unique_ptr<std::wstring>> inflight;
  std::string noticeTitle;
  std::string noticeText;
  bool reenableLogin = false;
  // Every procedure handed to the system; never released.
  std::vector<std::unique_ptr<winui::Callback>> pinned;
  std::map<HWND, WNDPROC> oldProcs;

  // The folder prompt; tests put a scripted answer in place of the dialog.
  std::function<std::optional<std::string>(HWND owner, std::string_view prompt)> promptFolder = winui::BrowseFolder;
  // Starts the background half of an accepted login request.
  std::function<void(app&, LoginRequest)> loginTask = runLoginTask;
  // Writes a copy of the settings to the store; tests record the copies.
  std::function<void(const config::Config&)> saveSettings = [](const config::Config& c) { (void)config::Save(c); };

  // Settings (any thread): changed under mu, then written to the store by
  // one thread at a time, always the newest copy.
  std::string gamePath();
  void setGamePath(const std::string& path);
  void setDalamud(bool on);
  void saveCredentials(const std::string& user, const std::string& pass);

  // UI thread.
  void browseFolder();
  // Any thread: asks the form to close, which ends the message loop.
  void closeApp();

  // The UI-thread bridge.
  void setUIStatus(std::string_view text);
  void postNotice(std::string_view title, std::string_view text);
  void requestReenableLogin();
  void setLoginButtonEnabled(bool enabled);
  void startNoticePoller();
  void noticeTick();
  void nativeClickHandler(std::string_view name, HWND window, std::function<void()> action);
  void enableEnterToLogin();

  // The official launcher hand-off (UI thread).
  void officialLauncherAction(HWND button);
  void openSELauncher();

  // The UI-thread half of a login; the rest runs in runLoginTask.
  void startLogin();
  // The background half: one attempt, from the gate check to the game start.
  void doLogin(const LoginRequest& request);
  // Starts the game (plainly, or through the plugin framework) -> its pid.
  base::Result<int> launchGame(const auth::Result& result, std::string_view uniqueId, std::string_view gameFolder,
                               bool useDalamud);

 private:
  // The folder prompt shared by browseFolder, startLogin and openSELauncher:
  // a confirmed, non-empty folder is saved and shown; nullopt otherwise.
  std::optional<std::string> askForGamePath();
  void persistSettings();
  bool saving = false;        // under mu: a thread is writing the store
  bool savePending = false;   // under mu: cfg changed since the last copy taken
};

std::string gamePathLabel(std::string_view path);

// Replaces the clipboard's content with text as Unicode text. With
// keepPrivate the text is also kept out of clipboard history and cloud sync.
base::Status setClipboardText(std::string_view text, bool keepPrivate = false);
// Empties the clipboard when it still holds exactly text; what was copied
// since stays. True when it was emptied.
bool clearClipboardIfHolds(std::string_view text);

}  // namespace kestrune
