// The window at other DPIs than 96: its layout scaled from the 96-DPI one,
// a new font when it moves to a screen of another DPI, and an icon drawn for
// every size a scaled title bar or taskbar asks for.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "app/winui/dpi.h"
#include "app/resource.h"
#include "app/testing/ui_fixture.h"

namespace app {
namespace {

using uitest::Flush;
using uitest::Ui;

struct Expected {
  const char* name;
  RECT at96;  // left, top, width, height
};

// Every placed control, as the program lays it out at 96 DPI.
std::vector<std::pair<HWND, Expected>> PlacedControls(Ui& ui) {
  const Controls& c = ui.controls();
  return {{c.user, {"user", {104, 35, 350, 23}}},       {c.pass, {"pass", {104, 67, 350, 23}}},
          {c.otp, {"otp", {104, 99, 350, 23}}},         {c.statusLbl, {"statusLbl", {12, 8, 442, 18}}},
          {c.pathLbl, {"pathLbl", {12, 140, 350, 18}}}, {ui.buttons.browseBtn, {"browseBtn", {360, 137, 94, 23}}},
          {c.loginBtn, {"loginBtn", {12, 175, 110, 28}}}, {ui.buttons.seBtn, {"seBtn", {276, 176, 178, 26}}},
          {c.dlmChk, {"dlmChk", {134, 179, 130, 22}}}};
}

RECT PlaceIn(HWND control) {
  RECT r{};
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
  return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

void ExpectLaidOutFor(Ui& ui, UINT dpi) {
  for (const auto& [control, expected] : PlacedControls(ui)) {
    const RECT at = PlaceIn(control);
    const RECT& e = expected.at96;
    EXPECT_EQ(at.left, winui::Scaled(e.left, dpi)) << expected.name << " at " << dpi;
    EXPECT_EQ(at.top, winui::Scaled(e.top, dpi)) << expected.name << " at " << dpi;
    EXPECT_EQ(at.right, winui::Scaled(e.right, dpi)) << expected.name << " at " << dpi;
    EXPECT_EQ(at.bottom, winui::Scaled(e.bottom, dpi)) << expected.name << " at " << dpi;
  }
}

HFONT FontOf(HWND control) { return reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)); }

LONG FontHeight(HFONT font) {
  LOGFONTW f{};
  GetObjectW(font, sizeof f, &f);
  return f.lfHeight;
}

int IconWidth(HICON icon) {
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) return 0;
  BITMAP bitmap{};
  GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
  if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
  if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
  return bitmap.bmWidth;
}

// What the system suggests when the form moves to a screen of dpi: the
// outer rectangle around the client area scaled from the 96-DPI one.
RECT Suggested(HWND form, UINT dpi) {
  RECT outer{}, client{};
  GetWindowRect(form, &outer);
  GetClientRect(form, &client);
  const int frameWidth = (outer.right - outer.left) - client.right;
  const int frameHeight = (outer.bottom - outer.top) - client.bottom;
  const UINT from = winui::WindowDpi(form);
  const int width = MulDiv(client.right, static_cast<int>(dpi), static_cast<int>(from));
  const int height = MulDiv(client.bottom, static_cast<int>(dpi), static_cast<int>(from));
  return {outer.left + 10, outer.top + 10, outer.left + 10 + width + frameWidth, outer.top + 10 + height + frameHeight};
}

TEST(Dpi, ScaledIsMulDivBy96) {
  struct Case {
    int v;
    UINT dpi;
    int want;
  };
  for (const Case& c : {Case{470, 120, 588}, Case{470, 144, 705}, Case{216, 192, 432}, Case{23, 120, 29},
                        Case{35, 144, 53}, Case{-12, 144, -18}, Case{0, 192, 0}}) {
    EXPECT_EQ(winui::Scaled(c.v, c.dpi), c.want) << c.v << " at " << c.dpi;
  }
}

TEST(Dpi, MessageFontGrowsWithTheDpi) {
  const HFONT at96 = winui::MessageFont(96);
  const HFONT at192 = winui::MessageFont(192);
  ASSERT_NE(at96, nullptr);
  ASSERT_NE(at192, nullptr);
  EXPECT_NE(at96, at192) << "each call makes a font of its own";
  // Twice the DPI, twice the height (the system may round by a pixel).
  EXPECT_NEAR(std::abs(FontHeight(at192)), 2 * std::abs(FontHeight(at96)), 1);
  DeleteObject(at96);
  DeleteObject(at192);
}

