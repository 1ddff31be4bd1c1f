#include "config/config.h"
#include "config/internal/config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <list>
#include <random>
#include <regex>
#include <thread>

#include "base/base64.h"
#include "base/path.h"
#include "build_settings.h"
#include "sys/process.h"
#include "sys/protect.h"
#include "tests/support/log_capture.h"
#include "tests/support/programs.h"
#include "tests/support/temp_dir.h"

namespace config {

void PrintTo(const Account& a, std::ostream* os) {
  *os << "{" << a.User << ", " << a.Pass << ", " << a.OtpSecret << (a.AutoLogin ? ", auto" : "") << "}";
}

void PrintTo(const Config& c, std::ostream* os) {
  *os << "{" << c.GamePath << ", " << c.User << ", " << c.Pass << ", " << c.Dalamud << ", [";
  for (const Account& a : c.Accounts) PrintTo(a, os);
  *os << "], " << (c.Language ? std::to_string(*c.Language) : "no language") << "}";
}

namespace {

class Store : public ::testing::Test {
 protected:
  Store() : appData_("AppData", dir_.path()) {}
  std::string storePath() const { return base::JoinPath({dir_.path(), "kestrune", "config"}); }
  void writeStore(std::string_view text) const { dir_.WriteFile(base::JoinPath({"kestrune", "config"}), text); }
  // A store holding raw JSON, scrambled with the build's key.
  void writeJson(std::string_view json) const {
    std::string x(json);
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<char>(x[i] ^ build::kStoreKey[i % 23]);
    writeStore(base::Base64Encode(x));
  }

