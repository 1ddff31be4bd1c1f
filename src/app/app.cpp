#include "app/app.h"

#include "app/log.h"

namespace kestrune {

std::string gamePathLabel(std::string_view path) {
  if (path.empty()) return "Game folder: not set";
  return "Game folder: " + std::string(path);
}

// The text is UTF-16 either way; Windows spells its unit wchar_t.
void app::queueStatus(const char16_t* text) {
  winui::PostSetText(controls_.form, controls_.statusLbl, reinterpret_cast<const wchar_t*>(text));
}

void app::requestClose() { PostMessageW(controls_.form, WM_CLOSE, 0, 0); }

void app::writeSettings(const config::Config& copy) { (void)config::Save(copy); }

std::optional<std::string> app::askForGamePath() {
  std::optional<std::string> chosen = promptFolder_(controls_.form, kFolderPrompt);
  if (!chosen || chosen->empty()) return std::nullopt;
  setGamePath(*chosen);
  winui::SetText(controls_.pathLbl, gamePathLabel(*chosen));
  return chosen;
}

void app::browseFolder() {
  if (auto chosen = askForGamePath()) logf("game path set: %s", *chosen);
}

}  // namespace kestrune
