/*
 * Runs the release, runtime and asset installers, the sweep of folders moved aside and the archive
 * URL rule against a local fake HTTP service and a temporary folder. The fixture programs one good
 * answer per path; a test that needs a failure replaces single answers before it calls an
 * installer. Results are then read in three places: the files on disk, the list of paths the
 * service was asked for, and the log. Log and request list accumulate, so a test with several
 * steps clears them before the step it wants to judge. Log texts are compared literally, so
 * rewording a message in an installer means changing it here too.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "dalamud/provision.h"
#include "dalamud/testing/provision.h"
#include "sys/dirs.h"
#include "sys/file.h"
#include "sys/process.h"
#include "tests/support/programs.h"
#include "tests/support/temp_dir.h"

namespace dalamud {
namespace {

using provisiontest::FakeService;
using provisiontest::HashListFor;
using provisiontest::DalamudLog;
using provisiontest::TestRun;
using provisiontest::ZipOf;
using testsupport::HttpReply;

std::map<std::string, std::string> releaseFiles() {
  std::map<std::string, std::string> files = {
      {"Dalamud.Injector.exe", "injector"}, {"Dalamud.dll", "framework"}, {"plugins/x.dll", "x"}};
  // The right side of an assignment is evaluated first, so the list is computed while the map
  // still holds just the three payload files. The list therefore has no entry for itself.
  files["hashes.json"] = HashListFor(files);
  return files;
}

// The folder host/fxr/9.0.0 matters beyond its content: ensureRuntime takes a runtime as installed
// only if that folder exists next to a matching "version" file.
const std::map<std::string, std::string> kDotNet = {
    {"host/fxr/9.0.0/hostfxr.dll", "fxr"}, {"shared/Microsoft.NETCore.App/9.0.0/System.Private.CoreLib.dll", "core"}};
const std::map<std::string, std::string> kDesktop = {
    {"shared/Microsoft.WindowsDesktop.App/9.0.0/PresentationCore.dll", "wpf"}};

// One list covers the files of both archives, because both are unpacked into the same folder and
// verified together afterwards. The two maps share no key, so the insert drops nothing.
std::string runtimeHashes() {
  std::map<std::string, std::string> all = kDotNet;
  all.insert(kDesktop.begin(), kDesktop.end());
  return HashListFor(all);
}

// Members are built in the order they are declared and destroyed in reverse. The run is
// constructed from the service, so it has to stay below it.
class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DalamudLog().Clear();
    service.Answer("/release.zip", {.body = ZipOf(releaseFiles())});
    service.Answer("/Dalamud/Release/Runtime/DotNet/9.0.0", {.body = ZipOf(kDotNet)});
    service.Answer("/Dalamud/Release/Runtime/WindowsDesktop/9.0.0", {.body = ZipOf(kDesktop)});
    service.Answer("/Dalamud/Release/Runtime/Hashes/9.0.0", {.body = runtimeHashes()});
    // The version is a bare integer, since a quoted one is rejected (see AssetFailures). The
    // bundle address is put together here because it depends on the origin of this fixture's
    // service.
    service.Answer("/Dalamud/Asset/Meta", {.body = R"({"version": 12, "packageUrl": ")" + service.Origin() + "/assets.zip\"}"});
    service.Answer("/assets.zip", {.body = ZipOf({{"UIRes/font.fdt", "font"}})});
  }
  std::string At(std::string_view rel) const { return tmp.Join(rel); }
  std::string Url(std::string_view path) const { return service.Origin() + std::string(path); }
  // A file that is absent reads as an empty string, so comparing with non-empty content also
  // proves that the file exists.
  std::string Read(std::string_view rel) const { return testsupport::ReadFileOrEmpty(At(rel)); }

  testsupport::TempDir tmp;
  provisiontest::PrivateTemp temp;
  FakeService service;
  TestRun test{service};
};

// Three runs over the same folder: a first install, a run that finds it intact, and a run that
// finds it damaged. Each builds on what the one before left on disk.
TEST_F(InstallerTest, ReleaseIsDownloadedVerifiedAndAloneUnderHooks) {
  tmp.WriteFile("hooks/9.0.0.0/Dalamud.dll", "older");
  const std::string dir = At("hooks/9.0.0.1");
  ASSERT_TRUE(ensureHooks(test.run, dir, Url("/release.zip")));
  EXPECT_EQ(Read("hooks/9.0.0.1/plugins/x.dll"), "x");
  EXPECT_FALSE(dirExists(At("hooks/9.0.0.0")));
  EXPECT_EQ(DalamudLog().Count("downloading dalamud release..."), 1);
  EXPECT_EQ(DalamudLog().Count("hooks 9.0.0.1 downloaded and verified"), 1);
  EXPECT_EQ(DalamudLog().Count("cleaning old " + At("hooks/9.0.0.0")), 1);
  // The downloaded archive is deleted right after unpacking, whether or not that worked, so the
  // private temp folder must be empty again.
  EXPECT_TRUE(temp.Files().empty());

  // Intact now: checked, not fetched again; a sibling that appeared goes.
  service.Forget();
  DalamudLog().Clear();
  // Siblings are cleaned after the intact path as well as after a download, so this folder has to
  // go although nothing is fetched.
  tmp.WriteFile("hooks/a/x", "");
  ASSERT_TRUE(ensureHooks(test.run, dir, Url("/release.zip")));
  EXPECT_TRUE(service.Asked().empty());
  // The whole log is compared, not single lines, which also rules out a download or retry message.
  EXPECT_EQ(DalamudLog().Lines(),
            (std::vector<std::string>{"hooks 9.0.0.1 already intact", "cleaning old " + At("hooks/a")}));

  // Without its hash list the release counts as damaged.
  ASSERT_TRUE(sys::RemoveFile(At("hooks/9.0.0.1/hashes.json")));
  // Unpacking over the old folder would leave this file in place. It disappears only because the
  // damaged release is removed whole before the archive is unpacked.
  tmp.WriteFile("hooks/9.0.0.1/stray.txt", "left from before");
  ASSERT_TRUE(ensureHooks(test.run, dir, Url("/release.zip")));
  EXPECT_EQ(service.Asked(), std::vector<std::string>{"/release.zip"});
  EXPECT_EQ(Read("hooks/9.0.0.1/hashes.json"), releaseFiles()["hashes.json"]);
  EXPECT_FALSE(sys::StatPath(At("hooks/9.0.0.1/stray.txt")));
}

// The service announcing a version in another letter case: on Windows the
// folder on disk is the release, intact, and stays.
TEST_F(InstallerTest, ReleaseAnnouncedInAnotherLetterCase) {
  ASSERT_TRUE(ensureHooks(test.run, At("hooks/9.0-Beta"), Url("/release.zip")));
  auto st = ensureHooks(test.run, At("hooks/9.0-beta"), Url("/release.zip"));
  ASSERT_TRUE(st) << st.error().Text();
  // Where letter case does not matter, the folder listing still says 9.0-Beta while the folder to
  // keep is 9.0-beta. An exact comparison in cleanSiblings would delete the release just checked,
  // and this read would come back empty.
  EXPECT_EQ(Read("hooks/9.0-beta/Dalamud.Injector.exe"), "injector");
}

// A download that stalls fails the attempt; the second one asks only for
// the rest of the same archive.
TEST_F(InstallerTest, ReleaseAttemptThatStalledIsContinued) {
  const std::string zip = ZipOf(releaseFiles());
  const size_t half = zip.size() / 2;
  const std::vector<std::pair<std::string, std::string>> etag = {{"ETag", "\"r1\""}};
  auto rest = etag;
  // The last position in Content-Range is inclusive, hence size - 1. For an archive of 600 bytes,
  // half is 300 and the header reads "bytes 300-599/600", matching the 300 bytes that substr(half)
  // sends.
  rest.emplace_back("Content-Range", base::Sprintf("bytes %d-%d/%d", half, zip.size() - 1, zip.size()));
  // The replies are used in order. The first sends half the archive and then goes quiet for an
  // hour, far beyond the client's limit; the second carries the same ETag, which marks it as the
  // rest of the same content.
  service.Answers("/release.zip", {{.headers = etag, .body = zip, .stallAfter = half, .stallFor = std::chrono::hours(1)},
                                   {.status = 206, .headers = rest, .body = zip.substr(half)}});
  // The stall limit is well below the overall timeout, so it is the silence that ends the first
  // request. The expected message, "timed out after 1s without data", depends on that order.
  auto client = net::NewClient({.timeout = std::chrono::seconds(10), .stallLimit = std::chrono::seconds(1)});
  // Both attempts go through this one run, and the partial download is looked up there by URL.
  // That is how the second attempt finds the bytes the first one received.
  const dalamud::Run run{*client, service.Origin(), {}};
  auto st = ensureHooks(run, At("hooks/9.0.0.1"), Url("/release.zip"));
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(Read("hooks/9.0.0.1/Dalamud.Injector.exe"), "injector");
  EXPECT_EQ(DalamudLog().Count(base::Sprintf("download attempt 1 failed (release zip: request to %s: timed out after 1s without data); "
                                                "retrying once", service.Origin())),
            1);
  EXPECT_EQ(DalamudLog().Count(base::Sprintf("resuming %s at byte %d", Url("/release.zip"), half)), 1);
  // This covers the half file of the stalled attempt too: once continued, it must not outlive the
  // install.
  EXPECT_TRUE(temp.Files().empty());
}

// The service repeats the same faulty answer, so both attempts fail alike. That lets the text of
// the returned error also serve as the text expected in the log for attempt 1.
TEST_F(InstallerTest, ReleaseFailingTwiceGivesTheSecondError) {
  auto files = releaseFiles();
  // Changed after the hash list was computed, so the archive carries the hash of "framework" next
  // to a file that says "tampered".
  files["Dalamud.dll"] = "tampered";
  auto lacking = releaseFiles();
  lacking.erase("hashes.json");
  struct Case {
    const char* name;
    HttpReply reply;
    std::string error;
  } cases[] = {
      {"files not matching the list", {.body = ZipOf(files)}, "release zip failed integrity check after download"},
      {"no hash list", {.body = ZipOf(lacking)}, "release zip failed integrity check after download"},
      {"not found", {.status = 404}, "release zip: status 404"},
      {"not a zip", {.body = "<html>"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DalamudLog().Clear();
    service.Answer("/release.zip", c.reply);
    service.Forget();
    // A failed second attempt leaves its unpacked files on disk, so a case may start with the
    // folder of the one before. That folder fails the check and is removed, so the download still
    // happens.
    auto st = ensureHooks(test.run, At("hooks/9.0.0.1"), Url("/release.zip"));
    ASSERT_FALSE(st);
    // An empty expected text means that the tail of the message comes from the zip reader. For
    // that case just the prefix added by the installer is compared.
    if (!c.error.empty()) {
      EXPECT_EQ(st.error().Text(), c.error);
    }
    EXPECT_TRUE(st.error().Text().starts_with(c.error.empty() ? "extracting release zip: " : c.error));
    EXPECT_EQ(service.Asked(), (std::vector<std::string>{"/release.zip", "/release.zip"}));
    EXPECT_EQ(DalamudLog().Count(base::Sprintf("download attempt 1 failed (%s); retrying once", st.error().Text())), 1);
    // Attempt 2 is the last one: its error is returned to the caller and not logged as a retry.
    EXPECT_EQ(DalamudLog().Count("download attempt 2 failed (" + st.error().Text() + "); retrying once"), 0);
    EXPECT_TRUE(temp.Files().empty());
  }
}

// A folder where the hash list names a file is damage like any other: the
// component is installed again, once. A fresh copy with the same fault
// fails with the cause.
TEST_F(InstallerTest, AFolderWhereAFileIsListedIsRepairedOnce) {
  struct Case {
    const char* name;
    std::string file;  // becomes a folder
    std::function<base::Status()> install;
    std::vector<std::string> log;  // the first lines
    std::string intact;            // the next check's line
  } cases[] = {
      {"release", "hooks/9.0.0.1/plugins/x.dll", [&] { return ensureHooks(test.run, At("hooks/9.0.0.1"), Url("/release.zip")); },
       {"integrity: missing plugins/x.dll", "downloading dalamud release..."}, "hooks 9.0.0.1 already intact"},
      {"runtime", "runtime/host/fxr/9.0.0/hostfxr.dll", [&] { return ensureRuntime(test.run, At("runtime"), "9.0.0"); },
       {"integrity: missing host/fxr/9.0.0/hostfxr.dll", "runtime 9.0.0 failed integrity check; redownloading",
        "downloading .NET runtime 9.0.0..."},
       "runtime 9.0.0 already intact"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.install());
    const std::string content = Read(c.file);
    ASSERT_TRUE(sys::RemoveFile(At(c.file)));
    // Writing a file below the old path turns plugins/x.dll, or hostfxr.dll, into a folder.
    // Something still exists under the listed name, so a check for mere existence would not notice
    // the damage.
    tmp.WriteFile(c.file + "/inner.txt", "a folder now");
    DalamudLog().Clear();
    auto st = c.install();
    ASSERT_TRUE(st) << st.error().Text();
    auto lines = DalamudLog().Lines();
    // Just the first lines are compared, since download messages follow them. Taking the minimum
    // keeps a log that is too short from being padded with empty strings.
    lines.resize(std::min(lines.size(), c.log.size()));
    EXPECT_EQ(lines, c.log);
    EXPECT_EQ(Read(c.file), content);

    DalamudLog().Clear();
    service.Forget();
    ASSERT_TRUE(c.install());
    EXPECT_EQ(DalamudLog().Lines().front(), c.intact);
    EXPECT_TRUE(service.Asked().empty());
  }

  auto files = releaseFiles();
  files.erase("plugins/x.dll");
  files["plugins/x.dll/inner.txt"] = "a folder in the archive";
  // The list is taken from the undamaged set, so it still names plugins/x.dll as a file while the
  // archive holds a folder there.
  files["hashes.json"] = releaseFiles()["hashes.json"];
  service.Answer("/release.zip", {.body = ZipOf(files)});
  // With the folder gone, ensureHooks skips its first check. The two "missing" lines counted below
  // therefore come from the verification after each of the two downloads.
  ASSERT_TRUE(sys::RemoveAll(At("hooks")));
  DalamudLog().Clear();
  auto st = ensureHooks(test.run, At("hooks/9.0.0.1"), Url("/release.zip"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "release zip failed integrity check after download");
  EXPECT_EQ(DalamudLog().Count("integrity: missing plugins/x.dll"), 2);
}

TEST_F(InstallerTest, RuntimeIsFetchedKindByKindAndCachedWithItsList) {
  const std::string dir = At("runtime");
  // This folder has no "version" file, so the installed version reads as empty and differs from
  // 9.0.0. The runtime is replaced without an integrity check first, and the old file goes with
  // the folder.
  tmp.WriteFile("runtime/shared/old.dll", "from an older runtime");
  ASSERT_TRUE(ensureRuntime(test.run, dir, "9.0.0"));
  EXPECT_EQ(service.Asked(), (std::vector<std::string>{"/Dalamud/Release/Runtime/DotNet/9.0.0",
                                                       "/Dalamud/Release/Runtime/WindowsDesktop/9.0.0",
                                                       "/Dalamud/Release/Runtime/Hashes/9.0.0"}));
  EXPECT_EQ(Read("runtime/version"), "9.0.0");
  EXPECT_EQ(Read("runtime/hashes-9.0.0.json"), runtimeHashes());
  EXPECT_EQ(Read("runtime/shared/Microsoft.WindowsDesktop.App/9.0.0/PresentationCore.dll"), "wpf");
  EXPECT_FALSE(sys::StatPath(At("runtime/shared/old.dll")));
  // Two "downloaded" lines for three requests: the archives go through downloadToTemp, while the
  // hash list is fetched directly and logs nothing.
  EXPECT_EQ(DalamudLog().Lines(),
            (std::vector<std::string>{"downloading .NET runtime 9.0.0...",
                                      base::Sprintf("downloaded %s (%d bytes)", Url("/Dalamud/Release/Runtime/DotNet/9.0.0"), ZipOf(kDotNet).size()),
                                      base::Sprintf("downloaded %s (%d bytes)", Url("/Dalamud/Release/Runtime/WindowsDesktop/9.0.0"), ZipOf(kDesktop).size()),
                                      "runtime 9.0.0 downloaded and verified"}));
  EXPECT_TRUE(temp.Files().empty());
}

// Each case lays out a complete 9.0.0 runtime and then changes one thing about it. The decision
// rests on the "version" file, the fxr folder and, where it is present, the cached hash list.
TEST_F(InstallerTest, RuntimeOnDiskIsKeptOrReplaced) {
  struct Case {
    const char* name;
    std::string version;         // the "version" file
    bool cachedList;             // hashes-9.0.0.json present
    const char* deleted;         // a runtime file removed before the check
    std::vector<std::string> log;  // the first lines
    bool downloads;
  } cases[] = {
      {"version with a line end", "9.0.0\r\n", true, nullptr, {"runtime 9.0.0 already intact"}, false},
      {"no cached list", "9.0.0", false, nullptr, {"runtime 9.0.0 already intact"}, false},
      {"a file deleted", "9.0.0", true, "shared/Microsoft.WindowsDesktop.App/9.0.0/PresentationCore.dll",
       {"integrity: missing shared/Microsoft.WindowsDesktop.App/9.0.0/PresentationCore.dll",
        "runtime 9.0.0 failed integrity check; redownloading", "downloading .NET runtime 9.0.0..."},
       true},
      {"another version", "8.0.1", true, nullptr, {"downloading .NET runtime 9.0.0..."}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(sys::RemoveAll(At("runtime")));
    provisiontest::WriteTree(tmp, "runtime", kDotNet);
    provisiontest::WriteTree(tmp, "runtime", kDesktop);
    tmp.WriteFile("runtime/version", c.version);
    if (c.cachedList) tmp.WriteFile("runtime/hashes-9.0.0.json", runtimeHashes());
    if (c.deleted) {
      ASSERT_TRUE(sys::RemoveFile(At(std::string("runtime/") + c.deleted)));
    }
    DalamudLog().Clear();
    service.Forget();
    ASSERT_TRUE(ensureRuntime(test.run, At("runtime"), "9.0.0"));
    auto lines = DalamudLog().Lines();
    lines.resize(std::min(lines.size(), c.log.size()));
    EXPECT_EQ(lines, c.log);
    // Three requests make up a full install: two archives and the hash list. An intact runtime
    // causes none, not even for the list.
    EXPECT_EQ(service.Asked().size(), c.downloads ? 3u : 0u);
    EXPECT_EQ(Read("runtime/shared/Microsoft.WindowsDesktop.App/9.0.0/PresentationCore.dll"), "wpf");
  }
}

TEST_F(InstallerTest, RuntimeFailingTwiceLeavesNoRuntime) {
  struct Case {
    const char* name;
    const char* path;
    HttpReply reply;
    std::string error;
    // The requests stop at the step that fails. With the first archive missing, an attempt asks
    // for one path, so the two attempts together ask for it twice and never reach the second
    // archive or the list.
    std::vector<std::string> asked;  // in one attempt
  } cases[] = {
      {"hash list unavailable", "/Dalamud/Release/Runtime/Hashes/9.0.0", {.status = 503}, "status 503",
       {"/Dalamud/Release/Runtime/DotNet/9.0.0", "/Dalamud/Release/Runtime/WindowsDesktop/9.0.0",
        "/Dalamud/Release/Runtime/Hashes/9.0.0"}},
      {"first archive missing", "/Dalamud/Release/Runtime/DotNet/9.0.0", {.status = 404}, "runtime DotNet zip: status 404",
       {"/Dalamud/Release/Runtime/DotNet/9.0.0"}},
      {"second archive broken", "/Dalamud/Release/Runtime/WindowsDesktop/9.0.0", {.body = "PK"}, "extracting runtime WindowsDesktop zip: ",
       {"/Dalamud/Release/Runtime/DotNet/9.0.0", "/Dalamud/Release/Runtime/WindowsDesktop/9.0.0"}},
      {"list not matching", "/Dalamud/Release/Runtime/Hashes/9.0.0", {.body = HashListFor({{"host/fxr/9.0.0/hostfxr.dll", "other"}})},
       "runtime 9.0.0 failed integrity check after download",
       {"/Dalamud/Release/Runtime/DotNet/9.0.0", "/Dalamud/Release/Runtime/WindowsDesktop/9.0.0",
        "/Dalamud/Release/Runtime/Hashes/9.0.0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Called again by hand to restore the good answers that the previous case replaced, and to
    // clear the log. Without it the faults would add up from case to case.
    SetUp();
    service.Answer(c.path, c.reply);
    tmp.WriteFile("runtime/version", "8.0.0");
    service.Forget();
    auto st = ensureRuntime(test.run, At("runtime"), "9.0.0");
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Text().starts_with(c.error)) << st.error().Text();
    // An expected text ending in ": " is a prefix whose remainder comes from the zip reader; the
    // others must match in full.
    if (!c.error.ends_with(": ")) {
      EXPECT_EQ(st.error().Text(), c.error);
    }
    auto twice = c.asked;
    twice.insert(twice.end(), c.asked.begin(), c.asked.end());
    EXPECT_EQ(service.Asked(), twice);
    EXPECT_EQ(DalamudLog().Count("runtime attempt 1 failed (" + st.error().Text() + "); retrying once"), 1);
    // Unlike a release, a runtime is removed once more after the second failure, so the next start
    // finds none instead of a half-installed one.
    EXPECT_FALSE(sys::StatPath(At("runtime")));
    EXPECT_TRUE(temp.Files().empty());
  }
}

#ifdef _WIN32
// A constant rather than more #ifdef blocks: the tests below branch on it in ordinary code, so the
// expectations for both platforms are compiled everywhere.
constexpr bool kOpenFilesStay = true;
#else
constexpr bool kOpenFilesStay = false;  // nothing stops a removal here
#endif

// A game still running from the installed framework holds its files open.
// Replacing a folder moves it aside whole first: on Windows that fails and
// the folder stays as it was, whole; otherwise it goes, whole, and nothing
// is left beside it.
TEST_F(InstallerTest, FoldersInUseStayWhole) {
  struct Case {
    const char* name;
    std::string dir;                          // the installed folder
    std::map<std::string, std::string> files;  // in it
    std::string held;                          // the file held open, under dir
    std::function<base::Status()> install;
    // True where the held folder is the one being replaced, so the install itself must fail. An
    // older release is merely a sibling to clean up: its failure is logged and the install still
    // succeeds.
    bool fails;  // where open files stay
  } cases[] = {
      {"another runtime", "runtime", {{"version", "8.0.1"}, {"host/fxr/8.0.1/hostfxr.dll", "old fxr"}},
       "host/fxr/8.0.1/hostfxr.dll", [&] { return ensureRuntime(test.run, At("runtime"), "9.0.0"); }, true},
      {"a damaged release", "hooks/9.0.0.1", {{"Dalamud.dll", "damaged"}, {"Dalamud.Injector.exe", "injector"}},
       "Dalamud.dll", [&] { return ensureHooks(test.run, At("hooks/9.0.0.1"), Url("/release.zip")); }, true},
      {"an older release", "hooks/9.0.0.0", {{"Dalamud.dll", "older"}}, "Dalamud.dll",
       [&] { return ensureHooks(test.run, At("hooks/9.0.0.1"), Url("/release.zip")); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(sys::RemoveAll(At("hooks")) && sys::RemoveAll(At("runtime")));
    provisiontest::WriteTree(tmp, c.dir, c.files);
    DalamudLog().Clear();
    service.Forget();
    base::Status st;
    {
      // The scope ends the hold right after the install. The checks below, and the removal at the
      // start of the next case, then work on files that nobody has open.
      const provisiontest::HeldOpen held(At(c.dir + "/" + c.held));
      ASSERT_TRUE(held.ok());
      st = c.install();
    }
    const std::string inUse =
        base::Sprintf("cannot update %s while a program uses it (is the game still running?): "
                      "move %s: a program still uses a file in it: %s",
                      At(c.dir), At(c.dir), At(c.dir + "/" + c.held));
    if (c.fails && kOpenFilesStay) {
      ASSERT_FALSE(st);
      EXPECT_TRUE(base::Is(st.error(), sys::ErrInUse));
      EXPECT_EQ(st.error().Text(), inUse);
      // Both installers remove the old folder before they download, so a refused move ends the run
      // before the first request.
      EXPECT_TRUE(service.Asked().empty()) << "nothing is fetched for a folder that cannot go";
    } else {
      ASSERT_TRUE(st) << st.error().Text();
    }
    if (kOpenFilesStay) {
      for (const auto& [name, content] : c.files) EXPECT_EQ(Read(c.dir + "/" + name), content) << name;
    }
    if (!c.fails) {
      EXPECT_EQ(dirExists(At(c.dir)), kOpenFilesStay);
      EXPECT_EQ(DalamudLog().Count(base::Sprintf("keeping %s: %s", At(c.dir), inUse)), kOpenFilesStay ? 1 : 0);
    }
    // Nothing was left beside the folders.
    for (const char* parent : {"", "hooks"}) {
      auto entries = sys::ListDir(At(parent));
      if (!entries) continue;
      for (const auto& e : *entries) EXPECT_EQ(e.name.find(".old-"), std::string::npos) << e.name;
    }
  }
}

// What removals moved aside goes at the start of provisioning, unless the
// removal may still be going on (its process runs) or a program uses a file
// in it (Windows): then it stays, whole.
TEST_F(InstallerTest, AsidesAreSweptOnceNothingMayStillUseThem) {
  const testsupport::OwnerChildren owners;
  ASSERT_TRUE(owners.ok());

  // A name splits into stem, process number and hexadecimal stamp: "runtime.old-<pid>-1a" gives
  // the stem "runtime" and the stamp 1a. The real numbers of an ended and a running child process
  // decide whether the owner counts as gone.
  const std::string gone = base::Sprintf("runtime.old-%d-1a", owners.endedPid());
  const std::string busy = base::Sprintf("hooks/9.0.0.0.old-%d-2b", owners.runningPid());
  const std::string earlier = "assets/3.old-5f";  // no process number in it
  const std::string held = base::Sprintf("hooks/9.0.0.1.old-%d-3c", owners.endedPid());
  // None of these is an aside: two have no mark at all, and in the third "x" is not a hexadecimal
  // stamp.
  const std::vector<std::string> others = {"hooks/9.0.0.1", "hooks/9.0.0.2.old-x", "assets/3"};
  for (const std::string& dir : {gone, busy, earlier, held}) tmp.WriteFile("base/" + dir + "/sub/f.dll", "f");
  for (const std::string& dir : others) tmp.WriteFile("base/" + dir + "/f.dll", "f");
  // The name alone would parse, with 7 as the stamp and no owner. It stays because the sweep looks
  // at folders and skips files.
  tmp.WriteFile("base/runtime.old-7", "a file");
  DalamudLog().Clear();
  {
    const provisiontest::HeldOpen open(At("base/" + held + "/sub/f.dll"));
    ASSERT_TRUE(open.ok());
    sweepAsides(At("base"));
  }

  for (const std::string& dir : {busy, held}) {
    EXPECT_EQ(Read("base/" + dir + "/sub/f.dll"), dir == held && !kOpenFilesStay ? "" : "f") << dir;
  }
  for (const std::string& dir : others) EXPECT_EQ(Read("base/" + dir + "/f.dll"), "f") << dir;
  EXPECT_EQ(Read("base/runtime.old-7"), "a file");
  std::vector<std::string> swept = {gone, earlier};
  if (!kOpenFilesStay) swept.push_back(held);
  // The folder of the running process has no line here: the sweep passes over it silently, whereas
  // one that cannot be moved is reported.
  std::vector<std::string> want;
  for (const std::string& dir : swept) {
    EXPECT_FALSE(sys::StatPath(At("base/" + dir))) << dir;
    want.push_back("removed leftover " + At("base/" + dir));
  }
  if (kOpenFilesStay) {
    const std::string path = At("base/" + held);
    want.push_back(base::Sprintf("keeping %s: move %s: a program still uses a file in it: %s", path, path,
                                 At("base/" + held + "/sub/f.dll")));
  }
  // Sorted on both sides, because the sweep follows the order of the directory listing, which the
  // test does not rely on.
  auto lines = DalamudLog().Lines();
  std::ranges::sort(lines);
  std::ranges::sort(want);
  EXPECT_EQ(lines, want);
  // Nothing else was moved or left.
  auto names = [&](const char* parent) {
    std::vector<std::string> out;
    if (auto entries = sys::ListDir(At(parent))) {
      for (const auto& e : *entries) out.push_back(e.name);
    }
    std::ranges::sort(out);
    return out;
  };
  // The sweep renames a folder before deleting it. Comparing full listings would reveal such a
  // renamed folder left behind, which looking up the old paths alone would miss.
  EXPECT_EQ(names("base"), (std::vector<std::string>{"assets", "hooks", "runtime.old-7"}));
  std::vector<std::string> hooks = {base::BaseName(At("base/" + busy)), "9.0.0.1", "9.0.0.2.old-x"};
  if (kOpenFilesStay) hooks.push_back(base::BaseName(At("base/" + held)));
  std::ranges::sort(hooks);
  EXPECT_EQ(names("base/hooks"), hooks);
  EXPECT_EQ(names("base/assets"), std::vector<std::string>{"3"});
}

TEST_F(InstallerTest, AssetsFollowTheRemoteVersion) {
  const std::string root = At("assets");
  const std::string dir12 = base::JoinPath({root, "12"});
  ASSERT_EQ(ensureAssets(test.run, root), dir12);
  EXPECT_EQ(Read("assets/12/UIRes/font.fdt"), "font");
  EXPECT_EQ(Read("assets/asset.ver"), "12");
  EXPECT_EQ(service.Asked(), (std::vector<std::string>{"/Dalamud/Asset/Meta", "/assets.zip"}));
  EXPECT_EQ(DalamudLog().Count("assets " + dir12 + " downloaded"), 1);

  // The number at the start of "asset.ver" decides: " +12 beta" counts as 12, while "twelve" is no
  // version. In the last two cases the bundle is fetched again although folder 12 is already on
  // disk.
  struct Case {
    const char* name;
    std::string assetVer;
    bool downloads;
  } cases[] = {
      {"same version with a line end", "12\n", false},
      {"same version, text after it", " +12 beta", false},
      {"older", "11", true},
      {"no number", "twelve", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tmp.WriteFile("assets/asset.ver", c.assetVer);
    tmp.WriteFile("assets/11/old.bin", "old");
    DalamudLog().Clear();
    service.Forget();
    ASSERT_EQ(ensureAssets(test.run, root), dir12);
    EXPECT_EQ(service.Asked().size(), c.downloads ? 2u : 1u);
    EXPECT_EQ(DalamudLog().Count("assets: remote version 12"), 1);
    EXPECT_EQ(DalamudLog().Count("assets " + dir12 + " already intact"), c.downloads ? 0 : 1);
    // The older folder goes along with a download and is left alone when the assets are current.
    // Releases differ: their siblings are cleaned on both paths.
    EXPECT_EQ(dirExists(At("assets/11")), !c.downloads);
    if (c.downloads) {
      EXPECT_EQ(Read("assets/asset.ver"), "12");
    }
  }
}

// A meta answer without "version" announces 0. Only "asset.ver", written
// once a bundle is whole, says that one is installed: a folder 0 that a
// killed run left half unpacked is repaired, and a whole one is kept.
TEST_F(InstallerTest, AssetVersionZeroCountsOnlyOnceRecorded) {
  service.Answer("/Dalamud/Asset/Meta", {.body = R"({"packageUrl": ")" + Url("/assets.zip") + "\"}"});
  const std::string dir0 = base::JoinPath({At("assets"), "0"});
  struct Case {
    const char* name;
    const char* assetVer;  // nullptr: no file
    bool downloads;
  } cases[] = {
      {"half unpacked, nothing recorded", nullptr, true},
      {"half unpacked, no number recorded", "none", true},
      {"whole and recorded", "0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(sys::RemoveAll(At("assets")));
    // The cut-off content "fo" shows whether the bundle was really unpacked again, since the
    // folder and the file name exist either way.
    tmp.WriteFile("assets/0/UIRes/font.fdt", c.downloads ? "fo" : "font");
    if (c.assetVer) tmp.WriteFile("assets/asset.ver", c.assetVer);
    service.Forget();
    ASSERT_EQ(ensureAssets(test.run, At("assets")), dir0);
    EXPECT_EQ(service.Asked().size(), c.downloads ? 2u : 1u);
    EXPECT_EQ(Read("assets/0/UIRes/font.fdt"), "font");
    EXPECT_EQ(Read("assets/asset.ver"), c.downloads ? "0" : c.assetVer);
  }
}

TEST_F(InstallerTest, AssetFailures) {
  struct Case {
    const char* name;
    HttpReply meta;
    HttpReply bundle;
    std::string error;
  } cases[] = {
      {"meta unavailable", {.status = 502}, {}, "asset meta status 502"},
      {"version as a string", {.body = R"({"version":"12","packageUrl":"x"})"}, {}, R"(json: member "version": want integer, got string)"},
      {"meta not an object", {.body = "[12]"}, {}, "json: want object, got list"},
      {"bundle missing", {.body = R"({"version":13,"packageUrl":"URL"})"}, {.status = 404}, "asset zip: status 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpReply meta = c.meta;
    // Just the last case contains URL in capitals, so the other answers pass through unchanged.
    // Those fail on the meta answer itself, before a bundle would be requested.
    meta.body = base::ReplaceAll(meta.body, "URL", Url("/assets.zip"));
    service.Answer("/Dalamud/Asset/Meta", meta);
    service.Answer("/assets.zip", c.bundle);
    auto dir = ensureAssets(test.run, At("assets"));
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().Text(), c.error);
    // The cases share one assets folder, so this also shows that no earlier failure recorded a
    // version. A recorded one would make a later run take the assets as installed.
    EXPECT_FALSE(sys::StatPath(At("assets/asset.ver")));
    EXPECT_TRUE(temp.Files().empty());
  }
}

TEST_F(InstallerTest, ArchivesKeepToHttpsWhenTheServiceDoes) {
  dalamud::Run secure{*test.client, "https://dalamud.example.invalid", {}};
  EXPECT_TRUE(secure.allowArchive("https://cdn.example.invalid/a.zip"));
  // The scheme is compared without regard to letter case.
  EXPECT_TRUE(secure.allowArchive("HTTPS://cdn.example.invalid/a.zip"));
  auto plain = secure.allowArchive("http://cdn.example.invalid/a.zip");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().Text(), "refusing archive URL without https: http://cdn.example.invalid/a.zip");
  // The rule follows the service's own scheme: this run's service is the local one without https,
  // so plain archives are accepted. The other tests depend on that for their downloads.
  EXPECT_TRUE(test.run.allowArchive("http://127.0.0.1/a.zip"));
}

}  // namespace
}  // namespace dalamud