  testsupport::TempDir dir_;
  testsupport::ScopedEnv appData_;
};

TEST_F(Store, SaveThenLoadGivesTheRecordBack) {
  const Config c{R"(C:\Spiele\<FF> & "XIV" ☃)", "Jöhn <&>", "pässwörd \u2028 & <x>", true};
  ASSERT_TRUE(Save(c));
  auto loaded = Load();
  ASSERT_TRUE(loaded) << loaded.error().Text();
  EXPECT_EQ(*loaded, c);

  const std::string onDisk = testsupport::ReadFileOrEmpty(storePath());
  EXPECT_EQ(onDisk.find('\n'), std::string::npos);
  auto stored = decodeStore(onDisk, build::kStoreKey);
  ASSERT_TRUE(stored);
  EXPECT_NE(stored->Pass, c.Pass) << "the password is never stored in the clear";
  EXPECT_EQ(stored->User, c.User);
  EXPECT_FALSE(base::PathExists(storePath() + ".tmp"));
}

TEST_F(Store, EmptyPasswordStaysEmpty) {
  ASSERT_TRUE(Save(Config{"", "u", "", false}));
  EXPECT_EQ(decodeStore(testsupport::ReadFileOrEmpty(storePath()), build::kStoreKey)->Pass, "");
  EXPECT_EQ(Load().value_or(Config{"x"}), (Config{"", "u", "", false}));
}

// Expected text computed independently with Python's json, XOR and base64:
//   json.dumps(rec, separators=(",", ":"), ensure_ascii=False) with <, >, &
//   replaced by \u003c, \u003e, \u0026; XOR with the key; base64.b64encode.
TEST(StoreFormat, ByteExactAgainstIndependentEncoding) {
  const Config c{R"(C:\Games\<FF> & "XIV")", "pl\u00e4yer", "", true};
  EXPECT_EQ(encodeStore(c, "kestrune-store-key-2026"),
            "EEcUFR8QMRVMBxxNSEduUTklalNdV0U3OS8BQkVdBms1KBpCVR4ORSVYAgAAAEs5USw7IzJHD19WGgEAX0lfW11e85ZPDhdRWFAFDxZeUU5NUEkPDwQVTF9FVhRREQEBFwg=");
}

TEST_F(Store, PasswordThatIsNotProtectedLoadsAsRead) {
  writeJson(R"({"game_path":"C:\\g","user":"u","pass":"plain secret","dalamud":false})");
  EXPECT_EQ(Load()->Pass, "plain secret");
  // Valid Base64 that the data protection refuses (another user's store).
  writeJson(R"({"pass":"c29tZW9uZSBlbHNlJ3M="})");
  EXPECT_EQ(Load()->Pass, "c29tZW9uZSBlbHNlJ3M=");
}

TEST_F(Store, DecodingRules) {
  const struct {
    const char* name;
    std::string json;
    Config want;
  } cases[] = {
      {"case-insensitive names", R"({"GAME_PATH":"g","User":"u","Dalamud":true,"extra":1})", {"g", "u", "", true}},
      {"null members keep defaults", R"({"user":null,"dalamud":null})", {}},
      {"null document", "null", {}},
      {"wrong kind gives defaults", R"({"user":"u","dalamud":"yes"})", {}},
      {"string field holding a number", R"({"game_path":"g","user":5})", {}},
      {"not an object", R"(["user"])", {}},
      {"accounts not a list", R"({"user":"u","accounts":{}})", {}},
      {"invalid UTF-8 becomes U+FFFD", "{\"user\":\"a\xff\xfe" "b\"}", {"", "a\xEF\xBF\xBD" "b", "", false}},
      {"a language chosen", R"({"user":"u","language":0})", {"", "u", "", false, {}, 0}},
      {"a language that is none of the four counts as none",
       R"({"user":"u","language":4,"Language":-1})", {"", "u", "", false}},
      {"so does a language of the wrong kind", R"({"user":"u","language":"en"})", {"", "u", "", false}},
  };
  for (const auto& c : cases) {
    writeJson(c.json);
    auto got = Load();
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST_F(Store, DamagedOrReformattedStores) {
  ASSERT_TRUE(Save(Config{"g", "u", "", true}));
  const std::string good = testsupport::ReadFileOrEmpty(storePath());
  writeStore(good + "\n");
  EXPECT_EQ(Load().value_or(Config{}), (Config{"g", "u", "", true})) << "trailing line feed";
  writeStore(good.substr(0, 10) + "\r\n" + good.substr(10, 20) + "\n" + good.substr(30));
  EXPECT_EQ(Load().value_or(Config{}), (Config{"g", "u", "", true})) << "broken into lines";

  // A store that cannot be decoded at all is moved aside, byte for byte,
  // before anything can overwrite it; the log says where. A second one in
  // the same second gets a name of its own.
  std::mt19937 rng(7);
  std::string noise(300, '\0');
  for (char& ch : noise) ch = static_cast<char>(rng());
  auto& log = testsupport::LogCapture::Of("[kestrune]");
  log.Clear();
  for (const std::string& text : {noise, std::string("bm90IEpTT04=")}) {
    writeStore(text);
    auto loaded = Load();
    ASSERT_TRUE(loaded) << "an undecodable store is no error";
    EXPECT_EQ(*loaded, Config{});
    EXPECT_FALSE(base::PathExists(storePath()));
  }
  const std::vector<std::string> lines = log.Take();
  ASSERT_EQ(lines.size(), 2u);
  const std::regex keptAs("settings store could not be decoded; kept as (.*config\\.damaged-[0-9]{8}-[0-9]{6}(-2)?)");
  std::smatch first, second;
  ASSERT_TRUE(std::regex_match(lines[0], first, keptAs)) << lines[0];
  ASSERT_TRUE(std::regex_match(lines[1], second, keptAs)) << lines[1];
  EXPECT_EQ(base::DirName(first.str(1)), base::DirName(storePath()));
  EXPECT_EQ(testsupport::ReadFileOrEmpty(first.str(1)), noise);
  EXPECT_EQ(testsupport::ReadFileOrEmpty(second.str(1)), "bm90IEpTT04=");

  ASSERT_TRUE(Save(Config{"g", "u", "", true}));
  EXPECT_EQ(Load().value_or(Config{}), (Config{"g", "u", "", true}));
  EXPECT_EQ(testsupport::ReadFileOrEmpty(first.str(1)), noise);
}

TEST_F(Store, MissingStoreIsFirstStart) {
  auto loaded = Load();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, Config{});
}

TEST_F(Store, ConcurrentSavesLeaveExactlyOneRecord) {
  const Config a{"C:\\a", "alice", "pa", false};
  const Config b{"C:\\b", "bob", "pb", true};
  for (int round = 0; round < 10; ++round) {
    std::thread t1([&] { (void)Save(a); });
    std::thread t2([&] { (void)Save(b); });
    t1.join();
    t2.join();
    auto got = Load();
    ASSERT_TRUE(got);
    EXPECT_TRUE(*got == a || *got == b) << got->User;
  }
}

#ifdef _WIN32
constexpr bool kFileSizeLimits = false;  // no way to stop a child in the middle of a write
constexpr int kDiedOfFileSizeLimit = 0;
#else
constexpr bool kFileSizeLimits = true;
constexpr int kDiedOfFileSizeLimit = 128 + SIGXFSZ;
#endif

// A save in a process of its own (save_child), cut short where it hurts
// most: afterwards the store holds the old record or the new one, and what
// the cut left behind does not disturb the saves that follow.
TEST_F(Store, ASaveCutShortLeavesTheOldRecordOrTheNewOne) {
  const Config before{"C:\\old", "old-user", "old-pass", false};
  const Config after{"C:\\new", "new-user", "new-pass", true};
  const Config later{"C:\\later", "later-user", "later-pass", false};
  constexpr uint64_t kLimit = 40;  // bytes; the store text is several times longer
  enum class Left { kNothing, kWholeTemporary, kPartOfTheTemporary };
  const struct {
    const char* name;
    std::string mode;
    Config want;
    Left left;
  } cases[] = {
      {"not cut", "whole", after, Left::kNothing},
      {"killed between the temporary and the rename", "pause", before, Left::kWholeTemporary},
      {"killed while writing the temporary", "limit=" + std::to_string(kLimit), before, Left::kPartOfTheTemporary},
  };
  const std::string tmp = storePath() + ".tmp";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.left == Left::kPartOfTheTemporary && !kFileSizeLimits) continue;
    ASSERT_TRUE(Save(before));
    auto child = sys::StartProcess({.program = testsupport::TestProgram("save_child"),
                                    .args = {c.mode, after.GamePath, after.User, after.Pass, "1"},
                                    .stdoutMode = sys::Stream::kPipe});
    ASSERT_TRUE(child) << child.error().Text();
    testsupport::TerminateAtExit stray(**child);
    if (c.left == Left::kWholeTemporary) {
      ASSERT_EQ(testsupport::ReadLine(**child), "paused");
      ASSERT_TRUE((*child)->Terminate());
    }
    auto end = (*child)->Wait();
    ASSERT_TRUE(end && end->exited);
    if (c.left == Left::kNothing) {
      EXPECT_EQ(end->code, 0);
    } else if (c.left == Left::kPartOfTheTemporary) {
      EXPECT_EQ(end->code, kDiedOfFileSizeLimit);
    }

    auto loaded = Load();
    ASSERT_TRUE(loaded) << loaded.error().Text();
    EXPECT_EQ(*loaded, c.want);
    const std::string leftOver = testsupport::ReadFileOrEmpty(tmp);
    switch (c.left) {
      case Left::kNothing:
        EXPECT_FALSE(base::PathExists(tmp));
        break;
      case Left::kWholeTemporary: {
        auto pending = decodeStore(leftOver, build::kStoreKey);
        ASSERT_TRUE(pending) << "the child was killed after the whole temporary was written";
        EXPECT_EQ(pending->User, after.User);
        break;
      }
      case Left::kPartOfTheTemporary:
        EXPECT_EQ(leftOver.size(), kLimit);
        break;
    }

    ASSERT_TRUE(Save(later));
    EXPECT_EQ(Load().value_or(Config{}), later);
    EXPECT_FALSE(base::PathExists(tmp));
  }
}

// Another launcher's write between this one's read and its change is kept:
// the change goes onto the store as it stands. A launcher tells its own
// writes from another's by the version.
TEST_F(Store, UpdateChangesTheStoreAsItStands) {
  auto none = LoadIfChanged("");
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_FALSE(*none) << "no store, no folder: nothing new";

  ASSERT_TRUE(Save(Config{"C:\\g", "a", "pa", false, {{"a", "pa", ""}, {"b", "pb", "SB"}}}));
  auto mine = LoadIfChanged("");
  ASSERT_TRUE(mine && *mine);
  EXPECT_EQ((*mine)->Record.Accounts.size(), 2u);
  EXPECT_FALSE(LoadIfChanged((*mine)->Version).value_or(Snapshot{}));

  // The other launcher forgets b and logs in as c.
  ASSERT_TRUE(Save(Config{"C:\\g", "c", "pc", false, {{"c", "pc", ""}, {"a", "pa", ""}}}));
  auto written = Update([](Config& c) {
    SetOtpSecret(c, "a", "SA");
    c.Dalamud = true;
  });
  ASSERT_TRUE(written) << written.error().Text();
  const Config want{"C:\\g", "c", "pc", true, {{"c", "pc", ""}, {"a", "pa", "SA"}}};
  EXPECT_EQ(written->Record, want);
  EXPECT_EQ(Load().value_or(Config{}), want);

  EXPECT_FALSE(LoadIfChanged(written->Version).value_or(Snapshot{})) << "its own write is no news";
  ASSERT_TRUE(Save(Config{"C:\\other"}));
  auto other = LoadIfChanged(written->Version);
  ASSERT_TRUE(other && *other);
  EXPECT_EQ((*other)->Record, Config{"C:\\other"});
  EXPECT_NE((*other)->Version, written->Version);
}

// Two real processes change the store in turn, 200 times each, each pair of
// steps free to race (update_child): no change of either is lost, neither
// one's forgotten account comes back, and what neither touched stays.
TEST_F(Store, TwoProcessesChangingTheStoreInTurnLoseNothing) {
  constexpr int kSteps = 200;
  const Config kept{"C:\\g", "keep", "pk", true, {{"keep", "pk", "SK"}}, 1};
  ASSERT_TRUE(Save(kept));
  std::vector<std::unique_ptr<sys::Process>> children;
  std::list<testsupport::TerminateAtExit> stray;
  for (const auto& [name, other] : {std::pair{"A", "B"}, std::pair{"B", "A"}}) {
    auto child = sys::StartProcess({.program = testsupport::TestProgram("update_child"),
                                    .args = {name, other, std::to_string(kSteps)},
                                    .stdoutMode = sys::Stream::kPipe});
    ASSERT_TRUE(child) << child.error().Text();
    children.push_back(std::move(*child));
    stray.emplace_back(*children.back());
  }
  for (auto& child : children) {
    EXPECT_EQ(testsupport::ReadLine(*child), "done");
    auto end = child->Wait();
    ASSERT_TRUE(end && end->exited);
    EXPECT_EQ(end->code, 0);
  }

  auto got = Load();
  ASSERT_TRUE(got) << got.error().Text();
  std::string everyStep;
  for (int k = 1; k <= kSteps; ++k) everyStep += std::to_string(k) + ",";
  std::vector<Account> accounts = got->Accounts;
  std::sort(accounts.begin(), accounts.end(), [](const Account& x, const Account& y) { return x.User < y.User; });
  EXPECT_EQ(accounts, (std::vector<Account>{{"A", "", everyStep}, {"B", "", everyStep}, {"keep", "pk", "SK"}}));
  EXPECT_TRUE(got->GamePath == "A200" || got->GamePath == "B200") << got->GamePath;
  EXPECT_EQ(got->User, "keep");
  EXPECT_TRUE(got->Dalamud);
  EXPECT_EQ(got->Language, 1);
}

// The remembered accounts: every password and secret protected like the
// store's own password, the list read back in order.
TEST_F(Store, AccountsRoundTripProtected) {
  Config c{"C:\\g", "böb", "pass-b", false,
           {{"böb", "pass-b", "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP"},
            {"alice <&>", "pass-a  ", ""},
            {"carol", "", "otpauth://totp/kestrune?secret=JBSWY3DPEHPK3PXP&algorithm=SHA256&digits=8&period=60"}}};
  ASSERT_TRUE(Save(c));
  auto loaded = Load();
  ASSERT_TRUE(loaded) << loaded.error().Text();
  EXPECT_EQ(*loaded, c);

  auto stored = decodeStore(testsupport::ReadFileOrEmpty(storePath()), build::kStoreKey);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->Accounts.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(stored->Accounts[i].User, c.Accounts[i].User);
    for (const auto& [plain, kept] : {std::pair{c.Accounts[i].Pass, stored->Accounts[i].Pass},
                                      std::pair{c.Accounts[i].OtpSecret, stored->Accounts[i].OtpSecret}}) {
      if (plain.empty()) {
        EXPECT_EQ(kept, "");
      } else {
        EXPECT_NE(kept, plain);
        EXPECT_EQ(sys::UnprotectData(base::Base64Decode(kept).value_or("")).value_or(""), plain);
      }
    }
  }
}

