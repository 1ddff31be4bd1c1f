// The message loop and the system's own modal windows: message boxes and
// the folder picker.
#include <shlobj.h>
#include <shobjidl.h>

#include <type_traits>

#include "app/winui/window.h"
#include "base/utf.h"
#include "sys/unique_win.h"

namespace app::winui {
namespace {

// available separates "the picker could not be made" from "nothing was chosen": both return
// nullopt, but only the first lets BrowseFolder try the classic dialog.
std::optional<std::string> PickFolder(HWND owner, std::string_view prompt, bool& available) {
  available = false;
  sys::ComPtr<IFileOpenDialog> dialog;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(dialog.put())))) {
    return std::nullopt;
  }
  available = true;
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  // Added to the options read just before, so the dialog's defaults stay. FOS_FORCEFILESYSTEM
  // limits the choice to items that have the path asked for below.
  dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
  dialog->SetTitle(base::Widen(prompt).c_str());
  // Cancelling also comes back as a failure code, so it ends here with available already true.
  if (FAILED(dialog->Show(owner))) return std::nullopt;
  sys::ComPtr<IShellItem> item;
  if (FAILED(dialog->GetResult(item.put()))) return std::nullopt;
  sys::UniqueCoTask<wchar_t> path;
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, path.put()))) return std::nullopt;
  return base::Narrow(path.get());
}

std::optional<std::string> PickFolderClassic(HWND owner, std::string_view prompt) {
  // A named string, since info keeps only a pointer to it and the dialog reads it while open.
  const std::wstring title = base::Widen(prompt);
  wchar_t display[MAX_PATH] = {};
  BROWSEINFOW info{};
  info.hwndOwner = owner;
  info.pszDisplayName = display;
  info.lpszTitle = title.c_str();
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  // Null when the user cancels; otherwise the caller must free the list, which this owner does on
  // either return.
  const sys::UniqueCoTask<std::remove_pointer_t<PIDLIST_ABSOLUTE>> list(SHBrowseForFolderW(&info));
  if (!list) return std::nullopt;
  wchar_t path[MAX_PATH] = {};
  if (!SHGetPathFromIDListW(list.get(), path)) return std::nullopt;
  return base::Narrow(path);
}

}  // namespace

int ShowMessageBox(HWND owner, std::string_view title, std::string_view text, UINT style) {
  return MessageBoxW(owner, base::Widen(text).c_str(), base::Widen(title).c_str(), style);
}

std::optional<std::string> BrowseFolder(HWND owner, std::string_view prompt) {
  // The modern picker needs COM in a single-threaded apartment; the UI
  // thread keeps it for the life of the process.
  static thread_local const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  (void)com;
  bool available = false;
  std::optional<std::string> chosen = PickFolder(owner, prompt, available);
  // Cancelling the modern picker leaves available true, so no second dialog opens.
  if (!available) chosen = PickFolderClassic(owner, prompt);
  if (chosen && chosen->empty()) return std::nullopt;
  return chosen;
}

void Dispatch(HWND form, MSG& msg) {
  const bool enter = msg.message == WM_KEYDOWN && LOWORD(msg.wParam) == VK_RETURN;
  // A true result means the message has already been handled, and dispatching it again would
  // process it twice. IsWindow covers a form destroyed while the loop still runs.
  if (!enter && form != nullptr && IsWindow(form) && IsDialogMessageW(form, &msg)) return;
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
}

int RunMessageLoop(HWND form) {
  MSG msg{};
  for (;;) {
    // No window filter, so messages for every window of this thread arrive. The result has three
    // cases: 0 for WM_QUIT, -1 for an error, anything else for a message to dispatch.
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) return static_cast<int>(msg.wParam);
    if (got == -1) return 0;
    Dispatch(form, msg);
  }
}

}  // namespace app::winui
