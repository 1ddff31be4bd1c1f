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

void app::saveCopy(const config::Config& copy) {
  // A failed write is not reported: cfg keeps the new value for this run.
  (void)config::Save(copy);
}

void app::setGamePath(const std::string& path) {
  config::Config copy;
  {
    std::lock_guard lock(mu);
    cfg.GamePath = path;
    copy = cfg;
  }
  saveCopy(copy);
}

void app::setDalamud(bool on) {
  config::Config copy;
  {
    std::lock_guard lock(mu);
    cfg.Dalamud = on;
    copy = cfg;
  }
  saveCopy(copy);
}

void app::saveCredentials(const std::string& userName, const std::string& password) {
  config::Config copy;
  {
    std::lock_guard lock(mu);
    cfg.User = userName;
    cfg.Pass = password;
    copy = cfg;
  }
  saveCopy(copy);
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
