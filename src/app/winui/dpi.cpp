/*
 * Turns a window or the screen into a DPI, and a DPI into scaled lengths, a font or a frame size.
 * Where a per-DPI user32 function exists it is tried first; when it is absent or fails, the older
 * system-wide call answers instead. Each looked-up pointer sits in a function-local static, so the
 * search runs once per function, and a null result is remembered too.
 */
#include "app/winui/dpi.h"

#include <algorithm>

namespace app::winui {
namespace {

// Resolved at run time: older Windows and Wine releases lack these, and a
// static import of a missing function stops the program from loading.
template <typename Function>
Function user32Function(const char* name) {
  const HMODULE user32 = GetModuleHandleW(L"user32.dll");
  return user32 == nullptr ? nullptr : reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(user32, name)));
}

using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using SystemParametersInfoForDpiFn = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);
using AdjustWindowRectExForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);

UINT screenDpi(HWND window) {
  const HDC dc = GetDC(window);
  if (dc == nullptr) return kBaseDpi;
  const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
  ReleaseDC(window, dc);
  return dpi > 0 ? static_cast<UINT>(dpi) : kBaseDpi;
}

}  // namespace

UINT DpiOf(HWND window) {
  static const auto getDpiForWindow = user32Function<GetDpiForWindowFn>("GetDpiForWindow");
  if (getDpiForWindow != nullptr && window != nullptr) {
    // Zero means the window handle was not valid, so the screen's figure is used instead.
    if (const UINT dpi = getDpiForWindow(window); dpi != 0) return dpi;
  }
  return screenDpi(window);
}

UINT SystemDpi() { return screenDpi(nullptr); }

// Zero is tested before the clamp, which would turn it into 48: 0 gives 96, 20 gives 48, 1000
// gives 480.
UINT ClampDpi(UINT dpi) { return dpi == 0 ? kBaseDpi : std::clamp(dpi, kBaseDpi / 2, kMaxDpi); }

// MulDiv rounds to the nearest whole number: 15 at 120 DPI is 18.75 and gives 19.
int Scaled(int v, UINT dpi) { return MulDiv(v, static_cast<int>(dpi), static_cast<int>(kBaseDpi)); }

HFONT MessageFont(UINT dpi) {
  static const auto forDpi = user32Function<SystemParametersInfoForDpiFn>("SystemParametersInfoForDpi");
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (forDpi != nullptr && forDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi)) {
    if (HFONT font = CreateFontIndirectW(&metrics.lfMessageFont)) return font;
  }
  // The plain call answers for the system's DPI: scale from there.
  metrics = {};
  // The reset above cleared the size too, and the call needs it.
  metrics.cbSize = sizeof metrics;
  LOGFONTW font{};
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
    font = metrics.lfMessageFont;
  } else if (GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof font, &font) == 0) {
    return nullptr;
  }
  const UINT system = SystemDpi();
  // The sign of lfHeight survives the scaling: -12 at a system DPI of 96 becomes -18 for 144.
  if (system != dpi) font.lfHeight = MulDiv(font.lfHeight, static_cast<int>(dpi), static_cast<int>(system));
  return CreateFontIndirectW(&font);
}

void AdjustFrameForDpi(RECT& rect, DWORD style, DWORD exStyle, UINT dpi) {
  static const auto forDpi = user32Function<AdjustWindowRectExForDpiFn>("AdjustWindowRectExForDpi");
  if (forDpi != nullptr && forDpi(&rect, style, FALSE, exStyle, dpi)) return;
  AdjustWindowRectEx(&rect, style, FALSE, exStyle);
}

}  // namespace app::winui