// Start-up reads the record sealed and opens it once the window shows: the
// two steps give what Load gives, also when the account list is mended on
// the way (a store whose user is missing from its list).
TEST_F(Store, ASealedLoadOpensToWhatLoadGives) {
  const Config saved{"C:\\g", "böb", "pass-b", true, {{"böb", "pass-b", "JBSWY3DPEHPK3PXP"}, {"al", "pass-a", ""}}};
  const auto sealed = [](std::string_view plain) {
    return base::Base64Encode(sys::ProtectData(std::string(plain)).value_or(""));
  };
  const std::string mended = R"({"game_path":"","user":"dave","pass":")" + sealed("pw-d") +
                             R"(","dalamud":false,"accounts":[{"user":"al","pass":")" + sealed("pass-a") +
                             R"(","otpSecret":")" + sealed("JBSWY3DPEHPK3PXP") + R"("}]})";
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    if (i == 0) {
      ASSERT_TRUE(Save(saved));
    } else {
      writeJson(mended);
    }
    auto opened = Load();
    auto later = LoadSealed();
    ASSERT_TRUE(opened && later);
    EXPECT_FALSE(later->Pass.empty());
    EXPECT_NE(later->Pass, opened->Pass) << "sealed until opened";
    EXPECT_EQ(later->User, opened->User);
    Unseal(*later);
    EXPECT_EQ(*later, *opened);
  }
  EXPECT_EQ(Load()->Accounts.front(), (Account{"dave", "pw-d", ""}));
}

