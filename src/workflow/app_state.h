// The part of the application record that any thread may use: the settings
// copy, the busy flag, the pending notice and the status texts handed to the
// UI thread. It touches no window: the program reaches its form through the
// three outlets at the bottom, and the UI thread takes the notice poller's
// work with takeTickWork.
#pragma once

#include <atomic>
#include <cstdint>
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
  virtual ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Settings (any thread): changed under mu, then handed to the store by one
  // thread at a time. Other launchers may share the store: each write
  // applies only this instance's changes to the store as it stands then
  // (config::Update), and the settings take in what the others wrote.
  config::Config settings();
  std::string gamePath();
  void setGamePath(const std::string& path);
  void setDalamud(bool on);
  // Remembers the account (first in the list) with this password.
  void saveCredentials(const std::string& user, const std::string& pass);
  // The account's one-time code secret (empty: none); a name not yet
  // remembered joins the list without a password.
  void setOtpSecret(const std::string& user, const std::string& secret);
  // The account's automatic login at start; as setOtpSecret for a name not
  // yet remembered.
  void setAutoLogin(const std::string& user, bool on);
  // The game's language number, 0 to 3.
  void setLanguage(int language);
  void forgetAccount(const std::string& user);
  // Opens the settings' protected texts in place (config::Unseal) when they
  // were read sealed; nothing is written.
  void unsealSettings();
  // Reads the store again when another launcher has written it since this
  // one last read or wrote it; this one's changes not yet written stay on
  // top. For the UI thread before it shows the accounts. True when the
  // settings were read again.
  bool refreshFromStore();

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

 protected:
  // The store: config::Update and config::LoadIfChanged. Tests watch them
  // or put a store of their own in place.
  virtual base::Result<config::Snapshot> updateStore(const std::function<void(config::Config&)>& change);
  virtual base::Result<std::optional<config::Snapshot>> readStoreIfChanged(std::string_view version);

 private:
  // Queues "show text in the status label" to the UI thread without
  // waiting; text stays valid until the process ends.
  virtual void queueStatus(const char16_t* text) = 0;
  virtual void requestClose() = 0;

  // One change of the settings, kept until the store has it.
  struct Change {
    enum class Kind { kGamePath, kDalamud, kLogin, kOtpSecret, kAutoLogin, kLanguage, kForget };
    Kind kind;
    std::string user;
    std::string text;  // the game folder, password or secret
    int value = 0;     // Dalamud or automatic login on (1) or off (0); the language
    ~Change();         // wipes text
    Change(Kind k, std::string u, std::string t, int v) : kind(k), user(std::move(u)), text(std::move(t)), value(v) {}
    Change(const Change&) = default;
    Change(Change&&) = default;
    Change& operator=(const Change&) = default;
    Change& operator=(Change&&) = default;
  };
  static void apply(const Change& change, config::Config& c);
  void updateSettings(Change change);
  void writePending();
  // Under mu: the settings become what the store holds, with the changes
  // not yet in it on top.
  void adopt(config::Snapshot stored);

  std::atomic<bool> busy_{false};
  std::mutex mu_;  // guards the fields below
  // Accounts forgotten while the login under way ran: it does not
  // remember them again.
  std::vector<std::string> forgottenDuringLogin_;
  config::Config cfg_;
  std::string version_;  // of the store as this instance last read or wrote it
  uint64_t adopted_ = 0;  // counts the times cfg_ became what the store held
  bool opened_ = false;  // cfg_ came from the store opened: nothing to unseal
  bool saving_ = false;  // a thread is writing the store
  std::vector<Change> pending_;                   // not yet handed to the store, oldest first
  std::shared_ptr<const std::vector<Change>> writing_;  // handed to the store, not yet back
  // Every status text handed to the UI thread, in the order handed; never
  // shortened, so a queued request can never see a freed buffer.
  std::vector<std::unique_ptr<std::u16string>> inflight_;
  std::string noticeTitle_;
  std::string noticeText_;  // a notice is pending while this is not empty
  bool reenableLogin_ = false;
};

}  // namespace workflow
