// Desktop shortcuts: the file name, the quoting of the account against the
// program's own splitting of its command line, and real links written
// through the shell and read back through it.
#include "app/shortcut.h"

#include <windows.h>
#include <objbase.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include "app/accounts_menu.h"
#include "base/path.h"
#include "base/utf.h"
#include "sys/dirs.h"
#include "sys/environment.h"
#include "sys/unique_win.h"
#include "sys/win_error.h"
#include "tests/support/temp_dir.h"

namespace app {
namespace {

// Names a player may have, and the ones the quoting must not get wrong.
const char* const kAccounts[] = {
    "player1",
    "two words",
    "say \"hi\"",
    "\"",
    "a & b",
    "back\\slash",
    "ends in\\",
    "ends in\\\\",
    "\\\"both\\\\\"",
    "tab\tin",
    "%USERNAME%",
    "\xc3\x9c" "n\xc3\xaf" "c\xc3\xb6" "d\xc3\xa9 \xe5\x90\x8d\xe5\x89\x8d \xf0\x9f\x8e\xae",  // Ünïcödé 名前 🎮
    "",
};

TEST(ShortcutArguments, TheProgramsOwnSplittingGivesTheAccountBack) {
  for (const char* account : kAccounts) {
    SCOPED_TRACE(account);
    const std::wstring line = L"\"C:\\Games\\Kestrune\\kestrune.exe\" " + base::Widen(shortcutArguments(account));
    EXPECT_EQ(commandLineArguments(line.c_str()), (std::vector<std::string>{"--account", account}));
    EXPECT_EQ(accountArgument(commandLineArguments(line.c_str())), account);
  }
}

TEST(ShortcutArguments, AreTheOptionAndTheQuotedName) {
  EXPECT_EQ(shortcutArguments("player one"), "--account \"player one\"");
  EXPECT_EQ(quoteArgument("a\\\"b\\"), "\"a\\\\\\\"b\\\\\"");
}

TEST(ShortcutName, ReplacesWhatAFileNameCannotHold) {
  struct Case {
    const char* account;
    const char* name;
  };
  const Case cases[] = {
      {"player1", "Kestrune - player1"},
      {"a<b>c:d\"e/f\\g|h?i*j", "Kestrune - a_b_c_d_e_f_g_h_i_j"},
      {"tab\tline\nend\x1f", "Kestrune - tab_line_end_"},
      {"\xc3\x9c" "n\xc3\xaf" "c\xc3\xb6" "d\xc3\xa9 & more", "Kestrune - \xc3\x9c" "n\xc3\xaf" "c\xc3\xb6" "d\xc3\xa9 & more"},
      {"bad\xff byte", "Kestrune - bad\xef\xbf\xbd byte"},
      // Neither can name the file: the account sits between a fixed start
      // and ".lnk".
      {"CON", "Kestrune - CON"},
      {"dots. ", "Kestrune - dots. "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.account);
    const std::string name = shortcutName(c.account);
    EXPECT_EQ(name, c.name);
    EXPECT_FALSE(base::IsDeviceName(name + ".lnk"));
    EXPECT_FALSE(base::HasTrimmedEnd(name + ".lnk"));
  }
}

TEST(ShortcutName, StatusLineNamesTheShortcut) {
  EXPECT_EQ(shortcutCreatedStatus(shortcutName("a|b")), "Shortcut created on the desktop: Kestrune - a_b");
}

// What a link file holds, read through the shell's own link object.
struct LinkRead {
  std::wstring target, arguments, workDir, icon;
  int iconIndex = -1;
};

// Wine counts the closing NUL in the link's string lengths; the texts end
// at the first NUL.
std::wstring UpToNul(const wchar_t* text) { return std::wstring(text); }

LinkRead ReadLink(const std::string& path) {
  LinkRead read;
  sys::ComPtr<IShellLinkW> link;
  EXPECT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                         reinterpret_cast<void**>(link.put()))));
  if (!link) return read;
  sys::ComPtr<IPersistFile> file;
  EXPECT_TRUE(SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.put()))));
  if (!file) return read;
  const HRESULT loaded = file->Load(base::Widen(path).c_str(), STGM_READ);
  EXPECT_TRUE(SUCCEEDED(loaded)) << std::hex << loaded;
  if (FAILED(loaded)) return read;
  wchar_t buf[INFOTIPSIZE + 1] = {};
  if (SUCCEEDED(link->GetPath(buf, MAX_PATH, nullptr, SLGP_RAWPATH))) read.target = UpToNul(buf);
  std::fill(std::begin(buf), std::end(buf), L'\0');
  if (SUCCEEDED(link->GetArguments(buf, INFOTIPSIZE))) read.arguments = UpToNul(buf);
  std::fill(std::begin(buf), std::end(buf), L'\0');
  if (SUCCEEDED(link->GetWorkingDirectory(buf, MAX_PATH))) read.workDir = UpToNul(buf);
  std::fill(std::begin(buf), std::end(buf), L'\0');
  if (SUCCEEDED(link->GetIconLocation(buf, MAX_PATH, &read.iconIndex))) read.icon = UpToNul(buf);
  return read;
}