// As TEST(StoreFormat, ByteExact...): the members of the list follow
// "dalamud" in their own order "user", "pass", "otpSecret".
TEST(StoreFormat, AccountsFollowTheOriginalMembers) {
  const Config c{"g", "b", "", false, {{"b", "", ""}, {"<a>", "", ""}}};
  EXPECT_EQ(encodeStore(c, "kestrune-store-key-2026"),
            "EEcUFR8QMRVMBxxNSEdKSUlbWEFVQBRRRxFWXlceBF4AVlVQRwFJARhBU11HUklfFRUeBgtJDxIXDB0QQx8WWxdpSxBDGAABVkhXDEcBUQQO"
            "ARYPUUdbARBfRkY4ABAGFwFMXw9RCUMJR1gYAAsPCBJuQ1tVQBcTKRtVHUARTV5HXQoWCg8IEhAaSQoHBCEQDRdIB1ZVUEdQNhg=");
}

// As TEST(StoreFormat, ByteExact...): "autoLogin" only when on, last in its
// entry; "language" only when chosen, after "accounts".
TEST(StoreFormat, AutomaticLoginAndLanguage) {
  const Config c{"g", "b", "", false, {{"b", "", "", true}, {"<a>", "", ""}}, 2};
  EXPECT_EQ(encodeStore(c, "kestrune-store-key-2026"),
            "EEcUFR8QMRVMBxxNSEdKSUlbWEFVQBRRRxFWXlceBF4AVlVQRwFJARhBU11HUklfFRUeBgtJDxIXDB0QQx8WWxdpSxBDGAABVkhXDEcBUQQO"
            "ARYPUUdbARBfRkY4ABAGFwFMXw9RWE0TEFkEKRZKW14QDB8XBhEPWRVHWAARHVBfDzcQSR0BU1NqHlVDRxdXQkddEgccUF8PSUlbQkZAYVMI"
            "FxYAUE9MR1AuWE0eBEMMEBhKVxIIBBY=");
}

