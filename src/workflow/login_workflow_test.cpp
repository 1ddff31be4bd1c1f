/*
 * Runs whole login attempts against a fake LoginPort and checks what the window, the services and
 * the log get to see. FakePort answers from preset results and records its calls as events, so a
 * test can compare an entire attempt with an expected sequence. Most tests go through run(), which
 * fixes the environment, clears the log, and checks that the attempt ended properly before it
 * returns the new log lines. Credential saves are kept apart from the events because the workflow
 * makes them on another thread while the second gate check runs.
 */
#include "workflow/login_workflow.h"

#include "workflow/internal/login_workflow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <deque>
#include <mutex>

#include "logx/logx.h"
#include "otp/secret.h"
#include "otp/totp.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace workflow {
namespace {

using internal::firstLine;
using internal::gateLang;
using internal::gateNoticeText;

// Every line logged since the last take, whole.
std::vector<std::string> takeLog() { return testsupport::LogCapture::Of("").Take(); }

// One recorded call: its kind and up to two texts, which stay empty when not given, so {"end"} is
// a complete event. The defaulted comparison lets tests compare whole sequences.
struct Event {
  std::string kind, a, b;
  bool operator==(const Event&) const = default;
};

// A LoginPort with preset answers. Without changes it lets an attempt succeed: the gate is open,
// the login and registration work, no patches are pending and the game starts with pid 4242. Tests
// alter the public fields before the run and read the records after it.
class FakePort final : public LoginPort {
 public:
  // Answers for CheckGate, used up from the front; once none is left the gate counts as open.
  std::deque<base::Result<auth::GateStatus>> gates;
  // Region 2 here differs from the region 1 that run() makes the attempt send, so the two cannot
  // be confused in events or log lines.
  base::Result<auth::Result> login = auth::Result{"abcdefgh12", 2, true, true, 5};
  base::Result<auth::Registration> registration = auth::Registration{"uniq-12345", {}};
  base::Result<int> pid = 4242;
  std::vector<Event> events;
  std::mutex mu;
  std::vector<Event> saves;  // guarded by mu
  // How many saves were finished when launchGame was called.
  size_t savesAtLaunch = 0;
  // Hooks run inside saveCredentials and CheckGate, with which a test can hold up either call.
  std::function<void()> duringSave, duringGate;

  // events has no lock: it is written by the calls the attempt makes on its own thread, while
  // saveCredentials, which may run on another, keeps to saves.
  void setUIStatus(std::string_view t) override { events.push_back({"status", std::string(t)}); }
  void postNotice(std::string_view title, std::string_view t) override {
    events.push_back({"notice", std::string(title), std::string(t)});
  }
  void requestReenableLogin() override { events.push_back({"reenable"}); }
  void endLogin() override { events.push_back({"end"}); }
  // The store is written on a thread of its own: saves are kept apart from
  // the events, in the order they came.
  void saveCredentials(const std::string& u, const std::string& p) override {
    // Runs before mu is taken, so a hook that waits does not hold the lock, and the save is
    // recorded after the hook is done.
    if (duringSave) duringSave();
    std::lock_guard lock(mu);
    saves.push_back({"save", u, p});
  }
  void closeApp() override { events.push_back({"close"}); }
  base::Result<auth::GateStatus> CheckGate(std::string_view lang) override {
    // Recorded before the hook and the answer, so a gate call shows up even when its answer is a
    // failure.
    events.push_back({"gate", std::string(lang)});
    if (duringGate) duringGate();
    if (gates.empty()) return auth::GateStatus{true, "", ""};
    auto g = gates.front();
    gates.pop_front();
    return g;
  }
  base::Result<auth::Result> Login(std::string_view u, std::string_view p, std::string_view otp, int64_t region) override {
    // User, password and code are joined with slashes; the one-time code test cuts the code out
    // again after the last slash.
    events.push_back({"login", std::string(u) + "/" + std::string(p) + "/" + std::string(otp), std::to_string(region)});
    return login;
  }
  base::Result<auth::Registration> RegisterSession(std::string_view sid, std::string_view folder, int64_t maxEx) override {
    events.push_back({"register", std::string(sid) + " " + std::to_string(maxEx), std::string(folder)});
    return registration;
  }
  base::Result<int> launchGame(const auth::Result& r, std::string_view uid, std::string_view folder, bool dalamud,
                               std::optional<int> language) override {
    events.push_back({"launch", std::string(uid) + " " + r.SessionId, std::string(folder) + (dalamud ? " +dalamud" : "")});
    // Kept as it was handed over, before FFXIV_LANG is applied to it.
    launchLanguage = language;
    std::lock_guard lock(mu);
    savesAtLaunch = saves.size();
    return pid;
  }
  // Starts at -1, which is neither "no choice" nor a language number, so a launch that did not
  // happen cannot look like one without a choice.
  std::optional<int> launchLanguage = -1;

