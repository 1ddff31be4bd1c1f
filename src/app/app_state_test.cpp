// The state that the UI thread and background work share: settings written
// by one thread at a time.
#include "app/app_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrune {
namespace {

// The UI side as the program has it, with a queue of its own in place of
// the form's message queue: requests are carried out in the order queued,
// and the test calls the notice poller's tick.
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
  // Set once before other threads start.
  std::function<void(const config::Config&)> onWrite = [](const config::Config&) {};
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
  void writeSettings(const config::Config& copy) override { onWrite(copy); }

  std::mutex mu_;
  std::deque<Request> queue_;
};

// A check-box click whose write is slow, and the login's credentials saved
// meanwhile: the store ends with both, never with the click's older copy.
TEST(Settings, AnOlderCopyNeverOverwritesANewerOne) {
  QueuedUi ui(config::Config{});
  std::mutex mu;
  std::condition_variable changed;
  bool clickWriting = false, released = false;
  std::vector<config::Config> written;
  ui.onWrite = [&](const config::Config& c) {
    std::unique_lock lock(mu);
    if (!clickWriting) {
      clickWriting = true;
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
    }
    written.push_back(c);
  };
  std::thread click([&] { ui.setDalamud(true); });
  {
    std::unique_lock lock(mu);
    changed.wait(lock, [&] { return clickWriting; });
  }
  ui.saveCredentials("alice", "secret");
  {
    std::lock_guard lock(mu);
    released = true;
    changed.notify_all();
  }
  click.join();
  const config::Config newest{"", "alice", "secret", true};
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(written.back(), newest);
  EXPECT_EQ(ui.settings(), newest);
}

}  // namespace
}  // namespace kestrune
