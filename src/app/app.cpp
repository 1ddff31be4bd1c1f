#include "app/app.h"

#include "app/log.h"

namespace kestrune {

std::string gamePathLabel(std::string_view path) {
  if (path.empty()) return "Game folder: not set";
  return "Game folder: " + std::string(path);
}

std::string app::gamePath() {
  std::lock_guard lock(mu);
  return cfg.GamePath;
}

// A setter that finds a write under way leaves its change to the thread
// writing, which takes a new copy once it is done: an older copy never
// reaches the store after a newer one. A failed write is not reported: cfg
// keeps the new value for this run.
void app::persistSettings() {
  {
    std::lock_guard lock(mu);
    savePending = true;
    if (saving) return;
    saving = true;
  }
  for (;;) {
    config::Config copy;
    {
      std::lock_guard lock(mu);
      if (!savePending) {
        saving = false;
        return;
      }
      savePending = false;
      copy = cfg;
    }
    saveSettings(copy);
  }
}

void app::setGamePath(const std::string& path) {
  {
    std::lock_guard lock(mu);
    cfg.GamePath = path;
  }
  persistSettings();
}

void app::setDalamud(bool on) {
  {
    std::lock_guard lock(mu);
    cfg.Dalamud = on;
  }
  persistSettings();
}

void app::saveCredentials(const std::string& userName, const std::string& password) {
  {
    std::lock_guard lock(mu);
    cfg.User = userName;
    cfg.Pass = password;
  }
  persistSettings();
}

std::optional<std::string> app::askForGamePath() {
  std::optional<std::string> chosen = promptFolder(form, kFolderPrompt);
  if (!chosen || chosen->empty()) return std::nullopt;
  setGamePath(*chosen);
  winui::SetText(pathLbl, gamePathLabel(*chosen));
  return chosen;
}

void app::browseFolder() {
  if (auto chosen = askForGamePath()) logf("game path set: %s", *chosen);
}

void app::closeApp() {
  logf("closing app after launch");
  PostMessageW(form, WM_CLOSE, 0, 0);
}

}  // namespace kestrune
