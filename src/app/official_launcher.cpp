// The "Open official launcher" button: starts the game's own launcher from
// the game folder with the password on the clipboard.
#include "app/app.h"
#include "app/log_file.h"
#include "base/format.h"
#include "base/path.h"
#include "base/utf.h"
#include "sys/process.h"

namespace app {
namespace {

constexpr UINT_PTR kCooldownTimerId = 0x53454344;
constexpr UINT kCooldownMs = 3000;

bool IsRegularFile(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(base::Widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

void app::officialLauncherAction(HWND button) {
  winui::Control& b = control(button);
  b.enable(false);
  logf("official-launcher button disabled for %d ms cooldown", kCooldownMs);
  (void)b.setTimer(kCooldownTimerId, kCooldownMs, [&b] {
    b.killTimer(kCooldownTimerId);
    b.enable(true);
    logf("official-launcher button re-enabled");
  });
  openSELauncher();
}

void app::openSELauncher() {
  std::string folder = gamePath();
  if (folder.empty()) {
    std::optional<std::string> chosen = askForGamePath();
    if (!chosen) return;
    folder = *chosen;
  }
  const std::string exe = base::JoinPath({folder, "boot", "ffxivboot64.exe"});
  if (!IsRegularFile(exe)) {
    logf("official launcher not found at %s", exe);
    setUIStatus(base::Sprintf("ffxivboot64.exe not found in %s\\boot", folder));
    return;
  }

  std::string password = winui::GetText(controls_.pass);
  if (password.empty()) password = settings().Pass;
  bool copied = false;
  if (!password.empty()) {
    const base::Status status = setClipboardText(password, /*keepPrivate=*/true);
    if (!status) logf("clipboard: %v", status.error());
    copied = status.has_value();
  }

  sys::ProcessOptions options;
  options.program = exe;
  options.workDir = base::DirName(exe);
  options.stdoutMode = sys::Stream::kDiscard;
  options.stderrMode = sys::Stream::kDiscard;
  // Neither waited for nor kept: the handles close when this goes out of scope.
  auto started = sys::StartProcess(options);
  if (!started) {
    logf("official launcher start failed: %v", started.error());
    // Nothing will paste it: the password does not stay behind.
    if (copied && clearClipboardIfHolds(password)) logf("password removed from the clipboard");
    setUIStatus(base::Sprintf("Could not start %s: %v", base::BaseName(exe), started.error()));
    return;
  }
  logf("official launcher started (dir %s, password copied=%v)", folder, copied);
  setUIStatus(copied ? "Password is on the clipboard \u2014 press Ctrl+V in the official launcher's login form."
                     : "Official launcher opened; enter your credentials there.");
}

}  // namespace app
