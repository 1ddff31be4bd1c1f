#include "app/account_list.h"

#include <commctrl.h>

#include "app/accounts_menu.h"
#include "base/strings.h"
#include "base/unique.h"
#include "base/utf.h"

namespace app {
namespace {

using UniqueMenu = base::UniquePtr<HMENU__, DestroyMenu>;

bool isHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }

// The list, as a popup menu under the field (above it when the screen ends
// below): the current account checked; the keyboard works as in any menu.
void openList(app& a) {
  const std::vector<config::Account> accounts = config::RememberedAccounts(a.settings());
  if (accounts.empty()) return;
  const HWND field = a.controls().user;
  const std::string current = winui::GetText(field);
  const UniqueMenu menu(CreatePopupMenu());
  if (!menu) return;
  for (size_t i = 0; i < accounts.size(); ++i) {
    const UINT checked = base::EqualFoldAscii(accounts[i].User, current) ? MF_CHECKED : MF_UNCHECKED;
    // A name's "&" is no mnemonic.
    const std::wstring text = base::Widen(base::ReplaceAll(accounts[i].User, "&", "&&"));
    AppendMenuW(menu.get(), MF_STRING | checked, static_cast<UINT_PTR>(i + 1), text.c_str());
  }
  RECT below{};
  GetWindowRect(field, &below);
  TPMPARAMS keepClear{sizeof(TPMPARAMS), below};
  const UINT flags = TPM_LEFTALIGN | TPM_TOPALIGN | TPM_VERTICAL | TPM_RETURNCMD | TPM_NONOTIFY;
  const int picked = static_cast<int>(
      TrackPopupMenuEx(menu.get(), flags, below.left, below.bottom, a.controls().form, &keepClear));
  if (picked > 0 && static_cast<size_t>(picked) <= accounts.size()) selectAccount(a, accounts[picked - 1].User);
}

// After a character typed at the end of the field: the rest of a remembered
// name appended and selected, so the next character replaces it.
void complete(app& a, HWND field) {
  DWORD start = 0;
  DWORD end = 0;
  SendMessageW(field, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  const int length = GetWindowTextLengthW(field);
  if (start != end || end != static_cast<DWORD>(length)) return;
  const std::optional<std::string> rest = completionFor(winui::GetText(field), config::RememberedAccounts(a.settings()));
  if (!rest) return;
  const std::wstring appended = base::Widen(*rest);
  SendMessageW(field, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(appended.c_str()));
  SendMessageW(field, EM_SETSEL, static_cast<WPARAM>(length), static_cast<LPARAM>(length + appended.size()));
}

std::optional<LRESULT> onFieldMessage(app& a, const winui::Message& m) {
  const auto key = static_cast<UINT>(m.wParam & 0xFFFF);
  // Alt+Down and F4: the keys that open a drop-down list.
  if ((m.id == WM_SYSKEYDOWN && key == VK_DOWN) || (m.id == WM_KEYDOWN && key == VK_F4)) {
    openList(a);
    return 0;
  }
  if (m.id != WM_CHAR) return std::nullopt;
  const auto typed = static_cast<wchar_t>(m.wParam);
  // Backspace, Ctrl+Backspace and the other control characters take away
  // or move; half a surrogate pair is no character yet.
  if (typed < 0x20 || typed == 0x7F || isHighSurrogate(typed)) return std::nullopt;
  const LRESULT result = winui::CallOwnProcedure(m);
  complete(a, m.window);
  return result;
}

}  // namespace

std::optional<std::string> completionFor(std::string_view typed, const std::vector<config::Account>& accounts) {
  if (typed.empty()) return std::nullopt;
  for (const config::Account& account : accounts) {
    // Letter case folds for ASCII only, so a prefix of the same bytes ends
    // where a character of the name ends.
    if (account.User.size() > typed.size() && base::EqualFoldAscii(account.User.substr(0, typed.size()), typed)) {
      return account.User.substr(typed.size());
    }
  }
  return std::nullopt;
}

void updateAccountCue(app& a) {
  const bool remembered = !config::RememberedAccounts(a.settings()).empty();
  const std::wstring cue = remembered ? base::Widen(kAccountListCue) : std::wstring();
  // Shown while the field has the focus too: an empty field is where the
  // focus starts.
  SendMessageW(a.controls().user, EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(cue.c_str()));
}

void setUpAccountList(app& a) {
  a.control(a.controls().user).addHandler([&a](const winui::Message& m) { return onFieldMessage(a, m); });
  updateAccountCue(a);
}

}  // namespace app
