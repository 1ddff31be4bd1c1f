#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/path.h"
#include "dalamud/provision.h"
#include "dalamud/testing/provision.h"
#include "sys/dirs.h"
#include "sys/file.h"
#include "tests/support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>

#include "base/utf.h"
#endif

namespace dalamud {
namespace {

using provisiontest::HashListFor;
using provisiontest::DalamudLog;
using provisiontest::Md5Hex;

const std::map<std::string, std::string> kFiles = {
    {"a.txt", "alpha"},
    {"sub dir/b.bin", std::string(300 * 1024, '\x7f')},
    {"x/y/z.dat", ""},
};

class IntegrityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DalamudLog().Clear();
    provisiontest::WriteTree(tmp, "tree", kFiles);
    tmp.WriteFile("outside.txt", "out");
  }
  std::string Dir() const { return tmp.Join("tree"); }

  testsupport::TempDir tmp;
};

TEST_F(IntegrityTest, HashListsAsWritten) {
  const std::string a = Md5Hex("alpha"), b = Md5Hex(kFiles.at("sub dir/b.bin")), z = Md5Hex("");
  auto upper = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  struct Case {
    const char* name;
    std::string list;
    bool ok;
    std::vector<std::string> log;
  } cases[] = {
      {"every file", HashListFor(kFiles), true, {}},
      {"capitals", base::Sprintf(R"({"a.txt":"%s","sub dir/b.bin":"%s"})", upper(a), upper(b)), true, {}},
      {"mixed slashes", base::Sprintf(R"({"sub dir\\b.bin":"%s","x\\y/z.dat":"%s","x/y\\z.dat":"%s"})", b, z, z), true, {}},
      {"only the first value", HashListFor(kFiles) + R"( {"a.txt":"0"} trailing)", true, {}},
      {"a number value", base::Sprintf(R"({"a.txt":"%s","sub dir/b.bin":12})", a), false, {}},
      {"an empty object", "{}", false, {}},
      {"null", "null", false, {}},
      {"a list", "[]", false, {}},
      {"not JSON", "hashes", false, {}},
      {"a missing file", base::Sprintf(R"({"a.txt":"%s","gone\\x.dll":"%s"})", a, a), false, {"integrity: missing gone\\x.dll"}},
      {"a wrong digest", base::Sprintf(R"({"a.txt":"%s"})", b), false, {"integrity: hash mismatch for a.txt"}},
      {"a null digest", R"({"a.txt":null})", false, {"integrity: hash mismatch for a.txt"}},
      {"a name above the directory", base::Sprintf(R"({"../outside.txt":"%s"})", Md5Hex("out")), false,
       {"integrity: missing ../outside.txt"}},
      {"a name above, with backslashes", base::Sprintf(R"({"x\\..\\..\\outside.txt":"%s"})", Md5Hex("out")), false,
       {"integrity: missing x\\..\\..\\outside.txt"}},
      {"a leading slash, then above", base::Sprintf(R"({"/../outside.txt":"%s"})", Md5Hex("out")), false,
       {"integrity: missing /../outside.txt"}},
      {"a leading backslash, then above", base::Sprintf(R"({"\\x\\..\\..\\outside.txt":"%s"})", Md5Hex("out")), false,
       {"integrity: missing \\x\\..\\..\\outside.txt"}},
      {"a leading slash inside", base::Sprintf(R"({"/a.txt":"%s","\\x/y/z.dat":"%s"})", a, z), true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DalamudLog().Clear();
    EXPECT_EQ(verifyIntegrityFrom(Dir(), c.list), c.ok);
    EXPECT_EQ(DalamudLog().Lines(), c.log);
  }
}

TEST_F(IntegrityTest, ManyFilesStopAtOneLoggedFault) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 300; ++i) files[base::Sprintf("many/f%03d.bin", i)] = std::string(1000 + i * 97, static_cast<char>('a' + i % 26));
  provisiontest::WriteTree(tmp, "", files);
  const std::string list = HashListFor(files);
  EXPECT_TRUE(verifyIntegrityFrom(tmp.path(), list));
  EXPECT_TRUE(DalamudLog().Lines().empty());

  tmp.WriteFile("many/f150.bin", "damaged");
  ASSERT_TRUE(sys::RemoveFile(tmp.Join("many/f299.bin")));
  EXPECT_FALSE(verifyIntegrityFrom(tmp.path(), list));
  const auto lines = DalamudLog().Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0] == "integrity: hash mismatch for many/f150.bin" || lines[0] == "integrity: missing many/f299.bin")
      << lines[0];
}