class ShortcutFile : public ::testing::Test {
 protected:
  void SetUp() override { com_ = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  void TearDown() override {
    if (SUCCEEDED(com_)) CoUninitialize();
  }
  testsupport::TempDir dir_;

 private:
  HRESULT com_ = E_FAIL;
};

TEST_F(ShortcutFile, HoldsThisProgramAndArgumentsThatSelectTheAccount) {
  const auto exe = sys::ExecutablePath();
  ASSERT_TRUE(exe.has_value());
  for (const char* account : {"player one", "say \"hi\" & bye\\", "a:b?",
                              "\xc3\x9c" "n\xc3\xaf" "c\xc3\xb6" "d\xc3\xa9 \xe5\x90\x8d\xe5\x89\x8d"}) {
    SCOPED_TRACE(account);
    const auto made = createAccountShortcut(account, dir_.path());
    ASSERT_TRUE(made.has_value()) << made.error().Text();
    EXPECT_EQ(made->name, shortcutName(account));
    EXPECT_EQ(made->path, dir_.Join(made->name + ".lnk"));
    const LinkRead link = ReadLink(made->path);
    EXPECT_EQ(base::Narrow(link.target), *exe);
    EXPECT_EQ(base::Narrow(link.arguments), shortcutArguments(account));
    EXPECT_EQ(base::Narrow(link.workDir), base::DirName(*exe));
    EXPECT_EQ(base::Narrow(link.icon), *exe);
    EXPECT_EQ(link.iconIndex, 0);
    // The command line a double click makes gives the account back.
    const std::wstring line = L"\"" + link.target + L"\" " + link.arguments;
    EXPECT_EQ(accountArgument(commandLineArguments(line.c_str())), account);
  }
  const auto entries = sys::ListDir(dir_.path());
  ASSERT_TRUE(entries.has_value());
  EXPECT_EQ(entries->size(), 4u);
}

TEST_F(ShortcutFile, ReplacesALinkOfThatName) {
  const std::string path = dir_.WriteFile(shortcutName("player1") + ".lnk", std::string(5000, 'x'));
  const auto made = createAccountShortcut("player1", dir_.path());
  ASSERT_TRUE(made.has_value()) << made.error().Text();
  EXPECT_EQ(made->path, path);
  EXPECT_EQ(base::Narrow(ReadLink(path).arguments), "--account \"player1\"");
  EXPECT_LT(testsupport::ReadFileOrEmpty(path).size(), 5000u);
}

TEST_F(ShortcutFile, MissingFolderIsAnErrorNamingTheCall) {
  const auto made = createAccountShortcut("player1", dir_.Join("gone"));
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().Text(), "desktop shortcut: IPersistFile::Save: " + sys::SystemMessage(ERROR_PATH_NOT_FOUND) +
                                     ": " + base::ErrNotExist.Text());
  EXPECT_TRUE(base::Is(made.error(), base::ErrNotExist));
}

}  // namespace
}  // namespace app