TEST(Dpi, DpiChangeLaysTheFormOutAgainWithANewFontAndFreesTheOld) {
  Ui ui;
  const HWND form = ui.form();
  // At 96 DPI the layout is the fixed one.
  ASSERT_EQ(winui::WindowDpi(form), 96u) << "the shared prefix runs at 96 DPI";
  ExpectLaidOutFor(ui, 96);
  for (UINT dpi : {144u, 192u, 120u, 96u}) {
    const HFONT old = FontOf(ui.controls().loginBtn);
    const RECT suggested = Suggested(form, dpi);
    SendMessageW(form, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
    Flush(form);
    SCOPED_TRACE(dpi);
    RECT outer{};
    GetWindowRect(form, &outer);
    EXPECT_EQ(outer.left, suggested.left);
    EXPECT_EQ(outer.top, suggested.top);
    EXPECT_EQ(outer.right, suggested.right);
    EXPECT_EQ(outer.bottom, suggested.bottom);
    EXPECT_EQ(winui::WindowDpi(form), dpi);
    ExpectLaidOutFor(ui, dpi);

    const HFONT font = FontOf(ui.controls().loginBtn);
    const HFONT want = winui::MessageFont(dpi);
    EXPECT_EQ(FontHeight(font), FontHeight(want));
    DeleteObject(want);
    for (const auto& [control, expected] : PlacedControls(ui)) EXPECT_EQ(FontOf(control), font) << expected.name;
    EXPECT_EQ(GetObjectType(old), 0u) << "the font of the old DPI was not freed";

    const auto icon = [form](WPARAM which) {
      return IconWidth(reinterpret_cast<HICON>(SendMessageW(form, WM_GETICON, which, 0)));
    };
    EXPECT_EQ(icon(ICON_SMALL), winui::Scaled(16, dpi));
    EXPECT_EQ(icon(ICON_BIG), winui::Scaled(32, dpi));
  }
}

TEST(Dpi, TwentyDpiChangesLeaveNoObjectBehind) {
  Ui ui;
  const HWND form = ui.form();
  const auto counts = [] {
    return std::pair{GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS),
                     GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS)};
  };
  // One round first: whatever the system makes once (caches) is made.
  std::vector<HFONT> replaced;
  std::vector<HICON> replacedIcons;
  const auto change = [&](UINT dpi) {
    replaced.push_back(FontOf(ui.controls().loginBtn));
    for (WPARAM which : {ICON_SMALL, ICON_BIG}) {
      replacedIcons.push_back(reinterpret_cast<HICON>(SendMessageW(form, WM_GETICON, which, 0)));
    }
    const RECT suggested = Suggested(form, dpi);
    SendMessageW(form, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
  };
  change(144);
  change(96);
  const auto before = counts();
  for (int i = 0; i < 20; ++i) change(i % 2 == 0 ? 144 : 96);
  Flush(form);
  const auto after = counts();
  // GetGuiResources answers 0 where the system does not count (Wine):
  // every replaced font being gone then shows the same.
  EXPECT_EQ(after.first, before.first) << "GDI objects grew over 20 DPI changes";
  EXPECT_EQ(after.second, before.second) << "USER objects (icons) grew over 20 DPI changes";
  std::set<HFONT> distinct(replaced.begin(), replaced.end());
  for (HFONT font : distinct) EXPECT_EQ(GetObjectType(font), 0u) << "a replaced font is still alive";
  EXPECT_EQ(distinct.size(), replaced.size()) << "a font was replaced twice";
  for (HICON icon : replacedIcons) {
    ICONINFO info{};
    EXPECT_FALSE(GetIconInfo(icon, &info)) << "a replaced icon is still alive";
  }
}

// A DPI no screen has (a crafted message) is taken as the nearest one
// screens use; the window stays and its icons stay drawable.
TEST(Dpi, AnUnscreenlyDpiIsClamped) {
  Ui ui;
  const HWND form = ui.form();
  for (const UINT dpi : {5600u, 0u, 48000u}) {
    SCOPED_TRACE(dpi);
    RECT suggested{};
    GetWindowRect(form, &suggested);
    SendMessageW(form, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
    Flush(form);
    ASSERT_TRUE(IsWindow(form));
    EXPECT_LE(winui::WindowDpi(form), winui::kMaxDpi);
    EXPECT_GE(winui::WindowDpi(form), winui::kBaseDpi / 2);
    EXPECT_LE(IconWidth(reinterpret_cast<HICON>(SendMessageW(form, WM_GETICON, ICON_BIG, 0))), 256);
  }
}

// The icon resource holds an image drawn for each size a title bar or
// taskbar asks for from 100 % to 200 % and for the large views.
TEST(Dpi, IconHasAnImageForEverySize) {
  const HMODULE self = GetModuleHandleW(nullptr);
  const HRSRC group = FindResourceW(self, MAKEINTRESOURCEW(IDI_KESTRUNE), RT_GROUP_ICON);
  ASSERT_NE(group, nullptr);
  auto* directory = static_cast<const BYTE*>(LockResource(LoadResource(self, group)));
  ASSERT_NE(directory, nullptr);
  std::set<int> sizes;
  for (int size : {16, 20, 24, 32, 40, 48, 64, 256}) {
    // The entry the system picks for exactly this size, without scaling.
    const int id = LookupIconIdFromDirectoryEx(const_cast<BYTE*>(directory), TRUE, size, size, LR_DEFAULTCOLOR);
    ASSERT_NE(id, 0) << size;
    const HRSRC image = FindResourceW(self, MAKEINTRESOURCEW(id), RT_ICON);
    ASSERT_NE(image, nullptr) << size;
    const HICON icon = CreateIconFromResourceEx(static_cast<BYTE*>(LockResource(LoadResource(self, image))),
                                                SizeofResource(self, image), TRUE, 0x00030000, 0, 0, LR_DEFAULTCOLOR);
    ASSERT_NE(icon, nullptr) << size;
    EXPECT_EQ(IconWidth(icon), size);
    DestroyIcon(icon);
    sizes.insert(id);
  }
  EXPECT_EQ(sizes.size(), 8u) << "two sizes share one image";
}

}  // namespace
}  // namespace app
