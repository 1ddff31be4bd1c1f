/*
 * Tests version registration from the text of the report to the error a caller gets. GameFolder
 * writes a small installation into a temporary directory, and the report tests compare against
 * kBootLine, which is derived from those contents. The RegisterSession tests send their request to
 * a loopback Services server, then check the recorded request, the result or both. The
 * registration path contains the game version and the session identifier, so tests that expect a
 * request to arrive must pass that path to Services as an extra route.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "auth/auth.h"
#include "auth/internal/auth.h"
#include "auth/services_test.h"
#include "base/path.h"
#include "tests/support/temp_dir.h"

namespace auth {
namespace {

using testsupport::TempDir;

// The last segment is what GameFolder writes to ffxivgame.ver, less the line break. The two must
// change together, or requests no longer match the route.
const std::string kPath = "/http/win32/ffxivneo_release_game/2024.03.07.0000.0001";

// Published SHA-1 answers: "abc", and the empty text.
constexpr const char* kSha1Abc = "a9993e364706816aba3e25717850c26c9cd0d89d";
// Belongs to ffxivboot64.exe, which GameFolder writes as an empty file: it is still hashed and
// reported, with size 0.
constexpr const char* kSha1Empty = "da39a3ee5e6b4b0d3255bfef95601890afd80709";

// An installation with known answers: the boot programs hold either "abc" or nothing, so their
// sizes and hashes are fixed. Tests spoil single files afterwards to reach the error cases.
struct GameFolder {
  TempDir dir;
  GameFolder() {
    // This file ends in CR LF and the next in LF alone, so both kinds of line ending have to be
    // trimmed.
    dir.WriteFile("game/ffxivgame.ver", "2024.03.07.0000.0001\r\n");
    dir.WriteFile("boot/ffxivboot.ver", "2024.02.01.0000.0001\n");
    dir.WriteFile("boot/ffxivboot.exe", "abc");
    dir.WriteFile("boot/ffxivboot64.exe", "");
    dir.WriteFile("boot/ffxivlauncher64.exe", "abc");
    dir.WriteFile("boot/ffxivupdater64.exe", "abc");
    // Two more expansions than a report may list, so that the limit of five is what ends the list
    // and not a missing file.
    for (int n = 1; n <= 7; ++n) {
      const std::string ex = "ex" + std::to_string(n);
      dir.WriteFile("game/sqpack/" + ex + "/" + ex + ".ver", "2024.0" + std::to_string(n) + ".00\n");
    }
  }
  std::string path(std::string_view rel) const { return base::JoinPath({dir.path(), rel}); }
};

// One name/size/hash entry for each program, in the order of the program list and joined by
// commas, after the boot version and "=".
const std::string kBootLine = std::string("2024.02.01.0000.0001=ffxivboot.exe/3/") + kSha1Abc +
                              ",ffxivboot64.exe/0/" + kSha1Empty + ",ffxivlauncher64.exe/3/" + kSha1Abc +
                              ",ffxivupdater64.exe/3/" + kSha1Abc;

// Runs f and stores in err what it wrote to standard error. GoogleTest allows one such capture at
// a time, so calls must not be nested.
std::string capture(const std::function<std::string()>& f, std::string* err) {
  testing::internal::CaptureStderr();
  std::string out = f();
  *err = testing::internal::GetCapturedStderr();
  return out;
}

TEST(VersionReport, Expansions) {
  GameFolder g;
  // Zero and negative limits leave the boot line alone, 2 adds ex1 and ex2, and 7 stops at ex5.
  struct Case {
    int64_t maxExpansion;
    std::string want;
  } cases[] = {
      {0, kBootLine + "\n"},
      {-1, kBootLine + "\n"},
      {2, kBootLine + "\nex1\t2024.01.00\nex2\t2024.02.00\n"},
      {7, kBootLine + "\nex1\t2024.01.00\nex2\t2024.02.00\nex3\t2024.03.00\nex4\t2024.04.00\nex5\t2024.05.00\n"},
  };
  for (const Case& c : cases) {
    std::string err;
    EXPECT_EQ(capture([&] { return buildVersionReport(g.dir.path(), c.maxExpansion); }, &err), c.want);
    // A complete folder must not cause a warning.
    EXPECT_EQ(err, "");
  }
}

TEST(VersionReport, MissingFilesWarnAndGoOn) {
  GameFolder g;
  std::filesystem::remove(base::FsPath(g.path("game/sqpack/ex3/ex3.ver")));
  // A file holding only a line break is trimmed to nothing and must be treated like the missing
  // ex3 file: base version in the report, one warning.
  g.dir.WriteFile("game/sqpack/ex4/ex4.ver", "\r\n");
  std::string err;
  const std::string report = capture([&] { return buildVersionReport(g.dir.path(), 4); }, &err);
  EXPECT_EQ(report, kBootLine + "\nex1\t2024.01.00\nex2\t2024.02.00\nex3\t2012.01.01.0000.0000\nex4\t2012.01.01.0000.0000\n");
  EXPECT_EQ(err, "[kestrune] warning: " + g.path("game/sqpack/ex3/ex3.ver") +
                     " missing/empty; reporting base version for ex3\n"
                     "[kestrune] warning: " + g.path("game/sqpack/ex4/ex4.ver") +
                     " missing/empty; reporting base version for ex4\n");

  // Without the folder the boot version reads as empty and no program can be hashed, which leaves
  // the bare "=" as the line.
  std::filesystem::remove_all(base::FsPath(g.path("boot")));
  const std::string line = capture([&] { return bootVersionHash(g.dir.path()); }, &err);
  EXPECT_EQ(line, "=");
  size_t warnings = 0;
  for (const char* name : {"ffxivboot.exe", "ffxivboot64.exe", "ffxivlauncher64.exe", "ffxivupdater64.exe"}) {
    const std::string path = g.path(std::string("boot/") + name);
    // Stops after the path, because what follows is the wording of the file error itself.
    const std::string want = "[kestrune] warning: cannot hash " + path + " (open " + path;
    EXPECT_NE(err.find(want), std::string::npos) << err;
    warnings += err.find(want) != std::string::npos;
  }
  EXPECT_EQ(warnings, 4u);
  // Counts line breaks as well as matches: four warnings of one line each, and nothing besides.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 4);
  EXPECT_NE(err.find("); omitting from version report\n"), std::string::npos);
}

TEST(ReadTrimmed, OnlyTrailingLineBreaks) {
  TempDir dir;
  EXPECT_EQ(readTrimmed(dir.WriteFile("a", "v\r\n")), "v");
  // Trimming takes CR and LF in any mix but ends at the first other character from the right, here
  // the tab.
  EXPECT_EQ(readTrimmed(dir.WriteFile("b", " v \t\r\n\n\r")), " v \t");
  EXPECT_EQ(readTrimmed(dir.WriteFile("c", "\r\nv")), "\r\nv");
  // A missing file reads as empty text, the same as an empty one, so callers test for both with a
  // single empty() check.
  EXPECT_EQ(readTrimmed(dir.Join("missing")), "");
}

TEST(RegisterSession, Request) {
  GameFolder g;
  // The identifier header is needed for success; the empty body means that no patches are pending.
  Services services([](const Seen&) { return Reply{200, {{"X-Patch-Unique-Id", "UID"}}, ""}; }, {kPath + "/SID123"});
  auto service = services.NewService();
  std::string err;
  ASSERT_TRUE(capture([&] { return RegisterSession(*service, "SID123", g.dir.path(), 1)->uniqueId; }, &err) == "UID");
  const auto seen = services.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, kPath + "/SID123");
  // The body is the version report itself; with a limit of 1 it ends after ex1.
  EXPECT_EQ(seen[0].body, kBootLine + "\nex1\t2024.01.00\n");
  EXPECT_EQ(seen[0].headers.Get("Connection"), "Keep-Alive");
  EXPECT_EQ(seen[0].headers.Get("User-Agent"), "FFXIV PATCH CLIENT");
  EXPECT_EQ(seen[0].headers.Get("X-Hash-Check"), "enabled");
  // Neither a Content-Type nor the account requests' common headers.
  for (const char* name : {"Content-Type", "Referer", "Cookie", "Accept-Language"}) {
    EXPECT_EQ(seen[0].headers.Get(name), std::nullopt) << name;
  }
}

TEST(RegisterSession, OutsideTextsStayOnePathSegment) {
  // A trailing space is part of the version, since only line breaks are trimmed, and is sent as
  // %20. Unencoded, the "/", "?" and "#" of the second session would add a segment or begin a
  // query or fragment, and the dots would be resolved as path steps.
  struct Case {
    std::string version, session, want;
  } cases[] = {
      {"2024.01.01.0000.0000 ", "abc", "2024.01.01.0000.0000%20/abc"},
      {"..", "a/b?c#d e", "%2E%2E/a%2Fb%3Fc%23d%20e"},
      {"1.0", ".", "1.0/%2E"},
  };
  for (const Case& c : cases) {
    GameFolder g;
    g.dir.WriteFile("game/ffxivgame.ver", c.version + "\n");
    const std::string path = "/http/win32/ffxivneo_release_game/" + c.want;
    Services services([](const Seen&) { return Reply{200, {{"X-Patch-Unique-Id", "U"}}, ""}; }, {path});
    auto got = RegisterSession(*services.NewService(), c.session, g.dir.path(), 0);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    ASSERT_EQ(services.Requests().size(), 1u);
    // Compares the target as the server received it, so an encoding undone by the HTTP client on
    // the way would show.
    EXPECT_EQ(services.Requests()[0].target, path);
  }
}

TEST(RegisterSession, MissingGameVersionSendsNothing) {
  for (std::string_view content : {"", "\r\n"}) {
    TempDir dir;
    // Empty content stands for the case with no file at all; the other round writes a file with
    // just a line break.
    if (!content.empty()) dir.WriteFile("game/ffxivgame.ver", content);
    Services services([](const Seen&) { return Reply{}; });
    auto got = RegisterSession(*services.NewService(), "s", dir.path(), 0);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), "cannot read " + dir.path() + "/game/ffxivgame.ver (empty or missing)");
    // The version is checked before the request is built, so the server must not have been
    // contacted.
    EXPECT_TRUE(services.Requests().empty());
  }
}

TEST(RegisterSession, Answers) {
  // Five lines before the rows and two after them. The rows have seven and six fields, with the
  // version in the fifth, and a CR or a blank line between them does no harm.
  const std::string list = "h1\nh2\nh3\nh4\nh5\n1\t2\t3\t4\t2024.05.01\t6\thttp://p.invalid/a.patch\r\n\n"
                           "1\t2\t3\t4\t2024.06.01\thttp://p.invalid/b.patch\nf1\nf2";
  // The row has five fields, one fewer than the shorter of the accepted rows above.
  const std::string badRow = "h1\nh2\nh3\nh4\nh5\n1\t2\t3\t4\t5\nf1\nf2\n";
  // Puts a two-byte character at position 200. The limit in the error text counts characters, so
  // 199 + 2 = 201 bytes are kept and the character is not split.
  const std::string long500 = std::string(199, 'a') + "\xc3\xa9" + std::string(300, 'b');
  using Headers = std::vector<std::pair<std::string, std::string>>;
  const Headers uid = {{"X-Patch-Unique-Id", "UID-1"}};
  // The cases fix the order of the checks: 409 and 410 come first, then a non-empty error name,
  // then the identifier. Once an identifier is present, any other status counts as success, even
  // 500.
  struct Case {
    std::string name;
    Reply reply;
    std::string want;  // error text, or "" for success
    std::vector<std::string> versions;
  } cases[] = {
      {"409 beats the identifier", {409, uid, ""}, "server rejected the boot version (409); update the launcher/patcher files in game/boot"},
      {"410", {410, uid, ""}, "game version 2024.03.07.0000.0001 is no longer serviced by the server (410)"},
      {"error name", {200, {{"X-Patch-Error-Name", "ERR_X"}, {"X-Patch-Error-Code", "7"}, uid[0]}, ""}, "version registration rejected: ERR_X (code 7, HTTP 200)"},
      {"error name without code", {403, {{"X-Patch-Error-Name", "ERR_Y"}}, ""}, "version registration rejected: ERR_Y (code , HTTP 403)"},
      {"empty error name", {200, {{"X-Patch-Error-Name", ""}, uid[0]}, " \r\n\t"}, ""},
      {"no patches", {200, uid, " \r\n\t"}, ""},
      {"any status with the identifier", {500, uid, ""}, ""},
      {"pending patches", {200, uid, "\n\n" + list + "\n \n"}, "", {"2024.05.01", "2024.06.01"}},
      {"unparsable list", {200, uid, badRow},
       "server reported pending patches but the list could not be parsed (HTTP 200): malformed patch list row: \"1\\t2\\t3\\t4\\t5\"; raw:\n" + badRow},
      {"short list", {200, uid, "a\nb\n"},
       "server reported pending patches but the list could not be parsed (HTTP 200): patch list too short (2 lines); raw:\na\nb\n"},
      {"no identifier", {200, {}, long500}, "version registration returned no X-Patch-Unique-Id (HTTP 200: " + long500.substr(0, 201) + ")"},  // 200 characters
      {"empty identifier", {202, {{"X-Patch-Unique-Id", ""}}, "x"}, "version registration returned no X-Patch-Unique-Id (HTTP 202: x)"},
      {"no response", {.noResponse = true}, "version registration request: "},
      // Read as it arrived, either would start a game that needs patches.
      {"answer cut before the list", {.status = 200, .headers = uid, .body = "", .contentLength = 400}, "version registration request: "},
      {"list cut short", {.status = 200, .headers = uid, .body = list.substr(0, 90), .contentLength = int64_t(list.size())}, "version registration request: "},
  };
  // In the two cut cases the server announces more bytes than it sends. The second sends 90 of
  // 112, which ends inside the address of the second patch, and must fail although the identifier
  // arrived.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameFolder g;
    Services services([&](const Seen&) { return c.reply; }, {kPath + "/SID"});
    auto got = RegisterSession(*services.NewService(), "SID", g.dir.path(), 0);
    // An expected text ending in ": " is only the prefix, since the rest depends on the HTTP
    // client.
    if (c.want.ends_with(": ")) {
      // The HTTP client's own error, wrapped.
      ASSERT_FALSE(got.has_value());
      ASSERT_NE(got.error().Unwrap(), nullptr);
      EXPECT_EQ(got.error().Text(), c.want + got.error().Unwrap()->Text());
      continue;
    }
    if (!c.want.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), c.want);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(got->uniqueId, "UID-1");
    // Compared as a list, so the patches must also keep the order in which the server sent them.
    std::vector<std::string> versions;
    for (const auto& p : got->patches) versions.push_back(p.VersionID);
    EXPECT_EQ(versions, c.versions);
  }
}

TEST(RegisterSession, AnswersQuotedInErrorsNeverCarryTheSessionId) {
  // Contains "/" and "+", which are encoded in a path, so the identifier has two different
  // spellings and each has to be masked.
  const std::string sid = "Sess/ion+12345";
  const std::string inPath = "Sess%2Fion%2B12345";
  // Echoes the encoded spelling in the path and the plain one after it; both must come out as
  // Sess***.
  const std::string echo = "<h1>404</h1> no page " + kPath + "/" + inPath + " for " + sid;
  // The row has four fields and is rejected, so the identifier would appear twice: in the row the
  // parser quotes and in the raw list after it.
  const std::string badRow = "h1\nh2\nh3\nh4\nh5\n1\t2\t" + sid + "\t4\nf1\nf2\n";
  // 3004 characters in three lines: too few lines to parse, and long enough for the raw text to be
  // cut at 2000.
  const std::string longList = "a\nb\n" + std::string(3000, 'x');
  using Headers = std::vector<std::pair<std::string, std::string>>;
  const Headers uid = {{"X-Patch-Unique-Id", "UID-1"}};
  struct Case {
    std::string name;
    Reply reply;
    std::string want;
  } cases[] = {
      {"error page echoing the path", {404, {}, echo},
       "version registration returned no X-Patch-Unique-Id (HTTP 404: <h1>404</h1> no page " + kPath +
           "/Sess*** for Sess***)"},
      {"row and raw list", {200, uid, badRow},
       "server reported pending patches but the list could not be parsed (HTTP 200): malformed patch list row: "
       "\"1\\t2\\tSess***\\t4\"; raw:\nh1\nh2\nh3\nh4\nh5\n1\t2\tSess***\t4\nf1\nf2\n"},
      {"raw list capped", {200, uid, longList},
       "server reported pending patches but the list could not be parsed (HTTP 200): patch list too short (3 "
       "lines); raw:\n" + longList.substr(0, 2000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameFolder g;
    // The route uses the encoded spelling, as that is what the client sends.
    Services services([&](const Seen&) { return c.reply; }, {kPath + "/" + inPath});
    auto got = RegisterSession(*services.NewService(), sid, g.dir.path(), 0);
    ASSERT_FALSE(got.has_value());
    // Comparing the whole text proves more than searching for the identifier: the rest of the
    // answer must survive the masking.
    EXPECT_EQ(got.error().Text(), c.want);
  }
}

}  // namespace
}  // namespace auth
