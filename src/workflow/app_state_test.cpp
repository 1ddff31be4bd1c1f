// The state that the UI thread and background work share: settings written
// by one thread at a time, and status texts, notices, the busy flag and the
// close request crossing between threads while the UI side ticks.
#include "workflow/app_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <latch>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/path.h"
#include "base/utf.h"
#include "tests/support/temp_dir.h"

namespace workflow {
namespace {

// A store of the test's own in place of the file, doing in memory what
// config::Update and config::LoadIfChanged do; it keeps every record
// written.
class MemoryStore {
 public:
  base::Result<config::Snapshot> update(const std::function<void(config::Config&)>& change) {
    std::lock_guard lock(mu_);
    change(record_);
    written_.push_back(record_);
    return config::Snapshot{record_, std::to_string(written_.size())};
  }
  std::vector<config::Config> written() {
    std::lock_guard lock(mu_);
    return written_;
  }

 private:
  std::mutex mu_;
  config::Config record_;
  std::vector<config::Config> written_;
};

// The UI side as the program has it, with a queue of its own in place of
// the form's message queue: requests are carried out in the order queued,
// and the test calls the notice poller's tick. The store is the real one
// (in the test's AppData) unless the test gives one.
class QueuedUi final : public AppState {
 public:
  using AppState::AppState;

  struct Request {
    const char16_t* status = nullptr;  // nullptr: the close request
  };
  // UI thread: every request queued so far.
  std::deque<Request> take() {
    std::lock_guard lock(mu_);
    return std::exchange(queue_, {});
  }
  // Set once before other threads start: runs before each write.
  std::function<void()> beforeWrite = [] {};
  MemoryStore* store = nullptr;
  // Set once the close request is queued.
  std::atomic<bool> closeQueued{false};

 private:
  void queueStatus(const char16_t* text) override {
    std::lock_guard lock(mu_);
    queue_.push_back({text});
  }
  void requestClose() override {
    {
      std::lock_guard lock(mu_);
      queue_.push_back({nullptr});
    }
    closeQueued = true;
    closeQueued.notify_all();
  }
  base::Result<config::Snapshot> updateStore(const std::function<void(config::Config&)>& change) override {
    beforeWrite();
    return store != nullptr ? store->update(change) : AppState::updateStore(change);
  }

  std::mutex mu_;
  std::deque<Request> queue_;
};

// The first write stops until released: a slow disk, or another launcher
// holding the store.
class HeldWrite {
 public:
  std::function<void()> hook() {
    return [this] {
      std::unique_lock lock(mu_);
      if (held_) return;
      held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
    };
  }
  void waitUntilHeld() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return held_; });
  }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool held_ = false, released_ = false;
};

class Settings : public ::testing::Test {
 protected:
  Settings() : appData_("AppData", dir_.path()) {}
  static config::Config stored() { return config::Load().value_or(config::Config{"not read"}); }

  testsupport::TempDir dir_;
  testsupport::ScopedEnv appData_;
};

// A check-box click whose write is slow, and the login's credentials saved
// meanwhile: the store ends with both, never with the click's alone.
TEST_F(Settings, AChangeMadeDuringAWriteFollowsIt) {
  QueuedUi ui(config::Config{});
  HeldWrite held;
  ui.beforeWrite = held.hook();
  std::thread click([&] { ui.setDalamud(true); });
  held.waitUntilHeld();
  ui.saveCredentials("alice", "secret");
  held.release();
  click.join();
  const config::Config newest{"", "alice", "secret", true, {{"alice", "secret", ""}}};
  EXPECT_EQ(stored(), newest);
  EXPECT_EQ(ui.settings(), newest);
}

// Two launchers started on one store: A forgets an account and sets a
// secret, then B (which read the store before) logs in. The store holds
// exactly both changes, B takes A's in with its write, and A sees B's once
// it reads the store again.
TEST_F(Settings, TwoLaunchersKeepEachOthersChanges) {
  ASSERT_TRUE(config::Save({"C:\\g", "alice", "pa", false, {{"alice", "pa", ""}, {"bob", "pb", "SB"}, {"carol", "pc", ""}}}));
  QueuedUi a(stored());
  QueuedUi b(stored());
  a.forgetAccount("bob");
  a.setOtpSecret("Carol", "SC");
  b.saveCredentials("dave", "pd");
  const config::Config both{"C:\\g", "dave", "pd", false, {{"dave", "pd", ""}, {"alice", "pa", ""}, {"carol", "pc", "SC"}}};
  EXPECT_EQ(stored(), both);
  EXPECT_EQ(b.settings(), both);
  EXPECT_NE(a.settings(), both);
  EXPECT_TRUE(a.refreshFromStore());
  EXPECT_EQ(a.settings(), both);
  EXPECT_FALSE(a.refreshFromStore()) << "nothing new";
  EXPECT_FALSE(b.refreshFromStore()) << "its own write is nothing new";
}