// Only a file that is not there is "missing"; one that is there but cannot
// be read is an error naming it, so that callers do not take it for damage.
TEST_F(IntegrityTest, AnUnreadableFileIsAnErrorNotMissing) {
  const std::string list = base::Sprintf(R"({"a.txt":"%s","x/y":"%s"})", Md5Hex("alpha"), Md5Hex(""));
  auto checked = checkIntegrityFrom(Dir(), list);  // x/y is a folder
  ASSERT_FALSE(checked.has_value());
  const std::string text = checked.error().Text();
  EXPECT_TRUE(text.starts_with("integrity: ")) << text;
  EXPECT_NE(text.find(base::JoinPath({Dir(), "x", "y"})), std::string::npos) << text;

  DalamudLog().Clear();
  EXPECT_FALSE(verifyIntegrityFrom(Dir(), list));
  EXPECT_EQ(DalamudLog().Lines(), std::vector<std::string>{text});

  auto missing = checkIntegrityFrom(Dir(), base::Sprintf(R"({"gone.dll":"%s"})", Md5Hex("")));
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(*missing);
}

#ifdef _WIN32
// Another program holding a file without sharing it, as a virus scanner
// does for a moment.
class HeldFile {
 public:
  explicit HeldFile(const std::string& path)
      : handle_(CreateFileW(base::Widen(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)) {}
  ~HeldFile() { Release(); }
  bool Held() const { return handle_ != INVALID_HANDLE_VALUE; }
  void Release() {
    if (Held()) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
};

HeldFile* heldFile = nullptr;
int busyWaits = 0;

TEST_F(IntegrityTest, AFileHeldForAMomentIsWaitedFor) {
  HeldFile held(tmp.Join("tree/sub dir/b.bin"));
  ASSERT_TRUE(held.Held());
  heldFile = &held;
  busyWaits = 0;
  busyHook = [](std::string_view) {
    ++busyWaits;
    heldFile->Release();
  };
  EXPECT_TRUE(verifyIntegrityFrom(Dir(), HashListFor(kFiles)));
  busyHook = nullptr;
  EXPECT_EQ(busyWaits, 1);
  EXPECT_TRUE(DalamudLog().Lines().empty());
}

TEST_F(IntegrityTest, AFileHeldForGoodIsAnErrorNamingIt) {
  const std::string path = tmp.Join("tree/sub dir/b.bin");
  HeldFile held(path);
  ASSERT_TRUE(held.Held());
  busyWaits = 0;
  busyHook = [](std::string_view) { ++busyWaits; };
  auto checked = checkIntegrityFrom(Dir(), HashListFor(kFiles));
  busyHook = nullptr;
  ASSERT_FALSE(checked.has_value());
  EXPECT_TRUE(base::Is(checked.error(), sys::ErrInUse));
  EXPECT_NE(checked.error().Text().find(path), std::string::npos) << checked.error().Text();
  EXPECT_GT(busyWaits, 1);
  EXPECT_EQ(DalamudLog().Count("integrity: missing sub dir/b.bin"), 0);
}
#endif

TEST_F(IntegrityTest, ListsInsideAndOutsideTheDirectory) {
  tmp.WriteFile("tree/hashes.json", HashListFor(kFiles));
  tmp.WriteFile("cache/list.json", HashListFor(kFiles));
  EXPECT_TRUE(verifyIntegrity(Dir(), "hashes.json"));
  EXPECT_TRUE(verifyCachedIntegrity(Dir(), tmp.Join("cache/list.json")));
  // The cached list's files are looked for under the directory, not beside the list.
  EXPECT_FALSE(verifyCachedIntegrity(tmp.Join("cache"), tmp.Join("cache/list.json")));
  DalamudLog().Clear();
  EXPECT_FALSE(verifyIntegrity(Dir(), "absent.json"));
  EXPECT_FALSE(verifyCachedIntegrity(Dir(), tmp.Join("cache/absent.json")));
  EXPECT_TRUE(DalamudLog().Lines().empty());
}

TEST_F(IntegrityTest, DirExists) {
  EXPECT_TRUE(dirExists(Dir()));
  EXPECT_FALSE(dirExists(tmp.Join("tree/a.txt")));
  EXPECT_FALSE(dirExists(tmp.Join("nothing")));
}

TEST_F(IntegrityTest, CleanSiblingsKeepsOneDirectoryAndEveryFile) {
  for (const char* d : {"assets/1/x.bin", "assets/2/deep/y.bin", "assets/3/z.bin"}) tmp.WriteFile(d, "data");
  tmp.WriteFile("assets/asset.ver", "3");
  const std::string parent = tmp.Join("assets");
  cleanSiblings(parent, parent + "/./3");
  auto entries = sys::ListDir(parent);
  ASSERT_TRUE(entries);
  std::vector<std::string> names;
  for (const auto& e : *entries) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"3", "asset.ver"}));
  auto lines = DalamudLog().Lines();
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"cleaning old " + base::JoinPath({parent, "1"}),
                                             "cleaning old " + base::JoinPath({parent, "2"})}));
  DalamudLog().Clear();
  cleanSiblings(tmp.Join("nothing"), tmp.Join("nothing/3"));
  EXPECT_TRUE(DalamudLog().Lines().empty());

  // Windows opens "9.0-Beta" on disk under the name "9.0-beta": it is the
  // folder kept.
  tmp.WriteFile("hooks/9.0-Beta/Dalamud.Injector.exe", "injector");
  tmp.WriteFile("hooks/9.0-alpha/x", "");
  cleanSiblings(tmp.Join("hooks"), tmp.Join("hooks/9.0-beta"));
  EXPECT_EQ(testsupport::ReadFileOrEmpty(tmp.Join("hooks/9.0-Beta/Dalamud.Injector.exe")), "injector");
  EXPECT_FALSE(dirExists(tmp.Join("hooks/9.0-alpha")));
}

