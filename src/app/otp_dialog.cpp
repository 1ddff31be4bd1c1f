// The one-time code secret dialog: a winui::Dialog, laid out in 96-DPI
// boxes like the form.
#include "app/otp_dialog.h"

#include <chrono>

#include "app/winui/window.h"
#include "base/format.h"
#include "base/wipe.h"
#include "otp/secret.h"
#include "otp/totp.h"

namespace app {
namespace {

constexpr UINT_PTR kPreviewTimerId = 1;
constexpr UINT kPreviewIntervalMs = 1000;  // the code changes with the clock

constexpr char kStatement[] =
    "The code is made from this secret when you log in with an empty code field. A secret kept on this computer "
    "makes the code a second password, not a second device: whoever can use your Windows account can make codes "
    "too.";
constexpr char kSecretPrompt[] = "Secret (Base32, or an otpauth://totp/ link):";

// Client area and controls at 96 DPI.
constexpr int kClientWidth = 420;
constexpr int kClientHeight = 244;
constexpr winui::Box kAccountLabel{12, 12, 396, 18};
constexpr winui::Box kStatementLabel{12, 36, 396, 64};
constexpr winui::Box kPromptLabel{12, 106, 396, 18};
constexpr winui::Box kSecretEdit{12, 126, 396, 23};
// Two lines: a long reason wraps between words.
constexpr winui::Box kPreviewLabel{12, 157, 396, 34};
constexpr winui::Box kSaveButton{236, 206, 84, 26};
constexpr winui::Box kCancelButton{324, 206, 84, 26};

int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class OtpDialog final : public winui::Dialog {
 public:
  OtpDialog(std::string_view user, std::string_view saved)
      : Dialog(kOtpDialogTitle, kClientWidth, kClientHeight), user_(user), saved_(saved) {}
  ~OtpDialog() override { base::Wipe(saved_); }

  std::optional<std::string> result;

 private:
  HWND create() override {
    addLabel("Account: " + user_, kAccountLabel);
    addLabel(kStatement, kStatementLabel, winui::LabelKind::kWrapped);
    addLabel(kSecretPrompt, kPromptLabel);
    // Masked: the secret is as good as the code it makes.
    secret_ = &addEdit(kSecretEdit, winui::Echo::kPassword);
    secret_->setId(kOtpSecretFieldId);
    preview_ = &addLabel("", kPreviewLabel, winui::LabelKind::kWrapped);
    preview_->setId(kOtpPreviewId);
    addCommandButton("Save", kSaveButton, IDOK, winui::ButtonKind::kDefault);
    addCommandButton("Cancel", kCancelButton, IDCANCEL);
    updatePreview();
    setTimer(kPreviewTimerId, kPreviewIntervalMs, [this] { updatePreview(); });
    return secret_->hwnd();
  }

  void onCommand(int id, int code, HWND control) override {
    if (control == secret_->hwnd() && code == EN_CHANGE) {
      updatePreview();
    } else if (id == IDOK) {
      save();
    } else if (id == IDCANCEL) {
      wipeField();
      end(IDCANCEL);
    }
  }

  void updatePreview() {
    std::string typed = secret_->text();
    base::WipeAtExit wipe(typed);
    preview_->setText(otpPreviewLine(typed, unixNow(), saved_));
  }

  // The field's text goes over its own buffer before the window goes.
  void wipeField() {
    const int length = GetWindowTextLengthW(secret_->hwnd());
    if (length > 0) SetWindowTextW(secret_->hwnd(), std::wstring(static_cast<size_t>(length), L' ').c_str());
    SetWindowTextW(secret_->hwnd(), L"");
  }

  void save() {
    std::string typed = secret_->text();
    base::WipeAtExit wipe(typed);
    if (typed.empty() && !saved_.empty()) {
      // Nothing typed: the saved secret stays.
      end(IDCANCEL);
      return;
    }
    auto params = otp::ParseSecret(typed);
    if (!params) {
      (void)winui::ShowMessageBox(hwnd(), kOtpDialogTitle,
                                  base::Sprintf("This secret cannot be used: %s.", params.error().Text()),
                                  MB_ICONWARNING | MB_OK);
      SetFocus(secret_->hwnd());
      return;
    }
    result = otp::FormatSecret(*params);
    wipeField();
    end(IDOK);
  }

  std::string user_;
  std::string saved_;
  winui::Edit* secret_ = nullptr;
  winui::Label* preview_ = nullptr;
};

}  // namespace

std::string otpPreviewLine(std::string_view text, int64_t unixSeconds, std::string_view savedSecret) {
  if (text.empty() && !savedSecret.empty()) {
    if (auto saved = otp::ParseSecret(savedSecret)) {
      return "A secret is saved for this account. Code now: " + otp::Totp(*saved, unixSeconds);
    }
  }
  auto params = otp::ParseSecret(text);
  if (!params) return base::Sprintf("Code now: none (%s)", params.error().Text());
  return "Code now: " + otp::Totp(*params, unixSeconds);
}

std::optional<std::string> askOtpSecret(HWND owner, std::string_view user, std::string_view savedSecret) {
  OtpDialog dialog(user, savedSecret);
  dialog.run(owner);
  return std::move(dialog.result);
}

}  // namespace app