// An account forgotten while its login runs is not remembered again when
// the login succeeds; the next login remembers it as usual.
TEST_F(Settings, ALoginEndingAfterItsAccountWasForgottenLeavesItForgotten) {
  ASSERT_TRUE(config::Save({"C:\\g", "alice", "pa", false, {{"alice", "pa", "SA"}}}));
  QueuedUi ui(stored());
  ASSERT_TRUE(ui.beginLogin());
  ui.forgetAccount("Alice");
  ui.saveCredentials("alice", "pa");
  ui.endLogin();
  EXPECT_EQ(config::FindAccount(stored(), "alice"), std::nullopt);
  ASSERT_TRUE(ui.beginLogin());
  ui.saveCredentials("alice", "pa");
  ui.endLogin();
  ASSERT_TRUE(config::FindAccount(stored(), "alice"));
  EXPECT_EQ(config::FindAccount(stored(), "alice")->OtpSecret, "") << "the forgotten secret came back";
}

// What another launcher wrote is read in while this one's own changes are
// on their way to the store, and they stay on top: the one being written
// and the one made after it.
TEST_F(Settings, ReadingTheStoreAgainKeepsChangesNotYetWritten) {
  ASSERT_TRUE(config::Save({"C:\\g", "alice", "pa", false, {{"alice", "pa", ""}}}));
  QueuedUi a(stored());
  QueuedUi b(stored());
  HeldWrite held;
  a.beforeWrite = held.hook();
  std::thread tick([&] { a.setDalamud(true); });
  held.waitUntilHeld();
  a.setOtpSecret("alice", "SA");
  b.saveCredentials("bob", "pb");
  EXPECT_TRUE(a.refreshFromStore());
  const config::Config all{"C:\\g", "bob", "pb", true, {{"bob", "pb", ""}, {"alice", "pa", "SA"}}};
  EXPECT_EQ(a.settings(), all);
  held.release();
  tick.join();
  EXPECT_EQ(stored(), all);
  EXPECT_EQ(a.settings(), all);
}

// A write that fails (no AppData) changes nothing on disk; its change stays
// in the settings and reaches the store with the next write.
TEST_F(Settings, AFailedWriteKeepsItsChangeForTheNext) {
  QueuedUi ui(config::Config{});
  {
    testsupport::ScopedEnv noAppData("AppData", "");
    ui.setGamePath("C:\\g");
  }
  EXPECT_FALSE(base::PathExists(config::Path().value_or("")));
  EXPECT_EQ(ui.gamePath(), "C:\\g");
  ui.setLanguage(2);
  config::Config want{"C:\\g"};
  want.Language = 2;
  EXPECT_EQ(stored(), want);
}

// Each text says who sent it and its place in that sender's sequence.
std::string Tagged(const std::string& sender, int index) { return sender + ":" + std::to_string(index); }
std::pair<std::string, int> Untag(const std::string& text) {
  const size_t colon = text.rfind(':');
  return {text.substr(0, colon), std::stoi(text.substr(colon + 1))};
}

