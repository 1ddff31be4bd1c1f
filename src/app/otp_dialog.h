// The dialog that takes an account's one-time code secret.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <cstdint>

namespace app {

inline constexpr char kOtpDialogTitle[] = "One-time code secret";
// The dialog's secret field and code line (GetDlgItem).
inline constexpr int kOtpSecretFieldId = 101;
inline constexpr int kOtpPreviewId = 102;

// Modal over owner: the secret for user, as the store keeps it
// (otp::FormatSecret), once the player saves one that works; nullopt when
// the dialog is cancelled, or saved empty while savedSecret (the account's
// stored one, "" for none) stays.
std::optional<std::string> askOtpSecret(HWND owner, std::string_view user, std::string_view savedSecret = "");

// The dialog's preview line for what the edit box holds, at unixSeconds;
// with the box empty and a secret saved, the saved secret's code.
std::string otpPreviewLine(std::string_view text, int64_t unixSeconds, std::string_view savedSecret = "");

}  // namespace app
