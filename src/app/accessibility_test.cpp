// What accessibility clients get from the window: the fields' names and the
// status line's changes.
#include <gtest/gtest.h>

#include <oleacc.h>

#include <string>

#include "app/testing/ui_fixture.h"
#include "base/utf.h"
#include "sys/unique_win.h"

namespace app {
namespace {

using uitest::Flush;
using uitest::Ui;

// Asks for the name through IAccessible, as an accessibility client would. Each failure returns
// its own text in brackets, so a failed comparison shows whether the object or its name was
// missing.
std::string accessibleName(HWND window) {
  sys::ComPtr<IAccessible> object;
  if (FAILED(AccessibleObjectFromWindow(window, OBJID_CLIENT, __uuidof(IAccessible),
                                        reinterpret_cast<void**>(object.put())))) {
    return "(no object)";
  }
  VARIANT self{};
  // CHILDID_SELF asks for the name of the object itself and not of one of its children.
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  BSTR name = nullptr;
  // A call can succeed without giving a name, so the pointer is tested as well as the result. The
  // caller owns the BSTR and frees it once its text is converted.
  if (object->get_accName(self, &name) != S_OK || name == nullptr) return "(no name)";
  std::string text = base::Narrow(name);
  SysFreeString(name);
  return text;
}

TEST(Accessibility, TheFieldsHaveTheirLabelsNamesNotTheirText) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  Ui ui;
  // With text in the field, a name taken from the contents would read "typed-name" and fail the
  // next check.
  SetWindowTextW(ui.controls().user, L"typed-name");
  EXPECT_EQ(accessibleName(ui.controls().user), "Username");
  EXPECT_EQ(accessibleName(ui.controls().pass), "Password");
  EXPECT_EQ(accessibleName(ui.controls().otp), "2FA code");
  EXPECT_EQ(accessibleName(ui.controls().loginBtn), "Log in") << "a button keeps its own name";
  EXPECT_EQ(accessibleName(ui.buttons.browseBtn), "Choose the game folder") << "\"...\" says nothing aloud";
  // The label right before each field, for readers that look there.
  EXPECT_EQ(GetWindow(ui.controls().user, GW_HWNDPREV), FindWindowExW(ui.form(), nullptr, L"Static", L"Username:"));
  EXPECT_EQ(GetWindow(ui.controls().pass, GW_HWNDPREV), FindWindowExW(ui.form(), nullptr, L"Static", L"Password:"));
  EXPECT_EQ(GetWindow(ui.controls().otp, GW_HWNDPREV), FindWindowExW(ui.form(), nullptr, L"Static", L"2FA code:"));
}

// The event callback has no parameter for the test's own data, so it passes the window on through
// this global.
HWND g_named = nullptr;
void CALLBACK OnNameChange(HWINEVENTHOOK, DWORD, HWND window, LONG object, LONG child, DWORD, DWORD) {
  // Name changes of other parts of a window, such as its title bar or a child element, are passed
  // over.
  if (object == OBJID_CLIENT && child == CHILDID_SELF) g_named = window;
}

TEST(Accessibility, AStatusChangeIsAnnounced) {
  Ui ui;
  // Out-of-context events are delivered through this thread's message loop, so nothing arrives
  // until PumpUntil runs. The process identifier keeps out the name changes of other programs.
  const HWINEVENTHOOK hook = SetWinEventHook(EVENT_OBJECT_NAMECHANGE, EVENT_OBJECT_NAMECHANGE, nullptr, OnNameChange,
                                             GetCurrentProcessId(), 0, WINEVENT_OUTOFCONTEXT);
  ASSERT_NE(hook, nullptr);
  g_named = nullptr;
  ui.a().setUIStatus("Checking server status...");
  ASSERT_TRUE(uitest::PumpUntil(ui.form(), [&] { return g_named != nullptr; }));
  EXPECT_EQ(g_named, ui.controls().statusLbl);
  UnhookWinEvent(hook);
}

}  // namespace
}  // namespace app