// A damaged entry costs only itself: the rest loads, and the log says why
// the entry was left out (never what it held).
TEST_F(Store, AccountsDecodingRules) {
  std::string twentyFive = R"({"user":"u0","accounts":[)";
  for (int i = 0; i < 25; ++i) twentyFive += (i ? ",{\"user\":\"u" : "{\"user\":\"u") + std::to_string(i) + "\"}";
  twentyFive += "]}";
  const std::string damaged = "skipping a damaged account entry ";
  const struct {
    const char* name;
    std::string json;
    std::vector<Account> want;
    std::vector<std::string> logged = {};
  } cases[] = {
      {"a store from before the list reads as its one account", R"({"user":"u","pass":"p"})", {{"u", "p", ""}}},
      {"no user, no accounts", R"({"game_path":"g"})", {}},
      {"null list", R"({"user":"u","accounts":null})", {{"u", "", ""}}},
      {"null items, nameless and repeated accounts are skipped",
       R"({"user":"a","accounts":[null,{"user":"a","otpSecret":"S"},{"pass":"x"},{"user":"b"},{"user":"a"}]})",
       {{"a", "", "S"}, {"b", "", ""}}},
      {"user moves first, keeping its secret and choice",
       R"({"user":"b","pass":"pb","accounts":[{"user":"a"},{"user":"b","otpSecret":"S","autoLogin":true}]})",
       {{"b", "pb", "S", true}, {"a", "", ""}}},
      {"a user missing from the list joins it first", R"({"user":"c","accounts":[{"user":"a"}]})",
       {{"c", "", ""}, {"a", "", ""}}},
      {"case-insensitive member names", R"({"user":"a","Accounts":[{"USER":"a","OTPSECRET":"S","AUTOLOGIN":true}]})",
       {{"a", "", "S", true}}},
      {"a password of the wrong kind costs its entry alone",
       R"({"user":"a","pass":"pa","accounts":[{"user":"a","pass":"pa"},{"user":"b","pass":7},{"user":"c","otpSecret":"S"}]})",
       {{"a", "pa", ""}, {"c", "", "S"}},
       {damaged + R"((json: member "pass": want string, got number))"}},
      {"items and members of the wrong kind",
       R"({"user":"u","accounts":["u",{"user":"u","otpSecret":1},{"user":"v","autoLogin":"yes"},{"user":"w","autoLogin":false}]})",
       {{"u", "", ""}, {"w", "", ""}},
       {damaged + "(json: want object, got string)", damaged + R"((json: member "otpSecret": want string, got number))",
        damaged + R"((json: member "autoLogin": want bool, got string))"}},
      // The first spelling is the most recent; a password or secret it lacks
      // comes from the next entry that has one.
      {"names differing in case are one account",
       R"({"user":"PlayerOne","pass":"new","accounts":[{"user":"PlayerOne","pass":"new"},{"user":"bob"},)"
       R"({"user":"playerone","pass":"old","otpSecret":"S"},{"user":"PLAYERONE","pass":"older","otpSecret":"T","autoLogin":true}]})",
       {{"PlayerOne", "new", "S"}, {"bob", "", ""}}},
      {"the store's user takes its entry whatever the case", R"({"user":"Bob","pass":"pb","accounts":[{"user":"a"},{"user":"bob","otpSecret":"S"}]})",
       {{"Bob", "pb", "S"}, {"a", "", ""}}},
      {"letters beyond ASCII keep their case", R"({"accounts":[{"user":"Ärger"},{"user":"ärger"}]})",
       {{"Ärger", "", ""}, {"ärger", "", ""}}},
  };
  auto& log = testsupport::LogCapture::Of("[kestrune]");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeJson(c.json);
    log.Clear();
    auto got = Load();
    ASSERT_TRUE(got);
    EXPECT_EQ(RememberedAccounts(*got), c.want);
    EXPECT_EQ(log.Take(), c.logged);
  }
  writeJson(twentyFive);
  auto got = Load();
  ASSERT_TRUE(got);
  ASSERT_EQ(got->Accounts.size(), kMaxAccounts);
  EXPECT_EQ(got->Accounts.back().User, "u19");
}

