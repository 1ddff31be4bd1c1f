// The part of the application record that any thread may use: the settings
// copy, the busy flag, the pending notice and the status texts handed to the
// UI thread. It touches no window: the program reaches its form through the
// three outlets at the bottom, and the UI thread takes the notice poller's
// work with takeTickWork.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"

namespace workflow {

class AppState {
 public:
  explicit AppState(config::Config cfg) : cfg_(std::move(cfg)) {}
  virtual ~AppState() = default;
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Settings (any thread): changed under mu, then written to the store by
  // one thread at a time, always the newest copy.
  config::Config settings();
  std::string gamePath();
  void setGamePath(const std::string& path);
  void setDalamud(bool on);
  // Remembers the account (first in the list) with this password.
  void saveCredentials(const std::string& user, const std::string& pass);
  // The account's one-time code secret (empty: none); a name not yet
  // remembered joins the list without a password.
  void setOtpSecret(const std::string& user, const std::string& secret);
  void forgetAccount(const std::string& user);
  // Opens the settings' protected texts in place (config::Unseal) when they
  // were read sealed; nothing is written.
  void unsealSettings();

  // The login under way. Only the UI thread begins one, and only the owner
  // of the attempt ends it.
  [[nodiscard]] bool beginLogin();  // false when one is under way already
  void endLogin();
  bool busy() const { return busy_.load(); }

  // The window, from any thread; none of these waits for the UI thread.
  void setUIStatus(std::string_view text);
  void postNotice(std::string_view title, std::string_view text);
  void requestReenableLogin();
  // Asks the form to close, which ends the message loop.
  void closeApp();

  // What one tick of the notice poller has to do on the UI thread.
  struct Notice {
    std::string title;
    std::string text;
  };
  struct TickWork {
    bool reenableLogin = false;
    std::optional<Notice> notice;
  };
  TickWork takeTickWork();

 private:
  // Queues "show text in the status label" to the UI thread without
  // waiting; text stays valid until the process ends.
  virtual void queueStatus(const char16_t* text) = 0;
  virtual void requestClose() = 0;
  // Writes a copy of the settings to the store.
  virtual void writeSettings(const config::Config& copy) = 0;

  void updateSettings(const std::function<void(config::Config&)>& change);

  std::atomic<bool> busy_{false};
  std::mutex mu_;  // guards the fields below
  config::Config cfg_;
  bool saving_ = false;       // a thread is writing the store
  bool savePending_ = false;  // cfg_ changed since the last copy taken
  // Every status text handed to the UI thread, in the order handed; never
  // shortened, so a queued request can never see a freed buffer.
  std::vector<std::unique_ptr<std::u16string>> inflight_;
  std::string noticeTitle_;
  std::string noticeText_;  // a notice is pending while this is not empty
  bool reenableLogin_ = false;
};

}  // namespace workflow
