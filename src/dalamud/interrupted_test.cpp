// Provisioning runs killed part way (ensure_child in a process of its own,
// against the fake service): the next run in the same folders finds what
// the cut damaged, takes none of it as intact, and repairs it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/path.h"
#include "dalamud/dalamud.h"
#include "dalamud/testing/provision.h"
#include "sys/dirs.h"
#include "sys/process.h"
#include "tests/support/programs.h"
#include "tests/support/temp_dir.h"

namespace dalamud {
namespace {

using Files = std::map<std::string, std::string>;
using provisiontest::FakeService;
using provisiontest::HashListFor;
using provisiontest::DalamudLog;
using provisiontest::ZipOf;

constexpr const char* kGame = "2025.01.01.0000.0000";
constexpr const char* kHashesPath = "/Dalamud/Release/Runtime/Hashes/9.0.0";

// Several of extraction's 256 KiB pieces, so that a stop after the first
// leaves the file there but short.
constexpr uint64_t kBigSize = 1 << 20;
std::string big(char seed) {
  std::string s(kBigSize, '\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(seed + i * 7 + (i >> 12));
  return s;
}

const Files kRelease = [] {
  Files files = {{"Dalamud.Injector.exe", "injector"}, {"Dalamud.dll", big('r')}, {"plugins/x.dll", "x"}};
  files["hashes.json"] = HashListFor(files);
  return files;
}();
const Files kDotNet = {{"host/fxr/9.0.0/hostfxr.dll", "fxr"},
                       {"shared/Microsoft.NETCore.App/9.0.0/System.Private.CoreLib.dll", big('c')}};
const Files kDesktop = {{"shared/Microsoft.WindowsDesktop.App/9.0.0/PresentationCore.dll", "wpf"}};
const Files kAssets = {{"UIRes/font.fdt", big('a')}, {"a.png", "png"}};

class InterruptedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service.Answer("/Dalamud/Release/VersionInfo",
                   {.body = base::Sprintf(R"({"assemblyVersion":"9.0.0.1","runtimeVersion":"9.0.0","runtimeRequired":true,)"
                                          R"("supportedGameVer":"%s","downloadUrl":"%s/release.zip"})",
                                          kGame, service.Origin())});
    service.Answer("/release.zip", {.body = ZipOf(kRelease)});
    service.Answer("/Dalamud/Release/Runtime/DotNet/9.0.0", {.body = ZipOf(kDotNet)});
    service.Answer("/Dalamud/Release/Runtime/WindowsDesktop/9.0.0", {.body = ZipOf(kDesktop)});
    service.Answer(kHashesPath, {.body = runtimeHashes()});
    service.Answer("/Dalamud/Asset/Meta", {.body = R"({"version":3,"packageUrl":")" + service.Origin() + "/assets.zip\"}"});
    service.Answer("/assets.zip", {.body = ZipOf(kAssets)});
  }
  static std::string runtimeHashes() {
    Files all = kDotNet;
    all.insert(kDesktop.begin(), kDesktop.end());
    return HashListFor(all);
  }
  std::string Base() const { return tmp.Join("dalamud"); }
  std::string At(std::string_view rel) const { return base::JoinPath({Base(), std::string(rel)}); }
  EnsureOptions Options() const { return {.origin = service.Origin(), .progress = {}}; }

  // Every file the service handed out, whole, where the framework wants it.
  void ExpectWholeTree() const {
    const std::pair<const char*, const Files*> components[] = {
        {"hooks/9.0.0.1", &kRelease}, {"runtime", &kDotNet}, {"runtime", &kDesktop}, {"assets/3", &kAssets}};
    for (const auto& [dir, files] : components) {
      for (const auto& [name, content] : *files) {
        EXPECT_TRUE(testsupport::ReadFileOrEmpty(At(std::string(dir) + "/" + name)) == content) << dir << "/" << name;
      }
    }
    EXPECT_EQ(testsupport::ReadFileOrEmpty(At("runtime/hashes-9.0.0.json")), runtimeHashes());
    EXPECT_EQ(testsupport::ReadFileOrEmpty(At("runtime/version")), "9.0.0");
    EXPECT_EQ(testsupport::ReadFileOrEmpty(At("assets/asset.ver")), "3");
  }

  // The folders beside the components' own that removals moved aside.
  std::vector<std::string> Asides() const {
    std::vector<std::string> found;
    for (const char* parent : {"", "hooks", "assets"}) {
      auto entries = sys::ListDir(At(parent));
      if (!entries) continue;
      for (const auto& e : *entries) {
        if (e.name.find(".old-") != std::string::npos) found.push_back(base::JoinPath({At(parent), e.name}));
      }
    }
    return found;
  }

  testsupport::TempDir tmp;
  provisiontest::PrivateTemp temp;
  FakeService service;
};

