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
#include "base/wipe.h"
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
        if (reinterpret_cast<HMENU>(wParam) == menu_) {
          // Another launcher on the same store may have changed the list.
          if (a_.refreshFromStore()) logf("settings read again: another launcher changed them");
          rebuild();
        }
        return std::nullopt;
      case WM_SYSCOMMAND:
        if (act(static_cast<UINT>(wParam & kCommandMask))) return 0;
        return std::nullopt;
      case WM_COMMAND:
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
    const config::Config settings = a_.settings();
    const std::optional<config::Account> current = config::FindAccount(settings, user);
    // Names only: a copy of the passwords and secrets would outlive a Forget.
    shown_.clear();
    for (const config::Account& account : config::RememberedAccounts(settings)) shown_.push_back(account.User);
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
      const UINT checked = current && shown_[i] == current->User ? MF_CHECKED : MF_UNCHECKED;
      appendItem(menu_, checked, kFirstAccountCommand + static_cast<UINT>(i) * 16, accountItemText(i, shown_[i]));
    }
    if (!shown_.empty()) AppendMenuW(menu_, MF_SEPARATOR, 0, nullptr);
    // Not while a login runs: it would remember the account again.
    appendItem(menu_, current && !a_.busy() ? MF_ENABLED : MF_GRAYED, kForgetAccountCommand, L"&Forget this account");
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
      if (index < shown_.size()) selectAccount(a_, shown_[index]);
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
    const auto account = config::FindAccount(a_.settings(), user);
    std::string saved = account ? account->OtpSecret : "";
    base::WipeAtExit wipeSaved(saved);
    std::optional<std::string> secret = askOtpSecret(a_.controls().form, user, saved);
    if (!secret) return;
    base::WipeAtExit wipeSecret(*secret);
    a_.setOtpSecret(user, *secret);
    logf("one-time code secret saved for %q", user);
  }

  void removeSecret() {
    const std::string user = currentUser(a_);
    const auto account = config::FindAccount(a_.settings(), user);
    if (!account || account->OtpSecret.empty()) return;
    const std::string question = base::Sprintf(
        "Remove the one-time code secret of %q? The launcher then no longer makes this account's codes; you type "
        "them again.",
        account->User);
    if (winui::ShowMessageBox(a_.controls().form, kRemoveOtpSecretTitle, question,
                              MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES) {
      return;
    }
    a_.setOtpSecret(account->User, "");
    logf("one-time code secret removed for %q", account->User);
    a_.setUIStatus(base::Sprintf("One-time code secret removed for %q.", account->User));
  }

  void forget() {
    const std::string user = currentUser(a_);
    if (a_.busy() || !config::FindAccount(a_.settings(), user)) return;
    const std::string question = base::Sprintf(
        "Forget the account %q? Its password and one-time code secret are removed from this computer.", user);
    // No is the default: Enter alone must not throw an account away.
    if (winui::ShowMessageBox(a_.controls().form, kForgetAccountTitle, question,
                              MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES) {
      return;
    }
    a_.forgetAccount(user);
    a_.accountFields().forget(user);
    winui::SetText(a_.controls().user, "");
    winui::SetText(a_.controls().pass, "");
    logf("account forgotten: %q", user);
  }

  app& a_;
  HMENU menu_ = nullptr;
  int ownItemsFrom_ = 0;
  std::vector<std::string> shown_;  // the names as the menu shows them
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

bool selectAccount(app& a, std::string_view user) { return a.accountFields().select(user); }

void setUpAccounts(app& a, const std::optional<std::string>& account) {
  // The menu and the fields go with the form's handlers.
  auto menu = std::make_shared<AccountsMenu>(a);
  a.form().addHandler([menu](const winui::Message& m) { return menu->onMessage(m); });
  AccountFields& fields = a.accountFields();
  fields.arm();
  a.form().addHandler([&fields](const winui::Message& m) { return fields.onMessage(m); });
  if (account && !selectAccount(a, *account)) {
    logf("no remembered account %q", *account);
    // The name asked for, never another account's credentials.
    fields.showUnknown(*account);
    a.setUIStatus(base::Sprintf("No remembered account %q: type its password and log in.", *account));
  }
  setUpAccountList(a);
}

}  // namespace app
