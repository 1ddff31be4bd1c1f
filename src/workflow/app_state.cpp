#include "workflow/app_state.h"

#include "workflow/log.h"
#include "base/utf.h"

namespace workflow {

config::Config AppState::settings() {
  std::lock_guard lock(mu_);
  return cfg_;
}

std::string AppState::gamePath() {
  std::lock_guard lock(mu_);
  return cfg_.GamePath;
}

// A setter that finds a write under way leaves its change to the thread
// writing, which takes a new copy once it is done: an older copy never
// reaches the store after a newer one. A failed write is not reported: the
// settings keep the new value for this run.
void AppState::updateSettings(const std::function<void(config::Config&)>& change) {
  {
    std::lock_guard lock(mu_);
    change(cfg_);
    savePending_ = true;
    if (saving_) return;
    saving_ = true;
  }
  for (;;) {
    config::Config copy;
    {
      std::lock_guard lock(mu_);
      if (!savePending_) {
        saving_ = false;
        return;
      }
      savePending_ = false;
      copy = cfg_;
    }
    writeSettings(copy);
  }
}

void AppState::unsealSettings() {
  std::lock_guard lock(mu_);
  config::Unseal(cfg_);
}

void AppState::setGamePath(const std::string& path) {
  updateSettings([&](config::Config& c) { c.GamePath = path; });
}

void AppState::setDalamud(bool on) {
  updateSettings([&](config::Config& c) { c.Dalamud = on; });
}

void AppState::saveCredentials(const std::string& user, const std::string& pass) {
  updateSettings([&](config::Config& c) { config::RememberLogin(c, user, pass); });
}

void AppState::setOtpSecret(const std::string& user, const std::string& secret) {
  updateSettings([&](config::Config& c) { config::SetOtpSecret(c, user, secret); });
}

void AppState::forgetAccount(const std::string& user) {
  updateSettings([&](config::Config& c) { config::ForgetAccount(c, user); });
}

bool AppState::beginLogin() { return !busy_.exchange(true); }

void AppState::endLogin() { busy_.store(false); }

void AppState::setUIStatus(std::string_view text) {
  // A zero character ends the window text there: the label shows what
  // comes before it.
  auto buffer = std::make_unique<std::u16string>(base::Utf8ToUtf16(text));
  const char16_t* raw = buffer->c_str();
  {
    std::lock_guard lock(mu_);
    inflight_.push_back(std::move(buffer));
  }
  queueStatus(raw);
}

void AppState::postNotice(std::string_view title, std::string_view text) {
  {
    std::lock_guard lock(mu_);
    noticeTitle_ = title;
    noticeText_ = text;
  }
  logf("UI notice queued: %q", title);
}

void AppState::requestReenableLogin() {
  std::lock_guard lock(mu_);
  reenableLogin_ = true;
}

void AppState::closeApp() {
  logf("closing app after launch");
  requestClose();
}

AppState::TickWork AppState::takeTickWork() {
  TickWork work;
  {
    std::lock_guard lock(mu_);
    if (!noticeText_.empty()) {
      work.notice = Notice{std::exchange(noticeTitle_, {}), std::exchange(noticeText_, {})};
    }
    work.reenableLogin = std::exchange(reenableLogin_, false);
  }
  // A new attempt may have started since the request (Enter right after the
  // last one ended): its own end asks again.
  if (busy_.load()) work.reenableLogin = false;
  return work;
}

}  // namespace workflow