TEST_F(InterruptedTest, TheNextRunRepairsWhatAKilledRunLeft) {
  const struct {
    const char* name;
    // Where the child stops: part way into this file while unpacking, or
    // (empty) while the runtime's hash list is on its way.
    std::string stopIn;
    // Installed whole by an earlier run, then this folder went missing.
    std::string goneBefore;
    // What the next run has to do again.
    std::string repair;
  } cases[] = {
      {"release, part way through unpacking", "hooks/9.0.0.1/Dalamud.dll", "", "downloading dalamud release..."},
      {"runtime, part way through unpacking", "runtime/shared/Microsoft.NETCore.App/9.0.0/System.Private.CoreLib.dll", "",
       "downloading .NET runtime 9.0.0..."},
      {"runtime, unpacked but not yet verified", "", "", "downloading .NET runtime 9.0.0..."},
      {"assets, part way through unpacking", "assets/3/UIRes/font.fdt", "", "downloading asset bundle..."},
      {"assets of the installed version, unpacked again after their folder went", "assets/3/UIRes/font.fdt", "assets/3",
       "downloading asset bundle..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(sys::RemoveAll(Base()));
    if (!c.goneBefore.empty()) {
      auto whole = Ensure(Base(), kGame, Options());
      ASSERT_TRUE(whole) << whole.error().Text();
      ASSERT_TRUE(sys::RemoveAll(At(c.goneBefore)));
    }
    if (c.stopIn.empty()) {
      // The first request for the list stalls until the server stops; the
      // next one is answered.
      service.Answers(kHashesPath, {{.body = runtimeHashes(), .delay = std::chrono::hours(1)}, {.body = runtimeHashes()}});
    }
    service.Forget();

    auto child = sys::StartProcess({.program = testsupport::TestProgram("ensure_child"),
                                    .args = {c.stopIn.empty() ? "-" : c.stopIn, Base(), service.Origin(), kGame},
                                    .stdoutMode = sys::Stream::kPipe});
    ASSERT_TRUE(child) << child.error().Text();
    testsupport::TerminateAtExit stray(**child);
    if (c.stopIn.empty()) {
      auto asked = [&] {
        for (const auto& path : service.Asked()) {
          if (path == kHashesPath) return true;
        }
        return false;
      };
      while (!asked()) {
        auto running = (*child)->Wait(std::chrono::milliseconds(10));
        ASSERT_TRUE(running && !running->exited) << "the child ended: " << testsupport::ReadLine(**child);
      }
    } else {
      ASSERT_EQ(testsupport::ReadLine(**child), "paused");
      const auto stoppedAt = sys::FileSize(At(c.stopIn));
      ASSERT_TRUE(stoppedAt && *stoppedAt > 0 && *stoppedAt < kBigSize) << "the file is there, but short";
    }
    ASSERT_TRUE((*child)->Terminate());
    auto end = (*child)->Wait();
    ASSERT_TRUE(end && end->exited);

    DalamudLog().Clear();
    auto repaired = Ensure(Base(), kGame, Options());
    ASSERT_TRUE(repaired) << repaired.error().Text();
    EXPECT_EQ(DalamudLog().Count(c.repair), 1) << "a half-installed component was taken as intact";
    ExpectWholeTree();

    // Whole again: the run after only asks and checks.
    service.Forget();
    ASSERT_TRUE(Ensure(Base(), kGame, Options()));
    EXPECT_EQ(service.Asked(), (std::vector<std::string>{"/Dalamud/Release/VersionInfo?track=release&bucket=Control",
                                                         "/Dalamud/Asset/Meta"}));
  }
}

// A run killed after it moved a damaged component aside and before it
// removed it: the next run repairs the component and sweeps the folder.
TEST_F(InterruptedTest, TheNextRunSweepsWhatAKilledRunMovedAside) {
  const struct {
    const char* name;
    std::string damaged;  // a file removed from the installed tree
    std::string folder;   // the folder moved aside for that
  } cases[] = {
      {"runtime", "runtime/shared/Microsoft.WindowsDesktop.App/9.0.0/PresentationCore.dll", "runtime"},
      {"release", "hooks/9.0.0.1/Dalamud.dll", "hooks/9.0.0.1"},
      {"assets", "assets/asset.ver", "assets/3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(sys::RemoveAll(Base()));
    auto whole = Ensure(Base(), kGame, Options());
    ASSERT_TRUE(whole) << whole.error().Text();
    ASSERT_TRUE(sys::RemoveFile(At(c.damaged)));

    auto child = sys::StartProcess({.program = testsupport::TestProgram("ensure_child"),
                                    .args = {"aside:" + c.folder, Base(), service.Origin(), kGame},
                                    .stdoutMode = sys::Stream::kPipe});
    ASSERT_TRUE(child) << child.error().Text();
    testsupport::TerminateAtExit stray(**child);
    ASSERT_EQ(testsupport::ReadLine(**child), "paused");
    ASSERT_TRUE((*child)->Terminate());
    auto end = (*child)->Wait();
    ASSERT_TRUE(end && end->exited);
    const auto left = Asides();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].starts_with(At(c.folder) + ".old-")) << left[0];

    DalamudLog().Clear();
    auto repaired = Ensure(Base(), kGame, Options());
    ASSERT_TRUE(repaired) << repaired.error().Text();
    ExpectWholeTree();
    EXPECT_EQ(Asides(), std::vector<std::string>{});
    EXPECT_EQ(DalamudLog().Count("removed leftover " + left[0]), 1);
  }
}

}  // namespace
}  // namespace dalamud
