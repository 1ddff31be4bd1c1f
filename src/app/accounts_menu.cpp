#include "app/accounts_menu.h"

#include <shellapi.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "app/account_list.h"
#include "app/log_file.h"
#include "app/otp_dialog.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/utf.h"
#include "sys/unique_win.h"
#include "workflow/game_launch.h"

namespace app {
namespace {

constexpr UINT kCommandMask = 0xFFF0;
// Numbered mnemonics for the first nine accounts, so the keyboard reaches
// them: "&1 name".
constexpr size_t kNumberedAccounts = 9;
constexpr int kLanguages = 4;

bool isLanguageCommand(UINT command) {
  return command >= kFirstLanguageCommand && command < kFirstLanguageCommand + kLanguages * 16;
}

std::string currentUser(app& a) { return winui::GetText(a.controls().user); }

std::wstring accountItemText(size_t index, std::string_view user) {
  std::string text = base::ReplaceAll(user, "&", "&&");  // a name's "&" is no mnemonic
  if (index < kNumberedAccounts) text = base::Sprintf("&%d ", index + 1) + text;
  return base::Widen(text);
}

void appendItem(HMENU menu, UINT flags, UINT command, const std::wstring& text) {
  AppendMenuW(menu, MF_STRING | flags, command, text.c_str());
}

// Our items, made anew each time the menu opens: the list and the current
// account change while the window is up.
class AccountsMenu {
 public:
  explicit AccountsMenu(app& a) : a_(a) {
    menu_ = GetSystemMenu(a.controls().form, FALSE);
    ownItemsFrom_ = GetMenuItemCount(menu_);
    rebuild();
  }

  std::optional<LRESULT> onMessage(const winui::Message& m) {
    const WPARAM wParam = m.wParam;
    const LPARAM lParam = m.lParam;
    switch (m.id) {
      case WM_INITMENUPOPUP:
        if (reinterpret_cast<HMENU>(wParam) == menu_) rebuild();
        return std::nullopt;
      case WM_SYSCOMMAND:
        if (act(static_cast<UINT>(wParam & kCommandMask))) return 0;
        return std::nullopt;
      case WM_COMMAND:
        if (reinterpret_cast<HWND>(lParam) == a_.controls().user && HIWORD(wParam) == EN_KILLFOCUS) fillPassword();
        // Items of a submenu of the system menu may come as plain menu
        // commands.
        if (lParam == 0 && HIWORD(wParam) == 0 && isLanguageCommand(LOWORD(wParam)) && act(LOWORD(wParam))) return 0;
        return std::nullopt;
    }
    return std::nullopt;
  }

 private:
  void rebuild() {
    while (GetMenuItemCount(menu_) > ownItemsFrom_) DeleteMenu(menu_, ownItemsFrom_, MF_BYPOSITION);
    const std::string user = currentUser(a_);
    const std::optional<config::Account> current = config::FindAccount(a_.settings(), user);
    shown_ = config::RememberedAccounts(a_.settings());
    const UINT hasSecret = current && !current->OtpSecret.empty() ? MF_ENABLED : MF_GRAYED;
    const UINT named = user.empty() ? MF_GRAYED : MF_ENABLED;
    AppendMenuW(menu_, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu_, MF_STRING | MF_POPUP, reinterpret_cast<UINT_PTR>(languageMenu()), L"Game &language");
    AppendMenuW(menu_, MF_SEPARATOR, 0, nullptr);
    appendItem(menu_, named, kOtpSecretCommand, L"&One-time code secret...");
    appendItem(menu_, hasSecret, kRemoveOtpSecretCommand, L"Remo&ve one-time code secret");
    appendItem(menu_, named | (current && current->AutoLogin ? MF_CHECKED : MF_UNCHECKED), kAutoLoginCommand,
               L"Log in &automatically at start");
    appendItem(menu_, named, kShortcutCommand, L"Create desktop s&hortcut");
    AppendMenuW(menu_, MF_SEPARATOR, 0, nullptr);
    for (size_t i = 0; i < shown_.size(); ++i) {
      const UINT checked = shown_[i].User == user ? MF_CHECKED : MF_UNCHECKED;
      appendItem(menu_, checked, kFirstAccountCommand + static_cast<UINT>(i) * 16, accountItemText(i, shown_[i].User));
    }
    appendItem(menu_, current ? MF_ENABLED : MF_GRAYED, kForgetAccountCommand, L"&Forget this account");
  }

  // The game's languages, the one in use checked; greyed, with the reason
  // first, while FFXIV_LANG decides. Deleting the item that holds it frees
  // it with the rest of our items.
  HMENU languageMenu() {
    const HMENU sub = CreatePopupMenu();
    const std::optional<int> fromEnvironment = workflow::environmentLanguage();
    const UINT state = fromEnvironment ? MF_GRAYED : MF_ENABLED;
    if (fromEnvironment) {
      AppendMenuW(sub, MF_STRING | MF_GRAYED, 0, kLanguageFromEnvironment);
      AppendMenuW(sub, MF_SEPARATOR, 0, nullptr);
    }
    for (int i = 0; i < kLanguages; ++i) {
      AppendMenuW(sub, MF_STRING | state, kFirstLanguageCommand + i * 16, kLanguageItems[i]);
    }
    const int inUse = workflow::langInt(a_.settings().Language);
    CheckMenuRadioItem(sub, kFirstLanguageCommand, kFirstLanguageCommand + (kLanguages - 1) * 16,
                       kFirstLanguageCommand + inUse * 16, MF_BYCOMMAND);
    return sub;
  }