// The rest of a store with a damaged entry survives the next write; only
// the damaged entry is gone.
TEST_F(Store, ADamagedEntryDoesNotCostTheRestOnTheNextSave) {
  writeJson(R"({"game_path":"C:\\g","user":"a","pass":"pa","dalamud":true,"accounts":[{"user":"a","pass":"pa"},)"
            R"({"user":"b","pass":7},{"user":"c","otpSecret":"S"}],"language":3})");
  auto written = Update([](Config& c) { SetOtpSecret(c, "a", "SA"); });
  ASSERT_TRUE(written) << written.error().Text();
  const Config want{"C:\\g", "a", "pa", true, {{"a", "pa", "SA"}, {"c", "", "S"}}, 3};
  EXPECT_EQ(written->Record, want);
  EXPECT_EQ(Load().value_or(Config{}), want);
}

TEST(Accounts, LoginsSecretsAndForgetting) {
  Config c{"g", "old", "p-old", false};  // a store from before the list
  RememberLogin(c, "a", "pa");
  SetOtpSecret(c, "a", "SECRETA");
  RememberLogin(c, "b", "pb");
  EXPECT_EQ(RememberedAccounts(c), (std::vector<Account>{{"b", "pb", ""}, {"a", "pa", "SECRETA"}, {"old", "p-old", ""}}));
  EXPECT_EQ(c.User, "b");
  RememberLogin(c, "a", "pa2");  // a new password keeps the secret
  EXPECT_EQ(c.Accounts.front(), (Account{"a", "pa2", "SECRETA"}));
  EXPECT_EQ(c.Pass, "pa2");

  SetOtpSecret(c, "new", "SECRETN");  // not yet logged in: last, no password
  EXPECT_EQ(c.Accounts.back(), (Account{"new", "", "SECRETN"}));
  EXPECT_EQ(FindAccount(c, "new")->OtpSecret, "SECRETN");
  SetOtpSecret(c, "a", "");
  EXPECT_EQ(FindAccount(c, "a")->OtpSecret, "");
  SetOtpSecret(c, "nobody", "");  // removing nothing adds nothing
  EXPECT_FALSE(FindAccount(c, "nobody"));

  ForgetAccount(c, "a");  // the most recent: User and Pass follow the next
  EXPECT_EQ(c.User, "b");
  EXPECT_EQ(c.Pass, "pb");
  ForgetAccount(c, "old");
  EXPECT_EQ(c.User, "b");
  for (const char* user : {"b", "new"}) ForgetAccount(c, user);
  EXPECT_TRUE(c.Accounts.empty());
  EXPECT_EQ(c.User, "");
  EXPECT_EQ(c.Pass, "");

  for (int i = 0; i < 25; ++i) RememberLogin(c, "u" + std::to_string(i), "");
  ASSERT_EQ(c.Accounts.size(), kMaxAccounts);
  EXPECT_EQ(c.Accounts.front().User, "u24");
  EXPECT_EQ(c.Accounts.back().User, "u5");
  SetOtpSecret(c, "late", "S");  // a full list drops its least recent
  EXPECT_EQ(c.Accounts.size(), kMaxAccounts);
  EXPECT_FALSE(FindAccount(c, "u5"));

  Config fresh;  // a secret before any login leaves User alone
  SetOtpSecret(fresh, "first", "S");
  EXPECT_EQ(fresh.User, "");
  EXPECT_EQ(RememberedAccounts(fresh), (std::vector<Account>{{"first", "", "S"}}));
}

