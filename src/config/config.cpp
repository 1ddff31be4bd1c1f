#include "config/config.h"
#include "config/internal/config.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "base/base64.h"
#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/wipe.h"
#include "build_settings.h"
#include "logx/logx.h"
#include "config/internal/store_lock.h"
#include "sys/digest.h"
#include "sys/dirs.h"
#include "sys/environment.h"
#include "sys/file.h"
#include "sys/protect.h"

namespace config {

void (*internal::afterTempWritten)() = nullptr;

namespace {

// One thread of this process at a time; other processes wait on the lock
// file.
std::mutex storeMu;

std::string lockPath(const std::string& store) { return store + ".lock"; }

// Tells one store text from another; empty for no store.
std::string versionOf(std::string_view text) { return text.empty() ? "" : base::HexLower(sys::Sha1(text)); }

// A protected text as the store holds it: Base64 of the sealed bytes.
base::Result<std::string> sealText(const std::string& plain) {
  if (plain.empty()) return plain;
  auto sealed = sys::ProtectData(plain);
  if (!sealed) return base::Fail(sealed.error());
  base::WipeAtExit wipeSealed(*sealed);
  return base::Base64Encode(*sealed);
}

// A store written before the password was protected holds it in plain
// text; the next Save protects it.
void unsealText(std::string& text) {
  if (text.empty()) return;
  auto sealed = base::Base64Decode(text);
  if (!sealed) return;
  base::WipeAtExit wipeSealed(*sealed);
  if (auto plain = sys::UnprotectData(*sealed)) base::ReplaceWiping(text, *plain);
}

// Every text of c that the store keeps protected.
std::vector<std::string*> sealedTexts(Config& c) {
  std::vector<std::string*> texts{&c.Pass};
  for (Account& a : c.Accounts) {
    texts.push_back(&a.Pass);
    texts.push_back(&a.OtpSecret);
  }
  return texts;
}

// The store's text for c with every protected text sealed.
base::Result<std::string> sealedStoreText(const Config& c) {
  Config stored = c;
  struct Wiped {
    Config& c;
    ~Wiped() { WipeSecrets(c); }
  } wipeStored{stored};
  for (std::string* text : sealedTexts(stored)) {
    auto sealed = sealText(*text);
    if (!sealed) return base::Fail(sealed.error());
    base::ReplaceWiping(*text, *sealed);
  }
  return encodeStore(stored, build::kStoreKey);
}

// The list's first account is the store's "user" and "pass": a store
// written before the list existed, or by a build without it, reads as that
// one account.
void keepUserFirst(Config& c) {
  if (c.User.empty() || c.Accounts.empty()) return;
  Account first{c.User, c.Pass, "", false};
  const auto listed =
      std::find_if(c.Accounts.begin(), c.Accounts.end(), [&](const Account& a) { return base::EqualFoldAscii(a.User, c.User); });
  if (listed != c.Accounts.end()) {
    first.OtpSecret = std::move(listed->OtpSecret);
    first.AutoLogin = listed->AutoLogin;
    WipeSecrets(*listed);
    c.Accounts.erase(listed);
  }
  c.Accounts.insert(c.Accounts.begin(), std::move(first));
  if (c.Accounts.size() > kMaxAccounts) {
    WipeSecrets(c.Accounts.back());
    c.Accounts.pop_back();
  }
}

// "config.damaged-20260314-093005": the time of the move, in UTC.
std::string damagedName(const std::string& store) {
  using namespace std::chrono;
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date(day);
  const hh_mm_ss time(now - day);
  const std::string name = base::Sprintf("%s.damaged-%04d%02d%02d-%02d%02d%02d", store, static_cast<int>(date.year()),
                                         static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                         time.hours().count(), time.minutes().count(), time.seconds().count());
  std::string free = name;
  for (int n = 2; sys::StatPath(free); ++n) free = base::Sprintf("%s-%d", name, n);
  return free;
}

// The store's text; empty when there is none. Under the lock.
base::Result<std::string> readText(const std::string& path) {
  auto text = sys::ReadFileAll(path);
  if (!text) {
    if (base::Is(text.error(), base::ErrNotExist)) return std::string();
    return base::Fail(text.error());
  }
  return text;
}

// The record in the store's text, sealed. A damaged account entry is left
// out with a line in the log. A store that cannot be decoded at all is
// moved aside first, so that nothing ever overwrites it: then nullopt, and
// the store is gone. Under the lock.
base::Result<std::optional<Config>> decodeText(const std::string& path, const std::string& text) {
  if (text.empty()) return Config{};
  std::vector<base::Error> skipped;
  std::optional<Config> c = decodeStore(text, build::kStoreKey, &skipped);
  for (const base::Error& why : skipped) {
    logx::Log(logx::kLauncherTag, "skipping a damaged account entry (%v)", why);
  }
  if (c) {
    keepUserFirst(*c);
    return c;
  }
  const std::string aside = damagedName(path);
  if (auto moved = sys::RenameReplacing(path, aside); !moved) {
    return base::Fail(base::Errorf("keep the undecodable settings store: %w", moved.error()));
  }
  logx::Log(logx::kLauncherTag, "settings store could not be decoded; kept as %s", aside);
  return std::optional<Config>();
}

// Under both locks: the store as it stands is read, change turns its
// record (sealed) into the one to write, which is written through the
// temporary file.
base::Result<Snapshot> rewrite(const std::function<void(Config&)>& change) {
  std::lock_guard inProcess(storeMu);
  auto path = Path();
  if (!path) return base::Fail(path.error());
  if (auto made = sys::MakeDirAll(base::DirName(*path), sys::kPrivateDirMode); !made) return base::Fail(made.error());
  auto lock = StoreLock::Acquire(lockPath(*path));
  if (!lock) return base::Fail(lock.error());
  auto text = readText(*path);
  if (!text) return base::Fail(text.error());
  base::WipeAtExit wipeText(*text);
  auto read = decodeText(*path, *text);
  if (!read) return base::Fail(read.error());
  Snapshot written{std::move(*read).value_or(Config{}), ""};
  change(written.Record);
  auto out = sealedStoreText(written.Record);
  if (!out) {
    WipeSecrets(written.Record);
    return base::Fail(out.error());
  }
  base::WipeAtExit wipeOut(*out);
  const std::string tmp = *path + ".tmp";
  base::Status saved = sys::WritePrivateFile(tmp, *out);
  if (saved) {
    if (internal::afterTempWritten) internal::afterTempWritten();
    saved = sys::RenameReplacing(tmp, *path);
  }
  if (!saved) {
    WipeSecrets(written.Record);
    return base::Fail(saved.error());
  }
  written.Version = versionOf(*out);
  return written;
}

}  // namespace

base::Result<std::string> Path() {
  const std::string appData = sys::Getenv("AppData");
  if (appData.empty()) return base::Fail("%AppData% is not defined");
  return base::JoinPath({appData, "kestrune", "config"});
}

base::Result<Config> Load() {
  auto c = LoadSealed();
  if (c) Unseal(*c);
  return c;
}

void Unseal(Config& c) {
  for (std::string* text : sealedTexts(c)) unsealText(*text);
}

base::Result<Config> LoadSealed() {
  std::lock_guard inProcess(storeMu);
  auto path = Path();
  if (!path) return base::Fail(path.error());
  // Without the store's folder there is no store, and nothing to lock.
  auto lock = StoreLock::Acquire(lockPath(*path));
  if (!lock && !base::Is(lock.error(), base::ErrNotExist)) return base::Fail(lock.error());
  auto text = readText(*path);
  if (!text) return base::Fail(text.error());
  base::WipeAtExit wipeText(*text);
  auto read = decodeText(*path, *text);
  if (!read) return base::Fail(read.error());
  return std::move(*read).value_or(Config{});
}

base::Result<std::optional<Snapshot>> LoadIfChanged(std::string_view version) {
  std::lock_guard inProcess(storeMu);
  auto path = Path();
  if (!path) return base::Fail(path.error());
  auto lock = StoreLock::Acquire(lockPath(*path));
  if (!lock && !base::Is(lock.error(), base::ErrNotExist)) return base::Fail(lock.error());
  auto text = readText(*path);
  if (!text) return base::Fail(text.error());
  base::WipeAtExit wipeText(*text);
  Snapshot now{Config{}, versionOf(*text)};
  if (now.Version == version) return std::optional<Snapshot>();
  auto read = decodeText(*path, *text);
  if (!read) return base::Fail(read.error());
  if (*read) {
    now.Record = std::move(**read);
    Unseal(now.Record);
  } else {
    now.Version.clear();  // moved aside: no store now
  }
  return std::optional<Snapshot>(std::move(now));
}

base::Status Save(const Config& c) {
  auto written = rewrite([&](Config& stored) {
    WipeSecrets(stored);
    stored = c;
  });
  if (!written) return base::Fail(written.error());
  WipeSecrets(written->Record);
  return {};
}

base::Result<Snapshot> Update(const std::function<void(Config&)>& change) {
  return rewrite([&](Config& stored) {
    Unseal(stored);
    change(stored);
  });
}

}  // namespace config