  bool act(UINT command) {
    if (command == kOtpSecretCommand) {
      editSecret();
    } else if (command == kAutoLoginCommand) {
      toggleAutoLogin();
    } else if (command == kShortcutCommand) {
      createShortcut();
    } else if (isLanguageCommand(command)) {
      const int language = static_cast<int>((command - kFirstLanguageCommand) / 16);
      a_.setLanguage(language);
      logf("game language set to %d", language);
    } else if (command == kRemoveOtpSecretCommand) {
      removeSecret();
    } else if (command == kForgetAccountCommand) {
      forget();
    } else if (command >= kFirstAccountCommand && command < kFirstAccountCommand + config::kMaxAccounts * 16) {
      const size_t index = (command - kFirstAccountCommand) / 16;
      if (index < shown_.size()) selectAccount(a_, shown_[index].User);
    } else {
      return false;
    }
    updateAccountCue(a_);
    return true;
  }

  void toggleAutoLogin() {
    const std::string user = currentUser(a_);
    if (user.empty()) return;
    const auto account = config::FindAccount(a_.settings(), user);
    const bool on = !(account && account->AutoLogin);
    a_.setAutoLogin(user, on);
    if (on) {
      logf("automatic login turned on for %q", user);
    } else {
      logf("automatic login turned off for %q", user);
    }
  }

  void createShortcut() {
    const std::string user = currentUser(a_);
    if (user.empty()) return;
    auto made = a_.writeShortcut(user);
    if (!made) {
      logf("desktop shortcut failed: %v", made.error());
      a_.setUIStatus(made.error().Text());
      return;
    }
    logf("desktop shortcut created: %s", made->path);
    a_.setUIStatus(shortcutCreatedStatus(made->name));
  }

  void editSecret() {
    const std::string user = currentUser(a_);
    if (user.empty()) return;
    std::optional<std::string> secret = askOtpSecret(a_.controls().form, user);
    if (!secret) return;
    a_.setOtpSecret(user, *secret);
    logf("one-time code secret saved for %q", user);
  }

  void removeSecret() {
    const std::string user = currentUser(a_);
    const auto account = config::FindAccount(a_.settings(), user);
    if (!account || account->OtpSecret.empty()) return;
    a_.setOtpSecret(user, "");
    logf("one-time code secret removed for %q", user);
  }

  void forget() {
    const std::string user = currentUser(a_);
    if (!config::FindAccount(a_.settings(), user)) return;
    const std::string question = base::Sprintf(
        "Forget the account %q? Its password and one-time code secret are removed from this computer.", user);
    if (winui::ShowMessageBox(a_.controls().form, kForgetAccountTitle, question, MB_YESNO | MB_ICONQUESTION) != IDYES) {
      return;
    }
    a_.forgetAccount(user);
    winui::SetText(a_.controls().user, "");
    winui::SetText(a_.controls().pass, "");
    logf("account forgotten: %q", user);
  }

  // Leaving the name field with a remembered name fills an empty password.
  void fillPassword() {
    if (!winui::GetText(a_.controls().pass).empty()) return;
    const auto account = config::FindAccount(a_.settings(), currentUser(a_));
    if (account && !account->Pass.empty()) winui::SetText(a_.controls().pass, account->Pass);
  }

  app& a_;
  HMENU menu_ = nullptr;
  int ownItemsFrom_ = 0;
  std::vector<config::Account> shown_;  // the list as the menu shows it
};

}  // namespace

std::optional<std::string> accountArgument(const std::vector<std::string>& args) {
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--account") return args[i + 1];
  }
  return std::nullopt;
}

std::vector<std::string> commandLineArguments(const wchar_t* line) {
  // A line with only the program's name needs no splitting, and the
  // splitter's library (shell32, with what it loads) then stays out of every
  // plain start. The name ends at its closing quote when it starts with one,
  // else at the first blank, with no escapes either way.
  const std::wstring_view text = line != nullptr ? line : L"";
  size_t end = 0;
  if (text.starts_with(L'"')) {
    end = std::min(text.find(L'"', 1), text.size() - 1) + 1;
  } else {
    end = std::min(text.find_first_of(L" \t"), text.size());
  }
  if (text.find_first_not_of(L" \t", end) == std::wstring_view::npos) return {};
  int count = 0;
  const sys::UniqueLocal<LPWSTR> argv(CommandLineToArgvW(line, &count));
  std::vector<std::string> args;
  if (!argv) return args;
  for (int i = 1; i < count; ++i) args.push_back(base::Narrow(argv.get()[i]));
  return args;
}

bool selectAccount(app& a, std::string_view user) {
  const auto account = config::FindAccount(a.settings(), user);
  if (!account) return false;
  winui::SetText(a.controls().user, account->User);
  winui::SetText(a.controls().pass, account->Pass);
  // A code typed for another account is of no use to this one.
  winui::SetText(a.controls().otp, "");
  logf("remembered account selected: %q", account->User);
  a.focusFirstToFill();
  return true;
}

void setUpAccounts(app& a, const std::optional<std::string>& account) {
  // The menu goes with the form's handlers.
  auto menu = std::make_shared<AccountsMenu>(a);
  a.form().addHandler([menu](const winui::Message& m) { return menu->onMessage(m); });
  setUpAccountList(a);
  if (account && !selectAccount(a, *account)) logf("no remembered account %q", *account);
}

}  // namespace app
