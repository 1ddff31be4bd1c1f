#include "workflow/app_state.h"

#include <cassert>

#include "base/strings.h"
#include "base/utf.h"
#include "base/wipe.h"
#include "workflow/log.h"

namespace workflow {

config::Config AppState::settings() {
  std::lock_guard lock(mu_);
  return cfg_;
}

std::string AppState::gamePath() {
  std::lock_guard lock(mu_);
  return cfg_.GamePath;
}

AppState::~AppState() { config::WipeSecrets(cfg_); }

AppState::Change::~Change() { base::Wipe(text); }

base::Result<config::Snapshot> AppState::updateStore(const std::function<void(config::Config&)>& change) {
  return config::Update(change);
}

base::Result<std::optional<config::Snapshot>> AppState::readStoreIfChanged(std::string_view version) {
  return config::LoadIfChanged(version);
}

void AppState::apply(const Change& change, config::Config& c) {
  switch (change.kind) {
    case Change::Kind::kGamePath:
      c.GamePath = change.text;
      break;
    case Change::Kind::kDalamud:
      c.Dalamud = change.value != 0;
      break;
    case Change::Kind::kLogin:
      config::RememberLogin(c, change.user, change.text);
      break;
    case Change::Kind::kOtpSecret:
      config::SetOtpSecret(c, change.user, change.text);
      break;
    case Change::Kind::kAutoLogin:
      config::SetAutoLogin(c, change.user, change.value != 0);
      break;
    case Change::Kind::kLanguage:
      c.Language = change.value;
      break;
    case Change::Kind::kForget:
      config::ForgetAccount(c, change.user);
      break;
  }
}

void AppState::adopt(config::Snapshot stored) {
  config::WipeSecrets(cfg_);
  cfg_ = std::move(stored.Record);
  if (writing_) {
    for (const Change& change : *writing_) apply(change, cfg_);
  }
  for (const Change& change : pending_) apply(change, cfg_);
  version_ = std::move(stored.Version);
  ++adopted_;
  opened_ = true;
}

// A setter that finds a write under way leaves its change to the thread
// writing, which hands it to the store once its own write is back.
void AppState::updateSettings(Change change) {
  {
    std::lock_guard lock(mu_);
    apply(change, cfg_);
    pending_.push_back(std::move(change));
    if (saving_) return;
    saving_ = true;
  }
  writePending();
}

// The store gets the changes in the order they were made. A failed write
// is not reported: its changes stay in the settings for this run and go to
// the store with the next write.
void AppState::writePending() {
  for (;;) {
    std::shared_ptr<const std::vector<Change>> batch;
    {
      std::lock_guard lock(mu_);
      if (pending_.empty()) {
        saving_ = false;
        return;
      }
      batch = std::make_shared<const std::vector<Change>>(std::exchange(pending_, {}));
      writing_ = batch;
    }
    auto written = updateStore([&batch](config::Config& c) {
      for (const Change& change : *batch) apply(change, c);
    });
    std::lock_guard lock(mu_);
    writing_.reset();
    if (!written) {
      pending_.insert(pending_.begin(), batch->begin(), batch->end());
      saving_ = false;
      return;
    }
    adopt(std::move(*written));
  }
}

bool AppState::refreshFromStore() {
  std::string version;
  uint64_t adopted = 0;
  {
    std::lock_guard lock(mu_);
    version = version_;
    adopted = adopted_;
  }
  auto fresh = readStoreIfChanged(version);
  if (!fresh || !*fresh) return false;
  std::lock_guard lock(mu_);
  // A write of this instance came back meanwhile: what it wrote is newer.
  if (adopted_ != adopted) {
    config::WipeSecrets((*fresh)->Record);
    return false;
  }
  adopt(std::move(**fresh));
  return true;
}

void AppState::unsealSettings() {
  std::lock_guard lock(mu_);
  if (opened_) return;
  config::Unseal(cfg_);
  opened_ = true;
}

void AppState::setGamePath(const std::string& path) { updateSettings({Change::Kind::kGamePath, "", path, 0}); }

void AppState::setDalamud(bool on) { updateSettings({Change::Kind::kDalamud, "", "", on ? 1 : 0}); }

void AppState::saveCredentials(const std::string& user, const std::string& pass) {
  {
    // An account forgotten while its login ran stays forgotten.
    std::lock_guard lock(mu_);
    for (const std::string& gone : forgottenDuringLogin_) {
      if (base::EqualFoldAscii(gone, user)) return;
    }
  }
  updateSettings({Change::Kind::kLogin, user, pass, 0});
}

void AppState::setOtpSecret(const std::string& user, const std::string& secret) {
  updateSettings({Change::Kind::kOtpSecret, user, secret, 0});
}

void AppState::setAutoLogin(const std::string& user, bool on) {
  updateSettings({Change::Kind::kAutoLogin, user, "", on ? 1 : 0});
}

void AppState::setLanguage(int language) {
  assert(language >= 0 && language <= 3);
  updateSettings({Change::Kind::kLanguage, "", "", language});
}

void AppState::forgetAccount(const std::string& user) {
  if (busy()) {
    std::lock_guard lock(mu_);
    forgottenDuringLogin_.push_back(user);
  }
  updateSettings({Change::Kind::kForget, user, "", 0});
}

bool AppState::beginLogin() {
  if (busy_.exchange(true)) return false;
  std::lock_guard lock(mu_);
  forgottenDuringLogin_.clear();
  return true;
}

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
