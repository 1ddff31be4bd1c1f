#include "app/shortcut.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "base/format.h"
#include "base/path.h"
#include "base/utf.h"
#include "sys/environment.h"
#include "sys/process.h"
#include "sys/unique_win.h"
#include "sys/win_error.h"

namespace app {
namespace {

constexpr char kShortcutNameStart[] = "Kestrune - ";
constexpr char kFileNameForbidden[] = "<>:\"/\\|?*";
constexpr char kReplacement = '_';
constexpr int kIconIndex = 0;

bool forbiddenInFileName(uint32_t code) {
  return code < 0x20 ||
         (code < 0x80 && std::string_view(kFileNameForbidden).find(static_cast<char>(code)) != std::string_view::npos);
}

// The error of a failing COM call, with the system's message for it; one
// that carries a Win32 error code is that error.
base::Error comError(std::string_view api, HRESULT hr) {
  const DWORD code = HRESULT_FACILITY(hr) == FACILITY_WIN32 ? HRESULT_CODE(hr) : static_cast<DWORD>(hr);
  return base::Errorf("desktop shortcut: %w", sys::WinError(api, code));
}

// COM for the length of one call; a thread in the other apartment kind
// already has it, which serves as well.
class ComScope {
 public:
  ComScope() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ComScope() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  HRESULT hr_;
};

base::Result<std::string> desktopFolder() {
  sys::UniqueCoTask<wchar_t> path;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_Desktop, 0, nullptr, path.put());
  if (FAILED(hr)) return base::Fail(comError("SHGetKnownFolderPath", hr));
  return base::Narrow(path.get());
}

}  // namespace

std::string shortcutCreatedStatus(std::string_view name) { return base::Sprintf(kShortcutCreatedStatus, name); }

std::string shortcutName(std::string_view account) {
  std::string name = kShortcutNameStart;
  for (size_t pos = 0; pos < account.size();) {
    const base::Rune r = base::DecodeRune(account, pos);
    if (forbiddenInFileName(r.code)) {
      name += kReplacement;
    } else if (r.invalid) {
      base::AppendUtf8(name, r.code);
    } else {
      name += account.substr(pos, r.size);
    }
    pos += r.size;
  }
  return name;
}

std::string quoteArgument(std::string_view argument) {
  std::string out;
  sys::AppendQuotedArgument(out, argument, sys::Quotes::kAlways);
  return out;
}

std::string shortcutArguments(std::string_view account) { return "--account " + quoteArgument(account); }

base::Result<Shortcut> createAccountShortcut(std::string_view account, std::string_view folder) {
  auto exe = sys::ExecutablePath();
  if (!exe) return base::Fail(base::Errorf("desktop shortcut: %w", exe.error()));
  std::string where(folder);
  if (where.empty()) {
    auto desktop = desktopFolder();
    if (!desktop) return base::Fail(desktop.error());
    where = *desktop;
  }
  const std::string name = shortcutName(account);
  const Shortcut made{.path = base::JoinPath({where, name + ".lnk"}), .name = name};
  auto arguments = base::WidenZ(shortcutArguments(account));
  if (!arguments) return base::Fail(base::Errorf("desktop shortcut: %w", arguments.error()));
  const std::wstring target = base::Widen(*exe);
  const std::wstring workDir = base::Widen(base::DirName(*exe));
  const std::wstring path = base::Widen(made.path);

  const ComScope com;
  sys::ComPtr<IShellLinkW> link;
  HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(link.put()));
  if (FAILED(hr)) return base::Fail(comError("CoCreateInstance", hr));
  if (hr = link->SetPath(target.c_str()); FAILED(hr)) return base::Fail(comError("IShellLinkW::SetPath", hr));
  if (hr = link->SetArguments(arguments->c_str()); FAILED(hr)) {
    return base::Fail(comError("IShellLinkW::SetArguments", hr));
  }
  if (hr = link->SetWorkingDirectory(workDir.c_str()); FAILED(hr)) {
    return base::Fail(comError("IShellLinkW::SetWorkingDirectory", hr));
  }
  if (hr = link->SetIconLocation(target.c_str(), kIconIndex); FAILED(hr)) {
    return base::Fail(comError("IShellLinkW::SetIconLocation", hr));
  }
  sys::ComPtr<IPersistFile> file;
  hr = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.put()));
  if (FAILED(hr)) return base::Fail(comError("IShellLinkW::QueryInterface", hr));
  // Save makes the file anew: a link of that name is replaced.
  if (hr = file->Save(path.c_str(), TRUE); FAILED(hr)) return base::Fail(comError("IPersistFile::Save", hr));
  return made;
}

}  // namespace app