// "PlayerOne" and "playerone" are one account: found, logged in, given a
// secret or an automatic login and forgotten as one, spelled as last logged
// in with.
TEST(Accounts, NamesDifferingInCaseAreOneAccount) {
  Config c;
  RememberLogin(c, "PlayerOne", "p1");
  SetOtpSecret(c, "PLAYERONE", "S");
  SetAutoLogin(c, "playerONE", true);
  RememberLogin(c, "bob", "pb");
  EXPECT_EQ(FindAccount(c, "playerone"), (Account{"PlayerOne", "p1", "S", true}));
  RememberLogin(c, "playerone", "p2");
  EXPECT_EQ(RememberedAccounts(c), (std::vector<Account>{{"playerone", "p2", "S", true}, {"bob", "pb", ""}}));
  EXPECT_EQ(c.User, "playerone");
  ForgetAccount(c, "PlayerOne");
  EXPECT_EQ(RememberedAccounts(c), (std::vector<Account>{{"bob", "pb", ""}}));
  EXPECT_EQ(c.User, "bob");
  EXPECT_EQ(c.Pass, "pb");
}

TEST(Accounts, AutomaticLogin) {
  Config c{"g", "old", "p-old", false};  // a store from before the list
  SetAutoLogin(c, "old", true);
  SetAutoLogin(c, "nobody", false);  // turning off nothing adds nothing
  SetAutoLogin(c, "new", true);      // kept for the first login with it
  EXPECT_EQ(RememberedAccounts(c), (std::vector<Account>{{"old", "p-old", "", true}, {"new", "", "", true}}));
  RememberLogin(c, "new", "pn");  // a login keeps the choice
  SetAutoLogin(c, "old", false);
  EXPECT_EQ(RememberedAccounts(c), (std::vector<Account>{{"new", "pn", "", true}, {"old", "p-old", ""}}));
}

