/*
 * Runs Ensure from end to end against a fake service and checks the returned paths, the installed
 * files, the requests made and the error texts. SetUp scripts a complete, consistent release; a
 * test then overrides the one answer it is about, so a failure can be traced to that change. Two
 * directories are in play: tmp holds the installation under "dalamud", and temp collects the
 * downloaded archives. The replies depend on one another, since hash lists must match the zips and
 * URLs must carry the service's origin.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "dalamud/dalamud.h"
#include "dalamud/testing/provision.h"
#include "sys/dirs.h"
#include "tests/support/temp_dir.h"

namespace dalamud {
namespace {

using provisiontest::FakeService;
using provisiontest::HashListFor;
using provisiontest::DalamudLog;
using provisiontest::ZipOf;
using testsupport::HttpReply;

constexpr const char* kGame = "2025.01.01.0000.0000";

// URL stands for the service's origin and is filled in by whoever serves the text. extra lands
// right before the closing brace, so it has to begin with a comma. The capital in
// "AssemblyVersion" also shows that member names are matched without regard to case.
std::string versionInfo(std::string_view extra = "", bool runtime = true) {
  return base::Sprintf(
      R"({"AssemblyVersion":"9.0.0.1","runtimeVersion":"9.0.0","runtimeRequired":%v,"supportedGameVer":"%s","downloadUrl":"URL/release.zip"%s})",
      runtime, kGame, extra);
}

std::string releaseZip(bool injector = true) {
  std::map<std::string, std::string> files = {{"Dalamud.dll", "framework"}};
  if (injector) files["Dalamud.Injector.exe"] = "injector";
  // Hashed after the injector was added or left out, so the list agrees with the zip either way
  // and the hash check passes. The list cannot contain itself.
  files["hashes.json"] = HashListFor(files);
  return ZipOf(files);
}

class EnsureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DalamudLog().Clear();
    SetVersionInfo(versionInfo());
    service.Answer("/release.zip", {.body = releaseZip()});
    // The runtime comes as two zips unpacked into one directory, and a single hash list covers the
    // files of both by their path below it.
    const std::map<std::string, std::string> dotnet = {{"host/fxr/9.0.0/hostfxr.dll", "fxr"}};
    service.Answer("/Dalamud/Release/Runtime/DotNet/9.0.0", {.body = ZipOf(dotnet)});
    service.Answer("/Dalamud/Release/Runtime/WindowsDesktop/9.0.0", {.body = ZipOf({{"wpf.dll", "wpf"}})});
    service.Answer("/Dalamud/Release/Runtime/Hashes/9.0.0", {.body = HashListFor({{"host/fxr/9.0.0/hostfxr.dll", "fxr"}, {"wpf.dll", "wpf"}})});
    // Version 3 becomes the directory name: the assets end up in assets/3.
    service.Answer("/Dalamud/Asset/Meta", {.body = R"({"Version":3,"PackageUrl":")" + service.Origin() + "/assets.zip\"}"});
    service.Answer("/assets.zip", {.body = ZipOf({{"a.png", "png"}})});
  }
  void SetVersionInfo(std::string body) {
    service.Answer("/Dalamud/Release/VersionInfo", {.body = base::ReplaceAll(body, "URL", service.Origin())});
  }
  EnsureOptions Options() { return {.origin = service.Origin(), .progress = {}}; }
  std::string Base() const { return tmp.Join("dalamud"); }
  // Lists the parent of Base(), so even an empty "dalamud" directory counts as something written.
  // A listing that fails gives false, not a pass.
  bool BaseIsEmpty() const {
    auto entries = sys::ListDir(tmp.path());
    return entries && entries->empty();
  }

  testsupport::TempDir tmp;
  provisiontest::PrivateTemp temp;
  FakeService service;
};

TEST_F(EnsureTest, ProvisionsEverythingAndSaysWhere) {
  std::vector<std::tuple<std::string, int64_t, std::optional<int64_t>>> told;
  EnsureOptions options = Options();
  options.progress = [&](std::string_view component, int64_t n, std::optional<int64_t> total) {
    // The name is copied because the view need not stay valid after the callback returns.
    told.emplace_back(std::string(component), n, total);
  };
  auto paths = Ensure(Base(), kGame, options);
  ASSERT_TRUE(paths) << paths.error().Text();
  EXPECT_EQ(paths->HooksDir, base::JoinPath({Base(), "hooks", "9.0.0.1"}));
  EXPECT_EQ(paths->Runner, base::JoinPath({Base(), "hooks", "9.0.0.1", "Dalamud.Injector.exe"}));
  EXPECT_EQ(paths->RuntimeDir, base::JoinPath({Base(), "runtime"}));
  EXPECT_EQ(paths->AssetDir, base::JoinPath({Base(), "assets", "3"}));
  EXPECT_EQ(paths->Version.AssemblyVersion, "9.0.0.1");
  EXPECT_TRUE(paths->Version.RuntimeRequired);
  EXPECT_EQ(paths->Version.DownloadUrl, service.Origin() + "/release.zip");
  EXPECT_EQ(testsupport::ReadFileOrEmpty(base::JoinPath({Base(), "runtime", "wpf.dll"})), "wpf");
  EXPECT_EQ(DalamudLog().Lines().front(), base::Sprintf("release 9.0.0.1 (game %s), runtime 9.0.0 required=true", kGame));

  // Each archive's last report is its whole size.
  std::vector<std::string> finals;
  for (size_t i = 0; i < told.size(); ++i) {
    const auto& [component, n, total] = told[i];
    // A report is an archive's last if the list ends, the component changes or the count drops.
    // The drop is what separates the two runtime zips, which report under the same component name.
    if (i + 1 == told.size() || std::get<1>(told[i + 1]) < n || std::get<0>(told[i + 1]) != component) {
      finals.push_back(component);
      EXPECT_EQ(total, n);
    }
  }
  // The order is that in which Ensure installs the parts; runtime appears twice, once per zip.
  EXPECT_EQ(finals, (std::vector<std::string>{"release", "runtime", "runtime", "assets"}));

  // A second run only asks and checks.
  service.Forget();
  ASSERT_TRUE(Ensure(Base(), kGame, Options()));
  // No archive or hash list is fetched again: what is on disk is checked against what was stored
  // there by the first run.
  EXPECT_EQ(service.Asked(), (std::vector<std::string>{"/Dalamud/Release/VersionInfo?track=release&bucket=Control",
                                                       "/Dalamud/Asset/Meta"}));
  // Holds after both runs: the archives are removed once they are unpacked.
  EXPECT_TRUE(temp.Files().empty());
}

TEST_F(EnsureTest, VersionInfoProblemsTouchNothing) {
  struct Case {
    const char* name;
    HttpReply reply;
    // A text ending in ": " is a prefix, because what follows is the JSON reader's own wording;
    // the others must match in full.
    std::string error;
  } cases[] = {
      {"status 500", {.status = 500, .body = versionInfo()}, "fetching version info: status 500"},
      {"no downloadUrl", {.body = R"({"assemblyVersion":"9.0.0.1","supportedGameVer":"x"})"}, "fetching version info: incomplete version info"},
      {"not JSON", {.body = "<html>"}, "fetching version info: json: "},
      {"wrong kind", {.body = base::ReplaceAll(versionInfo(), "\"runtimeRequired\":true", "\"runtimeRequired\":\"yes\"")},
       R"(fetching version info: json: member "runtimeRequired": want bool, got string)"},
      {"a version climbing out of hooks", {.body = base::ReplaceAll(versionInfo(), "9.0.0.1", "..\\\\..")},
       R"(fetching version info: invalid assemblyVersion "..\\..")"},
      {"a runtime version naming a path", {.body = base::ReplaceAll(versionInfo(), "\"9.0.0\"", "\"../../x\"")},
       R"(fetching version info: invalid runtimeVersion "../../x")"},
      // Windows trims these to 9.0.0.1, the folder of another version.
      {"a version ending in a dot", {.body = base::ReplaceAll(versionInfo(), "9.0.0.1", "9.0.0.1.")},
       R"(fetching version info: invalid assemblyVersion "9.0.0.1.")"},
      {"a version ending in a blank", {.body = base::ReplaceAll(versionInfo(), "9.0.0.1", "9.0.0.1 ")},
       R"(fetching version info: invalid assemblyVersion "9.0.0.1 ")"},
      {"a version naming a device", {.body = base::ReplaceAll(versionInfo(), "9.0.0.1", "NUL.9")},
       R"(fetching version info: invalid assemblyVersion "NUL.9")"},
      {"a runtime version naming a device", {.body = base::ReplaceAll(versionInfo(), "\"9.0.0\"", "\"com1\"")},
       R"(fetching version info: invalid runtimeVersion "com1")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built in a lambda called on the spot: the case is const, so the origin is filled into a
    // copy.
    service.Answer("/Dalamud/Release/VersionInfo", [&] {
      HttpReply r = c.reply;
      r.body = base::ReplaceAll(r.body, "URL", service.Origin());
      return r;
    }());
    auto paths = Ensure(Base(), kGame, Options());
    ASSERT_FALSE(paths);
    EXPECT_TRUE(paths.error().Text().starts_with(c.error)) << paths.error().Text();
    if (!c.error.ends_with(": ")) {
      EXPECT_EQ(paths.error().Text(), c.error);
    }
    // The version answer is judged before a directory is created, so not even the base directory
    // may exist.
    EXPECT_TRUE(BaseIsEmpty());
  }
}

TEST_F(EnsureTest, OtherGameVersionsAreRefusedBeforeAnythingIsWritten) {
  // Near misses of the wanted "2025.01.01.0000.000o": the first differs just in the case of its
  // last letter, the second ends in a blank, the third is cut one character short. A comparison
  // that folds case, or one that accepts a prefix, would let one through.
  for (const char* game : {"2025.01.01.0000.000O", "2025.01.01.0000.0000 ", "2025.01.01.0000.000"}) {
    SCOPED_TRACE(game);
    SetVersionInfo(base::ReplaceAll(versionInfo(), "0000.0000", "0000.000o"));
    auto paths = Ensure(Base(), game, Options());
    ASSERT_FALSE(paths);
    EXPECT_TRUE(base::Is(paths.error(), ErrUnsupportedGameVersion));
    EXPECT_EQ(paths.error().Text(), base::Sprintf("dalamud release does not support this game version: game is %s, "
                                                  "dalamud wants 2025.01.01.0000.000o", game));
    EXPECT_TRUE(BaseIsEmpty());
  }
}

TEST_F(EnsureTest, RuntimeNotRequiredLeavesTheRuntimeDirectoryAlone) {
  SetVersionInfo(versionInfo("", false));
  // An older runtime than the 9.0.0 the release names. Had the runtime step run, it would have
  // replaced this file.
  tmp.WriteFile("dalamud/runtime/version", "1.0.0");
  auto paths = Ensure(Base(), kGame, Options());
  ASSERT_TRUE(paths) << paths.error().Text();
  EXPECT_EQ(paths->RuntimeDir, base::JoinPath({Base(), "runtime"}));
  auto entries = sys::ListDir(paths->RuntimeDir);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ(testsupport::ReadFileOrEmpty(base::JoinPath({paths->RuntimeDir, "version"})), "1.0.0");
  // Unchanged files alone would not show that the service was left unasked about the runtime.
  for (const auto& asked : service.Asked()) EXPECT_FALSE(asked.starts_with("/Dalamud/Release/Runtime")) << asked;
}

TEST_F(EnsureTest, AReleaseWithoutItsInjector) {
  // The hash list of this zip omits the injector too, so the hooks install without complaint and
  // the later check in Ensure is what fails.
  service.Answer("/release.zip", {.body = releaseZip(false)});
  auto paths = Ensure(Base(), kGame, Options());
  ASSERT_FALSE(paths);
  const std::string injector = base::JoinPath({Base(), "hooks", "9.0.0.1", "Dalamud.Injector.exe"});
  // The end of the message is the system's own text and differs between platforms, so the kind of
  // error is tested through base::Is instead.
  EXPECT_TRUE(paths.error().Text().starts_with("injector missing after download: stat " + injector + ": "))
      << paths.error().Text();
  EXPECT_TRUE(base::Is(paths.error(), base::ErrNotExist));
}

TEST_F(EnsureTest, ComponentErrorsComeBackUnchanged) {
  // Assets are the last step, so by the time this fails the hooks and the runtime are already in
  // place.
  service.Answer("/assets.zip", {.status = 404});
  auto paths = Ensure(Base(), kGame, Options());
  ASSERT_FALSE(paths);
  EXPECT_EQ(paths.error().Text(), "asset zip: status 404");
  // What was installed before stays for the next run.
  EXPECT_TRUE(sys::IsDir(base::JoinPath({Base(), "hooks", "9.0.0.1"})));
  EXPECT_TRUE(sys::IsDir(base::JoinPath({Base(), "runtime"})));
}

}  // namespace
}  // namespace dalamud