  bool has(const std::string& kind) const {
    for (const auto& e : events) {
      if (e.kind == kind) return true;
    }
    return false;
  }
  // Events of one kind in the order they came, for tests that do not care what happened in
  // between.
  std::vector<Event> only(const std::string& kind) const {
    std::vector<Event> out;
    for (const auto& e : events) {
      if (e.kind == kind) out.push_back(e);
    }
    return out;
  }
};

// A typed code, no stored secret, no chosen language and no gate answer asked ahead; tests copy it
// and change what they need.
const LoginRequest kRequest{"player", "s3cret pass", "123456", "C:\\Games\\FFXIV", false};

std::vector<std::string> run(FakePort& port, LoginRequest request = kRequest) {
  // Fixes the surroundings: language 2 makes the gate be asked in "de", and an unset region gives
  // 1. A test that sets its own FFXIV_LANG must therefore call RunLogin directly.
  testsupport::ScopedEnv lang("FFXIV_LANG", "2");
  testsupport::ScopedEnv region("FFXIV_REGION", std::nullopt);
  // Drops lines left from earlier, so the lines returned belong to this attempt.
  takeLog();
  RunLogin(port, request);
  const std::vector<Event> finishing = {{"end"}, {"reenable"}};
  // The size is tested first, since stepping back two places from the end is not valid in a
  // shorter list.
  EXPECT_TRUE(port.events.size() >= 2 && std::equal(finishing.begin(), finishing.end(), port.events.end() - 2))
      << "the finishing step runs last: the login ends, then the button is asked for";
  return takeLog();
}

TEST(LoginWorkflow, SuccessfulAttemptStartsTheGameAndCloses) {
  FakePort port;
  const auto lines = run(port);
  // The gate appears twice, before the login and again after the registration. The save is missing
  // from this list because it is recorded in saves.
  const std::vector<Event> want = {
      {"status", "Checking server status..."},
      {"gate", "de"},
      {"status", "Logging in..."},
      {"login", "player/s3cret pass/123456", "1"},
      {"status", "Registering session..."},
      {"register", "abcdefgh12 5", "C:\\Games\\FFXIV"},
      {"status", "Checking server status..."},
      {"gate", "de"},
      {"launch", "uniq-12345 abcdefgh12", "C:\\Games\\FFXIV"},
      {"close"},
      {"end"},
      {"reenable"},
  };
  EXPECT_EQ(port.events, want);
  EXPECT_EQ(port.saves, (std::vector<Event>{{"save", "player", "s3cret pass"}}));
  EXPECT_EQ(port.savesAtLaunch, 1u) << "the store is written before the game starts";
  // Identifiers appear with their first four characters and a mask; the length in the third line
  // is that of the whole "uniq-12345". An exact comparison also rules out extra lines.
  const std::vector<std::string> wantLines = {
      "[kestrune] login start: user=\"player\" region=1",
      "[kestrune] login ok: session=abcd*** region=2 playable=1 maxex=5",
      "[kestrune] session registered: testsid=uniq*** (len 10)",
      "[kestrune] game started (pid 4242)",
  };
  EXPECT_EQ(lines, wantLines);
}

// The store's write (data protection, a synced file) and the second gate
// check each wait for the other to begin: done one after the other, the
// first would wait in vain.
TEST(LoginWorkflow, TheStoreIsWrittenWhileTheGateIsAskedAgain) {
  FakePort port;
  std::mutex mu;
  std::condition_variable changed;
  bool saving = false, secondGate = false, metInSave = false, metInGate = false;
  // Counted without a lock, because both gate checks run on the thread that called run().
  int gates = 0;
  // Marks its own side as arrived, wakes the other and waits for it. If the save comes first, it
  // sleeps until the gate check sets secondGate; the gate check then finds saving already true and
  // goes on at once.
  auto meet = [&](bool& mine, const bool& theirs, bool& met) {
    std::unique_lock lock(mu);
    mine = true;
    changed.notify_all();
    // The wait gives up mu while it sleeps, so the other side can get in. After 10 seconds without
    // the other side it returns false, and the test fails instead of hanging.
    met = changed.wait_for(lock, std::chrono::seconds(10), [&] { return theirs; });
  };
  port.duringSave = [&] { meet(saving, secondGate, metInSave); };
  port.duringGate = [&] {
    // The first check comes before the login, when no save is under way, so waiting there would
    // just time out.
    if (++gates == 2) meet(secondGate, saving, metInGate);
  };
  run(port);
  // Readable without mu here: the workflow has waited for the save to finish before run() returns.
  EXPECT_TRUE(metInSave && metInGate);
  EXPECT_EQ(port.savesAtLaunch, 1u);
}

// Masking "u1" after four characters would hide nothing, so it is expected whole. Index 2 is the
// registration line, after "login start" and "login ok".
TEST(LoginWorkflow, ShortIdentifiersAreLoggedWhole) {
  FakePort port;
  port.registration = auth::Registration{"u1", {}};
  const auto lines = run(port);
  EXPECT_EQ(lines.at(2), "[kestrune] session registered: testsid=u1 (len 2)");
}

// One way for an attempt to stop: how to prepare a fresh port, and what must be seen afterwards.
// launched means that launchGame was called, not that it succeeded.
struct FailureCase {
  const char* name;
  std::function<void(FakePort&)> arrange;
  std::string status;        // the last status text
  Event notice;              // the notice posted
  std::string logLine;       // one line the log must hold
  bool saved;                // credentials saved
  bool launched;
};

// The cases follow the attempt from the first gate check to the launch. Two of them look alike on
// purpose: a real rejection is shown in the service's own words, while a plain error that happens
// to begin with the same text is shown in full.
TEST(LoginWorkflow, EveryFailureStopsWithItsStatusNoticeAndLogLine) {
  const std::string unreachable =
      "Could not reach the FFXIV server-status service.\n\nThis happens during some maintenance windows, or when your "
      "internet connection is down.\nPlease check back later and try logging in again.";
  const std::vector<FailureCase> cases = {
      {"gate unreachable", [](FakePort& p) { p.gates = {base::Fail("gate status: timed out")}; },
       "Could not reach the server-status service (maintenance or connection problem). Try again later.",
       {"notice", "FFXIV servers unavailable", unreachable},
       "[kestrune] server status check failed: gate status: timed out", false, false},
      {"gate closed without message", [](FakePort& p) { p.gates = {auth::GateStatus{false, "", ""}}; },
       "The game is currently under maintenance.",
       {"notice", "FFXIV servers unavailable", "The game is currently under maintenance."},
       "[kestrune] gate closed: The game is currently under maintenance.", false, false},
      {"gate closed with lines and news",
       [](FakePort& p) { p.gates = {auth::GateStatus{false, "Down for work.\nBack at 10:00.", "News one\nNews two"}}; },
       "Down for work.",
       {"notice", "FFXIV servers unavailable", "Down for work.\nBack at 10:00.\n\nNews one\nNews two"},
       "[kestrune] gate news: News one | News two", false, false},
      {"login rejected", [](FakePort& p) { p.login = base::Fail(auth::Rejection("The ID or password is incorrect.")); },
       "login rejected: The ID or password is incorrect.",
       {"notice", "Login failed", "The ID or password is incorrect."},
       "[kestrune] login failed: login rejected: The ID or password is incorrect.", false, false},
      {"a failure that only reads like a refusal",
       [](FakePort& p) { p.login = base::Fail("login rejected: by the proxy"); }, "login rejected: by the proxy",
       {"notice", "Login failed", "login rejected: by the proxy"}, "[kestrune] login failed: login rejected: by the proxy",
       false, false},
      {"login error", [](FakePort& p) { p.login = base::Fail("login top page: connection refused"); },
       "login top page: connection refused", {"notice", "Login failed", "login top page: connection refused"},
       "[kestrune] login failed: login top page: connection refused", false, false},
      {"registration failed", [](FakePort& p) { p.registration = base::Fail("session registration: status 500"); },
       "session registration: status 500", {"notice", "Login failed", "session registration: status 500"},
       "[kestrune] session registration failed: session registration: status 500", false, false},
      {"patches pending",
       [](FakePort& p) {
         // The expected target is the version of the last patch in the list, and the log line must
         // count all three.
         p.registration = auth::Registration{"uniq-1", {{"2024.01.01.0000.0000", "http://p/1"},
                                                        {"2024.02.01.0000.0000", "http://p/2"},
                                                        {"2024.03.01.0000.0000", "http://p/3"}}};
       },
       "Updates available (target 2024.03.01.0000.0000). Press \"Open official launcher\" to patch.",
       {"notice", "Updates available",
        "Your game client is out of date \u2014 the server requires version 2024.03.01.0000.0000.\n\nPress \"Open "
        "official launcher\", let it finish updating, then log in again here."},
       "[kestrune] updates available: 3 pending patch(es), target version 2024.03.01.0000.0000", true, false},
      {"gate closes before the launch",
       [](FakePort& p) { p.gates = {auth::GateStatus{true, "", ""}, auth::GateStatus{false, "Closed now.", ""}}; },
       "Closed now.", {"notice", "FFXIV servers unavailable", "Closed now."}, "[kestrune] gate closed: Closed now.",
       true, false},
      {"launch failed", [](FakePort& p) { p.pid = base::Fail("stat C:\\g\\game\\ffxiv_dx11.exe: file does not exist"); },
       "stat C:\\g\\game\\ffxiv_dx11.exe: file does not exist",
       {"notice", "Launch failed", "stat C:\\g\\game\\ffxiv_dx11.exe: file does not exist"},
       "[kestrune] launch failed: stat C:\\g\\game\\ffxiv_dx11.exe: file does not exist", true, true},
  };
  for (const auto& c : cases) {
    FakePort port;
    c.arrange(port);
    const auto lines = run(port);
    const auto statuses = port.only("status");
    ASSERT_FALSE(statuses.empty()) << c.name;
    // Earlier statuses such as "Checking server status..." are progress; the last one is what
    // stays in the window.
    EXPECT_EQ(statuses.back().a, c.status) << c.name;
    // Compares the full list, so a second notice would fail the case too.
    EXPECT_EQ(port.only("notice"), std::vector<Event>{c.notice}) << c.name;
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.logLine), lines.end()) << c.name;
    // Saving begins once the session is registered. A pending patch, a gate that closes late or a
    // failed launch therefore still leaves one save, while a failure before that leaves none.
    EXPECT_EQ(port.saves.size(), c.saved ? 1u : 0u) << c.name;
    EXPECT_EQ(port.has("launch"), c.launched) << c.name;
    // The window has to stay open after a failure, or the player would not see the status and
    // notice.
    EXPECT_FALSE(port.has("close")) << c.name;
    // Neither the password nor the whole session id may show up in a log line, on whichever path
    // the attempt ended.
    for (const auto& line : lines) {
      EXPECT_EQ(line.find("s3cret"), std::string::npos) << c.name << ": " << line;
      EXPECT_EQ(line.find("abcdefgh12"), std::string::npos) << c.name << ": " << line;
    }
  }
}

