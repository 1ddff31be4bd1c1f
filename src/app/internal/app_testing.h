// What tests of the window put in place of the record's seams: the folder
// dialog, the background half of a login, the desktop shortcut and the Shift
// key.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/app.h"

namespace app::internal {

class AppTesting {
 public:
  using PromptFolder = std::function<std::optional<std::string>(HWND owner, std::string_view prompt)>;
  using LoginTask = std::function<void(app&, workflow::LoginRequest)>;
  static void setPromptFolder(app& a, PromptFolder prompt) { a.promptFolder_ = std::move(prompt); }
  static void setLoginTask(app& a, LoginTask task) { a.loginTask_ = std::move(task); }
  using WriteShortcut = std::function<base::Result<Shortcut>(std::string_view account)>;
  static void setWriteShortcut(app& a, WriteShortcut write) { a.writeShortcut_ = std::move(write); }
  static void setShiftHeld(app& a, std::function<bool()> held) { a.shiftHeld_ = std::move(held); }
};

}  // namespace app::internal
