#include "config/config.h"
#include "config/internal/config.h"

#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <thread>

#include "base/base64.h"
#include "base/path.h"
#include "build_settings.h"
#include "sys/process.h"
#include "sys/protect.h"
#include "tests/support/programs.h"
#include "tests/support/temp_dir.h"

namespace config {

void PrintTo(const Config& c, std::ostream* os) {
  *os << "{" << c.GamePath << ", " << c.User << ", " << c.Pass << ", " << c.Dalamud << ", [";
  for (const Account& a : c.Accounts) *os << "{" << a.User << ", " << a.Pass << ", " << a.OtpSecret << "}";
  *os << "]}";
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
      {"invalid UTF-8 becomes U+FFFD", "{\"user\":\"a\xff\xfe" "b\"}", {"", "a\xEF\xBF\xBD" "b", "", false}},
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

  std::mt19937 rng(7);
  std::string noise(300, '\0');
  for (char& ch : noise) ch = static_cast<char>(rng());
  writeStore(noise);
  auto loaded = Load();
  ASSERT_TRUE(loaded) << "random bytes are no error";
  EXPECT_EQ(*loaded, Config{});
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

TEST_F(Store, AccountsDecodingRules) {
  std::string twentyFive = R"({"user":"u0","accounts":[)";
  for (int i = 0; i < 25; ++i) twentyFive += (i ? ",{\"user\":\"u" : "{\"user\":\"u") + std::to_string(i) + "\"}";
  twentyFive += "]}";
  const struct {
    const char* name;
    std::string json;
    std::vector<Account> want;
  } cases[] = {
      {"a store from before the list reads as its one account", R"({"user":"u","pass":"p"})", {{"u", "p", ""}}},
      {"no user, no accounts", R"({"game_path":"g"})", {}},
      {"null list", R"({"user":"u","accounts":null})", {{"u", "", ""}}},
      {"null items, nameless and repeated accounts are skipped",
       R"({"user":"a","accounts":[null,{"user":"a","otpSecret":"S"},{"pass":"x"},{"user":"b"},{"user":"a"}]})",
       {{"a", "", "S"}, {"b", "", ""}}},
      {"user moves first, keeping its secret", R"({"user":"b","pass":"pb","accounts":[{"user":"a"},{"user":"b","otpSecret":"S"}]})",
       {{"b", "pb", "S"}, {"a", "", ""}}},
      {"a user missing from the list joins it first", R"({"user":"c","accounts":[{"user":"a"}]})",
       {{"c", "", ""}, {"a", "", ""}}},
      {"case-insensitive member names", R"({"user":"a","Accounts":[{"USER":"a","OTPSECRET":"S"}]})", {{"a", "", "S"}}},
      {"list not an array gives the defaults", R"({"user":"u","accounts":{}})", {}},
      {"item of the wrong kind gives the defaults", R"({"user":"u","accounts":["u"]})", {}},
      {"member of the wrong kind gives the defaults", R"({"user":"u","accounts":[{"user":"u","otpSecret":1}]})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeJson(c.json);
    auto got = Load();
    ASSERT_TRUE(got);
    EXPECT_EQ(RememberedAccounts(*got), c.want);
  }
  writeJson(twentyFive);
  auto got = Load();
  ASSERT_TRUE(got);
  ASSERT_EQ(got->Accounts.size(), kMaxAccounts);
  EXPECT_EQ(got->Accounts.back().User, "u19");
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

TEST(StoreWithoutAppData, EveryCallFails) {
  testsupport::ScopedEnv noAppData("AppData", "");
  auto loaded = Load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().Text(), "%AppData% is not defined");
  auto saved = Save(Config{"g", "u", "p", true});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().Text(), "%AppData% is not defined");
}

}  // namespace
}  // namespace config