// A copy of the settings (the window takes one at each key in the name
// field) carries the passwords; it must not leave them behind when it ends.
// Short texts live inside the string object, so the object's own bytes show
// what it left.
TEST(Accounts, ACopyWipesItsSecretsWhenItEnds) {
  const auto leaves = [](auto make, std::string_view secret) {
    using T = decltype(make());
    alignas(T) unsigned char bytes[sizeof(T)];
    T* copy = new (bytes) T(make());
    copy->~T();
    return std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes).find(secret) != std::string_view::npos;
  };
  const Account account{.User = "u", .Pass = "pw1", .OtpSecret = "JBSW"};
  EXPECT_FALSE(leaves([&] { return account; }, "pw1"));
  EXPECT_FALSE(leaves([&] { return account; }, "JBSW"));
  Config c;
  c.Pass = "pw2";
  EXPECT_FALSE(leaves([&] { return c; }, "pw2"));
}

TEST(StoreWithoutAppData, EveryCallFails) {
  testsupport::ScopedEnv noAppData("AppData", "");
  auto loaded = Load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().Text(), "%AppData% is not defined");
  auto saved = Save(Config{"g", "u", "p", true});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().Text(), "%AppData% is not defined");
  auto updated = Update([](Config&) {});
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().Text(), "%AppData% is not defined");
  auto reread = LoadIfChanged("");
  ASSERT_FALSE(reread);
  EXPECT_EQ(reread.error().Text(), "%AppData% is not defined");
}

}  // namespace
}  // namespace config