// The stored secret makes the code when the field is empty, after the gate
// check and from the clock of that moment; a typed code wins; neither the
// secret nor the code reaches the log.
TEST(LoginWorkflow, OneTimeCodeFromTheStoredSecret) {
  // Asks for eight digits, so a generated code differs in length from the six-digit typed one.
  const std::string secret = "otpauth://totp/x?secret=JBMRJ6EKCWZR0FQOGWITP2VPTILP1DCI&digits=8";
  // Dereferenced unchecked: the test relies on this secret being parseable.
  const otp::Params params = *otp::ParseSecret(secret);
  const struct {
    const char* name;
    std::string typed;
    std::string secret;
    bool generated;
  } cases[] = {
      {"empty field, stored secret", "", secret, true},
      {"typed code wins", "654321", secret, false},
      {"no secret", "", "", false},
      {"unusable secret sends the empty field", "", "JBSWY3DP", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePort port;
    LoginRequest request = kRequest;
    request.otp = c.typed;
    request.otpSecret = c.secret;
    // The two clock readings enclose the attempt, so the moment the code was made lies between
    // them.
    const auto before = std::chrono::system_clock::now();
    const auto lines = run(port, request);
    const auto after = std::chrono::system_clock::now();
    const auto logins = port.only("login");
    ASSERT_EQ(logins.size(), 1u);
    // Takes what follows the last slash of user/password/code; an empty code gives an empty
    // string.
    const std::string sent = logins[0].a.substr(logins[0].a.rfind('/') + 1);
    const std::string generatedLine = "[kestrune] one-time code generated from the stored secret";
    // Checks the zero as well: a typed code or an unusable secret must not be logged as a
    // generated code.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), generatedLine), c.generated ? 1 : 0);
    if (c.generated) {
      // The step of a moment between the two readings of the clock.
      auto codeAt = [&](std::chrono::system_clock::time_point t) {
        return otp::Totp(params, std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
      };
      // A code's time step can turn over while the attempt runs, so the code of either reading is
      // accepted.
      EXPECT_TRUE(sent == codeAt(before) || sent == codeAt(after)) << sent;
      EXPECT_EQ(sent.size(), 8u);
      // Made after the gate was asked, not when the request was taken.
      EXPECT_EQ(port.events[1].kind, "gate");
      // Events 0 to 3 are status, gate, status and login, which places the login after the gate's
      // answer.
      EXPECT_EQ(port.events[3].kind, "login");
    } else {
      EXPECT_EQ(sent, c.typed);
    }
    for (const auto& line : lines) {
      // The searched text begins the unusable secret and is part of the usable one, so the parse
      // error's log line is covered too.
      EXPECT_EQ(line.find("JBSWY3DP"), std::string::npos) << line;
      // An empty text is found at position 0 of any string, so this search makes sense just for a
      // code that was generated.
      if (c.generated) {
        EXPECT_EQ(line.find(sent), std::string::npos) << line;
      }
    }
  }
}

// The language the player chose reaches both gate checks and the launch,
// unless FFXIV_LANG says otherwise.
TEST(LoginWorkflow, TheChosenLanguageReachesTheGateAndTheLaunch) {
  const struct {
    std::optional<std::string> env;
    std::optional<int> chosen;
    const char* gate;
  } cases[] = {{std::nullopt, 3, "fr"}, {std::nullopt, 0, "ja"}, {std::nullopt, std::nullopt, "en"}, {"2", 0, "de"}};
  // In the last row FFXIV_LANG=2 beats the stored 0 at the gate, giving "de", while the launch is
  // still handed 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env.value_or("unset") + " / " + (c.chosen ? std::to_string(*c.chosen) : "none"));
    testsupport::ScopedEnv lang("FFXIV_LANG", c.env);
    FakePort port;
    LoginRequest request = kRequest;
    request.language = c.chosen;
    // Called directly because run() would set FFXIV_LANG to 2 and hide the differences between the
    // rows.
    RunLogin(port, request);
    EXPECT_EQ(port.only("gate"), (std::vector<Event>{{"gate", c.gate}, {"gate", c.gate}}));
    EXPECT_EQ(port.launchLanguage, c.chosen) << "the launch resolves it against FFXIV_LANG itself";
    EXPECT_EQ(gateLang(c.chosen), c.gate);
  }
  // These attempts bypassed run(), so their log lines are removed here and not left for a later
  // take.
  takeLog();
}

// An automatic login's gate is asked while its window is made: the first
// check takes that answer, open or closed, when it is in the login's
// language (the language may have changed since); the second always asks.
TEST(LoginWorkflow, TheFirstGateCheckTakesTheAnswerAskedAhead) {
  // In the first row the answer asked ahead serves the first check, so the port is asked once. In
  // the second it is closed and ends the attempt before the port is asked. In the third it is in
  // "fr" while the login uses "de", so its closed answer is ignored and the port is asked twice.
  const auth::GateStatus up{true, "", ""}, closed{false, "Closed now.", ""};
  const struct {
    const char* name;
    std::optional<int> aheadChosen;  // the stored choice the answer was asked with
    auth::GateStatus aheadStatus;
    std::vector<std::string> asked;  // the languages the port was asked in
    bool launched;
  } cases[] = {
      {"same language, open", 2, up, {"de"}, true},
      {"same language, closed", 2, closed, {}, false},
      {"another language", 3, closed, {"de", "de"}, true},
  };
  for (const auto& c : cases) {
    FakePort port;
    std::vector<std::string> aheadAsked;
    LoginRequest request = kRequest;
    request.language = 2;
    // Asked before run() sets its environment, as the real answer is requested before the login
    // starts.
    request.gateAhead = AskGateAhead(
        [&](std::string_view lang) -> base::Result<auth::GateStatus> {
          aheadAsked.emplace_back(lang);
          return c.aheadStatus;
        },
        c.aheadChosen);
    // No value here would mean that no thread could be made, and the case would then test an
    // ordinary first check.
    ASSERT_TRUE(request.gateAhead) << c.name;
    run(port, request);
    EXPECT_EQ(aheadAsked, std::vector<std::string>{gateLang(c.aheadChosen)}) << c.name;
    std::vector<std::string> asked;
    for (const Event& e : port.only("gate")) asked.push_back(e.a);
    EXPECT_EQ(asked, c.asked) << c.name;
    EXPECT_EQ(port.has("launch"), c.launched) << c.name;
    if (!c.launched) {
      // An answer asked ahead must lead to the same notice as one asked for on the spot.
      EXPECT_EQ(port.only("notice"), (std::vector<Event>{{"notice", "FFXIV servers unavailable", "Closed now."}}))
          << c.name;
    }
  }
}

// Text without a line break is its own first line. An empty gate message is replaced by the
// maintenance text, with the news after a blank line, and an invalid language such as 7 falls back
// to "en".
TEST(LoginWorkflow, GateTexts) {
  EXPECT_EQ(firstLine("one\ntwo"), "one");
  EXPECT_EQ(firstLine("single"), "single");
  EXPECT_EQ(gateNoticeText({false, "", "news"}), "The game is currently under maintenance.\n\nnews");
  const std::pair<std::optional<std::string>, std::string> langs[] = {
      {std::nullopt, "en"}, {"0", "ja"}, {"1", "en"}, {"2", "de"}, {"3", "fr"}, {"7", "en"}};
  for (const auto& [env, code] : langs) {
    testsupport::ScopedEnv lang("FFXIV_LANG", env);
    EXPECT_EQ(gateLang(), code) << env.value_or("unset");
  }
}

}  // namespace
}  // namespace workflow