// A deep tree under a long home directory, with a read-only file in it:
// checked, listed and removed like any other.
TEST_F(IntegrityTest, DeepTreesAndReadOnlyFiles) {
  std::string deep = tmp.Join("profile");
  while (deep.size() < 300) deep = base::JoinPath({deep, "a-rather-long-directory-name"});
  const std::string file = base::JoinPath({deep, "shared", "Microsoft.NETCore.App", "9.0.0", "System.Private.CoreLib.dll"});
  ASSERT_TRUE(sys::MakeDirAll(base::DirName(file), sys::kSharedDirMode));
  ASSERT_TRUE(sys::WriteFileAll(file, "corelib"));
  ASSERT_TRUE(sys::WriteFileAll(base::JoinPath({deep, "version"}), "9.0.0"));
  const std::string list = R"({"shared/Microsoft.NETCore.App/9.0.0/System.Private.CoreLib.dll":")" + Md5Hex("corelib") + "\"}";
  EXPECT_TRUE(verifyIntegrityFrom(deep, list));
  ASSERT_TRUE(provisiontest::MakeReadOnly(file));
  EXPECT_TRUE(dirExists(base::DirName(file)));
  auto removed = sys::RemoveAll(tmp.Join("profile"));
  EXPECT_TRUE(removed) << removed.error().Text();
  EXPECT_FALSE(dirExists(tmp.Join("profile")));
  EXPECT_TRUE(sys::RemoveAll(tmp.Join("profile")));  // nothing there is no error
}

}  // namespace
}  // namespace dalamud