// Several threads post status texts and notices while the UI side ticks,
// takes logins one at a time and saves check-box clicks; the last login
// closes the app while status texts still arrive. Run under ThreadSanitizer
// (preset native-tsan) it proves the shared state free of races; under
// AddressSanitizer that every queued status text is still readable when the
// UI side carries it out.
TEST(AppStateStress, PostingWhileTheUiTicksAndTheAppClosesMidway) {
  constexpr int kStatusPosters = 3;
  constexpr int kTexts = 200;  // per status poster; the close comes after half
  constexpr int kNoticePosters = 3;
  constexpr int kNotices = 100;  // per notice poster
  constexpr int kAttempts = 5;   // the last one closes the app
  constexpr int kClicks = 40;

  QueuedUi ui(config::Config{});
  MemoryStore store;
  ui.store = &store;

  std::latch uiRunning(1);
  std::latch statusHalfway(kStatusPosters);
  std::vector<std::thread> posters;
  for (int p = 0; p < kStatusPosters; ++p) {
    posters.emplace_back([&, p] {
      const std::string sender = "status" + std::to_string(p);
      uiRunning.wait();
      for (int i = 0; i < kTexts; ++i) {
        if (i == kTexts / 2) {
          statusHalfway.count_down();
          ui.closeQueued.wait(false);  // the rest arrives after the close
        }
        ui.setUIStatus(Tagged(sender, i));
      }
    });
  }
  std::atomic<int> noticePostersDone{0};
  for (int p = 0; p < kNoticePosters; ++p) {
    posters.emplace_back([&, p] {
      const std::string sender = "notice" + std::to_string(p);
      uiRunning.wait();
      for (int i = 0; i < kNotices; ++i) ui.postNotice(sender, Tagged(sender, i));
      ++noticePostersDone;
    });
  }

  // A login attempt: some texts and the credentials; a failed one ends with
  // a notice, the last one starts the game and closes the app halfway
  // through the status posters' texts. Either way the finishing step runs.
  auto attempt = [&](int k) {
    ui.setUIStatus(Tagged("attempt", k));
    ui.saveCredentials("user" + std::to_string(k), "pass");
    if (k < kAttempts - 1) {
      ui.postNotice("Login failed", Tagged("attempt", k));
    } else {
      statusHalfway.wait();
      ui.closeApp();
    }
    ui.endLogin();
    ui.requestReenableLogin();
  };

  // The UI thread: carries out queued requests until the close and ticks.
  // Once the notice posters are through, Log in is pressed whenever the
  // button is enabled, and the check box is clicked while an attempt runs.
  std::vector<std::string> shown;    // notice texts, in the order shown
  std::vector<std::string> applied;  // status texts, in the order carried out
  std::optional<std::string> lastOfNoticePosters;
  bool buttonEnabled = true;
  int attemptsStarted = 0;
  int clicks = 0;
  std::vector<std::thread> attempts;
  auto tick = [&] {
    const AppState::TickWork work = ui.takeTickWork();
    if (work.reenableLogin) {
      EXPECT_FALSE(buttonEnabled) << "the button was asked for twice for one attempt";
      buttonEnabled = true;
    }
    if (work.notice) shown.push_back(work.notice->text);
  };
  uiRunning.count_down();
  for (bool closed = false; !closed; std::this_thread::yield()) {
    for (const QueuedUi::Request& request : ui.take()) {
      if (request.status == nullptr) {
        closed = true;  // the form is gone: nothing queued later is carried out
        break;
      }
      applied.push_back(base::Utf16ToUtf8(request.status));
    }
    if (closed) break;
    tick();
    if (!lastOfNoticePosters && noticePostersDone == kNoticePosters) {
      tick();  // whatever was still pending
      lastOfNoticePosters = shown.empty() ? "none:-1" : shown.back();
    }
    if (lastOfNoticePosters && buttonEnabled && attemptsStarted < kAttempts) {
      EXPECT_TRUE(ui.beginLogin()) << "Log in was enabled while an attempt ran";
      buttonEnabled = false;
      attempts.emplace_back(attempt, attemptsStarted++);
    }
    if (!buttonEnabled && clicks < kClicks) ui.setDalamud(clicks++ % 2 == 0);
  }
  for (auto& t : posters) t.join();
  for (auto& t : attempts) t.join();

  // Status texts: from each sender, its own texts in the order sent, none
  // skipped, and every one queued before the close carried out.
  std::map<std::string, int> next;
  for (const std::string& text : applied) {
    const auto [sender, index] = Untag(text);
    EXPECT_EQ(index, next[sender]++) << text;
  }
  for (int p = 0; p < kStatusPosters; ++p) EXPECT_GE(next["status" + std::to_string(p)], kTexts / 2);
  EXPECT_EQ(next["attempt"], kAttempts);

  // Notices: each shown once at most, each poster's in the order posted.
  // The slot keeps the newest, so the last one shown when the posters were
  // through is one poster's last notice, never an older one left behind.
  // Each failed attempt's notice was shown before the next attempt began.
  ASSERT_EQ(attemptsStarted, kAttempts);
  ASSERT_TRUE(lastOfNoticePosters.has_value());
  EXPECT_EQ(Untag(*lastOfNoticePosters).second, kNotices - 1) << *lastOfNoticePosters;
  std::vector<std::string> fromAttempts;
  std::map<std::string, int> lastIndex;
  for (const std::string& text : shown) {
    const auto [sender, index] = Untag(text);
    if (sender == "attempt") {
      fromAttempts.push_back(text);
      continue;
    }
    const auto [it, first] = lastIndex.try_emplace(sender, index);
    if (!first) {
      EXPECT_GT(index, it->second) << text;
      it->second = index;
    }
  }
  std::vector<std::string> failed;
  for (int k = 0; k < kAttempts - 1; ++k) failed.push_back(Tagged("attempt", k));
  EXPECT_EQ(fromAttempts, failed);

  // The finishing step ran after the close; the store holds the newest
  // settings, whichever thread wrote them.
  EXPECT_FALSE(ui.busy());
  const std::vector<config::Config> written = store.written();
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(written.back(), ui.settings());
  EXPECT_EQ(written.back().User, "user" + std::to_string(kAttempts - 1));
}

}  // namespace
}  // namespace workflow
