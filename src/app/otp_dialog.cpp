// A small modal dialog over an in-memory template. Its controls are made and
// placed here, in 96-DPI figures scaled to the owner's DPI with the message
// font for that DPI, like the main window's.
#include "app/otp_dialog.h"

#include <chrono>
#include <vector>

#include "app/dpi.h"
#include "app/winui.h"
#include "base/format.h"
#include "base/unique.h"
#include "base/utf.h"
#include "otp/secret.h"
#include "otp/totp.h"

namespace kestrune {
namespace {

constexpr int kSecretId = 101;
constexpr int kPreviewId = 102;
constexpr UINT_PTR kPreviewTimerId = 1;
constexpr UINT kPreviewIntervalMs = 1000;  // the code changes with the clock
constexpr DWORD kDialogStyle = DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU;

constexpr char kStatement[] =
    "The code is made from this secret when you log in with an empty code field. A secret kept on this computer "
    "makes the code a second password, not a second device: whoever can use your Windows account can make codes "
    "too.";
constexpr char kSecretPrompt[] = "Secret (Base32, or an otpauth://totp/ link):";

// Client area and controls at 96 DPI.
constexpr int kClientWidth = 420;
constexpr int kClientHeight = 228;
struct Placement {
  int x, y, width, height;
};
constexpr Placement kAccountLabel{12, 12, 396, 18};
constexpr Placement kStatementLabel{12, 36, 396, 64};
constexpr Placement kPromptLabel{12, 106, 396, 18};
constexpr Placement kSecretEdit{12, 126, 396, 23};
constexpr Placement kPreviewLabel{12, 159, 396, 18};
constexpr Placement kSaveButton{236, 190, 84, 26};
constexpr Placement kCancelButton{324, 190, 84, 26};

struct DialogState {
  HWND owner = nullptr;
  std::string user;
  // Freed once DialogBoxIndirectParamW returns, when the controls using it
  // are gone.
  base::UniquePtr<HFONT__, DeleteObject> font;
  std::optional<std::string> result;
};

int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

HWND addControl(HWND dialog, const wchar_t* windowClass, std::string_view text, DWORD style, DWORD exStyle, int id,
                const Placement& at, UINT dpi, HFONT font) {
  const HWND control = CreateWindowExW(
      exStyle, windowClass, base::Widen(text).c_str(), WS_CHILD | WS_VISIBLE | style, winui::scaled(at.x, dpi),
      winui::scaled(at.y, dpi), winui::scaled(at.width, dpi), winui::scaled(at.height, dpi), dialog,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
  if (control != nullptr && font != nullptr) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return control;
}

void updatePreview(HWND dialog) {
  const std::string line = otpPreviewLine(winui::GetText(GetDlgItem(dialog, kSecretId)), unixNow());
  winui::SetText(GetDlgItem(dialog, kPreviewId), line);
}

// Sized for the DPI and centred over the owner.
void placeDialog(HWND dialog, HWND owner, UINT dpi) {
  RECT frame{0, 0, winui::scaled(kClientWidth, dpi), winui::scaled(kClientHeight, dpi)};
  AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_EXSTYLE)));
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  RECT over{};
  GetWindowRect(owner, &over);
  const int x = over.left + (over.right - over.left - width) / 2;
  const int y = over.top + (over.bottom - over.top - height) / 2;
  SetWindowPos(dialog, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void initDialog(HWND dialog, DialogState& state) {
  const UINT dpi = winui::dpiOf(state.owner);
  state.font.reset(winui::messageFont(dpi));
  winui::SetText(dialog, kOtpDialogTitle);
  placeDialog(dialog, state.owner, dpi);
  auto add = [&](const wchar_t* cls, std::string_view text, DWORD style, DWORD exStyle, int id, const Placement& at) {
    return addControl(dialog, cls, text, style, exStyle, id, at, dpi, state.font.get());
  };
  add(L"STATIC", "Account: " + state.user, SS_LEFTNOWORDWRAP | SS_NOPREFIX | SS_ENDELLIPSIS, 0, -1, kAccountLabel);
  add(L"STATIC", kStatement, SS_LEFT | SS_NOPREFIX, 0, -1, kStatementLabel);
  add(L"STATIC", kSecretPrompt, SS_LEFTNOWORDWRAP | SS_NOPREFIX, 0, -1, kPromptLabel);
  // Masked: the secret is as good as the code it makes.
  const HWND edit = add(L"EDIT", "", WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL | ES_PASSWORD, WS_EX_CLIENTEDGE, kSecretId,
                        kSecretEdit);
  SendMessageW(edit, EM_SETPASSWORDCHAR, L'*', 0);
  add(L"STATIC", "", SS_LEFTNOWORDWRAP | SS_NOPREFIX, 0, kPreviewId, kPreviewLabel);
  add(L"BUTTON", "Save", WS_TABSTOP | BS_DEFPUSHBUTTON, 0, IDOK, kSaveButton);
  add(L"BUTTON", "Cancel", WS_TABSTOP | BS_PUSHBUTTON, 0, IDCANCEL, kCancelButton);
  updatePreview(dialog);
  SetTimer(dialog, kPreviewTimerId, kPreviewIntervalMs, nullptr);
  SetFocus(edit);
}

void save(HWND dialog, DialogState& state) {
  auto params = otp::ParseSecret(winui::GetText(GetDlgItem(dialog, kSecretId)));
  if (!params) {
    (void)winui::ShowMessageBox(dialog, kOtpDialogTitle,
                                base::Sprintf("This secret cannot be used: %s.", params.error().Text()),
                                MB_ICONWARNING | MB_OK);
    SetFocus(GetDlgItem(dialog, kSecretId));
    return;
  }
  state.result = otp::FormatSecret(*params);
  EndDialog(dialog, IDOK);
}

INT_PTR CALLBACK dialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* state = reinterpret_cast<DialogState*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG:
      SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      initDialog(dialog, *reinterpret_cast<DialogState*>(lParam));
      return FALSE;  // the focus is set
    case WM_TIMER:
      if (wParam == kPreviewTimerId) updatePreview(dialog);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == kSecretId && HIWORD(wParam) == EN_CHANGE) {
        updatePreview(dialog);
      } else if (LOWORD(wParam) == IDOK && state != nullptr) {
        save(dialog, *state);
      } else if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
      }
      return TRUE;
    case WM_DESTROY:
      KillTimer(dialog, kPreviewTimerId);
      return FALSE;
  }
  return FALSE;
}

// A template without controls: they are made in WM_INITDIALOG. The layout
// of DLGTEMPLATE is followed by empty menu, class and title arrays.
std::vector<WORD> emptyTemplate() {
  std::vector<WORD> words(sizeof(DLGTEMPLATE) / sizeof(WORD) + 3, 0);
  auto* t = reinterpret_cast<DLGTEMPLATE*>(words.data());
  t->style = kDialogStyle;
  return words;
}

}  // namespace

std::string otpPreviewLine(std::string_view text, int64_t unixSeconds) {
  auto params = otp::ParseSecret(text);
  if (!params) return base::Sprintf("Code now: none (%s)", params.error().Text());
  return "Code now: " + otp::Totp(*params, unixSeconds);
}

std::optional<std::string> askOtpSecret(HWND owner, std::string_view user) {
  DialogState state;
  state.owner = owner;
  state.user = std::string(user);
  std::vector<WORD> words = emptyTemplate();
  DialogBoxIndirectParamW(GetModuleHandleW(nullptr), reinterpret_cast<DLGTEMPLATE*>(words.data()), owner, dialogProc,
                          reinterpret_cast<LPARAM>(&state));
  return state.result;
}

}  // namespace kestrune
