// Sizes for the screen a window is on. Layout figures are written for 96 DPI
// (100 %) and scaled to the window's DPI; the font is the system's message
// font made for that DPI.
#pragma once

#include <windows.h>

namespace app::winui {

constexpr UINT kBaseDpi = 96;
// The highest DPI screens use (500 %): a DPI change message claiming more,
// or none, is not from a screen.
constexpr UINT kMaxDpi = 480;

// dpi within [kBaseDpi / 2, kMaxDpi]; kBaseDpi for 0.
UINT ClampDpi(UINT dpi);

// The DPI of the monitor the window is on (GetDpiForWindow where the system
// has it, else the screen's LOGPIXELSY); kBaseDpi when neither answers.
UINT DpiOf(HWND window);

// The system's DPI (the screen's LOGPIXELSY): the primary screen's when the
// user signed in; kBaseDpi when it does not answer.
UINT SystemDpi();

// v, given for 96 DPI, at dpi: MulDiv(v, dpi, 96).
int Scaled(int v, UINT dpi);

// A new font: the system's message font at dpi (SystemParametersInfoForDpi
// where present, else the NONCLIENTMETRICS font scaled from the system's
// DPI). The caller owns it and frees it with DeleteObject; nullptr only when
// no font can be made.
HFONT MessageFont(UINT dpi);

// Grows rect from a client area to the window around it, with the frame's
// size at dpi (AdjustWindowRectExForDpi where present, else the system's).
void AdjustFrameForDpi(RECT& rect, DWORD style, DWORD exStyle, UINT dpi);

}  // namespace app::winui
