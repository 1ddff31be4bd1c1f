// One of two launchers changing one store in turn, for the test that no
// change is lost between processes. Arguments: this child's account name,
// the other child's, and the number of steps.
//
// Step k waits until the other child's account shows its step k - 1, so
// the two children's steps come in turn and each pair may race. Each step
// is one config::Update that appends "k," to this child's account secret,
// remembers or forgets its account "<name>-x" by turns and sets the game
// folder to "<name>k"; inside it the child first checks that the store
// holds every one of its own earlier changes. Prints "done", or what it
// found missing and exits with 1, leaving "stopped" as its secret so that
// the other child stops too. The store is the one of the inherited
// AppData.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "config/config.h"

namespace {

// The other child may stop: a safety net, far beyond any step's time.
constexpr auto kOtherStepLimit = std::chrono::seconds(120);

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string stepsUpTo(int k) {
  std::string steps;
  for (int i = 1; i <= k; ++i) steps += std::to_string(i) + ",";
  return steps;
}

std::string secretOf(const config::Config& c, const std::string& user) {
  const auto account = config::FindAccount(c, user);
  return account ? account->OtpSecret : "";
}

constexpr char kStopped[] = "stopped";

// Tells the other child to stop waiting for this one.
int stop(const std::string& name, const std::string& why) {
  say(why);
  (void)config::Update([&](config::Config& c) { config::SetOtpSecret(c, name, kStopped); });
  return 1;
}

int stepsOf(const config::Config& c, const std::string& user) {
  const std::string secret = secretOf(c, user);
  int steps = 0;
  for (char ch : secret) steps += ch == ',';
  return steps;
}

// What step k - 1 left of this child's changes, or "" when all is there.
std::string missing(const config::Config& c, const std::string& name, int k) {
  if (const std::string secret = secretOf(c, name); secret != stepsUpTo(k - 1)) {
    return "step " + std::to_string(k) + ": secret " + secret + ", want " + stepsUpTo(k - 1);
  }
  const bool wantX = (k - 1) % 2 == 1;
  if (config::FindAccount(c, name + "-x").has_value() != wantX) {
    return "step " + std::to_string(k) + ": " + name + "-x " + (wantX ? "missing" : "back");
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    say("usage: update_child name other steps");
    return 2;
  }
  const std::string name = argv[1];
  const std::string other = argv[2];
  const int steps = std::atoi(argv[3]);
  for (int k = 1; k <= steps; ++k) {
    const auto waitedSince = std::chrono::steady_clock::now();
    for (;;) {
      auto now = config::Load();
      if (!now) return stop(name, "load: " + now.error().Text());
      if (stepsOf(*now, other) >= k - 1) break;
      if (secretOf(*now, other) == kStopped || std::chrono::steady_clock::now() - waitedSince > kOtherStepLimit) {
        return stop(name, "the other child stopped before its step " + std::to_string(k - 1));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::string lost;
    auto written = config::Update([&](config::Config& c) {
      lost = missing(c, name, k);
      config::SetOtpSecret(c, name, secretOf(c, name) + std::to_string(k) + ",");
      if (k % 2 == 1) {
        config::SetOtpSecret(c, name + "-x", "x");
      } else {
        config::ForgetAccount(c, name + "-x");
      }
      c.GamePath = name + std::to_string(k);
    });
    if (!written) return stop(name, "update: " + written.error().Text());
    if (!lost.empty()) return stop(name, lost);
  }
  say("done");
  return 0;
}
